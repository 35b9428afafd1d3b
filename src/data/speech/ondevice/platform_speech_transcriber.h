#pragma once

#include "core/scheduler.h"
#include "data/speech/ondevice/speech_recognizer.h"
#include "data/speech/ondevice/speech_transcriber.h"

#include <memory>
#include <optional>

namespace quorlin {

// What overlap removal found: the text that remains of the next session, and how it matched.
struct PrefixOverlap {
    QString text;             // the next text without the repeated words (unchanged when nothing matched)
    int overlapWords = 0;     // 0: no match
    int skippedHeadWords = 0; // garbled words in front of the repeat that were dropped as well
};

// A new listening session often repeats the last words of the previous one. Finds the longest run of
// the previous text's last words (up to 50) that reappears at the head of the next text, allowing up to
// 3 garbled words in front of it, and drops it with those words. Words compare lower-cased with everything
// but a-z and 0-9 removed; the remaining words are joined with single spaces.
PrefixOverlap stripPrefixOverlap(const QString& previous, const QString& next);

// The speech engine of the phone engine values on the desktop and the fallback when a cloud recorder
// cannot start. The recognizer listens in short sessions that end by themselves after a pause; this
// restarts it (600 ms after a session ended, then 150 ms later) for as long as the recording runs, and
// stitches the sessions' texts together without the words a new session repeats.
class PlatformSpeechTranscriber final : public SpeechTranscriber {
    Q_OBJECT
public:
    static constexpr int kRestartDelayMs = 600;
    static constexpr int kRelistenDelayMs = 150;

    PlatformSpeechTranscriber(std::unique_ptr<SpeechRecognizer> recognizer, Scheduler& scheduler,
                              QObject* parent = nullptr);
    ~PlatformSpeechTranscriber() override;

    QCoro::Task<bool> initialize() override;
    QCoro::Task<> start(bool onDevice) override;
    QCoro::Task<QString> stop() override;
    void dispose() override;
    QString audioPath() const override { return _recognizer->audioPath(); }
    qint64 recordedAudioMs() const override { return _recognizer->recordedAudioMs(); }
    qint64 transcribedAudioMs() const override { return _recognizer->transcribedAudioMs(); }

    bool isActive() const { return _active; }
    bool restartPending() const { return _restartPending; }
    SpeechRecognizer& recognizer() { return *_recognizer; }

private:
    void _onStatus(const QString& status);
    void _onResult(const QString& words, bool isFinal);
    void _onError(const QString& errorText, bool permanent);
    void _restart(bool fold);
    void _beginSession();
    QCoro::Task<> _listen();
    QCoro::Task<> _stopAfterDispose();
    void _foldSession(const QString& reason);
    QString _combined() const;
    QString _stripPrefixOverlap(const QString& previous, const QString& next) const;
    void _emitTranscript(const QString& text);
    void _emitError(const QString& message);

    std::unique_ptr<SpeechRecognizer> _recognizer;
    Scheduler& _scheduler;
    QString _accumulated; // finished sessions, joined
    QString _session;     // the current session's latest result
    bool _active = false;
    bool _stopped = false;
    bool _restartPending = false;
    TimerHandle _restartTimer;
    TimerHandle _relistenTimer;
    std::optional<bool> _available; // the recognizer's answer, once it gave one
    bool _onDevice = false;
    bool _disposed = false;
    int _recording = 0; // raised by start() and stop(): a start that finds it changed was overtaken
};

} // namespace quorlin
