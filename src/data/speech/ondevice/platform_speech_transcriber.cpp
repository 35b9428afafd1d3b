/*
 * Runs a SpeechRecognizer that listens in short sessions, restarting it while a recording runs and
 * stitching the session texts into one transcript. Recognizer signals arrive in _onResult, which
 * keeps the current session's text in _session and emits the combined text; in _onStatus, which
 * schedules a restart when a session ends by itself; and in _onError. _foldSession moves a session
 * into _accumulated, dropping the words it repeats from the previous text via stripPrefixOverlap.
 * stop() raises _recording so a start still initializing gives up, folds the last session and
 * returns the whole text with voice commands applied. After dispose() nothing is emitted.
 */
#include "data/speech/ondevice/platform_speech_transcriber.h"

#include "core/async.h"
#include "data/diagnostics/format_log.h"
#include "data/transcript/transcript_text_rules.h"
#include "data/transcript/voice_commands.h"

#include <QPointer>

#include <algorithm>

namespace quorlin {

namespace {

const QLatin1String kTrace("STT");

QStringList wordsOf(const QString& text) {
    return transcript_text::ecmaWords(text);
}

// Example: "Don't" becomes "dont" and "42," becomes "42". A word of only punctuation becomes empty
// and so equals any other such word.
QString comparable(const QString& word) {
    QString out;
    for (const QChar c : word.toLower())
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) out += c;
    return out;
}

int countWords(const QString& text) { return int(wordsOf(text).size()); }

QStringList firstWords(const QStringList& words, int n) { return words.mid(0, n); }
// Fewer words than n: all of them are returned. With 3 words and n = 8, all three come back.
QStringList lastWords(const QStringList& words, int n) { return words.mid(std::max<qsizetype>(0, words.size() - n)); }

} // namespace

PrefixOverlap stripPrefixOverlap(const QString& previous, const QString& next) {
    const QStringList prev = wordsOf(previous);
    const QStringList head = wordsOf(next);
    // With either side empty there is nothing to match, and next comes back untouched with no
    // overlap.
    if (prev.isEmpty() || head.isEmpty()) return {next};
    QStringList prevKeys, headKeys;
    for (const QString& w : prev) prevKeys << comparable(w);
    for (const QString& w : head) headKeys << comparable(w);
    // The cap of 50 bounds the search; longer repeats are only matched by their last 50 words.
    const int maxN = int(std::min<qsizetype>({50, prev.size(), head.size()}));
    // Longest run first, so the largest repeat wins; for each length, fewer skipped head words are
    // tried first.
    for (int n = maxN; n >= 1; --n) {
        const qsizetype tail = prev.size() - n;
        for (int skip = 0; skip <= 3 && head.size() >= n + skip; ++skip) {
            bool equal = true;
            // Example: previous "we went to the shop", next "uh to the shop and back". Lengths 5
            // and 4 fail. At n = 3, skip 0 fails and skip 1 matches "to the shop", giving {"and
            // back", 3, 1}.
            for (int i = 0; i < n && equal; ++i) equal = headKeys[skip + i] == prevKeys[tail + i];
            if (equal) return {head.mid(n + skip).join(u' '), n, skip};
        }
    }
    // No match: next is returned as given, not re-joined.
    return {next};
}

PlatformSpeechTranscriber::PlatformSpeechTranscriber(std::unique_ptr<SpeechRecognizer> recognizer,
                                                     Scheduler& scheduler, QObject* parent)
    : SpeechTranscriber(parent), _recognizer(std::move(recognizer)), _scheduler(scheduler) {
    connect(_recognizer.get(), &SpeechRecognizer::status, this, &PlatformSpeechTranscriber::_onStatus);
    connect(_recognizer.get(), &SpeechRecognizer::result, this, &PlatformSpeechTranscriber::_onResult);
    connect(_recognizer.get(), &SpeechRecognizer::error, this, &PlatformSpeechTranscriber::_onError);
    // The file signals are only forwarded until dispose().
    connect(_recognizer.get(), &SpeechRecognizer::audioFileOpened, this, [this](const QString& path) {
        if (!_disposed) emit audioFileOpened(path);
    });
    connect(_recognizer.get(), &SpeechRecognizer::audioWriteFailed, this, [this] {
        if (!_disposed) emit audioWriteFailed();
    });
}

