#include "features/shared/card/unit_audio_player.h"

#include "data/diagnostics/error_log.h"
#include "features/home/screen/home_text.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QUrl>

#include <algorithm>

namespace quorlin {

namespace {
// Qt 6.4 picks GStreamer by default on Linux, and its player crashes while it is being built when the GStreamer
// base plugins are missing (a plain Debian install); the FFmpeg backend needs nothing beyond Qt. Qt reads the
// choice once, when anything first loads the media backend (a microphone list does too), so it is made before
// main() runs; setting QT_MEDIA_BACKEND keeps the user's own choice. Nothing is loaded here.
void preferFfmpegMediaBackend() {
    if (!qEnvironmentVariableIsSet("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
}
Q_CONSTRUCTOR_FUNCTION(preferFfmpegMediaBackend)
} // namespace

UnitAudioPlayer::UnitAudioPlayer(QObject* parent) : QObject(parent) {}

QString UnitAudioPlayer::unavailableReason() const {
    return _hasOutput || _source.isEmpty() ? QString()
                                           : QStringLiteral("No sound output \u2014 connect speakers or headphones");
}

bool UnitAudioPlayer::_checkOutput() {
    if (!_devices) {
        _devices = std::make_unique<QMediaDevices>();
        connect(_devices.get(), &QMediaDevices::audioOutputsChanged, this, [this] {
            _checkOutput();
            if (_hasOutput && !_source.isEmpty() && !_player) {
                _ensurePlayer();
                _player->setSource(QUrl::fromLocalFile(_source));
            }
        });
    }
    const bool has = !QMediaDevices::audioOutputs().isEmpty();
    if (has != _hasOutput) {
        _hasOutput = has;
        if (!has && _player) {
            // The output went away: the backend must not go on writing to it.
            _player->stop();
            _player.reset();
            _output.reset();
            if (_playing) {
                _playing = false;
                emit playingChanged();
            }
        }
        emit availabilityChanged();
    }
    return has;
}

UnitAudioPlayer::~UnitAudioPlayer() {
    if (_player) _player->stop();
}

void UnitAudioPlayer::setSource(const QString& path) {
    if (_source == path) return;
    _source = path;
    if (_player) _player->stop();
    _position = 0;
    _length = 0;
    if (!path.isEmpty() && _checkOutput()) {
        _ensurePlayer();
        _player->setSource(QUrl::fromLocalFile(path));
    } else if (_player) {
        _player->setSource({});
    }
    emit sourceChanged();
    emit availabilityChanged();
    emit lengthChanged();
    emit positionChanged();
}

void UnitAudioPlayer::setLengthHintMs(qint64 ms) {
    if (_lengthHint == ms) return;
    _lengthHint = ms;
    emit lengthChanged();
    emit positionChanged();
}

qint64 UnitAudioPlayer::lengthMs() const {
    return _length > 0 ? _length : _lengthHint;
}

QString UnitAudioPlayer::timeText(qint64 positionMs, qint64 lengthMs) {
    return hometext::duration(positionMs) + QStringLiteral(" / ") + hometext::duration(lengthMs);
}

QString UnitAudioPlayer::timeText() const {
    return timeText(_position, lengthMs());
}

void UnitAudioPlayer::_ensurePlayer() {
    if (_player) return;
    _output = std::make_unique<QAudioOutput>();
    _player = std::make_unique<QMediaPlayer>();
    _player->setAudioOutput(_output.get());
    connect(_player.get(), &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        _position = ms;
        emit positionChanged();
    });
    connect(_player.get(), &QMediaPlayer::durationChanged, this, [this](qint64 ms) {
        _length = ms;
        emit lengthChanged();
        emit positionChanged();
    });
    connect(_player.get(), &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        const bool playing = state == QMediaPlayer::PlayingState;
        if (playing == _playing) return;
        _playing = playing;
        emit playingChanged();
    });
    connect(_player.get(), &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        ErrorLog::instance().warn(QStringLiteral("UnitDetail"), QStringLiteral("Could not play the audio"), text);
        _error = QStringLiteral("Couldn’t play this audio");
        emit errorChanged();
    });
}

void UnitAudioPlayer::togglePlay() {
    if (_source.isEmpty() || !_checkOutput()) return;
    if (!_player) {
        _ensurePlayer();
        _player->setSource(QUrl::fromLocalFile(_source));
    }
    if (_player->playbackState() == QMediaPlayer::PlayingState) {
        _player->pause();
        return;
    }
    // Played to its end: Play starts it again from the beginning (Qt 6.4's FFmpeg backend does not always
    // restart by itself from the end of the media).
    if (_player->mediaStatus() == QMediaPlayer::EndOfMedia ||
        (_player->duration() > 0 && _player->position() >= _player->duration()))
        _player->setPosition(0);
    _player->play();
}

void UnitAudioPlayer::pause() {
    if (_player) _player->pause();
}

void UnitAudioPlayer::seek(qint64 positionMs) {
    if (!_player) return;
    _player->setPosition(std::clamp<qint64>(positionMs, 0, lengthMs()));
}

} // namespace quorlin
