#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace quorlin {

// The text-to-speech voice the reader talks through: one utterance at a time. A real engine sits on
// QTextToSpeech (QtSpeechEngine); tests use a fake that finishes utterances on injected time.
//
// Contract: `say` replaces whatever is being spoken. `finished` is emitted once for an utterance that came to
// its end by itself, never for one that `stop` or a later `say` cut short. `failed` ends the utterance too
// (no `finished` follows). `started` marks the first audio of an utterance, when the engine can tell.
class SpeechEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Whether speaking can work now; when not, `unavailableReason` says why in words for the user.
    virtual bool available() const = 0;
    virtual QString unavailableReason() const = 0;
    // "speech-dispatcher" or "flite" (empty while none).
    virtual QString engineName() const = 0;
    virtual QString voiceName() const = 0;
    virtual QStringList voiceNames() const = 0;
    // Unknown names keep the current voice.
    virtual void setVoice(const QString& name) = 0;
    // -1 (slowest) to 1 (fastest); 0 is the voice's normal pace.
    virtual void setRate(double rate) = 0;

    virtual void say(const QString& text) = 0;
    virtual void stop() = 0;

signals:
    void started();
    void finished();
    void failed(const QString& message);
    // available, the reason, the engine or its voices changed.
    void availabilityChanged();
};

} // namespace quorlin
