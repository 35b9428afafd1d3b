#pragma once

#include "core/scheduler.h"
#include "data/speech/speech_recorder.h"
#include "data/speech/streaming/deepgram_file_client.h"
#include "data/speech/streaming/deepgram_transcriber.h"
#include "data/speech/streaming/late_transcription.h"
#include "data/speech/streaming/live_capture.h"
#include "data/speech/streaming/streaming_latch.h"
#include "data/transcript/speaker_turns.h"

#include <QByteArray>
#include <QNetworkAccessManager>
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

struct DeepgramRecorderOptions {
    QString documentsDir; // the WAV file goes to <documentsDir>/recordings
    QString baseUrl;      // "deepgram_base_url"
    static DeepgramRecorderOptions fromConfig(const AppConfig& config);
};

// A live Deepgram session. Every frame goes to the WAV file first (LiveCapture, which also watches the
// microphone); while no socket is live the frames
// also wait in a gap buffer (the last 120 s) that is replayed after the reconnect, and word times of the
// new socket are shifted so that they stay positions within the WAV file. Audio a lost socket had taken
// but not yet finalised is replayed too, so a drop mid-sentence loses no words. Reconnects go on until
// stop, 2, 4, ... 20 s apart. Final texts are polished and delivered in order; a trailing word that may open
// a voice command is held back until the next final. At stop the service flushes its last results before
// the socket closes. Speaker turns go to a sidecar file beside the WAV.
//
// Audio no socket ever transcribed (frames pushed out of the full gap buffer, frames still waiting at stop
// because the socket was down or connecting) is recorded as gaps in the WAV file. drain() transcribes them
// from the file through Deepgram's file endpoint, reports each text through onLateText, puts it at its place
// in the stored transcript, and records the gaps it could not transcribe in the file's untranscribed
// sidecar. The first failed connection attempt already reports the socket down (onLiveStatus(false)).
class DeepgramRecorder : public QObject, public SpeechRecorder {
    Q_OBJECT
public:
    static constexpr qint64 kGapBufferBytes = 3840000; // 120 s at 16 kHz
    static constexpr qint64 kBytesPerMs = 32;
    static constexpr qint64 kStallSpeechMs = 10000;
    static constexpr qint64 kStallServerQuietMs = 8000;
    static constexpr qsizetype kSpeechProbeBytes = 3200; // speech is judged on 100 ms of audio at least

    DeepgramRecorder(QString key, RecorderCallbacks callbacks, AppAudioRecorder& mic, Clock& clock,
                     Scheduler& scheduler, DeepgramRecorderOptions options, QObject* parent = nullptr);
    ~DeepgramRecorder() override;

    QCoro::Task<> start(std::optional<InputDevice> device = std::nullopt) override;
    QCoro::Task<> stopCapture() override;
    QCoro::Task<> drain() override;
    QCoro::Task<> cancel() override;

    QList<SpeakerTurn> speakerTurns() const { return _turns; }
    qint64 recordedAudio() const { return _capture.recordedMs(); } // ms written to the WAV file so far
    // Where in the WAV file (ms) the final text delivered so far ends: the last word of the latest final
    // result passed to appendChunk, or the audio written at its delivery when the result named no words.
    qint64 transcribedAudio() const { return _transcribedMs; }
    QString audioPath() const { return _capture.audioPath(); }
    bool isLive() const { return _live; }
    QString transcript() const { return _transcript; }
    // The stretches of the WAV file no socket transcribed, known so far (complete after stopCapture).
    QList<AudioGap> gaps() const { return normalizeGaps(_gaps); }

    // Diagnostics: the latest replay, and what the current socket carried since it connected.
    qint64 lastGapReplayMs() const { return _lastGapReplayMs; }
    bool isConnecting() const { return _transcriber && !_live; }
    qint64 streamedBytes() const { return _streamedBytes; } // audio handed to the current socket
    int serverMessages() const { return _serverMessages; }  // text messages from the current socket

private:
    DeepgramTranscriber* _newTranscriber();
    QCoro::Task<> _openTranscriber();
    void _transcriberDown();
    bool _accepts(const DeepgramTranscriber* t) const;
    void _onConnected(DeepgramTranscriber* t);
    void _onInterim(DeepgramTranscriber* t, const QString& text);
    void _onFinal(DeepgramTranscriber* t, const QString& text, bool speechFinal);
    void _onWords(DeepgramTranscriber* t, const QList<DeepgramWord>& words);
    void _onAudioFinalized(DeepgramTranscriber* t, qint64 streamMs);
    void _send(const QByteArray& pcm);
    void _keepForReplay(const QByteArray& pcm);
    void _onFrame(const QByteArray& pcm, qint64 now);
    bool _socketLive() const;
    void _stallCheck();
    void _deliver(const QString& polished);
    void _trimGap();
    void _noteDropped(qint64 fromBytes, qint64 toBytes);
    void _closeDropped();
    void _reportDown();
    FileTranscribe _fileTranscribe();
    QCoro::Task<> _transcribeGaps();
    QCoro::Task<> _closeDetached(DeepgramTranscriber* t, StreamingLatch done);

    QString _key;
    RecorderCallbacks _cb;
    Clock& _clock;
    Scheduler& _scheduler;
    DeepgramRecorderOptions _options;
    LiveCapture _capture;

    QPointer<DeepgramTranscriber> _transcriber;
    QPointer<DeepgramTranscriber> _flushing; // detached at stop: its last results still count
    bool _live = false;
    int _attempt = 0;
    std::deque<QByteArray> _gap; // frames to replay on the next socket, oldest first
    qint64 _gapBytes = 0;
    std::deque<QByteArray> _unconfirmed; // sent on the current socket, not yet finalised by the service
    qint64 _unconfirmedBytes = 0;
    qint64 _unconfirmedFrom = 0; // stream position (bytes) of the first unconfirmed frame
    qint64 _streamedBytes = 0;
    int _serverMessages = 0;
    qint64 _offsetMs = 0;
    qint64 _transcribedMs = 0;
    qint64 _resultWordsEndMs = -1; // the last word of the result being delivered, in WAV ms
    qint64 _lastGapReplayMs = 0;
    QString _transcript;
    QString _heldOpener;
    bool _earlyFinalize = false;
    QList<SpeakerTurn> _turns;
    QStringList _chunks;              // every text delivered, in order
    qint64 _frameBytes = 0;           // audio the capture delivered: the WAV file's length
    qint64 _gapFromBytes = 0;         // WAV position of the gap buffer's first frame
    qint64 _streamOriginBytes = 0;    // WAV position where the current socket's stream begins
    std::optional<AudioGap> _dropped; // frames pushed out of the full gap buffer since the last replay (ms)
    QList<AudioGap> _gaps;
    bool _statusReported = false;
    std::unique_ptr<QNetworkAccessManager> _network;
    std::unique_ptr<DeepgramFileClient> _fileClient;
    QByteArray _speechProbe;
    qint64 _lastSpeech, _lastServer = 0;
    bool _started = false, _stopRequested = false, _stopped = false, _cancelled = false, _drained = false;
    TimerHandle _reconnectTimer;
    StreamingLatch _detachedClosed; // the transcriber detached at stop has finished closing
};

} // namespace quorlin
