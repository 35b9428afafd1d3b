#pragma once

#include "core/scheduler.h"
#include "data/tts/speech_engine.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTextToSpeech;

namespace quorlin {

// Which Qt text-to-speech plugin to use: speech-dispatcher when its server answers (the desktop's own voice
// and settings), else flite (built in, needs only a sound output). Empty when neither can speak.
QString chooseTtsEngine(const QStringList& installed, bool speechDispatcherAnswers);

// Where speech-dispatcher listens: SPEECHD_ADDRESS ("unix_socket:<path>") or its default socket in the runtime
// folder. Empty when the address is not a local socket.
QString speechDispatcherSocket();

// Asks the speech-dispatcher server at `socketPath` for a client name (its protocol's first exchange) and
// yields whether it answered with success within `timeoutMs`. It never starts a server.
QCoro::Task<bool> speechDispatcherAnswers(QString socketPath, Scheduler& scheduler, int timeoutMs = 1500);

// Whether a PulseAudio-protocol sound server has its socket where clients look (PULSE_SERVER, or the runtime
// folder's pulse/native).
bool soundServerSocketExists();

// The reader's voice over QTextToSpeech. Nothing is loaded until prepare(): then the engine is chosen and
// built once. Speaking needs a sound output as well: flite plays through Qt Multimedia, which crashes or
// fails at once without one, so availability is checked before every utterance and the reason is given.
//
// QTextToSpeech reports an utterance's end as a change to Ready, the same change a stop causes; a `say` while
// the engine still speaks first stops it and speaks once Ready has come, so every Ready after Speaking ends
// exactly the utterance that was asked for.
class QtSpeechEngine final : public SpeechEngine {
    Q_OBJECT
public:
    struct Options {
        // Tests and benchmarks name the plugin; empty chooses (speech-dispatcher if it answers, else flite).
        QString forcedEngine;
        // Whether a sound output exists; defaults to Qt Multimedia's list of outputs.
        std::function<bool()> hasSoundOutput;
    };
    QtSpeechEngine(Scheduler& scheduler, Options options, QObject* parent = nullptr);
    ~QtSpeechEngine() override;

    // Chooses and builds the engine (once; later calls return at once) and re-checks the sound output.
    QCoro::Task<> prepare();

    bool available() const override;
    QString unavailableReason() const override;
    QString engineName() const override { return _engineName; }
    QString voiceName() const override;
    QStringList voiceNames() const override;
    void setVoice(const QString& name) override;
    void setRate(double rate) override;
    void say(const QString& text) override;
    void stop() override;

    static constexpr auto kNoEngine = "No text-to-speech voice is installed (Qt's flite or speech-dispatcher plugin).";
    static constexpr auto kNoSound = "No sound output: connect speakers or headphones, or start the sound server.";
    static constexpr auto kPreparing = "Getting the voice ready…";

private:
    void _build(const QString& engine);
    void _onState(int state);
    void _speakNow(const QString& text);
    bool _checkSound();

    Scheduler& _scheduler;
    Options _options;
    QTextToSpeech* _tts = nullptr; // owned (child)
    QString _engineName;
    QString _buildError;
    bool _prepared = false;
    bool _preparing = false;
    bool _hasSound = false;
    double _rate = 0.0;
    QString _voice;
    // The utterance asked for and whether the engine has started speaking it.
    bool _active = false;
    bool _spoke = false;
    bool _waitingForReady = false;
    QString _queued;
};

} // namespace quorlin
