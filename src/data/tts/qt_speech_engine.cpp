/*
 * Speaks the reader's text through a QTextToSpeech plugin chosen at run time, behind the
 * SpeechEngine interface. prepare() checks for a sound output and, when the speech-dispatcher
 * plugin is installed, probes its server over a local socket; it then picks a plugin and _build
 * creates the QTextToSpeech child. _build wires the child's stateChanged to _onState and its
 * errorOccurred to the failed signal. say() either speaks at once or, while the engine is busy,
 * stores the text, stops the engine and lets _onState speak it on Ready. The _active and _spoke
 * flags decide whether a Ready counts as a finished utterance.
 */
#include "data/tts/qt_speech_engine.h"

#include "data/diagnostics/error_log.h"

#include <QCoroLocalSocket>
#include <QCoroSignal>
#include <QDir>
#include <QLocalSocket>
#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QStandardPaths>
#include <QTextToSpeech>
#include <QVoice>

#include <chrono>

namespace quorlin {

namespace {
constexpr auto kTag = "Reader";
}

// speechd wins only when it is installed and answered the probe. With installed
// {"flite","speechd"} and no answer the result is "flite"; with only {"speechd"} and no answer it
// is empty.
QString chooseTtsEngine(const QStringList& installed, bool speechDispatcherAnswers) {
    if (speechDispatcherAnswers && installed.contains(QStringLiteral("speechd"))) return QStringLiteral("speechd");
    if (installed.contains(QStringLiteral("flite"))) return QStringLiteral("flite");
    return {};
}

// A set SPEECHD_ADDRESS always takes precedence: if it names anything but a unix socket, the
// result is empty rather than the default runtime-folder socket.
QString speechDispatcherSocket() {
    const QString address = qEnvironmentVariable("SPEECHD_ADDRESS");
    if (!address.isEmpty()) {
        if (!address.startsWith(QStringLiteral("unix_socket:"))) return {};
        // The prefix is 12 characters, so "unix_socket:/tmp/s" yields "/tmp/s".
        return address.mid(int(qstrlen("unix_socket:")));
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) return {};
    return QDir(runtime).filePath(QStringLiteral("speech-dispatcher/speechd.sock"));
}

QCoro::Task<bool> speechDispatcherAnswers(QString socketPath, Scheduler& scheduler, int timeoutMs) {
    Q_UNUSED(scheduler);
    // A missing socket file ends the probe before any connection attempt, so no wait is spent when
    // no server is running.
    if (socketPath.isEmpty() || !QFileInfo::exists(socketPath)) co_return false;
    QLocalSocket socket;
    const std::chrono::milliseconds timeout(timeoutMs);
    const bool connected = co_await qCoro(socket).connectToServer(socketPath, QIODevice::ReadWrite, timeout);
    if (!connected) co_return false;
    socket.write("SET SELF CLIENT_NAME user:quorlin:probe\r\n");
    QByteArray reply;
    // Each wait for more bytes is bounded by the same timeout, so a reply that arrives in several
    // pieces can take longer than timeoutMs in total.
    while (!reply.contains('\n')) {
        const bool more = co_await qCoro(socket).waitForReadyRead(timeout);
        if (!more) co_return false;
        reply += socket.readAll();
        // Caps reading from a peer that never sends a line break; the answer then depends only on
        // how the bytes collected so far begin.
        if (reply.size() > 4096) break;
    }
    socket.write("QUIT\r\n");
    socket.flush();
    // Only a reply beginning with "208" yields true; any other first line, including an error
    // reply, yields false.
    co_return reply.startsWith("208");
}

bool soundServerSocketExists() {
    // A set PULSE_SERVER counts as a server without checking what it points to.
    if (qEnvironmentVariableIsSet("PULSE_SERVER")) return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QDir(runtime).filePath(QStringLiteral("pulse/native")));
}

QtSpeechEngine::QtSpeechEngine(Scheduler& scheduler, Options options, QObject* parent)
    : SpeechEngine(parent), _scheduler(scheduler), _options(std::move(options)) {
    // Qt's device list comes from the PulseAudio client (PipeWire serves the same socket); asking it with no
    // server there only fails with a warning, and starts a client that lives until the process exits.
    if (!_options.hasSoundOutput)
        _options.hasSoundOutput = [] { return soundServerSocketExists() && !QMediaDevices::audioOutputs().isEmpty(); };
}

