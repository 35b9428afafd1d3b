// Kill -9 of the app while an upload is in flight: the backend holds the second request (once after its
// transaction committed, once before), the headless driver is killed and started again, and the server must end
// with exactly the local rows and values.

#include "data/database/sync_database.h"
#include "data/database/upload_queue.h"
#include "fakes/sync_backend.h"
#include "support/private_postgres.h"
#include "support/test_env.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace quorlin;
using namespace quorlin::test;
using Fault = SyncBackend::Fault;

namespace {
constexpr int kWaitMs = 120000; // a condition's bound on a loaded machine, not a pace

// Runs the headless quorlin_sync_driver that sits next to the test binary, passing the documents
// folder, backend URL and key file. Commands go to its stdin one line at a time. Each stdout line
// is trimmed and kept, and this happens only while the event loop runs, which QTRY does. stderr
// goes to the test's own.
class Driver {
public:
    Driver(const QString& documents, const QString& backend, const QString& keyFile) {
        _process.setProgram(QCoreApplication::applicationDirPath() + "/quorlin_sync_driver");
        _process.setArguments({documents, backend, keyFile});
        _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] {
            while (_process.canReadLine()) _lines << QString::fromUtf8(_process.readLine()).trimmed();
        });
        _process.start();
    }
    // A driver still running at scope end is killed, so a QTRY that fails and returns early does
    // not leave a process writing into the folder.
    ~Driver() {
        if (_process.state() != QProcess::NotRunning) {
            _process.kill();
            _process.waitForFinished();
        }
    }
    void send(const QString& line) { _process.write((line + "\n").toUtf8()); }
    bool saw(const QString& line) const { return _lines.contains(line); }
    QStringList lines() const { return _lines; }
    // SIGKILL gives the driver no chance to finish its request or its local writes, as an app
    // crash would. waitForFinished reaps it before the next driver opens the same folder.
    void kill9() {
        ::kill(pid_t(_process.processId()), SIGKILL);
        _process.waitForFinished();
    }
    // A clean exit counts only when the driver ends with code 0 within kWaitMs after "quit".
    bool quit() {
        send("quit");
        return _process.waitForFinished(kWaitMs) && _process.exitCode() == 0;
    }

private:
    QProcess _process;
    QStringList _lines;
};

// Opens the folder's database anew and renders each row as its cells joined by "|", with NULL for
// a null cell, ordered by id. This is the same shape serverRows produces, so the two lists compare
// as strings.
QStringList localRows(const QString& documents, const QString& table, const QString& columns) {
    const std::shared_ptr<SyncDatabase> db = openSyncDatabase(documents);
    QStringList out;
    for (const SqlRow& row : db->getAll("select " + columns + " from " + table + " order by id")) {
        QStringList cells;
        for (int i = 0; i < row.size(); ++i) cells << (row.value(i).isNull() ? "NULL" : row.value(i).toString());
        out << cells.join('|');
    }
    return out;
}

QStringList serverRows(SyncBackend& backend, const QString& table, const QString& columns) {
    QStringList out;
    // Every "id," becomes "id::text,", which catches foreign keys too. For example, "id,
    // project_id, title" becomes "id::text, project_id::text, title". This makes the server print
    // ids as text, as the local side does.
    const QString cols = QString(columns).replace("id,", "id::text,");
    for (const auto& row : backend.query("select " + cols + " from public." + table + " order by id::text").rows) {
        QStringList cells;
        for (const auto& cell : row) cells << cell.value_or("NULL");
        out << cells.join('|');
    }
    return out;
}
} // namespace

// Registers Fault::Kind so it can serve as a QTest data column.
Q_DECLARE_METATYPE(quorlin::test::SyncBackend::Fault::Kind)

class TestSyncKill : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    void killDuringUpload_data() {
        QTest::addColumn<Fault::Kind>("hold");
        QTest::addColumn<int>("serverRowsAfterKill"); // recordings stored when the driver died
        // Held after commit, the held request's 99 recordings are already stored when the driver
        // dies. Held before commit, none of them are.
        QTest::newRow("held after commit") << Fault::Kind::holdAfterCommit << 99;
        QTest::newRow("held before commit") << Fault::Kind::holdBeforeCommit << 0;
    }
    void killDuringUpload() {
        QFETCH(Fault::Kind, hold);
        QFETCH(int, serverRowsAfterKill);
        PrivatePostgres postgres;
        postgres.start();
        SyncBackend backend(postgres.connectionString());
        QVERIFY(backend.listen());
        backend.addUser("kim@example.com", "pass-word-1");
        QTemporaryDir folder;
        const QString documents = folder.filePath("documents");
        const QString keyFile = folder.filePath("key");
        QFile key(keyFile);
        QVERIFY(key.open(QIODevice::WriteOnly));
        key.write(backend.publicKey().toUtf8());
        key.close();

        // 250 changes: the default project, 199 recordings, 50 renames. The first batch goes out as two requests
        // (the project, then 99 recordings); the second of them is held.
        backend.planFaults("/rest/v1/", {Fault{hold}}, 1);
        {
            Driver first(documents, backend.baseUrl(), keyFile);
            QTRY_VERIFY_WITH_TIMEOUT(first.saw("ready"), kWaitMs);
            first.send("make-changes 199 50");
            QTRY_VERIFY_WITH_TIMEOUT(first.saw("changes 250"), kWaitMs);
            first.send("sign-in kim@example.com pass-word-1");
            // The sign-in starts the upload. The test waits for the backend to be holding a
            // request, not for a time.
            QTRY_VERIFY_WITH_TIMEOUT(backend.isHolding(), kWaitMs);
            first.kill9();
            // release() comes only once the backend sees the held client's connection gone, so the
            // held request finishes with no one left to read its reply.
            QTRY_VERIFY_WITH_TIMEOUT(backend.heldClientGone(), kWaitMs);
        }
        backend.release();
        QCOMPARE(backend.query("select count(*) from public.recordings").value()->toInt(), serverRowsAfterKill);
        // In both cases all 250 changes are still queued, because the driver died before it marked
        // any as sent. The next run therefore resends rows the server may already store.
        QCOMPARE(uploadqueue::pendingCount(openSyncDatabase(documents)->connection()), qint64(250));

        {
            Driver second(documents, backend.baseUrl(), keyFile);
            QTRY_VERIFY_WITH_TIMEOUT(second.saw("ready"), kWaitMs);
            // "start" runs upload passes until the driver prints "drained".
            second.send("start");
            QTRY_VERIFY_WITH_TIMEOUT(second.saw("drained"), kWaitMs);
            QVERIFY(second.quit());
        }

        // An empty queue, together with server rows equal to the local rows value for value (199
        // recordings plus the projects), shows that the resent puts neither duplicated nor changed
        // anything.
        QCOMPARE(uploadqueue::pendingCount(openSyncDatabase(documents)->connection()), qint64(0));
        const QString recordingColumns = "id, project_id, title, transcript, duration_ms, created_at, updated_at, kind";
        const QStringList local = localRows(documents, "recordings", recordingColumns);
        QCOMPARE(local.size(), 199);
        QCOMPARE(serverRows(backend, "recordings", recordingColumns), local);
        QCOMPARE(serverRows(backend, "projects", "id, name, is_default, created_at"),
                 localRows(documents, "projects", "id, name, is_default, created_at"));
    }
};

QTEST_GUILESS_MAIN(TestSyncKill)
#include "tst_sync_kill.moc"
