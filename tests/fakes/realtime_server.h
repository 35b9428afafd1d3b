#pragma once

#include "fake_socket_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace quorlin::test {

// The audio of one commit as the fake received it: times are milliseconds of audio received on that
// connection (24 kHz PCM), so a replayed tail counts again.
struct RealtimeCommittedAudio {
    int connection = 0;
    int item = 0; // 0-based over the whole server
    qint64 startMs = 0;
    qint64 endMs = 0;
    QByteArray pcm;
};

// One scripted server action, taken once, on the first connection (or the named one) whose received audio
// reaches atAudioMs.
struct RealtimeScriptStep {
    enum Kind {
        errorEvent,    // {"type":"error", ...} with `text` as its message
        failNextItem,  // the next commit's transcription fails (...transcription.failed)
        rawText,       // `text` sent as it is (not necessarily JSON)
        binaryGarbage, // a binary frame, which the service never sends
        close,         // a close frame with closeCode / closeReason
        drop,          // the TCP connection is cut without a close frame
        stall,         // from now on nothing is answered on any connection (they stay open)
    };
    Kind kind = errorEvent;
    qint64 atAudioMs = 0;
    int connection = -1; // 0-based index of accepted connections; -1: any
    QString text;
    int closeCode = 1011;
    QString closeReason;

    static RealtimeScriptStep at(qint64 audioMs, Kind kind, QString text = {}, int connection = -1) {
        RealtimeScriptStep s;
        s.kind = kind;
        s.atAudioMs = audioMs;
        s.text = std::move(text);
        s.connection = connection;
        return s;
    }
};

// OpenAI's realtime transcription socket over loopback (/v1/realtime?intent=transcription): checks the path,
// the intent and the "Bearer" key (a wrong key gets HTTP 401 with OpenAI's error body), greets with
// session.created, answers session.update with session.updated (or an error event when the session is not
// a 24 kHz PCM transcription session with a model), keeps an input buffer per connection from the Base64
// appends, answers commit with input_audio_buffer.committed and conversation.item.added followed by the
// item's transcription (word deltas, then completed), answers clear with input_audio_buffer.cleared, and
// refuses a commit of less than 100 ms with the service's input_audio_buffer_commit_empty error. Bad JSON,
// bad Base64 and unknown event types get error events, as the service sends them.
//
// The text of a commit comes from `setTranscriber`, or else from the burst recogniser: every stretch of loud
// audio in the committed buffer (peak above 1500, ended by 60 ms below it) is one word, named by
// `burstNamer` from its peak sample ("word" by default). Replies go out at once, or once the connection has
// received `replyLagMs` more audio, or are held until released.
class RealtimeFakeServer : public FakeSocketServer {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 24000;

    explicit RealtimeFakeServer(QString expectedKey, QObject* parent = nullptr);

    void script(const QList<RealtimeScriptStep>& steps) { _steps += steps; }
    void setBurstNamer(std::function<QString(int peak)> namer) { _namer = std::move(namer); }
    void setTranscriber(std::function<QString(const RealtimeCommittedAudio&)> fn) {
        _transcriber = std::move(fn);
    }
    void setReplyLagMs(qint64 ms) { _replyLagMs = ms; }
    // Holds every transcription reply until releaseReplies() (or holdReplies(false)).
    void holdReplies(bool hold);
    void releaseReplies();
    // Sends the deltas of each item as usual but holds its completed event until released: a connection
    // that is lost mid-transcription leaves the client with a partial text.
    void holdCompleted(bool hold) { _holdCompleted = hold; }
    // Stops answering anything on every connection (they stay open): a stalled server.
    void setStalled(bool stalled) { _stalled = stalled; }

    qint64 audioBytes(int connection) const;
    qint64 totalAudioBytes() const;
    QStringList eventTypes() const { return _types; } // client events received, in order
    int countType(const QString& type) const { return int(_types.count(type)); }
    QStringList sessionUpdates() const { return _sessionUpdates; } // raw session.update messages
    QList<RealtimeCommittedAudio> commits() const { return _commits; }
    int sentCompleted() const { return _sentCompleted; }
    int pendingReplies() const;

    // The burst recogniser on 24 kHz PCM: one name per loud stretch.
    QStringList recogniseBursts(const QByteArray& pcm) const;

protected:
    Rejection checkRequest(const QUrl& url, const QHash<QByteArray, QByteArray>& headers) override;
    void onClient(QWebSocket* socket) override;

private:
    struct Reply {
        QString itemId;
        QString text;
        bool fail = false;
        bool deltasSent = false;
        qint64 dueBytes = 0; // received audio at which it goes out
    };
    struct Conn {
        QPointer<QWebSocket> socket;
        int index = 0;
        qint64 bytes = 0;       // audio received on this connection
        QByteArray buffer;      // the input buffer since the last commit or clear
        qint64 bufferStart = 0; // bytes received when the buffer began
        QString previousItem;
        std::vector<Reply> replies;
    };
    void _onText(Conn& c, const QString& text);
    void _onAppend(Conn& c, const QJsonObject& event);
    void _onCommit(Conn& c);
    void _runSteps(Conn& c);
    void _flushReplies(Conn& c, bool all);
    void _sendDeltas(Conn& c, const Reply& r);
    void _sendReply(Conn& c, const Reply& r);
    void _send(Conn& c, QJsonObject message);
    void _sendError(Conn& c, const QString& code, const QString& message, const QJsonValue& param = {});
    void _fire(Conn& c, const RealtimeScriptStep& step);

    QString _key;
    QList<RealtimeScriptStep> _steps;
    std::vector<std::unique_ptr<Conn>> _conns;
    std::function<QString(int)> _namer;
    std::function<QString(const RealtimeCommittedAudio&)> _transcriber;
    qint64 _replyLagMs = 0;
    bool _hold = false;
    bool _holdCompleted = false;
    bool _stalled = false;
    bool _failNext = false;
    int _items = 0;
    int _events = 0;
    int _sentCompleted = 0;
    QStringList _types;
    QStringList _sessionUpdates;
    QList<RealtimeCommittedAudio> _commits;
};

} // namespace quorlin::test