QtSpeechEngine::~QtSpeechEngine() {
    // Clearing _active and disconnecting before stop() keeps the stop's state change from emitting
    // finished or failed while the object is being destroyed.
    if (_tts) {
        _active = false;
        _tts->disconnect(this);
        _tts->stop();
    }
}

QCoro::Task<> QtSpeechEngine::prepare() {
    if (_preparing) {
        // A second caller during a running prepare waits for the next availabilityChanged, which
        // the running prepare emits when it completes.
        co_await qCoro(this, &SpeechEngine::availabilityChanged);
        co_return;
    }
    // Qt's flite voice opens the sound output when it is built, so nothing is built without one; a later
    // prepare (the next play) builds it once a sound server is there.
    const bool sound = _options.hasSoundOutput();
    // Returns early once prepared, unless nothing was built, no build error was recorded and sound
    // is now present; that is the case where an earlier call found no sound.
    if (_prepared && (_tts || !_buildError.isEmpty() || !sound)) {
        if (sound != _hasSound) {
            _hasSound = sound;
            emit availabilityChanged();
        }
        co_return;
    }
    _preparing = true;
    if (sound) {
        QString engine = _options.forcedEngine;
        if (engine.isEmpty()) {
            const QStringList installed = QTextToSpeech::availableEngines();
            bool answers = false;
            if (installed.contains(QStringLiteral("speechd"))) {
                const QString socket = speechDispatcherSocket();
                // Waits at most the probe's default timeout per read.
                answers = co_await speechDispatcherAnswers(socket, _scheduler);
            }
            engine = chooseTtsEngine(installed, answers);
        }
        // An empty choice makes _build record kNoEngine instead of creating anything.
        _build(engine);
    }
    // All state is final before availabilityChanged, so listeners and waiting prepare callers read
    // the finished result.
    _hasSound = sound;
    _prepared = true;
    _preparing = false;
    emit availabilityChanged();
}

void QtSpeechEngine::_build(const QString& engine) {
    if (engine.isEmpty()) {
        _buildError = QString::fromUtf8(kNoEngine);
        return;
    }
    // Parented to this engine, so Qt deletes it with the engine; on a failed start it is deleted
    // here at once.
    _tts = new QTextToSpeech(engine, this);
    if (_tts->state() == QTextToSpeech::Error) {
        _buildError = QStringLiteral("The %1 voice could not start: %2")
                          .arg(engine == QStringLiteral("speechd") ? QStringLiteral("speech-dispatcher") : engine,
                               _tts->errorString());
        ErrorLog::instance().warn(kTag, QStringLiteral("Text-to-speech engine failed to start"), _buildError);
        delete _tts;
        _tts = nullptr;
        return;
    }
    _engineName = engine == QStringLiteral("speechd") ? QStringLiteral("speech-dispatcher") : engine;
    _tts->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // Applies a rate set before the engine existed.
    _tts->setRate(_rate);
    _tts->setPitch(0.0);
    if (!_voice.isEmpty()) {
        // A voice chosen before the build is applied now; an unknown name leaves the plugin's
        // default.
        setVoice(_voice);
    } else if (engine == QStringLiteral("flite")) {
        // flite lists "awb" first; "slt" is its clearest US-English voice.
        const QList<QVoice> voices = _tts->availableVoices();
        for (const QVoice& v : voices)
            if (v.name() == QStringLiteral("slt")) _tts->setVoice(v);
    }
    connect(_tts, &QTextToSpeech::stateChanged, this, [this](QTextToSpeech::State s) { _onState(int(s)); });
    connect(_tts, &QTextToSpeech::errorOccurred, this,
            [this](QTextToSpeech::ErrorReason, const QString& text) {
                // Errors are reported only while an utterance is active or queued; after stop()
                // both flags are false and later errors are dropped.
                if (!_active && !_waitingForReady) return;
                _active = false;
                _waitingForReady = false;
                _queued.clear();
                // Rechecks sound so availability reflects a lost output before the failure is
                // reported.
                _checkSound();
                emit failed(text.isEmpty() ? QStringLiteral("The voice stopped with an error.") : text);
            });
}

