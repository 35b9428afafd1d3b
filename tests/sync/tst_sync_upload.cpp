/*
 * Runs SupabaseConnector upload passes against SyncRig's fake backend and private server, then
 * checks four views of the result: the local queue, the server's tables, the ErrorLog entries and
 * the FormatLog trace. Faults planned on the backend produce bad replies, time-outs and refused
 * tokens, and ManualTime advances take the place of waiting. Each test builds its own SyncRig, so
 * it starts from a fresh cluster, user and local database. Both logs are process-wide, so log
 * counts are taken as differences from a count made before the pass.
 */
#include "core/async.h"
#include "data/backend/backend_errors.h"
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/sync/upload_loop.h"
#include "sync_rig.h"
#include "support/test_env.h"

#include <QJsonDocument>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;
using Fault = SyncBackend::Fault;

Q_DECLARE_METATYPE(quorlin::test::SyncBackend::Fault)

namespace {
// Counts ErrorLog entries from index `from` onward that match the level, the tag and the message
// prefix.
int entriesLike(LogLevel level, const QString& tag, const QString& start, int from = 0) {
    int n = 0;
    const QList<LogEntry> all = ErrorLog::instance().entries();
    for (int i = from; i < all.size(); ++i)
        n += all[i].level == level && all[i].tag == tag && all[i].message.startsWith(start) ? 1 : 0;
    return n;
}

// waitForIdle comes first, so lines still queued in FormatLog reach the file before it is read.
// Two calls with no trace written between them return equal text.
QString traceLog() {
    FormatLog::instance().waitForIdle();
    return runSync(FormatLog::instance().readFullLog());
}

Fault reply(int status, const QByteArray& body, const QByteArray& type = "application/json") {
    return Fault{Fault::Kind::reply, status, body, type};
}
// The body has the shape of a PostgREST error, for example
// {"code":"23505","message":"…","details":null,"hint":null}.
Fault pgError(int status, const QString& code, const QString& message) {
    return reply(status, QJsonDocument(QJsonObject{{"code", code}, {"message", message}, {"details", QJsonValue::Null},
                                                   {"hint", QJsonValue::Null}})
                             .toJson(QJsonDocument::Compact));
}
} // namespace

class TestSyncUpload : public QObject {
    Q_OBJECT
    QTemporaryDir _logs;

private slots:
    void initTestCase() {
        isolateHome();
        // FormatLog is set up once per process and writes into `_logs`, which lives as long as the
        // test object.
        runSync(FormatLog::instance().init(_logs.path()));
    }

    void emptyQueueSendsNothing() {
        SyncRig rig;
        rig.signIn();
        // clearRequests drops the sign-in traffic, so the /rest/ count starts at zero.
        rig.backend->clearRequests();
        const QString before = traceLog();
        QVERIFY(rig.upload());
        QCOMPARE(rig.backend->requestCount("/rest/"), 0);
        // A pass over an empty queue sends no /rest/ request and adds no trace line.
        QCOMPARE(traceLog(), before);
    }

