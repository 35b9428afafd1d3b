/*
 * Tests how SttSettingsNotifier imports a key handoff file written beside the app. Each test
 * writes JSON bytes at one shared path, builds a notifier over an in-memory preference store and a
 * protected store, and waits for loaded(). It then checks the stored key, engine, model, notice
 * and whether the file is still there. Log checks read the FormatLog file and the ErrorLog
 * entries. initTestCase must run first, because it sets the path and starts the log in the
 * temporary directory.
 */
#include "data/diagnostics/error_log.h"
#include "data/diagnostics/format_log.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "data/speech/settings/key_handoff_io.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

namespace {

// A fake key, long enough to be a real one's shape; never printed by the assertions.
const QByteArray kHandoffKey = "placeholder-handoff-value";
// Turns the fixed bytes into a QString so they can sit in a JSON value; the tests compare the
// stored key against the same bytes.
QString key() { return QString::fromUtf8(kHandoffKey); }

// A compact JSON object, as the desktop writes the file.
QByteArray json(std::initializer_list<std::pair<QString, QJsonValue>> members) {
    // QJsonObject::insert replaces an existing name, so if a name is given twice the later value
    // wins.
    QJsonObject o;
    for (const auto& [name, value] : members) o.insert(name, value);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// The protected store answers reads but refuses writes.
class ReadOnlyProtectedStore final : public ProtectedStore {
public:
    // Always answers "no key", so the notifier never sees a key that is already stored.
    QCoro::Task<std::optional<QString>> read(const QString&) override { co_return std::nullopt; }
    // The co_return makes this a coroutine, so the exception travels in the returned task and
    // reaches the notifier when it awaits the write.
    QCoro::Task<> write(const QString&, const QString&) override {
        throw ProtectedStoreException("keychain refused the write");
        co_return;
    }
    QCoro::Task<> remove(const QString&) override { co_return; }
    QString backendDescription() const override { return "Read-only (test)"; }
};

} // namespace

class TestKeyHandoff : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    // Set once in initTestCase; every test uses this one file and cleanup deletes it.
    QString _path;

