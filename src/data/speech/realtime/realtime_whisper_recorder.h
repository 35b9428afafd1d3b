#pragma once

#include "core/scheduler.h"
#include "data/speech/ondevice/adaptive_speech_gate.h"
#include "data/speech/realtime/realtime_transcriber.h"
#include "data/speech/speech_recorder.h"
#include "data/speech/streaming/late_transcription.h"
#include "data/speech/streaming/live_capture.h"
#include "data/speech/streaming/streaming_latch.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <memory>
#include <optional>

namespace quorlin {

class AppAudioRecorder;
class AppConfig;
class Clock;
class Transcriber;

struct RealtimeRecorderOptions {
    QString documentsDir; // the WAV file goes to <documentsDir>/recordings
    QString baseUrl;      // "openai_base_url"
    QString model;        // "openai_realtime_model"
    // The file endpoint for audio the socket never transcribed, and its model; none: that audio gets no text.
    Transcriber* fileTranscriber = nullptr;
    QString fileModel;
    static RealtimeRecorderOptions fromConfig(const AppConfig& config);
};

// A live session on OpenAI's realtime transcription socket. Every 24 kHz frame goes to the WAV file
// first (LiveCapture, which also watches the microphone), then (while a socket is open) to the server's input buffer. The server's own turn detection is
// off: this recorder commits a stretch of speech after a long pause, after a pause once the stretch is
// 15 s long, or at the 30-32 s cap, and clears the server's buffer after 30 s without speech. The last
// 1.2 s of audio are kept and sent again after each reconnect and buffer clear, so the speech that follows
// keeps its start. A lost socket is reconnected at most three times in a row (2, 4, 6 s); after that the
// session records to the WAV file only. Completed texts are polished and delivered in arrival order; the
// number of commits still waiting for their text is reported, and settle() waits for them (8 s at most).
//
// Audio whose text never came (commits lost with their socket or refused by the server, what a lost socket
// had not yet committed, an outage longer than the replayed tail, everything after the last reconnect) is
// recorded as gaps in the WAV file; drain() transcribes them from the file with the Whisper client, reports
// each text through onLateText, puts it at its place in the stored transcript and records what it could not
// transcribe in the file's untranscribed sidecar. The first failed connection attempt reports the socket down.
class RealtimeWhisperRecorder : public QObject, public SpeechRecorder {
    Q_OBJECT
public:
    static constexpr int kSampleRate = 24000;
    static constexpr double kBytesPerMs = 48.0;
    static constexpr qint64 kTailBytes = 57600; // 1.2 s
    static constexpr double kMinCommitMs = 200;
    static constexpr qint64 kLongPauseMs = 3000;
    static constexpr qint64 kPauseMs = 700;
    static constexpr qint64 kPauseAfterMs = 15000;
    static constexpr qint64 kCapMs = 32000;
    static constexpr qint64 kCapPauseMs = 30000;
    static constexpr qint64 kQuietClearMs = 30000;
    static constexpr int kMaxReconnects = 3;
    static constexpr qint64 kSettleMaxMs = 8000;
    static constexpr qint64 kSettlePollMs = 100;

    // One commit, for diagnostics and tests: the reason and the monotonic time it was made.
    struct Commit {
        QString reason;
        qint64 atMs = 0;
    };

    RealtimeWhisperRecorder(QString key, RecorderCallbacks callbacks, AppAudioRecorder& mic, Clock& clock,
                            Scheduler& scheduler, RealtimeRecorderOptions options, QObject* parent = nullptr);
    ~RealtimeWhisperRecorder() override;

    QCoro::Task<> start(std::optional<InputDevice> device = std::nullopt) override;
    QCoro::Task<> stopCapture() override;
    QCoro::Task<> settle() override;
    QCoro::Task<> drain() override;
    QCoro::Task<> cancel() override;

    QString audioPath() const { return _capture.audioPath(); }
    qint64 recordedAudio() const { return _capture.recordedMs(); } // ms written to the WAV file so far
    bool isLive() const { return _live; }
    bool gaveUp() const { return _gaveUp; }
    int pendingSegments() const { return _pending; }
    QString transcript() const { return _transcript; }
    QList<Commit> commits() const { return _commits; }
    int quietClears() const { return _quietClears; }
    QList<qint64> reconnectDelaysMs() const { return _reconnectDelays; }
    QList<AudioGap> gaps() const { return normalizeGaps(_gaps); }

private:
    RealtimeTranscriber* _newTranscriber();
    QCoro::Task<> _openTranscriber();
    void _transcriberDown();
    bool _isCurrent(const RealtimeTranscriber* t) const;
    void _onConnected(RealtimeTranscriber* t);
    void _onDelta(const QString& text);
    void _onCompleted(const QString& text);
    void _onFailed(const QString& message);
    void _onFrame(const QByteArray& pcm, qint64 now);
    void _segment(const QByteArray& pcm, qint64 now);
    void _commit(const QString& reason, qint64 now);
    void _sendTail(RealtimeTranscriber* t);
    bool _socketOpen() const;
    QCoro::Task<> _settleThenClose(RealtimeTranscriber* t);
    QCoro::Task<> _close(RealtimeTranscriber* t);
    void _reportDown();
    void _noteLost();
    FileTranscribe _fileTranscribe();
    QCoro::Task<> _transcribeGaps();

    QString _key;
    RecorderCallbacks _cb;
    Clock& _clock;
    Scheduler& _scheduler;
    RealtimeRecorderOptions _options;
    LiveCapture _capture;

    QPointer<RealtimeTranscriber> _transcriber;
    QPointer<RealtimeTranscriber> _detached; // the one closing after stopCapture; its texts still count
    bool _live = false;
    int _attempt = 0;
    bool _gaveUp = false;
    QString _draft;
    QString _transcript;
    std::deque<QByteArray> _tail;
    qint64 _tailBytes = 0;
    int _pending = 0;
    bool _speechHeard = false;
    qint64 _lastSpeech, _stretchStart = 0;
    double _appendedMs = 0;
    AdaptiveSpeechGate _gate;
    bool _started = false, _stopped = false, _drained = false;
    TimerHandle _reconnectTimer;
    StreamingLatch _detachedClosed; // the transcriber detached at stop has finished closing
    QList<Commit> _commits;
    int _quietClears = 0;
    QList<qint64> _reconnectDelays;
    QStringList _chunks;          // every text delivered, in order
    double _frameMs = 0;          // audio the capture delivered: the WAV file's length
    double _stretchFromMs = 0;    // WAV position of the current socket's uncommitted audio
    std::deque<AudioGap> _inFlight; // committed stretches awaiting their text, oldest first
    std::optional<AudioGap> _lost;  // open: since its start no socket has had the audio
    QList<AudioGap> _gaps;
    bool _statusReported = false;
};

} // namespace quorlin
