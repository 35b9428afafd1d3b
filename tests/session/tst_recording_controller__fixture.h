#pragma once

// A recording controller over a real library in a temporary folder, with scripted engines and ports and
// manual time. Shared by the controller's lifecycle and routing tests.

#include "core/scheduler.h"
#include "data/audio/wav_encoder.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/permissions/mic_permission.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/repositories/selected_project_notifier.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "data/transcript/transcript_markers.h"
#include "session/recording_controller.h"
#include "session/session_units.h"
#include "session/transcript_editor.h"
#include "support/run_sync.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QPromise>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <stdexcept>

namespace quorlin::test {

// What the test scripts for a cloud recorder and what it saw. Outlives the recorder the controller holds.
struct RecorderScript {
    CloudRecorderRequest request;
    RecorderCallbacks cb;
    bool failStart = false;
    std::exception_ptr startError; // thrown by start() instead of the generic failure
    int starts = 0;
    int stopCaptures = 0;
    int drains = 0;
    int cancels = 0;
    std::function<void()> onDrain; // delivers late texts while the finish drains
    std::optional<QFuture<void>> stopGate; // stopCapture() waits for it (a microphone that does not let go)
    // How long the drain takes on the fixture's manual time (an engine whose last words come late).
    qint64 drainMs = 0;
    Scheduler* scheduler = nullptr;
};

class ScriptedRecorder final : public SpeechRecorder {
public:
    explicit ScriptedRecorder(std::shared_ptr<RecorderScript> s) : _s(std::move(s)) {}
    QCoro::Task<> start(std::optional<InputDevice>) override {
        ++_s->starts;
        if (_s->startError) std::rethrow_exception(_s->startError);
        if (_s->failStart) throw std::runtime_error("no socket");
        co_return;
    }
    QCoro::Task<> stopCapture() override {
        ++_s->stopCaptures;
        if (_s->stopGate) {
            QFuture<void> gate = *_s->stopGate;
            co_await gate;
        }
    }
    QCoro::Task<> drain() override {
        ++_s->drains;
        const std::shared_ptr<RecorderScript> script = _s;
        if (script->drainMs > 0) co_await script->scheduler->sleep(script->drainMs);
        if (script->onDrain) script->onDrain();
    }
    QCoro::Task<> cancel() override {
        ++_s->cancels;
        co_return;
    }

private:
    std::shared_ptr<RecorderScript> _s;
};

class FakePermission final : public MicPermissionPlatform {
public:
    PermissionStatus current = PermissionStatus::granted;
    QCoro::Task<PermissionStatus> status() override { co_return current; }
    QCoro::Task<std::optional<PermissionStatus>> request() override { co_return current; }
};

// Sync pause that can be held open to keep a start in progress.
class FakeSyncPause final : public RecordingSyncPause {
public:
    bool hold = false;
    int pauses = 0;
    int resumes = 0;
    FakeSyncPause() { _gate.start(); }
    QCoro::Task<> pauseForRecording() override {
        ++pauses;
        if (!hold) co_return;
        QFuture<void> gate = _gate.future();
        co_await gate;
    }
    void resumeAfterRecording() override { ++resumes; }
    void release() {
        if (!_gate.future().isFinished()) _gate.finish();
    }

private:
    QPromise<void> _gate;
};

class FakeLiveCloud final : public LiveCloudDocument {
public:
    QList<LiveCloudStart> begins;
    QStringList finalized;
    QStringList superseded;
    int sections = 0;
    bool target = true;
    bool delivers = true;
    QCoro::Task<> begin(LiveCloudStart start) override {
        begins.append(start);
        co_return;
    }
    void enqueueTranscript(const QString&, bool) override {}
    void newSection() override { ++sections; }
    QCoro::Task<bool> finalize(QString polished) override {
        finalized.append(polished);
        co_return delivers;
    }
    QCoro::Task<bool> finalizeSuperseded(QString polished) override {
        superseded.append(polished);
        co_return delivers;
    }
    bool hasLiveTarget() const override { return target; }
};

class FakeCloudQueue final : public CloudBatchQueue {
public:
    QStringList recordingIds;
    QCoro::Task<> enqueueAndDrain(QDateTime, Project, QString recordingId, QString) override {
        recordingIds.append(recordingId);
        co_return;
    }
};

class FakeTaskSync final : public TaskPageSync {
public:
    QStringList sent;
    void sendTask(const QString& text) override { sent.append(text); }
};

class FakeTitles final : public TitleGenerator {
public:
    std::optional<QString> snip;
    std::optional<QString> meeting;
    std::function<void()> whileMaking; // runs while a note's title is being made (a user's edit meanwhile)
    QCoro::Task<std::optional<QString>> generateSnipTitle(QString, QString) override {
        if (whileMaking) whileMaking();
        co_return snip;
    }
    QCoro::Task<std::optional<QString>> generateMeetingTitle(QString, QString) override { co_return meeting; }
};

class FakeAssistant final : public AssistantInbox {
public:
    QStringList sent;
    QCoro::Task<AssistantSendOutcome> send(QString text) override {
        sent.append(text);
        co_return AssistantSendOutcome{true, QStringLiteral("Sent to Claude")};
    }
};

class FakeHooks final : public RecordingPlatformHooks {
public:
    bool wakeLock = false;
    QList<bool> notifications;
    void setWakeLock(bool on) override { wakeLock = on; }
    void showDictationNotification(bool commandListening) override { notifications.append(commandListening); }
    void backgroundWorkChanged(int) override {}
};

struct TraceLine {
    QString category;
    QString event;
    TraceFields fields;
    QVariant field(const QString& name) const {
        for (const auto& [k, v] : fields)
            if (k == name) return v;
        return {};
    }
};

struct ControllerFixture {
    QTemporaryDir dir;
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(9, 0))};
    std::shared_ptr<SyncDatabase> sync = openSyncDatabase(dir.path());
    AppDatabase db{sync, time};
    RecordingRepository recordings{db, time, dir.filePath("recordings")};
    ProjectRepository projects{db};
    std::unique_ptr<PreferenceStore> prefs = PreferenceStore::inMemory();
    InMemoryProtectedStore keys;
    // Default keys: the cloud engines start only with a key, and these tests use scripted recorders.
    SttSettingsNotifier stt{*prefs, keys, {QStringLiteral("sk-fixture"), QStringLiteral("dg-fixture")}};
    FakePermission* permission = new FakePermission;
    MicPermission mic{std::unique_ptr<MicPermissionPlatform>(permission)};
    SelectedProjectNotifier selected{*prefs, projects};
    QList<TraceLine> trace;
    SessionTrace traceSink = [this](const QString& c, const QString& e, const TraceFields& f) {
        trace.append({c, e, f});
    };
    SessionUnitsNotifier units{time, traceSink};
    TranscriptEditor editor{time, traceSink};
    std::shared_ptr<FakeSyncPause> syncPause = std::make_shared<FakeSyncPause>();
    std::shared_ptr<FakeLiveCloud> liveCloud = std::make_shared<FakeLiveCloud>();
    std::shared_ptr<FakeCloudQueue> cloudQueue = std::make_shared<FakeCloudQueue>();
    std::shared_ptr<FakeTaskSync> taskSync = std::make_shared<FakeTaskSync>();
    std::shared_ptr<FakeTitles> titles = std::make_shared<FakeTitles>();
    std::shared_ptr<FakeAssistant> assistant = std::make_shared<FakeAssistant>();
    std::shared_ptr<FakeHooks> hooks = std::make_shared<FakeHooks>();

    // Recorders made so far, newest last.
    QList<std::shared_ptr<RecorderScript>> made;
    qint64 nextDrainMs = 0; // how long the next recorder's drain takes
    bool failNextStart = false;
    std::exception_ptr nextStartError;
    // The session audio of Deepgram and the on-device engine (a WAV file the test writes) and what the
    // recorder reports about it.
    QString sessionAudio;
    qint64 recordedMs = 0;
    // How far the delivered text reaches in the session audio; reported only when `placesText` is set.
    bool placesText = false;
    qint64 transcribedMs = 0;
    QList<SpeakerTurn> turns;
    bool factoryThrowsForRealtime = false;

    std::unique_ptr<RecordingController> ctrl;
    QString inboxId;

    ControllerFixture() {
        QDir(dir.path()).mkpath("recordings");
        runSync(stt.loaded());
        runSync(stt.setEngine(SttEngine::deepgram));
        inboxId = runSync(projects.ensureDefaultProject()).id;
        RecordingControllerDeps deps;
        deps.clock = &time;
        deps.scheduler = &time;
        deps.stt = &stt;
        deps.micPermission = &mic;
        deps.recordings = &recordings;
        deps.projects = &projects;
        deps.selectedProject = &selected;
        deps.units = &units;
        deps.editor = &editor;
        deps.trace = traceSink;
        deps.ports = RecordingPorts{syncPause, liveCloud, cloudQueue, taskSync, titles, assistant, hooks};
        deps.recorderFactory = scriptedFactory();
        ctrl = std::make_unique<RecordingController>(std::move(deps));
    }

    // Scripted recorders for every engine, recorded in `made`.
    RecorderFactory scriptedFactory() {
        return [this](const CloudRecorderRequest& request, RecorderCallbacks cb) {
            if (request.kind == CloudRecorderKind::realtime && factoryThrowsForRealtime)
                throw std::runtime_error("The realtime engine is not available in this build.");
            auto script = std::make_shared<RecorderScript>();
            script->request = request;
            script->cb = std::move(cb);
            script->failStart = std::exchange(failNextStart, false);
            script->startError = std::exchange(nextStartError, nullptr);
            script->drainMs = std::exchange(nextDrainMs, 0);
            script->scheduler = &time;
            made.append(script);
            MadeRecorder m;
            m.recorder = std::make_unique<ScriptedRecorder>(script);
            if (request.kind == CloudRecorderKind::deepgram || request.kind == CloudRecorderKind::onDevice) {
                m.sessionAudioPath = [this] { return sessionAudio; };
                m.recordedAudioMs = [this] { return recordedMs; };
                m.speakerTurns = [this] { return turns; };
                if (placesText) m.transcribedAudioMs = [this] { return transcribedMs; };
            }
            return m;
        };
    }

    ~ControllerFixture() {
        syncPause->release();
        finish();
        ctrl.reset();
    }

    void setEngine(SttEngine engine, LiveOneNoteMode mode = LiveOneNoteMode::custom) {
        runSync(stt.setEngine(engine));
        runSync(stt.setOneNoteMode(mode));
    }
    std::shared_ptr<RecorderScript> recorder() const { return made.isEmpty() ? nullptr : made.last(); }

    void start() { runSync(ctrl->beginRecordingAsync()); }
    // Stops and lets the background finish run to its end.
    void stop() {
        runSync(ctrl->endRecordingAsync());
        finish();
    }
    // The finish takes a moment of the clock (rows written after the stop are newer than the ones before).
    void finish() {
        if (!ctrl) return;
        time.advance(1500);
        runSync(ctrl->whenFinished());
    }
    // Lets the queued work of this turn run (voice commands and caret-move closes run one turn later).
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        finish();
    }

    void chunk(const QString& text) { recorder()->cb.appendChunk(text); }

    // A silent 16 kHz WAV file of `seconds` as Deepgram's session audio.
    void writeSessionAudio(int seconds) {
        sessionAudio = dir.filePath("recordings/dg_session.wav");
        QFile f(sessionAudio);
        QVERIFY(f.open(QIODevice::WriteOnly));
        const quint32 bytes = quint32(seconds) * 32000;
        f.write(wavHeader(bytes));
        f.write(QByteArray(int(bytes), '\0'));
        recordedMs = qint64(seconds) * 1000;
    }

    struct Row {
        QString id, kind, title, transcript, audioPath;
        qint64 durationMs = 0;
        bool trashed = false;
    };
    QList<Row> rows(const QString& where = QStringLiteral("1=1")) {
        QList<Row> out;
        const SqlRows all =
            db.getAll(QStringLiteral("SELECT id, kind, title, transcript, audio_path, duration_ms, "
                                     "deleted_at FROM recordings WHERE ") +
                      where + QStringLiteral(" ORDER BY created_at, rowid"));
        for (const SqlRow& r : all)
            out.append({r.value(0).toString(), r.value(1).toString(), r.value(2).toString(),
                        r.value(3).toString(), r.value(4).toString(), r.value(5).toLongLong(),
                        !r.value(6).isNull()});
        return out;
    }
    QList<Row> liveRows() { return rows(QStringLiteral("deleted_at IS NULL")); }

    int count(const QString& category, const QString& event) const {
        int n = 0;
        for (const TraceLine& l : trace)
            if (l.category == category && l.event == event) ++n;
        return n;
    }
};

inline QString marker(QChar c) {
    return QString(c);
}

} // namespace quorlin::test
