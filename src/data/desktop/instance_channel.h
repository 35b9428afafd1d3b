#pragma once

#include <QByteArray>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <optional>

#include <sys/types.h>

class QLocalSocket;

namespace quorlin {

// One request from another launch of the app to the running one.
struct InstanceRequest {
    QString command;  // "activate"; later "open" with a quorlin:// link as its argument
    QString argument; // "" for none
    bool operator==(const InstanceRequest&) const = default;
};

// The line protocol between a second launch and the running app, over a local socket only the same user can
// reach. The client writes a greeting line with the protocol version, then one line per request
// (`<command>[ <argument, percent-encoded>]`), then `end`; the server answers `ok` once it has acted on them.
// Commands a server does not know are skipped, so newer launches can talk to older running copies; a greeting
// of another version, a line over 8 KiB or more than 32 requests ends the connection without acting.
namespace instance_protocol {
inline constexpr int kVersion = 1;
inline constexpr qsizetype kMaxLine = 8192;
inline constexpr int kMaxRequests = 32;
QByteArray greeting();
QByteArray encode(const InstanceRequest& request);
// Null when the line is not a request (empty, or a command that is not a plain lower-case word).
std::optional<InstanceRequest> decode(const QByteArray& line);
} // namespace instance_protocol

// The single-instance channel. The first launch listens; a later launch hands its requests to it and exits.
// Both ends check that the process at the other end runs as the same user (SO_PEERCRED), so neither another
// user's program listening under the name nor one connecting to it is ever trusted.
class InstanceChannel : public QObject {
    Q_OBJECT
public:
    // <runtime folder>/quorlin-<uid>.instance: the runtime folder is the user's own (0700); the uid keeps the
    // name per user where the fallback folder is shared.
    static QString defaultName();

    enum class Handoff {
        delivered,   // the running app took the requests: this launch exits
        noneRunning, // nobody listens: this launch becomes the running app
        unanswered,  // something listens but did not answer in time, or is another user's
    };
    // Hands `requests` to the running app. Blocks for at most `timeoutMs` (this runs before the event loop).
    static Handoff handOff(const QString& name, const QList<InstanceRequest>& requests, int timeoutMs = 3000);

    explicit InstanceChannel(QString name, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Starts listening, taking over a socket file a killed run left behind. False when it cannot.
    bool listen();
    QString errorString() const { return _server.errorString(); }
    // Tests: the user a peer must run as (default: this process's).
    void setExpectedUid(uid_t uid) { _uid = uid; }

signals:
    void requested(const quorlin::InstanceRequest& request);
    // A peer was turned away (another user, a bad greeting, too much data).
    void refused(const QString& why);

private:
    void _accept();
    void _read(QLocalSocket* socket);
    void _refuse(QLocalSocket* socket, const QString& why);

    QString _name;
    QLocalServer _server;
    uid_t _uid;
};

// The user id of the process at the other end of a connected local socket; -1 when it cannot be told.
qint64 localPeerUid(qintptr socketDescriptor);

} // namespace quorlin
