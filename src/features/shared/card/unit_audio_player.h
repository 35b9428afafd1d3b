#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>

class QMediaPlayer;
class QAudioOutput;
class QMediaDevices;

namespace quorlin {

// The detail sheet's player for one audio file. The media backend is loaded only when a sheet with audio
// asks for it (the first `source`), never at start-up. Until the file has been read, `lengthMs` is the hint
// the sheet gives (the unit's duration). Qt 6.4's FFmpeg player crashes when it plays with no sound output
// (no sound server, or none reachable), so nothing is loaded or played until an output is listed.
class UnitAudioPlayer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qint64 lengthHintMs READ lengthHintMs WRITE setLengthHintMs NOTIFY lengthChanged)
    Q_PROPERTY(bool playing READ playing NOTIFY playingChanged)
    Q_PROPERTY(qint64 positionMs READ positionMs NOTIFY positionChanged)
    Q_PROPERTY(qint64 lengthMs READ lengthMs NOTIFY lengthChanged)
    // "0:12 / 1:05"
    Q_PROPERTY(QString timeText READ timeText NOTIFY positionChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // Play needs a sound output; without one it stays disabled and `unavailableReason` says why.
    Q_PROPERTY(bool canPlay READ canPlay NOTIFY availabilityChanged)
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY availabilityChanged)
public:
    explicit UnitAudioPlayer(QObject* parent = nullptr);
    ~UnitAudioPlayer() override;

    QString source() const { return _source; }
    void setSource(const QString& path);
    qint64 lengthHintMs() const { return _lengthHint; }
    void setLengthHintMs(qint64 ms);
    bool playing() const { return _playing; }
    qint64 positionMs() const { return _position; }
    qint64 lengthMs() const;
    QString timeText() const;
    QString error() const { return _error; }
    bool canPlay() const { return _hasOutput; }
    QString unavailableReason() const;

    static QString timeText(qint64 positionMs, qint64 lengthMs);

    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void pause();
    Q_INVOKABLE void seek(qint64 positionMs);

signals:
    void sourceChanged();
    void playingChanged();
    void positionChanged();
    void lengthChanged();
    void errorChanged();
    void availabilityChanged();

private:
    void _ensurePlayer();
    bool _checkOutput();

    QString _source;
    qint64 _lengthHint = 0;
    qint64 _length = 0;
    qint64 _position = 0;
    bool _playing = false;
    QString _error;
    bool _hasOutput = false;
    std::unique_ptr<QMediaDevices> _devices;
    std::unique_ptr<QAudioOutput> _output;
    std::unique_ptr<QMediaPlayer> _player;
};

} // namespace quorlin
