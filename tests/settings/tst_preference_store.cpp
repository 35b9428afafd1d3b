/*
 * Checks the preference store and the file-backed protected store against real files on disk. Each
 * kind of value is written, the store is destroyed, and a new store on the same path reads it
 * back. A key written as one kind reads as absent through every other getter. An unreadable file
 * is renamed aside under a clock-stamped name and logged, and the store starts empty but can still
 * be written. The private secrets file and its folder must deny access to others. A keychain store
 * with no session bus keeps working through its private-file fallback.
 */
#include "core/scheduler.h"
#include "data/diagnostics/error_log.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "support/run_sync.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using quorlin::test::runSync;

class TestPreferenceStore : public QObject {
    Q_OBJECT
private slots:
    // The first store lives in its own scope, so it is destroyed before the reopen, and the
    // reopened store can only see what reached the file. The path's "prefs" folder does not exist
    // yet, so the store must create it.
    void kindsSurviveRestart() {
        QTemporaryDir dir;
        const QString path = dir.filePath("prefs/preferences.json");
        {
            PreferenceStore store(path);
            runSync(store.setString("stt_engine", "deepgram"));
            runSync(store.setBool("auto_record_on_open", true));
            // 2^53 + 1 has no exact double, so a value held as a JSON number would come back one
            // lower.
            runSync(store.setInt("big", 9007199254740993LL)); // above 2^53: must not round
            runSync(store.setDouble("ratio", 1.5));
            runSync(store.setStringList("one", {"only"}));
            // An empty list must read back as a present, empty list, which is different from an
            // absent key.
            runSync(store.setStringList("empty", {}));
            runSync(store.setString("gone", "x"));
            // The key is set and then removed, so the reopen proves that removals are saved too.
            runSync(store.remove("gone"));
        }
        PreferenceStore reopened(path);
        QCOMPARE(reopened.getString("stt_engine"), std::optional<QString>("deepgram"));
        QCOMPARE(reopened.getBool("auto_record_on_open"), std::optional<bool>(true));
        QCOMPARE(reopened.getInt("big"), std::optional<qint64>(9007199254740993LL));
        QCOMPARE(reopened.getDouble("ratio"), std::optional<double>(1.5));
        QCOMPARE(reopened.getStringList("one"), std::optional<QStringList>(QStringList{"only"}));
        QCOMPARE(reopened.getStringList("empty"), std::optional<QStringList>(QStringList{}));
        QVERIFY(!reopened.containsKey("gone"));
        QVERIFY(!reopened.getString("never").has_value());
        // Only the final file remains in the folder, so no temporary file from the writes is left
        // behind.
        QCOMPARE(QDir(dir.filePath("prefs")).entryList(QDir::Files),
                 QStringList{"preferences.json"}); // no temp left
    }

    void otherKindReadsAsAbsent_data() {
        QTest::addColumn<QString>("writtenAs");
        QTest::newRow("string") << "string";
        QTest::newRow("bool") << "bool";
        QTest::newRow("int") << "int";
        QTest::newRow("double") << "double";
        QTest::newRow("list") << "list";
    }
    // containsKey sees the key whatever its kind, but only the getter for the kind it was written
    // as returns a value. The string "1" is never coerced into a bool, int, double or list.
    void otherKindReadsAsAbsent() {
        QFETCH(QString, writtenAs);
        auto store = PreferenceStore::inMemory();
        if (writtenAs == "string") runSync(store->setString("k", "1"));
        if (writtenAs == "bool") runSync(store->setBool("k", true));
        if (writtenAs == "int") runSync(store->setInt("k", 1));
        if (writtenAs == "double") runSync(store->setDouble("k", 1.0));
        if (writtenAs == "list") runSync(store->setStringList("k", {"1"}));
        QVERIFY(store->containsKey("k"));
        QCOMPARE(store->getString("k").has_value(), writtenAs == "string");
        QCOMPARE(store->getBool("k").has_value(), writtenAs == "bool");
        QCOMPARE(store->getInt("k").has_value(), writtenAs == "int");
        QCOMPARE(store->getDouble("k").has_value(), writtenAs == "double");
        QCOMPARE(store->getStringList("k").has_value(), writtenAs == "list");
    }

