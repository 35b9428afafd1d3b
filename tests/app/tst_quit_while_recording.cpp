// Quitting the real application stack while it records keeps the recording. The test executable doubles as
// the app: started with --recording-app it builds the registry, the root window and the quit handling as the
// app does, records from a virtual microphone with the on-device engine and reports the audio file once audio
// flows. The test then closes the window or sends a signal, and reads what is on disk after the process
// ended.

#include "app/app_services.h"
#include "app/quit_guard.h"
#include "app/root_window.h"
#include "app/session_audio_recovery.h"
#include "app/startup.h"
#include "audio/audio_test_fixtures.h"
#include "data/audio/streaming_wav_writer.h"
#include "data/audio/wav_encoder.h"
#include "data/database/app_database.h"
#include "data/database/sync_database.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace quorlin;
using namespace quorlin::test;

namespace {

int runRecordingApp(int argc, char** argv, const QString& docs, const QString& mic) {
    GuardedApplication app(argc, argv);
    const QStringList env{"QUORLIN_DOCUMENTS_DIR=" + docs, "QUORLIN_MIC_FILE=" + mic, "QUORLIN_MIC_LOOP=1",
                          "QUORLIN_MIC_PACE=realtime"};
    ServiceOverrides overrides;
    overrides.preferences = PreferenceStore::inMemory();
    overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
    AppServices services(AppConfig::load("/nonexistent", env, testDataPath("../../config/defaults.json")),
                         std::move(overrides));
    AppServices::setQmlInstance(&services);
    QQmlApplicationEngine engine;
    QQuickWindow* window = loadRootWindow(engine);
    if (!window) return 5;
    const std::unique_ptr<QuitGuard> guard = guardQuitting(app, window, services);
    QObject::connect(guard.get(), &QuitGuard::noticeShownChanged, [&] {
        if (guard->noticeShown()) std::printf("notice\n");
        std::fflush(stdout);
    });

    runSync(services.sttSettings()->loaded());
    runSync(services.sttSettings()->setEngine(SttEngine::phoneOffline));
    services.recording()->beginRecording();
    // "recording <file>" once a second and a half of audio is in the file.
    QTimer progress;
    bool reported = false;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        if (reported || !services.recording()->isRecording()) return;
        // The on-device session's file, once a second and a half of 16 kHz mono audio is in it.
        const QFileInfoList files =
            QDir(docs + "/recordings").entryInfoList({"ondevice_*.wav"}, QDir::Files, QDir::Time);
        if (files.isEmpty() || files.first().size() < 44 + 48000) return;
        reported = true;
        std::printf("recording %s\n", qPrintable(files.first().absoluteFilePath()));
        std::fflush(stdout);
    });
    progress.start(50);
    // "close" on standard input closes the window, as its close button does.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0 && QByteArray(buffer, int(n)).startsWith("close")) window->close();
        if (n <= 0) input.setEnabled(false);
    });
    return app.exec();
}

struct StoredRow {
    QString id, audioPath, transcript;
    qint64 durationMs = 0;
};

QList<StoredRow> storedRows(const QString& docs) {
    ManualTime time;
    AppDatabase db(openSyncDatabase(docs), time);
    QList<StoredRow> rows;
    for (const SqlRow& r : db.getAll("SELECT id, audio_path, transcript, duration_ms FROM recordings"))
        rows.append(
            {r.value(0).toString(), r.value(1).toString(), r.value(2).toString(), r.value(3).toLongLong()});
    return rows;
}

quint32 headerDataSize(const QString& path) {
    const QByteArray bytes = readBytes(path);
    return bytes.size() >= 44 ? qFromLittleEndian<quint32>(bytes.constData() + 40) : 0;
}

} // namespace

class TestQuitWhileRecording : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QString _mic;

private slots:
    void initTestCase() {
        isolateHome();
        _mic = _dir.filePath("mic.wav");
        QVERIFY(writeBytes(_mic, pcm16ToWav(tonePcm(16000 * 3, 16000, 440, 0.3), 16000)));
    }

    // However the quit comes, the process ends by itself once the recording is stored: its row names the
    // audio, whose header gives its real length. After a kill (no chance to finish), the next start's
    // recovery gives the audio its header and a row.
    void quitKeepsTheRecording_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("window closed") << "close";
        QTest::newRow("SIGTERM") << "SIGTERM";
        QTest::newRow("SIGINT") << "SIGINT";
        QTest::newRow("SIGHUP") << "SIGHUP";
        QTest::newRow("SIGKILL, then the next start") << "SIGKILL";
    }
    void quitKeepsTheRecording() {
        QFETCH(QString, how);
        const QString docs = _dir.filePath("docs_" + how);
        QVERIFY(QDir().mkpath(docs));
        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QCoreApplication::applicationFilePath(), {"--recording-app", docs, _mic});
        QVERIFY(app.waitForStarted(10000));
        QByteArray line;
        while (!line.startsWith("recording ") && app.state() == QProcess::Running) {
            if (!app.canReadLine()) app.waitForReadyRead(1000);
            while (app.canReadLine() && !line.startsWith("recording ")) line = app.readLine().trimmed();
        }
        QVERIFY2(line.startsWith("recording "), "the app did not start recording");
        const QString audio = QString::fromUtf8(line.mid(10));

        if (how == "close")
            app.write("close\n");
        else
            ::kill(pid_t(app.processId()), how == "SIGTERM"  ? SIGTERM
                                           : how == "SIGINT" ? SIGINT
                                           : how == "SIGHUP" ? SIGHUP
                                                             : SIGKILL);
        QVERIFY(app.waitForFinished(60000));
        if (how != "SIGKILL") {
            QCOMPARE(app.exitStatus(), QProcess::NormalExit);
            QCOMPARE(app.exitCode(), 0);
        } else {
            // What the kill left: the header still says nothing. The next start lists and repairs it.
            ManualTime time;
            AppDatabase db(openSyncDatabase(docs), time);
            RecordingRepository recordings(db, time, docs + "/recordings");
            ProjectRepository projects(db);
            auto project = [&projects]() -> QCoro::Task<QString> {
                const Project p = co_await projects.ensureDefaultProject();
                co_return p.id;
            };
            runSync(recoverSessionAudio(listSessionAudio(docs + "/recordings"), recordings, project));
        }

        const QFileInfo file(audio);
        QVERIFY(file.exists());
        QVERIFY2(file.size() >= 44 + 32 * 1500,
                 qPrintable(QString("%1 bytes, header %2").arg(file.size()).arg(headerDataSize(audio))));
        QCOMPARE(qint64(headerDataSize(audio)), file.size() - 44);
        int naming = 0;
        for (const StoredRow& r : storedRows(docs))
            if (r.audioPath == audio) {
                ++naming;
                QVERIFY(r.durationMs >= 1500);
            }
        QCOMPARE(naming, 1);
    }
};

int main(int argc, char** argv) {
    if (argc >= 4 && QByteArray(argv[1]) == "--recording-app")
        return runRecordingApp(argc, argv, QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    TestQuitWhileRecording test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_quit_while_recording.moc"