    // Ten puts in one request; PostgreSQL's CHECK rejects one row: the other nine are stored through the
    // per-row fallback, one dead letter, the batch is done. Rows lacking created_at get the current time.
    void constraintRejectionDeadLettersOneRow() {
        SyncRig rig;
        rig.signIn();
        QStringList ids;
        for (int i = 0; i < 10; ++i) {
            ids << newId();
            // Row 4 has duration -1, which the server's CHECK rejects (PostgreSQL code 23514). Row
            // 7 has no created_at.
            rig.insertRecording(ids.last(), QString("r%1").arg(i), i == 4 ? -1 : 1000 + i,
                                i == 7 ? std::nullopt : std::optional<qint64>(1800000000 + i));
        }
        const int errorsBefore = entriesLike(LogLevel::Error, "SupabaseConnector", "Row PERMANENTLY skipped");
        rig.backend->clearRequests();
        QVERIFY(rig.upload());
        QCOMPARE(rig.pending(), 0);
        QCOMPARE(rig.serverCount(), 9);
        // one grouped request, then each of the ten alone
        QCOMPARE(rig.backend->requestCount("/rest/v1/recordings"), 11);
        // The first recorded request is the grouped attempt, rejected as a whole with 400. The ten
        // single sends follow it.
        QCOMPARE(rig.backend->requests().first().status, 400);
        QCOMPARE(entriesLike(LogLevel::Error, "SupabaseConnector", "Row PERMANENTLY skipped") - errorsBefore, 1);
        const QString expected = QStringLiteral("Row PERMANENTLY skipped by sync upload (kept locally): recordings/%1 — 23514: ")
                                     .arg(ids[4]);
        QVERIFY(ErrorLog::instance().entries().last().message.startsWith(expected));
        const QString log = traceLog();
        QVERIFY2(log.contains(QString("SYNC/upload_dead_letter table=\"recordings\" id=\"%1\" code=\"23514\"").arg(ids[4])),
                 qPrintable(log.right(400)));
        // The flush line counts the 9 stored rows and the 1 skipped row.
        QVERIFY2(log.contains("SYNC/upload_flush ops=9 skipped=1"), qPrintable(log.right(400)));
        // the dead-lettered row is still here, unchanged
        QCOMPARE(rig.db->getOptional("select duration_ms from recordings where id = ?", {ids[4]})->value(u"duration_ms").toLongLong(), -1);
        const auto created = rig.backend->query("select created_at from public.recordings where id = $1", {ids[7]}).value();
        // Row 7 reached the server without created_at. It holds the rig clock's current seconds,
        // which is 1900000000 because nothing has advanced the clock.
        QCOMPARE(created->toLongLong(), rig.time.nowSecs());
        const auto owner = rig.backend->query("select distinct user_id::text from public.recordings").value();
        // The distinct owner read back equals the signed-in user's id.
        QCOMPARE(*owner, rig.userId);
    }

    void rejectedPatchIsDeadLettered() {
        SyncRig rig;
        rig.signIn();
        const QString id = newId();
        rig.insertRecording(id, "before");
        QVERIFY(rig.upload());
        // The first pass stored "before". This update makes the patch break the duration CHECK.
        rig.db->execute("update recordings set duration_ms = -5, title = 'after' where id = ?", {id});
        const int before = entriesLike(LogLevel::Error, "SupabaseConnector", "Row PERMANENTLY skipped");
        QVERIFY(rig.upload());
        QCOMPARE(rig.pending(), 0);
        QCOMPARE(entriesLike(LogLevel::Error, "SupabaseConnector", "Row PERMANENTLY skipped") - before, 1);
        // The server keeps the last accepted values, while the local row keeps "after".
        QCOMPARE(*rig.backend->query("select title from public.recordings").value(), QString("before"));
        QCOMPARE(rig.db->getOptional("select title from recordings where id = ?", {id})->value(u"title").toString(),
                 QString("after"));
    }

    // Puts re-sent after a pass broke off (and deletes of rows already gone) leave the server as it was.
    void requestsAreIdempotentAndDeletesGroup() {
        SyncRig rig;
        rig.signIn();
        const QString a = newId(), b = newId();
        rig.db->execute("insert into projects (id, name, created_at) values (?, 'A', 1), (?, 'B', 2)", {a, b});
        QVERIFY(rig.upload());
        rig.db->execute("update projects set name = 'A2' where id = ?", {a});
        // The patch is applied, then the pass fails on the next request: the batch is sent again.
        rig.db->execute("insert into projects (id, name, created_at) values (?, 'C', 3)", {newId()});
        // One 503 with an HTML body, then normal replies. By the existing comment, the patch to A
        // lands before this fault stops the pass.
        rig.backend->planFaults("/rest/v1/", {reply(503, "<html>busy</html>", "text/html")}, 1);
        QVERIFY(!rig.upload());
        // Both changes stay queued: the patch to A and the insert of C.
        QCOMPARE(rig.pending(), 2);
        QVERIFY(rig.upload());
        // The resent batch still leaves three projects, with A at "A2", so the repeated patch and
        // insert changed nothing twice.
        QCOMPARE(rig.serverCount("projects"), 3);
        QCOMPARE(*rig.backend->query("select name from public.projects where id = $1", {a}).value(), QString("A2"));
        rig.backend->clearRequests();
        rig.db->execute("delete from projects where id in (?, ?)", {a, b});
        QVERIFY(rig.upload());
        // Deleting both rows goes out as one DELETE request, and only C is left.
        QCOMPARE(rig.backend->requestCount("/rest/v1/projects"), 1);
        QCOMPARE(rig.backend->requests().first().method, QByteArray("DELETE"));
        QCOMPARE(rig.serverCount("projects"), 1);
    }