    // The rows cover truncated JSON, valid JSON whose top level is an array, zero bytes, and a
    // case where the aside name is already taken by an older copy.
    void unreadableFileIsMovedAsideAndStartsWithDefaults_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("earlierCopy");
        QTest::newRow("cut short") << QByteArray("{\"half\": {\"kind\":") << false;
        QTest::newRow("not an object") << QByteArray("[{\"half\": 1}]") << false;
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("earlier copy of the same second") << QByteArray("{\"half\"") << true;
    }
    void unreadableFileIsMovedAsideAndStartsWithDefaults() {
        QFETCH(QByteArray, content);
        QFETCH(bool, earlierCopy);
        QTemporaryDir dir;
        const QString path = dir.filePath("preferences.json");
        // The aside name is the path, then ".corrupt-", then the date and time to the second. Both
        // come from the ManualTime given to the store below.
        const QString aside = path + ".corrupt-20260304-050607";
        auto put = [](const QString& p, const QByteArray& bytes) {
            QFile f(p);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        put(path, content);
        if (earlierCopy) put(aside, "earlier");
        ManualTime time(QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)));
        PreferenceStore store(path, &time);
        // When the stamped name already exists, "-2" is appended, and the older file keeps its own
        // bytes, as checked at the end.
        const QString movedTo = earlierCopy ? aside + "-2" : aside;
        QCOMPARE(store.movedAsideTo(), movedTo);
        QVERIFY(store.loadProblem().contains(path) && store.loadProblem().contains(movedTo));
        // The newest log entry is the one from this load. It carries the Preferences tag and names
        // the file the data was moved to.
        const LogEntry logged = ErrorLog::instance().entries().last();
        QCOMPARE(logged.tag, QString("Preferences"));
        QVERIFY(logged.message.contains(movedTo));
        QVERIFY(!store.containsKey("half"));

        // After recovery, writes go to the original path, and a separate store opened on that path
        // reads them.
        runSync(store.setBool("fresh", true)); // it can be written again, and the old text is kept
        QCOMPARE(PreferenceStore(path).getBool("fresh"), std::optional<bool>(true));
        QFile moved(movedTo);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), content);
        if (earlierCopy) {
            QFile first(aside);
            QVERIFY(first.open(QIODevice::ReadOnly));
            QCOMPARE(first.readAll(), QByteArray("earlier"));
        }
    }

    // Reading a key that was never written gives an empty optional rather than an error. The file
    // must have no group or other read or write bits. The folder must have no other read or
    // execute bits.
    void privateFileStoreIsOwnerOnly() {
        QTemporaryDir dir;
        const QString path = dir.filePath("private/secrets.json");
        PrivateFileProtectedStore store(path);
        QCOMPARE(runSync(store.read("openai_api_key")), std::optional<QString>());
        runSync(store.write("openai_api_key", "sk-test-value-123"));
        QCOMPARE(runSync(store.read("openai_api_key")), std::optional<QString>("sk-test-value-123"));
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther |
                                             QFileDevice::WriteGroup | QFileDevice::WriteOther),
                 QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(dir.filePath("private")) &
                     (QFileDevice::ExeOther | QFileDevice::ReadOther),
                 QFileDevice::Permissions());
        runSync(store.remove("openai_api_key"));
        runSync(store.remove("never_written")); // not an error
        QCOMPARE(runSync(store.read("openai_api_key")), std::optional<QString>());
    }

    // The keychain store is given a private file to fall back to. Write and read succeed through
    // that fallback, and backendDescription reports it.
    void keychainWithoutServiceFallsBack() {
        // No session bus here: the keychain fails at once and the private file takes over.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        QTemporaryDir dir;
        KeychainProtectedStore store("QuorlinTest",
                                     std::make_unique<PrivateFileProtectedStore>(dir.filePath("s.json")));
        runSync(store.write("k", "value-abcdef"));
        QCOMPARE(runSync(store.read("k")), std::optional<QString>("value-abcdef"));
        QVERIFY(store.backendDescription().startsWith("Private file"));
        QVERIFY(store.usingFallback());
    }
};

QTEST_GUILESS_MAIN(TestPreferenceStore)
#include "tst_preference_store.moc"
