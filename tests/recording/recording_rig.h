#pragma once

// A whole recording stack as the application builds it: the registry's database, repositories, settings and
// microphone gateway (the virtual microphone reading a WAV file), the transcript editor, the units list and
// the recording controller with the application's recorder factory. Deepgram runs against the loopback fake;
// the on-device engine is the real PocketSphinx. Manual time drives the microphone at real-time pace.

#include "app/app_services.h"
#include "core/app_config.h"
#include "core/scheduler.h"
#include "data/audio/audio_recorder.h"
#include "data/audio/wav_encoder.h"
#include "data/claude/claude_inbox_service.h"
#include "data/llm/ai_titles.h"
#include "data/database/app_database.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/repositories/selected_project_notifier.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "data/speech/ondevice/ondevice_recorder.h"
#include "data/speech/streaming/deepgram_recorder.h"
#include "data/speech/whisper/whisper_client.h"
#include "fakes/deepgram_server.h"
#include "session/ports/recorder_factory.h"
#include "session/recording_controller.h"
#include "session/session_units.h"
#include "session/transcript_editor.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <functional>
#include <memory>
#include <stdexcept>

namespace quorlin::test {

inline constexpr auto kDeepgramTestKey = "dg-test";

// ---- audio fixtures ----

// One spoken segment of the virtual microphone's recording and what the fake service hears in it.
struct SpokenSegment {
    QString text; // what is said, command words included
    int speaker = 0;
    qint64 startMs = 0; // filled by buildSpeechTimeline
    qint64 endMs = 0;
};

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// espeak-ng speech for one segment at 16 kHz mono, or a loud tone of about the same length when espeak-ng or
// sox is missing (the fake's transcript is scripted, so only the timing matters then).
inline QByteArray segmentPcm(const QString& text, const QString& workDir) {
    if (!QStandardPaths::findExecutable("espeak-ng").isEmpty() && !QStandardPaths::findExecutable("sox").isEmpty()) {
        const QString wav = workDir + "/segment.wav", raw = workDir + "/segment.raw";
        if (QProcess::execute("espeak-ng", {"-v", "en-us", "-s", "170", "-w", wav, text}) == 0 &&
            QProcess::execute("sox", {wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                                      raw}) == 0) {
            const QByteArray pcm = readAll(raw);
            if (!pcm.isEmpty()) return pcm;
        }
    }
    const int samples = 16 * 70 * int(text.split(u' ', Qt::SkipEmptyParts).size() * 5);
    QByteArray pcm(samples * 2, '\0');
    for (int i = 0; i < samples; ++i)
        qToLittleEndian<qint16>(qint16((i / 20) % 2 ? 4000 : -4000), pcm.data() + 2 * i);
    return pcm;
}

// Speaks the segments one after another (`gapMs` of silence before each and after the last) into a WAV file
// at `path`, filling in each segment's position. Yields the PCM written.
inline QByteArray buildSpeechTimeline(QList<SpokenSegment>& segments, const QString& path, int gapMs) {
    const QByteArray gap(16 * gapMs * 2, '\0');
    QByteArray pcm;
    const QString work = QFileInfo(path).absolutePath();
    for (SpokenSegment& s : segments) {
        pcm += gap;
        s.startMs = pcm.size() / 32;
        pcm += segmentPcm(s.text, work);
        s.endMs = pcm.size() / 32;
    }
    pcm += gap;
    if (!writeAll(path, pcm16ToWav(pcm, 16000))) throw std::runtime_error("could not write the microphone file");
    return pcm;
}

// The words of a segment spread evenly over its time, as the service reports them.
inline QList<FakeDeepgramWord> wordsOf(const SpokenSegment& s) {
    const QStringList words = s.text.split(u' ', Qt::SkipEmptyParts);
    QList<FakeDeepgramWord> out;
    const qint64 step = std::max<qint64>(1, (s.endMs - s.startMs) / std::max<qsizetype>(1, words.size()));
    for (qsizetype i = 0; i < words.size(); ++i)
        out.append({words[i], s.startMs + i * step, s.startMs + (i + 1) * step, s.speaker});
    return out;
}

// Each segment comes back as one final result 300 ms after it ends.
inline QList<DeepgramScriptStep> scriptFor(const QList<SpokenSegment>& segments) {
    QList<DeepgramScriptStep> steps;
    for (const SpokenSegment& s : segments)
        steps.append(DeepgramScriptStep::at(s.endMs + 300, DeepgramScriptStep::finalResult, s.text, wordsOf(s), true));
    return steps;
}

// Lower-case letters and digits only, split into words: compares texts across polish and punctuation.
inline QStringList plainWords(const QString& text) {
    static const QRegularExpression nonWord(QStringLiteral("[^a-z0-9]+"));
    return text.toLower().split(nonWord, Qt::SkipEmptyParts);
}

// The PCM of a canonical 16 kHz WAV file whose header sizes agree with the file; throws otherwise.
inline QByteArray checkedWavPcm(const QString& path) {
    const QByteArray bytes = readAll(path);
    if (bytes.size() < 44) throw std::runtime_error(("too short: " + path).toStdString());
    if (canonicalWavSampleRate(bytes) != 16000) throw std::runtime_error(("not canonical: " + path).toStdString());
    const quint32 data = qFromLittleEndian<quint32>(bytes.constData() + 40);
    const quint32 riff = qFromLittleEndian<quint32>(bytes.constData() + 4);
    if (data != quint32(bytes.size() - 44) || riff != data + 36)
        throw std::runtime_error(("header sizes disagree with the file: " + path).toStdString());
    return bytes.mid(44);
}

// ---- the stack ----

struct RigOptions {
    QString documentsDir;  // the library; must exist
    QString micFile;       // the virtual microphone
    bool deepgram = true;  // a Deepgram key and the loopback fake; otherwise no key and no service at all
    bool fastMic = false;  // the microphone file as fast as it can be read (on-device engine)
    bool assistants = false; // titles and the assistant inbox from the registry's services (else none)
};

class RecordingRig {
public:
    ManualTime time;
    std::unique_ptr<DeepgramFakeServer> fake;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<SessionUnitsNotifier> units;
    std::unique_ptr<TranscriptEditor> editor;
    std::unique_ptr<RecordingController> controller;
    QPointer<DeepgramRecorder> deepgram; // the running session's recorder, while it lives
    QPointer<OnDeviceRecorder> onDevice;