    void badReplies_data() {
        QTest::addColumn<QList<Fault>>("faults");
        QTest::addColumn<bool>("passOk");
        QTest::addColumn<int>("deadLetters");
        QTest::addColumn<int>("serverRows");

        const QByteArray expired = R"({"code":"PGRST303","details":null,"hint":null,"message":"JWT expired"})";
        // A 401 "JWT expired" makes the client refresh its session and retry, so all three rows
        // are stored with no dead letter.
        QTest::newRow("401 then a good refresh") << QList<Fault>{reply(401, expired)} << true << 0 << 3;
        QTest::newRow("503 with an HTML body") << QList<Fault>{reply(503, "<html><body>Service Unavailable</body></html>", "text/html")}
                                               << false << 0 << 0;
        QTest::newRow("500") << QList<Fault>{pgError(500, "XX000", "internal")} << false << 0 << 0;
        QTest::newRow("429") << QList<Fault>{reply(429, R"({"message":"Too many requests"})")} << false << 0 << 0;
        QTest::newRow("400 from a proxy, not the service") << QList<Fault>{reply(400, "<html>Bad Request</html>", "text/html")}
                                                           << false << 0 << 0;
        // The rows are stored but the reply is cut, so the pass still fails. The retry at the end
        // must then leave 3 rows, not 6.
        QTest::newRow("cut-off body") << QList<Fault>{Fault{Fault::Kind::cutBody}} << false << 0 << 3;
        QTest::newRow("time-out") << QList<Fault>{Fault{Fault::Kind::hang}} << false << 0 << 0;
        // The grouped request and the first row alone are rejected: fallback, one dead letter.
        QTest::newRow("409 23505") << QList<Fault>{pgError(409, "23505", "duplicate key value violates unique constraint"),
                                                   pgError(409, "23505", "duplicate key value violates unique constraint")}
                                   << true << 1 << 2;
        QTest::newRow("403 42501") << QList<Fault>{pgError(403, "42501", "new row violates row-level security policy"),
                                                   pgError(403, "42501", "new row violates row-level security policy")}
                                   << true << 1 << 2;
        QTest::newRow("400 22P02") << QList<Fault>{pgError(400, "22P02", "invalid input syntax for type uuid"),
                                                   pgError(400, "22P02", "invalid input syntax for type uuid")}
                                   << true << 1 << 2;
    }
    void badReplies() {
        QFETCH(QList<Fault>, faults);
        QFETCH(bool, passOk);
        QFETCH(int, deadLetters);
        QFETCH(int, serverRows);
        SyncRig rig;
        rig.signIn();
        for (int i = 0; i < 3; ++i) rig.insertRecording(newId(), QString("r%1").arg(i));
        rig.backend->planFaults("/rest/v1/", faults);

        const int warnsBefore = entriesLike(LogLevel::Warn, "SupabaseConnector", "Upload batch failed (will retry");
        const int deadBefore = entriesLike(LogLevel::Error, "SupabaseConnector", "Row PERMANENTLY skipped");
        const int refreshesBefore = rig.client->refreshCount();
        bool done = false, ok = false;
        // The coroutine gets rig, done and ok as parameters, not as lambda captures. Parameters
        // are copied into the coroutine frame, while captures would live in the temporary lambda,
        // which is gone after this statement. fireAndForget is used rather than runSync so the
        // test can advance the clock while the pass is still open.
        fireAndForget([](SyncRig* rig, bool* done, bool* ok) -> QCoro::Task<> {
            try {
                co_await rig->connector->uploadData(*rig->db);
                *ok = true;
            } catch (...) {
            }
            *done = true;
        }(&rig, &done, &ok));
        // For a hang, the test waits until the one request has arrived, checks the pass is still
        // open, and then moves the clock past the client's request timeout so the pass gives up.
        if (faults.first().kind == Fault::Kind::hang) {
            QTRY_COMPARE(rig.backend->requestCount("/rest/"), 1);
            QVERIFY(!done);
            rig.time.advance(BackendClient::kRequestTimeoutMs);
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        QCOMPARE(ok, passOk);
        // A failed pass keeps all three changes queued. A passing one, including one with a dead
        // letter, empties the queue.
        QCOMPARE(rig.pending(), passOk ? 0 : 3);
        QCOMPARE(entriesLike(LogLevel::Warn, "SupabaseConnector", "Upload batch failed (will retry") - warnsBefore,
                 passOk ? 0 : 1);
        QCOMPARE(entriesLike(LogLevel::Error, "SupabaseConnector", "Row PERMANENTLY skipped") - deadBefore, deadLetters);
        QCOMPARE(rig.serverCount(), serverRows);
        if (QTest::currentDataTag() == QByteArray("401 then a good refresh"))
            QCOMPARE(rig.client->refreshCount() - refreshesBefore, 1);
        // The planned faults are used up, so the retry gets normal replies.
        if (!passOk) {
            // The next attempt sends the whole batch again and gets through.
            QVERIFY(rig.upload());
            QCOMPARE(rig.pending(), 0);
            QCOMPARE(rig.serverCount(), 3);
        }
    }

    // Tokens live 5 s: 60 s of uploads, one a second, keep working on renewed sessions.
    void shortLivedTokensKeepUploadsWorking() {
        SyncRig rig;
        rig.backend->setTokenLifetimeSecs(5);
        rig.signIn();
        const int deadBefore = entriesLike(LogLevel::Error, "SupabaseConnector", "Row PERMANENTLY skipped");
        const QString firstRefresh = rig.client->currentSession()->refreshToken;
        // Sixty one-second steps with 5 s tokens need about 60 / 5 = 12 renewals, hence the check
        // of at least 12 below.
        for (int second = 0; second < 60; ++second) {
            rig.insertRecording(newId(), QString("s%1").arg(second));
            QVERIFY2(rig.upload(), qPrintable(QString("second %1").arg(second)));
            rig.time.advance(1000);
        }
        QCOMPARE(rig.serverCount(), 60);
        QCOMPARE(rig.pending(), 0);
        QVERIFY(rig.client->refreshCount() >= 12);
        QCOMPARE(entriesLike(LogLevel::Error, "SupabaseConnector", "Row PERMANENTLY skipped"), deadBefore);
        QVERIFY(rig.client->currentSession()->refreshToken != firstRefresh);
        // No token of this session reached the log (compared, never printed).
        const QString access = rig.client->currentSession()->accessToken;
        const QString refresh = rig.client->currentSession()->refreshToken;
        // Each log entry is checked as formatted text, and the trace is checked too.
        for (const LogEntry& entry : ErrorLog::instance().entries())
            QVERIFY(!entry.format().contains(access) && !entry.format().contains(refresh) &&
                    !entry.format().contains(firstRefresh));
        QVERIFY(!traceLog().contains(access) && !traceLog().contains(refresh));

        // Restart: the rotated refresh token was stored and is the one that works now.
        rig.restartClient();
        rig.time.advance(10000); // the restored access token has expired
        rig.insertRecording(newId(), "after restart");
        QVERIFY(rig.upload());
        QCOMPARE(rig.serverCount(), 61);
        // The refresh token of the first sign-in was spent long ago: the server refuses it.
        const auto spent = rig.backend->query(
            "select revoked from auth.refresh_tokens where token_hash = encode(digest($1, 'sha256'), 'hex')",
            {firstRefresh});
        QCOMPARE(*spent.value(), QString("t"));
    }

    void rejectedRefreshSignsOutAndKeepsData() {
        SyncRig rig;
        rig.backend->setTokenLifetimeSecs(60);
        rig.signIn();
        for (int i = 0; i < 5; ++i) rig.insertRecording(newId(), QString("k%1").arg(i));
        rig.backend->revokeAllSessions();
        // 61 s puts the 60 s access token past expiry, so the pass must refresh, and the revoked
        // session refuses that.
        rig.time.advance(61000);
        QVERIFY(!rig.upload());
        // QTRY gives the sign-out room to land after the failed pass has returned. The stored
        // session must be gone too.
        QTRY_VERIFY(!rig.client->currentSession());
        QVERIFY(!runSync(rig.secrets.read(BackendClient::kSessionKey)));
        // Signing out keeps local data: the five changes stay queued and the five rows stay local,
        // and none reached the server.
        QCOMPARE(rig.pending(), 5);
        QCOMPARE(rig.db->getOptional("select count(*) as n from recordings")->value(u"n").toInt(), 5);
        QCOMPARE(rig.serverCount(), 0);
    }

    // The loop keeps a failed batch and tries again after the retry delay, not before; a local write later
    // starts the next pass no sooner than the throttle allows.
    void loopRetriesAfterDelay() {
        SyncRig rig;
        rig.signIn();
        rig.insertRecording(newId(), "first");
        // A single 503 fault, so the first pass fails and the next one gets normal replies.
        rig.backend->planFaults("/rest/v1/", {reply(503, "<html>down</html>", "text/html")});
        UploadLoop loop(*rig.db, rig.time, rig.time);
        QList<QPair<bool, bool>> passes;
        connect(&loop, &UploadLoop::passFinished, this, [&](bool ok, bool empty) { passes << qMakePair(ok, empty); });
        loop.start(*rig.connector);
        QTRY_COMPARE(passes.size(), 1);
        QCOMPARE(passes.last(), qMakePair(false, false));
        QCOMPARE(rig.pending(), 1);
        // One millisecond short of the retry delay, processing events sends no new request.
        rig.time.advance(UploadLoop::kRetryDelayMs - 1);
        QCoreApplication::processEvents();
        QCOMPARE(rig.backend->requestCount("/rest/"), 1);
        rig.time.advance(1);
        QTRY_COMPARE(passes.size(), 2);
        // The second pass reports (true, true) and stores the row.
        QCOMPARE(passes.last(), qMakePair(true, true));
        QCOMPARE(rig.serverCount(), 1);

        rig.insertRecording(newId(), "second"); // within a second of the last pass: waits for the throttle
        QCoreApplication::processEvents();
        // Still two requests: the local write alone has not started a pass inside the throttle
        // window.
        QCOMPARE(rig.backend->requestCount("/rest/"), 2);
        rig.time.advance(UploadLoop::kThrottleMs);
        QTRY_COMPARE(passes.size(), 3);
        QCOMPARE(rig.serverCount(), 2);
        loop.stop();
    }

    void signInErrors() {
        SyncRig rig;
        try {
            runSync(rig.client->signInWithPassword(SyncRig::kEmail, "wrong"));
            QFAIL("signed in with a wrong password");
        } catch (const BackendAuthException& e) {
            // The failed sign-in throws BackendAuthException carrying the server's message, and
            // leaves no session.
            QCOMPARE(QString::fromStdString(e.what()), QString("Invalid login credentials"));
        }
        QVERIFY(!rig.client->currentSession());
        rig.signIn();
        QCOMPARE(rig.client->currentSession()->email, QString(SyncRig::kEmail));
        // After sign-in, the session is saved under kSessionKey in the protected store.
        QVERIFY(runSync(rig.secrets.read(BackendClient::kSessionKey)));
        // Signing out ends this session on the server: its refresh token no longer works.
        const QString refresh = rig.client->currentSession()->refreshToken;
        runSync(rig.client->signOut());
        QVERIFY(!rig.client->currentSession());
        // signOut clears both the in-memory session and the stored one.
        QVERIFY(!runSync(rig.secrets.read(BackendClient::kSessionKey)));
        const auto revoked = rig.backend->query(
            "select revoked from auth.refresh_tokens where token_hash = encode(digest($1, 'sha256'), 'hex')", {refresh});
        QCOMPARE(*revoked.value(), QString("t"));
    }
};

QTEST_GUILESS_MAIN(TestSyncUpload)
#include "tst_sync_upload.moc"
