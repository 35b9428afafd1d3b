#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace quorlin {

class PreferenceStore;

// How the reader sounds: the playback choice, the speaking rate and the voice, stored as the preferences
// "reader_playback_mode" ("alwaysTts" or "recordingElseTts"), "reader_rate" (-1..1, 0 the voice's own pace)
// and "reader_voice" (a voice name; empty for the engine's default). Loading never fails towards the user:
// a stored value that makes no sense reads as the default.
class ReaderSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the reader")
    Q_PROPERTY(QString playbackMode READ playbackMode WRITE setPlaybackMode NOTIFY changed)
    Q_PROPERTY(double rate READ rate WRITE setRate NOTIFY changed)
    Q_PROPERTY(QString voice READ voice WRITE setVoice NOTIFY changed)
public:
    static constexpr auto kModeKey = "reader_playback_mode";
    static constexpr auto kRateKey = "reader_rate";
    static constexpr auto kVoiceKey = "reader_voice";
    static constexpr auto kAlwaysTts = "alwaysTts";
    static constexpr auto kRecordingElseTts = "recordingElseTts";

    explicit ReaderSettings(PreferenceStore* preferences, QObject* parent = nullptr);

    QString playbackMode() const { return _mode; }
    double rate() const { return _rate; }
    QString voice() const { return _voice; }
    void setPlaybackMode(const QString& mode); // unknown names are ignored
    void setRate(double rate);                 // clamped to -1..1, in steps of 0.05
    void setVoice(const QString& voice);

signals:
    void changed();

private:
    PreferenceStore* _preferences;
    QString _mode;
    double _rate = 0.0;
    QString _voice;
};

} // namespace quorlin