PlatformSpeechTranscriber::~PlatformSpeechTranscriber() {
    _restartTimer.cancel();
    _relistenTimer.cancel();
}

QCoro::Task<bool> PlatformSpeechTranscriber::initialize() {
    // Only an answer the recognizer returned is cached; a throw leaves _available empty, so the
    // next call asks again.
    if (_available) co_return *_available;
    QPointer<PlatformSpeechTranscriber> self(this);
    try {
        const bool available = co_await _recognizer->initialize();
        if (!self) co_return false;
        _available = available;
        co_return available;
    } catch (...) {
        if (self) _emitError("Speech recognition unavailable: " + describeException(std::current_exception()));
        co_return false;
    }
}

QCoro::Task<> PlatformSpeechTranscriber::start(bool onDevice) {
    QPointer<PlatformSpeechTranscriber> self(this);
    const int recording = ++_recording;
    const bool available = co_await initialize();
    // The first start loads the model (a fraction of a second): a stop() meanwhile ends this recording.
    if (!self || recording != _recording) co_return;
    // An unavailable recognizer reports an error and no session begins.
    if (!available) {
        _emitError(QStringLiteral("Speech recognizer never initialized"));
        co_return;
    }
    _onDevice = onDevice;
    // A fresh recording starts from empty texts and with no restart left over from the previous
    // one.
    _accumulated.clear();
    _session.clear();
    _active = true;
    _stopped = false;
    _restartPending = false;
    _restartTimer.cancel();
    _relistenTimer.cancel();
    FormatLog::instance().session(QStringLiteral("record start"));
    FormatLog::instance().log(kTrace, "start", {{"onDevice", onDevice}});
    _beginSession();
}

void PlatformSpeechTranscriber::_beginSession() {
    // Already listening: a second listen is not started.
    if (_recognizer->isListening()) return;
    FormatLog::instance().log(kTrace, "listen_begin", {{"accumulatedWords", countWords(_accumulated)}});
    fireAndForget(_listen());
}

QCoro::Task<> PlatformSpeechTranscriber::_listen() {
    QPointer<PlatformSpeechTranscriber> self(this);
    try {
        co_await _recognizer->listen(ListenRequest{_onDevice, true});
    } catch (...) {
        if (self) _emitError("Could not start transcription: " + describeException(std::current_exception()));
    }
}

void PlatformSpeechTranscriber::_onStatus(const QString& status) {
    FormatLog::instance().log(kTrace, "status", {{"status", status}});
    // A session that ended by itself while recording is restarted after 600 ms. _restartPending
    // keeps a second end status, such as "done" after "notListening", from scheduling another
    // restart.
    if ((status == QLatin1String("notListening") || status == QLatin1String("done")) && _active && !_stopped &&
        !_restartPending) {
        _restartPending = true;
        // Folds on this path because the session may have ended without a final result, and its
        // last partial would otherwise be lost.
        _restartTimer = _scheduler.singleShot(kRestartDelayMs, this, [this] { _restart(true); });
    }
}

void PlatformSpeechTranscriber::_restart(bool fold) {
    // Whichever comes first, the timer or a final result, does the restart; the other finds
    // _restartPending cleared.
    if (!_restartPending) return;
    _restartPending = false;
    _restartTimer.cancel();
    if (fold) _foldSession(QStringLiteral("restart_fallback"));
    if (_active && !_stopped) {
        // Checked again when the delay ends, since stop() or a new session may have come in
        // between.
        _relistenTimer = _scheduler.singleShot(kRelistenDelayMs, this, [this] {
            if (_active && !_stopped && !_recognizer->isListening()) _beginSession();
        });
    }
}

void PlatformSpeechTranscriber::_onResult(const QString& words, bool isFinal) {
    // Each result replaces _session rather than adding to it.
    _session = words;
    FormatLog::instance().log(kTrace, "result",
                              {{"final", isFinal}, {"listening", _recognizer->isListening()}, {"session", words}});
    const QString combined = _combined();
    FormatLog::instance().log(kTrace, "emit", {{"combined", combined}});
    _emitTranscript(combined);
    if (isFinal) {
        _foldSession(QStringLiteral("final_result"));
        // The final result was just folded, so the restart must not fold again.
        if (_restartPending) _restart(false);
    }
}

