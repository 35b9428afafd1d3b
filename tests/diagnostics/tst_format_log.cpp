/*
 * Tests the log's text formatting and its file handling through QtTest. valueForms checks how
 * single values are rendered. linesCountAndTime and sessionHeader drive a FormatLog on a
 * ManualTime clock and read back what it wrote. startupTruncation checks the size limit that init
 * applies to a log file already on disk. Each test uses its own QTemporaryDir and runs init to
 * completion with runSync before logging.
 */
#include "core/scheduler.h"
#include "data/diagnostics/format_log.h"
#include "data/diagnostics/log_text.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using quorlin::test::runSync;

class TestFormatLog : public QObject {
    Q_OBJECT
private slots:
    void valueForms_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tab") << QVariant(QString("a\tb")) << QString("\"a→b\"");
        QTest::newRow("newline and cr") << QVariant(QString("a\r\nb")) << QString("\"a\\r⏎b\"");
        QTest::newRow("absent") << QVariant() << QString("null");
        QTest::newRow("number") << QVariant(3) << QString("3");
        QTest::newRow("double") << QVariant(2.5) << QString("2.5");
        QTest::newRow("bool") << QVariant(true) << QString("true");
        // 600 characters are kept and the rest is counted inside the quotes: 700 - 600 gives the
        // "+100 more" suffix.
        QTest::newRow("700 chars") << QVariant(QString(700, 'a'))
                                   << QString("\"" + QString(600, 'a') + "…(+100 more)\"");
    }
    void valueForms() {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        QCOMPARE(logtext::valueForm(value), expected);
    }

    void linesCountAndTime() {
        QTemporaryDir dir;
        ManualTime time;
        FormatLog log(&time);
        runSync(log.init(dir.path()));
        log.log("CTRL", "before", {{"n", 1}});
        time.advance(5000);
        log.session("dictation");
        time.advance(1234);
        log.log("SNAP", "unit", {{"text", QString("hi")}, {"gone", QVariant()}});
        runSync(log.clear());
        log.log("SNAP", "after_clear");
        // Lets queued writes finish before the file is read back directly.
        log.waitForIdle();
        QFile f(log.filePath());
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        QCOMPARE(text, QString("[0001] +  1234ms SNAP/after_clear\n"));
        // formatLine is static: the counter is zero-padded to four digits, the millisecond offset
        // is right-aligned in six columns, and a null value prints as null.
        QCOMPARE(FormatLog::formatLine(0, 0, "CTRL", "before", {{"n", 1}}), QString("[0000] +     0ms CTRL/before n=1"));
        QCOMPARE(FormatLog::formatLine(0, 1234, "SNAP", "unit", {{"text", QString("hi")}, {"gone", QVariant()}}),
                 QString("[0000] +  1234ms SNAP/unit text=\"hi\" gone=null"));
    }

    void sessionHeader() {
        QTemporaryDir dir;
        ManualTime time(QDateTime(QDate(2026, 5, 6), QTime(7, 8, 9, 10)));
        FormatLog log(&time);
        runSync(log.init(dir.path()));
        log.session("meeting");
        log.log("CTRL", "start");
        // The session header starts with a blank line and stamps the clock's time to the
        // millisecond; the first line after it counts from 0000 at +0ms.
        QCOMPARE(runSync(log.readFullLog()),
                 QString("\n===== SESSION 2026-05-06T07:08:09.010 :: meeting =====\n[0000] +     0ms CTRL/start\n"));
    }

    // 2 MiB is 2097152 bytes; a file of exactly that size survives init, and one byte more makes
    // init empty it.
    void startupTruncation_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("emptied");
        QTest::newRow("exactly 2 MiB") << qint64(2097152) << false;
        QTest::newRow("one byte over") << qint64(2097153) << true;
    }
    void startupTruncation() {
        QFETCH(qint64, size);
        QFETCH(bool, emptied);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("diagnostics");
        QFile f(dir.filePath("diagnostics/transcript_format.log"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(size, 'z'));
        f.close();
        // Constructed without a ManualTime; the check concerns only the file size after init.
        FormatLog log;
        runSync(log.init(dir.path()));
        QCOMPARE(QFileInfo(f.fileName()).size(), emptied ? 0 : size);
    }
};

QTEST_GUILESS_MAIN(TestFormatLog)
#include "tst_format_log.moc"