bool QtSpeechEngine::_checkSound() {
    const bool sound = _options.hasSoundOutput();
    if (sound != _hasSound) {
        _hasSound = sound;
        emit availabilityChanged();
    }
    return sound;
}

bool QtSpeechEngine::available() const {
    return _prepared && _tts && _hasSound;
}

QString QtSpeechEngine::unavailableReason() const {
    // Reasons are checked in order: still preparing, then no sound, then the build error.
    if (!_prepared) return QString::fromUtf8(kPreparing);
    if (!_hasSound) return QString::fromUtf8(kNoSound);
    if (!_tts) return _buildError;
    return {};
}

QString QtSpeechEngine::voiceName() const {
    return _tts ? _tts->voice().name() : QString();
}

QStringList QtSpeechEngine::voiceNames() const {
    QStringList out;
    if (!_tts) return out;
    const QList<QVoice> voices = _tts->availableVoices();
    for (const QVoice& v : voices) out << v.name();
    return out;
}

void QtSpeechEngine::setVoice(const QString& name) {
    // The name is kept even when no voice matches or no engine exists yet, so _build can apply it
    // later; the signal fires only on a match.
    _voice = name;
    if (!_tts || name.isEmpty()) return;
    const QList<QVoice> voices = _tts->availableVoices();
    for (const QVoice& v : voices)
        if (v.name() == name) {
            _tts->setVoice(v);
            emit availabilityChanged();
            return;
        }
}

void QtSpeechEngine::setRate(double rate) {
    // Out-of-range values are clamped, e.g. 1.7 becomes 1.0 and -3 becomes -1.0.
    _rate = qBound(-1.0, rate, 1.0);
    if (_tts) _tts->setRate(_rate);
}

void QtSpeechEngine::say(const QString& text) {
    if (!_tts || !_checkSound()) {
        _active = false;
        const QString reason = unavailableReason();
        // Reported on the next turn, as an engine error would be.
        _scheduler.singleShot(0, this, [this, reason] { emit failed(reason); });
        return;
    }
    const QTextToSpeech::State state = _tts->state();
    if (state == QTextToSpeech::Speaking || state == QTextToSpeech::Paused) {
        _active = false;
        _queued = text.isEmpty() ? QStringLiteral(" ") : text;
        _waitingForReady = true;
        _tts->stop();
        // When stop() has already reached Ready, the queued text is spoken now. If the
        // stateChanged handler already ran, _waitingForReady is false and this call emits nothing,
        // since the new utterance has not spoken yet.
        if (_tts->state() == QTextToSpeech::Ready) _onState(int(QTextToSpeech::Ready));
        return;
    }
    _speakNow(text);
}

void QtSpeechEngine::_speakNow(const QString& text) {
    _active = true;
    // Resetting _spoke makes started fire once per utterance, and a Ready before any Speaking is
    // not taken as finished.
    _spoke = false;
    _tts->say(text);
}

void QtSpeechEngine::stop() {
    _queued.clear();
    _waitingForReady = false;
    // With _active cleared, the Ready that stop() causes emits no finished, as the contract
    // requires for a cut-short utterance.
    _active = false;
    if (_tts && _tts->state() != QTextToSpeech::Ready) _tts->stop();
}

void QtSpeechEngine::_onState(int state) {
    switch (QTextToSpeech::State(state)) {
    case QTextToSpeech::Speaking:
        if (_active && !_spoke) {
            _spoke = true;
            emit started();
        }
        break;
    case QTextToSpeech::Ready:
        // A queued utterance takes precedence: after say("a") then say("b") while "a" speaks, this
        // Ready starts "b" and emits no finished for "a".
        if (_waitingForReady) {
            _waitingForReady = false;
            const QString next = std::exchange(_queued, {});
            _speakNow(next);
            break;
        }
        if (_active && _spoke) {
            _active = false;
            emit finished();
        }
        break;
    case QTextToSpeech::Paused:
    case QTextToSpeech::Error: break;
    }
}

} // namespace quorlin
