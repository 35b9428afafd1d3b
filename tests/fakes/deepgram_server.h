#pragma once

#include "fake_socket_server.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace quorlin::test {

// A word the fake reports; times are milliseconds of audio received on that connection.
struct FakeDeepgramWord {
    QString text;
    qint64 startMs = 0;
    qint64 endMs = 0;
    int speaker = 0; // negative: no "speaker" field
};

// One scripted server message. It is sent once, on the first connection (or the named one) whose received
// audio reaches atAudioMs, or, with onFinalize, in answer to the next {"type":"Finalize"}.
struct DeepgramScriptStep {
    enum Kind { interim, finalResult, utteranceEnd, speechStarted, errorMessage, rawText, binaryGarbage,
                close, drop, stall };
    Kind kind = finalResult;
    qint64 atAudioMs = 0;
    bool onFinalize = false;
    int connection = -1; // 0-based index of accepted connections; -1: any
    QString text;        // transcript, error description or raw text
    QList<FakeDeepgramWord> words;
    bool speechFinal = false;
    int closeCode = 1011;
    QString closeReason; // e.g. "NET-0001"

    static DeepgramScriptStep at(qint64 audioMs, Kind kind, QString text = {}, QList<FakeDeepgramWord> words = {},
                                 bool speechFinal = false) {
        DeepgramScriptStep s;
        s.kind = kind;
        s.atAudioMs = audioMs;
        s.text = std::move(text);
        s.words = std::move(words);
        s.speechFinal = speechFinal;
        return s;
    }
    // Sent in answer to the next Finalize.
    static DeepgramScriptStep onFinalizeReply(Kind kind, QString text, bool speechFinal = false) {
        DeepgramScriptStep s = at(0, kind, std::move(text), {}, speechFinal);
        s.onFinalize = true;
        return s;
    }
};

// Deepgram's streaming /v1/listen over loopback: checks the path and the "Token" key, receives binary PCM,
// answers with Results / UtteranceEnd / Metadata messages shaped like the service's, honours Finalize,
// KeepAlive and CloseStream (flush, Metadata, close 1000), and rejects a wrong key with HTTP 401.
//
// Transcripts come from a script (above) and/or from the burst recogniser: every stretch of loud audio
// (peak above 1500, ending after 300 ms below it) becomes one word, reported as an interim once it has
// lasted 200 ms and as a final, with its times, when it ends. Its text comes from `burstNamer` (given the
// burst's peak sample), "word" by default.
//
// The pre-recorded endpoint (POST /v1/listen with a WAV file as the body) is served on the same port: the key
// is checked as for the socket, the body must be a WAV file, and the answer is the service's pre-recorded
// shape ({"metadata": ..., "results": {"channels": [{"alternatives": [{"transcript", "confidence", "words"}]}]}})
// with the burst recogniser's words over the whole file. setFileFailure answers every such request with that
// status and Deepgram's error body instead.
class DeepgramFakeServer : public FakeSocketServer {
    Q_OBJECT
public:
    explicit DeepgramFakeServer(QString expectedKey, QObject* parent = nullptr);

    void script(const QList<DeepgramScriptStep>& steps) { _steps += steps; }
    void setBurstRecognizer(bool on, std::function<QString(int peak)> namer = {});
    // Stops answering anything on every connection (they stay open): a stalled server.
    void setStalled(bool stalled) { _stalled = stalled; }
    // While held, Finalize and CloseStream are received but not answered; release answers them in order (a
    // service that is slow to flush at the end of a stream).
    void holdControls(bool held) { _holdControls = held; }
    void releaseControls();
    void setSpeaker(int speaker) { _speaker = speaker; }

    qint64 audioBytes(int connection) const;
    qint64 totalAudioBytes() const;
    int connections() const { return int(_conns.size()); } // accepted so far; the newest is connections() - 1
    int sentMessages(int connection) const;                 // text messages sent on it
    QStringList controlMessages() const { return _controls; } // text frames received, in order
    int countControl(const QString& type) const;
    int emptyBinaryFrames() const { return _emptyBinary; }
    int sentFinals() const { return _sentFinals; }

    // The pre-recorded endpoint.
    struct FileRequest {
        QUrl url;
        QByteArray contentType;
        qint64 audioMs = 0; // length of the WAV file's audio
        QStringList words;  // what the answer said
    };
    QList<FileRequest> fileRequests() const { return _fileRequests; }
    void setFileFailure(int status) { _fileFailure = status; } // 0: answer normally

protected:
    Rejection checkRequest(const QUrl& url, const QHash<QByteArray, QByteArray>& headers) override;
    void onClient(QWebSocket* socket) override;
    Rejection answerPlainRequest(const QByteArray& method, const QUrl& url,
                                 const QHash<QByteArray, QByteArray>& headers, const QByteArray& body) override;

private:
    struct Burst {
        bool active = false;
        qint64 startSample = 0;
        qint64 lastLoudSample = 0;
        int peak = 0;
        bool interimSent = false;
    };
    struct Conn {
        QPointer<QWebSocket> socket;
        int index = 0;
        qint64 bytes = 0;
        Burst burst;
        bool closing = false;
        int sentMessages = 0;
    };
    void _onBinary(Conn& c, const QByteArray& data);
    void _onText(Conn& c, const QString& text);
    void _answerControl(Conn& c, const QString& text);
    void _runSteps(Conn& c, bool finalize);
    void _send(Conn& c, const QJsonObject& message);
    void _sendText(Conn& c, const QString& text);
    void _sendResult(Conn& c, const QString& text, const QList<FakeDeepgramWord>& words, bool isFinal,
                     bool speechFinal, bool fromFinalize);
    void _endBurst(Conn& c, bool fromFinalize);
    void _fire(Conn& c, const DeepgramScriptStep& step);

    QString _key;
    QList<DeepgramScriptStep> _steps;
    std::vector<std::unique_ptr<Conn>> _conns;
    bool _bursts = false;
    std::function<QString(int)> _namer;
    bool _stalled = false;
    bool _holdControls = false;
    QList<std::pair<int, QString>> _heldControls; // connection index, text
    int _speaker = 0;
    QStringList _controls;
    int _emptyBinary = 0;
    int _sentFinals = 0;
    QList<FileRequest> _fileRequests;
    int _fileFailure = 0;
};

} // namespace quorlin::test
