#pragma once

#include "data/speech/realtime/realtime_event.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QWebSocket;

namespace quorlin {

class Scheduler;

// Fixed by the recorder. The model is deployment configuration ("openai_realtime_model").
struct RealtimeSettings {
    QString model;
    int sampleRate = 24000;
    QString language = QStringLiteral("en");
};

struct RealtimeTranscriberHandlers {
    std::function<void(const QString& text)> onDelta;     // a non-empty piece of the stretch in progress
    std::function<void(const QString& text)> onCompleted; // the whole text of one committed stretch
    std::function<void(const QString& message)> onFailed; // the server could not transcribe one stretch
    std::function<void(const QString& message)> onError;  // at most once per transcriber
    std::function<void()> onConnected;
};

// One connection to OpenAI's realtime transcription socket (/v1/realtime?intent=transcription): configures
// a session with the server's turn detection off, sends PCM as Base64 appends, commits or clears the
// server's input buffer, and decodes the events. A transcriber serves one connection; the recorder makes
// a new one for each reconnect.
class RealtimeTranscriber : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kConnectTimeoutMs = 10000;
    static constexpr qint64 kCloseWaitMs = 2000;

    RealtimeTranscriber(QString key, QString baseUrl, Scheduler& scheduler,
                        RealtimeTranscriberHandlers handlers, RealtimeSettings settings,
                        QObject* parent = nullptr);
    ~RealtimeTranscriber() override;

    // wss://<host>/v1/realtime?intent=transcription
    static QUrl realtimeUrl(const QString& baseUrl);
    // The session.update message sent right after connecting.
    QString sessionConfig() const;

    // Opens the socket (10 s time-out) and sends the session message. Throws StreamingSocketError; after
    // close() it returns quietly.
    QCoro::Task<> connect();
    // Each sends its message only while the socket is open and not closed; empty audio is never sent. A
    // failed send is reported as an error.
    void appendAudio(const QByteArray& pcm);
    void commitAudio();
    void clearAudio();
    // Stops listening and closes the socket, waiting at most 2 s. Nothing is reported afterwards.
    QCoro::Task<> close();

    bool isOpen() const; // connected and not closed
    bool isClosed() const { return _closed; }

    static RealtimeEvent decodeEvent(const QString& text) { return decodeRealtimeEvent(text); }

private:
    void _onText(const QString& message);
    void _send(const QString& json);
    void _fail(const QString& message);
    void _listen(QWebSocket* socket);

    QString _key;
    QString _baseUrl;
    Scheduler& _scheduler;
    RealtimeTranscriberHandlers _handlers;
    RealtimeSettings _settings;
    QPointer<QWebSocket> _socket;
    QList<QMetaObject::Connection> _links;
    bool _closed = false;
    bool _listening = false;
    bool _failed = false;
};

} // namespace quorlin