    // `moreEnv`: further configuration, "QUORLIN_<KEY>=value".
    explicit RecordingRig(const RigOptions& o, const QStringList& moreEnv = {}) {
        QStringList env{"QUORLIN_DOCUMENTS_DIR=" + o.documentsDir};
        if (!o.micFile.isEmpty())
            env << "QUORLIN_MIC_FILE=" + o.micFile << QStringLiteral("QUORLIN_MIC_LOOP=0")
                << QString("QUORLIN_MIC_PACE=") + (o.fastMic ? "fast" : "realtime");
        if (o.deepgram) {
            fake = std::make_unique<DeepgramFakeServer>(kDeepgramTestKey);
            env << "QUORLIN_DEEPGRAM_BASE_URL=" + fake->baseUrl()
                << QString("QUORLIN_DEEPGRAM_DEFAULT_KEY=") + kDeepgramTestKey;
        }
        env << moreEnv;
        ServiceOverrides overrides;
        overrides.preferences = PreferenceStore::inMemory();
        overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
        overrides.clock = &time;
        overrides.scheduler = &time;
        // The shipped defaults give the on-device model folder, as in the installed program.
        services = std::make_unique<AppServices>(
            AppConfig::load("/nonexistent", env, testDataPath("../../config/defaults.json")), std::move(overrides));
        units = std::make_unique<SessionUnitsNotifier>(time);
        editor = std::make_unique<TranscriptEditor>(time);

        RecordingControllerDeps deps;
        deps.clock = &time;
        deps.scheduler = &time;
        deps.stt = services->sttSettings();
        deps.micPermission = &services->micPermission();
        deps.recordings = &services->recordings();
        deps.projects = &services->projects();
        deps.selectedProject = services->selectedProject();
        deps.units = units.get();
        deps.editor = editor.get();
        RecorderFactory inner =
            makeAppRecorderFactory(services->audioRecorder(), services->whisperClient(), time, time,
                                   services->config(), services->onDeviceSpeech());
        deps.recorderFactory = [this, inner](const CloudRecorderRequest& request, RecorderCallbacks callbacks) {
            MadeRecorder made = inner(request, std::move(callbacks));
            deepgram = dynamic_cast<DeepgramRecorder*>(made.recorder.get());
            onDevice = dynamic_cast<OnDeviceRecorder*>(made.recorder.get());
            return made;
        };
        if (o.assistants) {
            deps.ports.titles = services->assistants()->titles();
            deps.ports.assistant = services->assistants()->inbox();
        }
        controller = std::make_unique<RecordingController>(std::move(deps));
    }

