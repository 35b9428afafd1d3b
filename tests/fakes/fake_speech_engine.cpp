/*
 * Simulates a voice on the injected Scheduler. say records the text and, when unavailable,
 * schedules failed; otherwise it emits started and schedules finished. One TimerHandle, cancelled
 * by say, stop and fail, lets only the latest utterance finish.
 */
#include "fakes/fake_speech_engine.h"

namespace quorlin::test {

FakeSpeechEngine::FakeSpeechEngine(Scheduler& scheduler, int msPerChar, QObject* parent)
    : SpeechEngine(parent), _scheduler(scheduler), _msPerChar(msPerChar) {}

void FakeSpeechEngine::setVoice(const QString& name) {
    if (!voiceNames().contains(name)) return;
    _voice = name;
    emit availabilityChanged();
}

void FakeSpeechEngine::say(const QString& text) {
    _end.cancel();
    said << text;
    if (!_available) {
        _speaking = false;
        _scheduler.singleShot(0, this, [this] { emit failed(_reason); });
        return;
    }
    _speaking = true;
    emit started();
    // Example: "hello" at 10 ms per character ends after 50 ms, while empty text still takes 1 ms.
    _end = _scheduler.singleShot(qMax<qint64>(1, text.size() * _msPerChar), this, [this] {
        _speaking = false;
        emit finished();
    });
}

void FakeSpeechEngine::stop() {
    ++stops;
    _end.cancel();
    _speaking = false;
}

void FakeSpeechEngine::setAvailable(bool available, const QString& reason) {
    _available = available;
    _reason = reason;
    if (!available) stop();
    emit availabilityChanged();
}

void FakeSpeechEngine::fail(const QString& message) {
    _end.cancel();
    _speaking = false;
    emit failed(message);
}

} // namespace quorlin::test
