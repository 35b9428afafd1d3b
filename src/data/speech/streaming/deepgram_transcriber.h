#pragma once

#include "data/speech/streaming/deepgram_event.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class QWebSocket;

namespace quorlin {

class Scheduler;

// Fixed by the recorder; the connection address carries every one of them.
struct DeepgramSettings {
    QString model = QStringLiteral("nova-3");
    int sampleRate = 16000;
    QString language = QStringLiteral("en");
    int endpointingMs = 300;
    int utteranceEndMs = 1000;
};

struct DeepgramTranscriberHandlers {
    std::function<void(const QString& text)> onInterim;
    std::function<void(const QString& text, bool speechFinal)> onFinal;
    // After a final: the service is done with the stream's audio up to this point (ms of the stream).
    std::function<void(qint64 streamMs)> onAudioFinalized;
    std::function<void(const QList<DeepgramWord>& words)> onWords; // before the final they belong to
    std::function<void(const QString& message)> onError;            // at most once per transcriber
    std::function<void()> onConnected;
    std::function<void()> onActivity; // any text message from the server
};

// One streaming connection to Deepgram's /v1/listen: binary PCM frames out, JSON results in. A
// transcriber serves one connection; the recorder makes a new one for each reconnect.
class DeepgramTranscriber : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kConnectTimeoutMs = 10000;
    static constexpr qint64 kCloseWaitMs = 2000;

    DeepgramTranscriber(QString key, QString baseUrl, Scheduler& scheduler, DeepgramTranscriberHandlers handlers,
                        DeepgramSettings settings = {}, QObject* parent = nullptr);
    ~DeepgramTranscriber() override;

    // wss://<host>/v1/listen with the session parameters, in the order the service documents them.
    static QUrl listenUrl(const QString& baseUrl, const DeepgramSettings& settings = {});

    // Opens the socket (10 s time-out). Throws StreamingSocketError; after close() it returns quietly.
    QCoro::Task<> connect();
    // Sends one PCM frame while the socket is open and not closed; empty frames are never sent (the
    // service reads an empty message as the end of the stream).
    void appendAudio(const QByteArray& pcm);
    // Sends a control message: {"type": "Finalize"} unless another type is given.
    void _sendControl(const QString& type = QStringLiteral("Finalize"));
    // Sends CloseStream and lets the service flush: results keep coming until it closes the stream, for at
    // most 2 s; then the socket is closed. Failures are no longer reported once this began.
    QCoro::Task<> close();

    bool isOpen() const; // connected and not closed
    bool isClosed() const { return _closed; }

    static DeepgramEvent decodeEvent(const QString& text) { return decodeDeepgramEvent(text); }

private:
    void _onText(const QString& message);
    void _fail(const QString& message);

    QString _key;
    QString _baseUrl;
    Scheduler& _scheduler;
    DeepgramTranscriberHandlers _handlers;
    DeepgramSettings _settings;
    QPointer<QWebSocket> _socket;
    QList<QMetaObject::Connection> _failureLinks;
    bool _closed = false;
    bool _listening = false;
    bool _failed = false;
};

} // namespace quorlin