    ~RecordingRig() {
        if (controller) controller->dispose();
    }

    void setEngine(SttEngine engine) {
        runSync(services->sttSettings()->loaded());
        runSync(services->sttSettings()->setEngine(engine));
    }

    // Loopback traffic catches up with manual time: a handshake in flight ends, and on a live socket the fake
    // has every byte the recorder sent and the recorder every message the fake sent.
    void settle() {
        pumpEvents(2);
        if (!pumpUntil([this] { return !deepgram || !fake || caughtUp(*deepgram, *fake); }))
            throw std::runtime_error("loopback traffic did not settle");
    }

    // Moves manual time on in 20 ms steps (the microphone's pace), letting the loopback catch up after each.
    void run(qint64 ms, qint64 step = 20) {
        for (qint64 t = 0; t < ms; t += step) {
            time.advance(std::min(step, ms - t));
            settle();
        }
    }

    // Runs the event loop until `done`, moving manual time on in 20 ms steps whenever nothing else happens (a
    // wait on a timer); at most `maxManualMs` of manual time.
    bool driveUntil(const std::function<bool()>& done, qint64 maxManualMs = 30000) {
        for (qint64 t = 0; t <= maxManualMs; t += 20) {
            if (pumpUntil(done, 20)) return true; // real work: threads, sockets, files
            time.advance(20);
            pumpEvents(2); // while the recorder stops, its socket closes under way: no catching up to wait for
        }
        return done();
    }

    // Awaits a task of the controller, driving time as needed.
    void await(QCoro::Task<> task, qint64 maxManualMs = 30000) {
        bool finished = false;
        std::exception_ptr error;
        auto runner = [](QCoro::Task<> t, bool& f, std::exception_ptr& e) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                e = std::current_exception();
            }
            f = true;
        }(std::move(task), finished, error);
        if (!driveUntil([&] { return finished; }, maxManualMs)) throw std::runtime_error("controller task hung");
        if (error) std::rethrow_exception(error);
    }

    void start() {
        await(controller->beginRecordingAsync());
        if (!controller->isRecording()) throw std::runtime_error("the recording did not start");
        settle();
    }

    // Stops and waits until every row of the session is written (the finish runs in the background).
    void stopAndFinish() {
        await(controller->endRecordingAsync());
        if (!driveUntil([this] { return controller->finishingCount() == 0; }, 60000))
            throw std::runtime_error("the stopped recording did not finish");
        // Slices and titles are cut and written by work nobody waits for; the controller must outlive it.
        await(controller->whenFinished(), 60000);
    }

    // Drives time until the live recordings satisfy `done` (rows written by work that nobody waits for:
    // slices, titles), at most `maxManualMs`. Yields the rows, newest first, whether or not they did.
    QList<Recording> rowsWhen(const std::function<bool(const QList<Recording>&)>& done, qint64 maxManualMs = 10000) {
        auto query = services->recordings().watchAll();
        driveUntil([&] { return query->hasResult() && done(query->result()); }, maxManualMs);
        return rows();
    }

    // The live recordings, newest first, once the list reflects every write so far.
    QList<Recording> rows() {
        auto query = services->recordings().watchAll();
        bool settled = false;
        QObject::connect(query.get(), &WatchedQueryBase::settled, [&] { settled = true; });
        if (!pumpUntil([&] { return query->hasResult() && settled; }, 10000))
            throw std::runtime_error("the recordings list did not load");
        return query->result();
    }

    QList<Recording> rowsOfKind(const QString& kind) {
        QList<Recording> out;
        for (const Recording& r : rows())
            if (r.kind == kind) out.prepend(r); // oldest first
        return out;
    }

private:
    template <typename R> static bool caughtUp(R& r, DeepgramFakeServer& fake) {
        if constexpr (requires { r.isConnecting(); r.streamedBytes(); r.serverMessages(); }) {
            if (r.isConnecting()) return false;
            if (!r.isLive()) return true;
            const int c = fake.connections() - 1;
            return fake.audioBytes(c) == r.streamedBytes() && fake.sentMessages(c) == r.serverMessages();
        } else {
            return !r.isLive() || fake.totalAudioBytes() >= r.recordedAudio() * 32;
        }
    }
};

} // namespace quorlin::test
