/*
 * Tests ErrorLog, which keeps recent entries in memory and appends them to
 * diagnostics/error_log.txt once init has run. ManualTime pins timestamps, and runSync waits for
 * the asynchronous init, flush, readFullLog and clear. Pre-filled files drive size-based rotation,
 * which happens only on entries at some seconds: in these rows 0, 7, 14, 21 and 56 qualify while 8
 * does not. Other tests cover the line format, the 500-entry ring, ordering across many threads, a
 * failed rotation, an unwritable folder and clearing.
 */
#include "core/scheduler.h"
#include "data/diagnostics/error_log.h"
#include "support/run_sync.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

using namespace quorlin;
using quorlin::test::runSync;

class TestErrorLog : public QObject {
    Q_OBJECT

    static QString readAll(const QString& path) {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }

private slots:
    // Each line starts with the timestamp in milliseconds, then the level padded to five
    // characters, then the tag in brackets.
    void entryFormat_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QVariant>("error");
        QTest::addColumn<QVariant>("stack");
        QTest::addColumn<QString>("expected");
        const QString head = "2026-03-04T05:06:07.089 ";
        // Levels 0, 1 and 2 are cast to LogLevel and print as INFO, WARN and ERROR.
        QTest::newRow("info") << 0 << QVariant() << QVariant() << head + "INFO  [Tag] hello";
        QTest::newRow("warn with error")
            << 1 << QVariant("boom") << QVariant() << head + "WARN  [Tag] hello\n  err: boom";
        QTest::newRow("error with stack") << 2 << QVariant("boom") << QVariant("at x")
                                          << head + "ERROR [Tag] hello\n  err: boom\n  stack: at x";
        // Present but empty error and stack add no err or stack lines.
        QTest::newRow("empty error and stack")
            << 2 << QVariant("") << QVariant("") << head + "ERROR [Tag] hello";
    }
    void entryFormat() {
        QFETCH(int, level);
        QFETCH(QVariant, error);
        QFETCH(QVariant, stack);
        QFETCH(QString, expected);
        // An invalid QVariant becomes nullopt, so present-but-empty and absent can be tested
        // separately.
        LogEntry e{QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89)),
                   LogLevel(level),
                   "Tag",
                   "hello",
                   error.isValid() ? std::optional(error.toString()) : std::nullopt,
                   stack.isValid() ? std::optional(stack.toString()) : std::nullopt};
        QCOMPARE(e.format(), expected);
    }

    void ringKeepsLatest500() {
        ManualTime time;
        ErrorLog log(&time);
        // 501 entries overflow the ring by one, so only "0" is dropped.
        for (int i = 0; i < 501; ++i) log.info("T", QString::number(i));
        QCOMPARE(log.entries().size(), 500);
        QCOMPARE(log.entries().first().message, QString("1"));
        QCOMPARE(log.entries().last().message, QString("500"));
    }

    void writesInRecordingOrderAndPublishes() {
        QTemporaryDir dir;
        ManualTime time;
        ErrorLog log(&time);
        QSignalSpy published(&log, &ErrorLog::entryAdded);
        // Before init there is no file, so the full log is empty.
        QCOMPARE(runSync(log.readFullLog()), QString()); // nothing before init
        log.warn("Early", "before the file exists");     // stays in memory only
        runSync(log.init(dir.path()));
        QVERIFY(log.filePath().endsWith("/diagnostics/error_log.txt"));
        for (int i = 0; i < 50; ++i) log.error("T", QString("e%1").arg(i), "cause");
        const QString text = runSync(log.readFullLog());
        QVERIFY(!text.contains("before the file exists"));
        // init writes an entry of its own naming the file.
        QVERIFY(text.contains("Log file at "));
        int last = -1;
        for (int i = 0; i < 50; ++i) {
            // Each entry's err line follows its message directly, and the positions must rise.
            const int at = text.indexOf(QString("[T] e%1\n  err: cause\n").arg(i));
            QVERIFY2(at > last, qPrintable(QString("entry %1 out of order").arg(i)));
            last = at;
        }
        // 52 counts the early entry, the init entry and the 50 errors; QTRY_COMPARE processes
        // events until the count is reached.
        QTRY_COMPARE(published.size(), 52); // early entry, "Log file at", 50 errors
    }

    void rotation_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("rotated");
        // 175 bytes per line incl. newline; the "Log file at" entry is written too
        QTest::newRow("below 256 KiB, second 7") << 1000 << 174 << 7 << false;
        // 2000 lines make 350000 bytes, but second 8 does not qualify.
        QTest::newRow("above 256 KiB, second 8") << 2000 << 174 << 8 << false;
        QTest::newRow("above 256 KiB, second 0") << 2000 << 174 << 0 << true;
        QTest::newRow("above 256 KiB, second 56") << 2000 << 174 << 56 << true;
        // 100 lines of 4001 bytes exceed the size while staying under the kept line count.
        QTest::newRow("few long lines") << 100 << 4000 << 14 << true;
    }
    void rotation() {
        QFETCH(int, lines);
        QFETCH(int, lineLength);
        QFETCH(int, second);
        QFETCH(bool, rotated);
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("diagnostics");
        const QString path = dir.filePath("diagnostics/error_log.txt");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            for (int i = 0; i < lines; ++i)
                f.write(QByteArray(lineLength - 6, 'x') + QByteArray::number(100000 + i) + '\n');
        }
        ManualTime time(QDateTime(QDate(2026, 1, 1), QTime(10, 0, 1)));
        ErrorLog log(&time);
        runSync(log.init(dir.path())); // its own entry is at second 1: no check
        // Only the probe's second varies; the minute is past init's entry.
        time.setNow(QDateTime(QDate(2026, 1, 1), QTime(10, 1, second)));
        log.info("Probe", "trigger");
        const QString text = runSync(log.readFullLog());
        QCOMPARE(text.contains("\n--- rotated 2026-01-01 10:01:"), rotated);
        const QStringList kept = text.split('\n', Qt::SkipEmptyParts);
        // lines + 2 counts the pre-filled lines, the init entry and the probe; when that exceeds
        // kKeepLines the newest lines are kept, with the probe second to last and one line after
        // it.
        if (rotated && lines + 2 > ErrorLog::kKeepLines) {
            QCOMPARE(kept.size(), ErrorLog::kKeepLines + 1);
            QVERIFY(kept.at(kept.size() - 2).contains("[Probe] trigger"));
        }
        // A short file is kept whole, plus the rotation marker.
        if (rotated && lines + 2 <= ErrorLog::kKeepLines)
            QCOMPARE(kept.size(), lines + 3); // whole file + marker
        // Without rotation nothing is dropped: the pre-filled lines, the init entry and the probe.
        if (!rotated) QCOMPARE(kept.size(), lines + 2);
    }

    void exactThresholdTrims() {
        // One byte short of 256 KiB never trims; reaching it trims on the next qualifying entry.
        for (qint64 extra : {-1, 0}) {
            QTemporaryDir dir;
            QDir(dir.path()).mkpath("diagnostics");
            ManualTime time(QDateTime(QDate(2026, 1, 1), QTime(10, 0, 1)));
            ErrorLog log(&time);
            runSync(log.init(dir.path()));
            // Flushing puts the init entry on disk before its size is measured.
            runSync(log.flush());
            const QString path = log.filePath();
            const qint64 now = QFileInfo(path).size();
            const QByteArray probeLine =
                LogEntry{QDateTime(QDate(2026, 1, 1), QTime(10, 0, 21)), LogLevel::Info, "P", "x", {}, {}}
                    .format()
                    .toUtf8() +
                '\n';
            {
                QFile f(path);
                QVERIFY(f.open(QIODevice::Append));
                // Chosen so that, once the probe line is written, the file size is exactly
                // kRotateAtBytes + extra; the newline is counted in fill.
                const qint64 fill = ErrorLog::kRotateAtBytes + extra - now - probeLine.size();
                f.write(QByteArray(fill - 1, 'y') + '\n');
            }
            // Second 21 qualifies, so only the size decides.
            time.setNow(QDateTime(QDate(2026, 1, 1), QTime(10, 0, 21)));
            log.info("P", "x");
            QCOMPARE(runSync(log.readFullLog()).contains("--- rotated"), extra == 0);
        }
    }

    void failedRotationLeavesTheLogAsItWas() {
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("diagnostics");
        const QString path = dir.filePath("diagnostics/error_log.txt");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // 2000 lines of 175 bytes give 350000 bytes, well above the rotation size.
            for (int i = 0; i < 2000; ++i)
                f.write(QByteArray(168, 'x') + QByteArray::number(100000 + i) + '\n');
        }
        ManualTime time(QDateTime(QDate(2026, 1, 1), QTime(10, 0, 1)));
        ErrorLog log(&time);
        runSync(log.init(dir.path()));
        runSync(log.flush());
        const QString before = readAll(path);

        // The hook makes the next rotation attempt fail.
        log.setRotationFaultForTest([] { return true; });
        // Second 0 qualifies, so rotation is attempted and fails.
        time.setNow(QDateTime(QDate(2026, 1, 1), QTime(10, 1, 0)));
        log.info("Probe", "trigger");
        QString text = runSync(log.readFullLog());
        QVERIFY2(text.startsWith(before), "the old lines must survive a failed rotation");
        QVERIFY(!text.contains("--- rotated"));
        QVERIFY(text.endsWith("[Probe] trigger\n"));
        // A failed attempt leaves no extra files in the folder.
        QCOMPARE(QDir(dir.filePath("diagnostics")).entryList(QDir::Files), QStringList{"error_log.txt"});

        // The next rotation succeeds, and later entries land in the rotated file, not the replaced one.
        log.setRotationFaultForTest({});
        time.setNow(QDateTime(QDate(2026, 1, 1), QTime(10, 1, 7)));
        log.info("Probe", "again");
        // Second 8 does not qualify, so this entry is appended without another rotation.
        time.setNow(QDateTime(QDate(2026, 1, 1), QTime(10, 1, 8)));
        log.info("After", "rotation");
        text = runSync(log.readFullLog());
        const int marker = text.indexOf("--- rotated 2026-01-01 10:01:07");
        QVERIFY(marker > 0);
        QVERIFY(text.indexOf("[After] rotation") > marker);
        // The lines kept by rotation, the marker and the entry after it.
        QCOMPARE(text.split('\n', Qt::SkipEmptyParts).size(), ErrorLog::kKeepLines + 2);
    }

    void recordsFromManyThreadsInOneOrder() {
        // Run under ThreadSanitizer by the tsan target; without the lock this also crashes or loses entries.
        constexpr int kThreads = 8;
        constexpr int kEach = 200;
        QTemporaryDir dir;
        ManualTime time(QDateTime(QDate(2026, 1, 1), QTime(10, 0, 1)));
        ErrorLog log(&time);
        runSync(log.init(dir.path()));
        QList<LogEntry> published;
        // Counts entryAdded deliveries that run off the thread owning this test object.
        std::atomic<int> publishedOffThread{0};
        // With this as context the lambda runs on the test's thread; only W-tagged entries are
        // collected, so init's entry is skipped.
        connect(&log, &ErrorLog::entryAdded, this, [&](const LogEntry& e) {
            if (QThread::currentThread() != thread()) ++publishedOffThread;
            if (e.tag.startsWith('W')) published.append(e);
        });

        // The extra count lets the main thread release all writers together.
        std::latch start(kThreads + 1);
        std::atomic<int> running{kThreads};
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                start.arrive_and_wait();
                for (int i = 0; i < kEach; ++i) {
                    // Odd counts are warnings and even counts errors; both produce a " [W" line.
                    if (i % 2)
                        log.warn(QString("W%1").arg(t), QString::number(i));
                    else
                        log.error(QString("W%1").arg(t), QString::number(i), "e");
                }
                --running;
            });
        }
        start.arrive_and_wait();
        int oversized = 0;
        do { // the diagnostics screen reads while others write (at least once, however the threads are scheduled)
            // A bool adds 1 whenever a read sees more than kMaxEntries entries.
            oversized += log.entries().size() > ErrorLog::kMaxEntries;
        } while (running > 0);
        for (auto& w : writers) w.join();
        QCOMPARE(oversized, 0);

        // The file holds every entry; each thread's entries keep their order.
        const QString text = runSync(log.readFullLog());
        QStringList fileOrder;
        for (const QString& line : text.split('\n')) {
            // Keeps from the tag on, giving "W<t>] <i>"; err lines hold no " [W" and are skipped.
            const int at = line.indexOf(" [W");
            if (at > 0) fileOrder << line.mid(at + 2);
        }
        QCOMPARE(fileOrder.size(), kThreads * kEach);
        QList<int> next(kThreads, 0);
        for (const QString& item : fileOrder) { // "W<t>] <i>"
            const int t = item.mid(1, item.indexOf(']') - 1).toInt();
            // Each thread's numbers must appear as 0, 1, 2 and so on with no gaps.
            QCOMPARE(item.mid(item.indexOf("] ") + 2).toInt(), next[t]++);
        }

        // Memory keeps the last 500 in the file's order, and the GUI thread is told of each, in that order.
        const QList<LogEntry> kept = log.entries();
        // 1600 entries fill the ring, so exactly kMaxEntries are kept.
        QCOMPARE(kept.size(), ErrorLog::kMaxEntries);
        for (int i = 0; i < kept.size(); ++i) {
            const QString asInFile = kept[i].tag + "] " + kept[i].message;
            // Entry i of memory matches the file line at the same offset from the end.
            QCOMPARE(asInFile, fileOrder[fileOrder.size() - kept.size() + i]);
        }
        // Waits until every queued delivery has run.
        QTRY_COMPARE(published.size(), kThreads * kEach);
        for (int i = 0; i < published.size(); ++i)
            QCOMPARE(published[i].tag + "] " + published[i].message, fileOrder[i]);
        QCOMPARE(publishedOffThread.load(), 0);
    }

    void unwritableFolderKeepsWorkingInMemory() {
        ManualTime time;
        ErrorLog log(&time);
        // A folder under /proc cannot be created, so init leaves no file path.
        runSync(log.init("/proc/quorlin-cannot-write-here"));
        QVERIFY(log.filePath().isEmpty());
        log.error("T", "still recorded", "e");
        QCOMPARE(log.entries().size(), 1);
        // Entries stay in memory, but there is no file to read.
        QCOMPARE(runSync(log.readFullLog()), QString());
    }

    void clearEmptiesMemoryAndFile() {
        QTemporaryDir dir;
        // Built without a ManualTime.
        ErrorLog log;
        runSync(log.init(dir.path()));
        log.warn("T", "one");
        runSync(log.clear());
        QVERIFY(log.entries().isEmpty());
        // After clear the file is empty, with no init line left.
        QCOMPARE(runSync(log.readFullLog()), QString());
        log.warn("T", "after");
        // Writing continues into the same file after clearing.
        QVERIFY(runSync(log.readFullLog()).contains("[T] after"));
    }
};

// Runs the tests with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestErrorLog)
#include "tst_error_log.moc"
