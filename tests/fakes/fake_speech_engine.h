#pragma once

#include "core/scheduler.h"
#include "data/tts/speech_engine.h"

#include <QStringList>

namespace quorlin::test {

// A voice that "speaks" on injected time: each utterance lasts `msPerChar` per character and then finishes,
// unless it was stopped or replaced. Records what was said and how often it was stopped; can be made
// unavailable or made to fail the utterance in progress.
class FakeSpeechEngine final : public SpeechEngine {
    Q_OBJECT
public:
    explicit FakeSpeechEngine(Scheduler& scheduler, int msPerChar = 10, QObject* parent = nullptr);

    bool available() const override { return _available; }
    QString unavailableReason() const override { return _available ? QString() : _reason; }
    QString engineName() const override { return _available ? QStringLiteral("fake") : QString(); }
    QString voiceName() const override { return _voice; }
    QStringList voiceNames() const override { return {"Alice", "Bob"}; }
    void setVoice(const QString& name) override;
    void setRate(double rate) override { rateSet = rate; }
    void say(const QString& text) override;
    void stop() override;

    void setAvailable(bool available, const QString& reason = "No sound output: connect speakers or headphones, or start the sound server.");
    // Ends the utterance in progress with an error.
    void fail(const QString& message);

    bool speaking() const { return _speaking; }
    QString speakingNow() const { return _speaking ? said.value(said.size() - 1) : QString(); }

    QStringList said;
    int stops = 0;
    double rateSet = 0.0;

private:
    Scheduler& _scheduler;
    int _msPerChar;
    bool _available = true;
    QString _reason;
    QString _voice = "Alice";
    bool _speaking = false;
    TimerHandle _end;
};

} // namespace quorlin::test