    // Truncate keeps a longer earlier file from leaving trailing bytes behind.
    void writeHandoff(const QByteArray& bytes) {
        QFile f(_path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }

    // Waits until queued log lines are written, so the full log read next includes them.
    static QString trace() {
        FormatLog::instance().waitForIdle();
        return runSync(FormatLog::instance().readFullLog());
    }

private slots:
    // The home directory is isolated before the log starts, so the log's files land in the
    // temporary directory.
    void initTestCase() {
        isolateHome();
        runSync(FormatLog::instance().init(_dir.path()));
        _path = _dir.filePath(kKeyHandoffFileName);
    }

    // Runs after every data row, so a file kept by a wrong-type row cannot reach the next row.
    void cleanup() { QFile::remove(_path); }

    void desktopHasNoHandoff() {
        QCOMPARE(defaultKeyHandoffPath(), QString());
        QCOMPARE(runSync(readKeyHandoff(QString())).has_value(), false);
    }

    // Rows with a wrong-typed member expect nothing imported and the file kept; for example
    // "engine null" stores no key even though the key itself is valid.
    void import_data() {
        QTest::addColumn<QByteArray>("file");       // empty: no file at all
        QTest::addColumn<bool>("keyStored");
        QTest::addColumn<QString>("engine");        // after the load
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("notice");
        QTest::addColumn<bool>("fileLeft");

        const QByteArray full = json({{"v", 1}, {"openai_api_key", key()}, {"engine", "whisper"},
                                      {"whisper_model", "whisper-1"}, {"source", "quorlin-windows-app"}});
        const QString keyNotice = "OpenAI key loaded from your PC — Whisper is ready to use.";
        const QString settingsNotice = "Speech settings loaded from your PC.";
        const QString model = "gpt-4o-transcribe";

        // With nothing imported, the expected values are the defaults: engine "phone_offline" and
        // model "gpt-4o-transcribe".
        QTest::newRow("no file") << QByteArray() << false << "phone_offline" << model << "" << false;
        QTest::newRow("desktop's file") << full << true << "whisper" << "whisper-1" << keyNotice << false;
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF" + full << true << "whisper" << "whisper-1" << keyNotice << false;
        QTest::newRow("engine only") << json({{"engine", "whisper"}}) << false << "whisper" << model
                                     << settingsNotice << false;
        // An unrecognised engine id is expected to become "deepgram", and it still counts as
        // imported settings.
        QTest::newRow("unknown engine id") << json({{"engine", "google"}}) << false << "deepgram" << model
                                           << settingsNotice << false;
        // Spaces around the key and the model are expected to be trimmed; a blank engine leaves
        // the default in place.
        QTest::newRow("key, blank engine, model padded")
            << json({{"openai_api_key", "  " + key() + "  "}, {"engine", ""}, {"whisper_model", "  whisper-1 "}}) << true
            << "phone_offline" << "whisper-1" << keyNotice << false;
        QTest::newRow("empty object") << QByteArray("{}") << false << "phone_offline" << model << "" << false;
        // A key of only spaces counts as no key, and a model given alone is not imported, so there
        // is no notice.
        QTest::newRow("model only") << json({{"whisper_model", "whisper-1"}, {"openai_api_key", "   "}}) << false
                                    << "phone_offline" << model << "" << false;
        // chopped(2) drops the closing quote and brace, leaving JSON that does not parse.
        QTest::newRow("broken JSON") << json({{"openai_api_key", key()}}).chopped(2) << false << "phone_offline"
                                     << model << "" << false;
        QTest::newRow("array") << QByteArray("[1,2]") << false << "phone_offline" << model << "" << false;
        QTest::newRow("string") << QByteArray("\"whisper\"") << false << "phone_offline" << model << "" << false;
        QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << false << "phone_offline" << model << "" << false;
        QTest::newRow("key of the wrong type") << json({{"openai_api_key", 12345}, {"engine", "whisper"}}) << false
                                               << "phone_offline" << model << "" << true;
        QTest::newRow("engine null") << json({{"openai_api_key", key()}, {"engine", QJsonValue::Null}}) << false
                                     << "phone_offline" << model << "" << true;
        QTest::newRow("model of the wrong type") << json({{"engine", "whisper"}, {"whisper_model", QJsonArray{"a"}}}) << false
                                                 << "phone_offline" << model << "" << true;
    }

    void import() {
        QFETCH(QByteArray, file);
        QFETCH(bool, keyStored);
        QFETCH(QString, engine);
        QFETCH(QString, model);
        QFETCH(QString, notice);
        QFETCH(bool, fileLeft);

        // An empty column means no file is written at all.
        if (!file.isEmpty()) writeHandoff(file);
        auto prefs = PreferenceStore::inMemory();
        InMemoryProtectedStore keys;
        SttSettingsNotifier n(*prefs, keys, {}, _path);
        runSync(n.loaded());

        const std::optional<QString> stored = runSync(keys.read("openai_api_key"));
        QCOMPARE(stored.has_value(), keyStored);
        // QVERIFY rather than QCOMPARE, so a failure does not print the key.
        if (keyStored) QVERIFY(*stored == QString::fromUtf8(kHandoffKey)); // trimmed; not printed on failure
        QCOMPARE(n.hasOpenAiKey(), keyStored);
        QCOMPARE(n.engineId(), engine);
        QCOMPARE(n.whisperModel(), model);
        QCOMPARE(n.keyImportNotice(), notice);
        // The file is expected to be deleted both after an import and after bytes that do not
        // parse; only the wrong-type rows keep it.
        QCOMPARE(QFile::exists(_path), fileLeft);
        if (!notice.isEmpty()) {
            n.clearKeyImportNotice();
            QCOMPARE(n.keyImportNotice(), QString());
        }
    }

    // When the key store refuses the write, loading still finishes, no notice is shown and the
    // file stays.
    void failedImportIsLoggedAndLoadGoesOn() {
        writeHandoff(json({{"openai_api_key", key()}, {"engine", "whisper"}}));
        auto prefs = PreferenceStore::inMemory();
        ReadOnlyProtectedStore keys;
        SttSettingsNotifier n(*prefs, keys, {}, _path);
        runSync(n.loaded());
        QVERIFY(n.isLoaded());
        QCOMPARE(n.keyImportNotice(), QString());
        QVERIFY(QFile::exists(_path)); // tried again on the next start
        QVERIFY(trace().contains("HANDOFF/import_failed"));
    }

    // The log line records only whether there was a key and the engine; the key text and
    // "[redacted]" must be absent from both logs.
    void keyNeverReachesALog() {
        writeHandoff(json({{"openai_api_key", key()}, {"engine", "realtime"}}));
        auto prefs = PreferenceStore::inMemory();
        InMemoryProtectedStore keys;
        SttSettingsNotifier n(*prefs, keys, {}, _path);
        runSync(n.loaded());
        QCOMPARE(n.engineId(), QString("realtime"));

        const QString text = trace();
        QVERIFY(text.contains("HANDOFF/imported hasKey=true engine=\"realtime\""));
        QVERIFY(!text.contains(QString::fromUtf8(kHandoffKey)));
        // Not even an attempt that the redactor had to catch.
        QVERIFY(!text.contains("[redacted]"));
        for (const LogEntry& e : ErrorLog::instance().entries()) {
            QVERIFY(!e.format().contains(QString::fromUtf8(kHandoffKey)));
            QVERIFY(!e.format().contains("[redacted]"));
        }
    }
};

QTEST_GUILESS_MAIN(TestKeyHandoff)
#include "tst_key_handoff.moc"
