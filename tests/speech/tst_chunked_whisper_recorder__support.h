#pragma once

// Shared by the chunked and continuous recorder tests: a scripted transcriber whose uploads take manual
// time, a probe that records every recorder callback, PCM builders and a driver for the manual clock.

#include "core/scheduler.h"
#include "data/audio/wav_encoder.h"
#include "data/diagnostics/format_log.h"
#include "data/speech/speech_recorder.h"
#include "data/speech/whisper/whisper_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <deque>
#include <functional>
#include <random>
#include <stdexcept>

namespace quorlin::test {

inline QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool putFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// 16 kHz mono PCM pieces. Speech stands in as full-range noise (never silent, never a pause); quiet is
// low noise (a pause with a live microphone behind it); zeros are a microphone that delivers nothing.
inline QByteArray speech(double seconds, unsigned seed = 1) {
    std::mt19937 rng(seed);
    const int n = int(seconds * 16000);
    QByteArray b(n * 2, '\0');
    for (int i = 0; i < n; ++i) {
        qint16 v = qint16(rng() & 0xffff);
        if (qAbs(v) < 2000) v = qint16(v < 0 ? v - 2000 : v + 2000); // no run of small samples at all
        qToLittleEndian<qint16>(v, b.data() + 2 * i);
    }
    return b;
}
inline QByteArray quiet(double seconds, unsigned seed = 2) {
    std::mt19937 rng(seed);
    const int n = int(seconds * 16000);
    QByteArray b(n * 2, '\0');
    for (int i = 0; i < n; ++i) qToLittleEndian<qint16>(qint16(int(rng() % 121) - 60), b.data() + 2 * i);
    return b;
}
inline QByteArray zeros(double seconds) {
    return QByteArray(int(seconds * 16000) * 2, '\0');
}

// A transcriber whose every upload takes `uploadMs` of manual time. Replies are taken in call order; a
// reply may throw. Without a scripted reply the text is "chunk <n>".
class ScriptedTranscriber final : public Transcriber {
public:
    struct Call {
        QString apiKey;
        QString path;
        QString prompt;
        QByteArray file; // as it was when the upload began
    };
    using Reply = std::function<QString(const Call&)>;

    explicit ScriptedTranscriber(Scheduler& scheduler) : _scheduler(scheduler) {}

    QCoro::Task<QString> transcribe(QString apiKey, QString model, QString path,
                                    TranscribeOptions options) override {
        Call call{apiKey, path, options.prompt, fileBytes(path)};
        calls.append(call);
        ++active;
        maxActive = std::max(maxActive, active);
        if (uploadMs > 0) co_await _scheduler.sleep(uploadMs);
        --active;
        Reply reply;
        if (!replies.empty()) {
            reply = std::move(replies.front());
            replies.pop_front();
        }
        if (!reply) co_return QStringLiteral("chunk %1").arg(calls.size() - 1);
        co_return reply(call);
    }

    static Reply text(const QString& t) {
        return [t](const Call&) { return t; };
    }
    static Reply fail(const WhisperException& e) {
        return [e](const Call&) -> QString { throw e; };
    }

    QList<Call> calls;
    std::deque<Reply> replies;
    qint64 uploadMs = 0;
    int active = 0;
    int maxActive = 0;

private:
    Scheduler& _scheduler;
};

// Everything a recorder told the controller.
struct RecorderProbe {
    QStringList appended;
    QList<std::pair<QString, qint64>> segAudio; // path, duration
    QList<std::pair<QString, QString>> segTranscripts;
    QList<std::pair<QString, bool>> segErrors;
    QList<bool> transcribing;
    QList<qint64> micLostAt, micRegainedAt; // manual monotonic ms
    int levels = 0;
    int clipFailures = 0;
    bool failPersist = false;

    RecorderCallbacks callbacks(const Clock& clock) {
        RecorderCallbacks c;
        c.appendChunk = [this](const QString& t) { appended.append(t); };
        c.onLevel = [this](double) { ++levels; };
        c.onMicLost = [this, &clock] { micLostAt.append(clock.monotonicMs()); };
        c.onMicRegained = [this, &clock] { micRegainedAt.append(clock.monotonicMs()); };
        c.onTranscribing = [this](bool busy) { transcribing.append(busy); };
        c.onSegErr = [this](const QString& m, bool auth) { segErrors.append({m, auth}); };
        c.onClipFailed = [this] { ++clipFailures; };
        c.onSegAudio = [this](const QString& path, qint64 ms) -> QCoro::Task<std::optional<QString>> {
            segAudio.append({path, ms});
            if (failPersist) throw std::runtime_error("database is locked");
            co_return QStringLiteral("rec-%1").arg(segAudio.size() - 1);
        };
        c.onSegTranscript = [this](const QString& id, const QString& text) -> QCoro::Task<> {
            segTranscripts.append({id, text});
            co_return;
        };
        return c;
    }
};

// Moves manual time forward in microphone-sized steps, letting queued work run after each step.
inline void advance(ManualTime& time, qint64 ms, qint64 step = 20) {
    for (qint64 done = 0; done < ms; done += step) {
        time.advance(std::min(step, ms - done));
        QCoreApplication::processEvents();
    }
}

// Runs a task to its end while manual time moves on (uploads take manual time) and worker threads
// finish (file writes take real time). Throws when neither gets it done.
inline void runWithTime(ManualTime& time, QCoro::Task<> task, qint64 maxManualMs = 600000) {
    bool done = false;
    std::exception_ptr error;
    auto runner = [](QCoro::Task<> t, bool& d, std::exception_ptr& e) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (...) {
            e = std::current_exception();
        }
        d = true;
    }(std::move(task), done, error);
    QElapsedTimer real;
    real.start();
    qint64 spent = 0;
    while (!done) {
        // Give worker threads a moment of real time before manual time moves on.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (done) break;
        if (spent >= maxManualMs || real.elapsed() > 60000) throw std::runtime_error("runWithTime: not done");
        time.advance(20);
        spent += 20;
    }
    if (error) std::rethrow_exception(error);
}

// The trace lines of one category written so far (FormatLog must have been initialised).
inline QStringList traceLines(const QString& filter) {
    FormatLog::instance().waitForIdle();
    QStringList out;
    for (const QString& line : QString::fromUtf8(fileBytes(FormatLog::instance().filePath())).split('\n'))
        if (line.contains(filter)) out.append(line.mid(line.indexOf(filter)));
    return out;
}

} // namespace quorlin::test