QString PlatformSpeechTranscriber::_combined() const {
    QString text;
    if (_accumulated.isEmpty()) {
        text = _session;
    } else if (_session.isEmpty()) {
        text = _accumulated;
    } else {
        // Example: accumulated "buy milk and" and session "and eggs" give rest "eggs", so the text
        // becomes "buy milk and eggs".
        const QString rest = _stripPrefixOverlap(_accumulated, _session);
        // An empty rest means the session only repeated words already accumulated.
        text = rest.isEmpty() ? _accumulated : _accumulated + u' ' + rest;
    }
    // Voice commands are applied only to the emitted copy; _accumulated stays raw, so overlaps
    // compare the words as spoken.
    return applyVoiceCommands(text);
}

void PlatformSpeechTranscriber::_foldSession(const QString& reason) {
    // An already folded or empty session adds nothing, so folding again at stop after a final
    // result is harmless.
    if (_session.isEmpty()) return;
    FormatLog::instance().log(kTrace, "fold_session",
                              {{"reason", reason}, {"accumulatedBefore", _accumulated}, {"session", _session}});
    if (_accumulated.isEmpty()) {
        _accumulated = _session;
    } else {
        const QString rest = _stripPrefixOverlap(_accumulated, _session);
        if (!rest.isEmpty()) _accumulated += u' ' + rest;
    }
    _session.clear();
}

QString PlatformSpeechTranscriber::_stripPrefixOverlap(const QString& previous, const QString& next) const {
    const PrefixOverlap overlap = stripPrefixOverlap(previous, next);
    // Only logs the match or miss; the caller gets the remaining text.
    if (overlap.overlapWords > 0) {
        FormatLog::instance().log(kTrace, "dedup_hit",
                                  {{"overlapWords", overlap.overlapWords},
                                   {"garbledHeadDropped", overlap.skippedHeadWords},
                                   {"kept", overlap.text}});
    } else if (countWords(previous) > 0 && countWords(next) > 0) {
        FormatLog::instance().log(kTrace, "dedup_miss",
                                  {{"prevTail", lastWords(wordsOf(previous), 8).join(u' ')},
                                   {"nextHead", firstWords(wordsOf(next), 8).join(u' ')}});
    }
    return overlap.text;
}

void PlatformSpeechTranscriber::_onError(const QString& errorText, bool permanent) {
    // These error codes are dropped; any other reaches the error stream with its permanent flag.
    static const QStringList routine = {"error_no_match", "error_speech_timeout", "error_no_speech",
                                        "error_client", "error_busy"};
    if (routine.contains(errorText)) return;
    _emitError("STT error: " + errorText + " (permanent: " + (permanent ? "true" : "false") + ")");
}

QCoro::Task<QString> PlatformSpeechTranscriber::stop() {
    QPointer<PlatformSpeechTranscriber> self(this);
    // A start still awaiting initialize() sees the changed counter and does not begin a session.
    ++_recording;
    _active = false;
    _stopped = true;
    _restartTimer.cancel();
    _relistenTimer.cancel();
    _restartPending = false;
    // Always asked, listening or not: the recognizer releases the microphone and recognises the audio it
    // already captured, whose final result folds in before the text is read below.
    try {
        co_await _recognizer->stop();
    } catch (...) {
        if (self) _emitError("STT error: " + describeException(std::current_exception()) + " (permanent: true)");
    }
    // Destroyed during the stop: an empty text is returned.
    if (!self) co_return QString();
    // Folds the session the recognizer finished during stop() before the text is read.
    _foldSession(QStringLiteral("stop"));
    const QString result = applyVoiceCommands(_accumulated);
    FormatLog::instance().log(kTrace, "stop", {{"finalRaw", _accumulated}});
    co_return result;
}

void PlatformSpeechTranscriber::dispose() {
    if (_disposed) return;
    _disposed = true;
    // A running recording is stopped in the background; since _disposed is already set, that stop
    // emits nothing and its text is discarded.
    if (_active || _recognizer->isListening()) fireAndForget(_stopAfterDispose());
    emit streamsClosed();
}

QCoro::Task<> PlatformSpeechTranscriber::_stopAfterDispose() {
    co_await stop();
}

void PlatformSpeechTranscriber::_emitTranscript(const QString& text) {
    // Every emission is gated on _disposed, so listeners hear nothing after dispose().
    if (!_disposed) emit transcriptStream(text);
}

void PlatformSpeechTranscriber::_emitError(const QString& message) {
    if (!_disposed) emit errorStream(message);
}

} // namespace quorlin
