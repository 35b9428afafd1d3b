/*
 * Tests the speech-to-text settings notifier: how it loads stored preferences and keys, how it
 * picks a first-run engine from deployment default keys, and how it clamps and formats minute
 * values. It also checks that setters persist before publishing settingsChanged, and how the
 * stored OpenAI key and the deployment default combine into an effective key. BrokenProtectedStore
 * makes every keychain call throw. store() seeds typed preferences before a load.
 * unwritablePreferences gives a preference store that cannot save. Each test builds a notifier
 * over a preference store and a protected store, awaits loaded(), then queries or changes it.
 */
#include "data/diagnostics/error_log.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

namespace {

// A protected store whose every call fails, as a locked keychain would.
class BrokenProtectedStore final : public ProtectedStore {
public:
    // co_return makes each override a coroutine, so the exception travels with the returned task
    // rather than escaping the call itself.
    QCoro::Task<std::optional<QString>> read(const QString&) override {
        throw ProtectedStoreException("keychain is locked");
        co_return std::nullopt;
    }
    QCoro::Task<> write(const QString&, const QString&) override {
        throw ProtectedStoreException("keychain is locked");
        co_return;
    }
    QCoro::Task<> remove(const QString&) override {
        throw ProtectedStoreException("keychain is locked");
        co_return;
    }
    QString backendDescription() const override { return "Broken (test)"; }
};

using Prefs = QList<std::pair<QString, QVariant>>; // stored before the load; QVariant type picks the kind

// Picks the setter from the QVariant's type. For example, {"segment_minutes", 3} is an Int, so it
// goes through setInt. Strings and any other type go through setString, which is how "7" becomes a
// wrongly typed segment value.
void store(PreferenceStore& prefs, const Prefs& values) {
    for (const auto& [key, value] : values) {
        switch (value.typeId()) {
        case QMetaType::Bool: runSync(prefs.setBool(key, value.toBool())); break;
        case QMetaType::Int: runSync(prefs.setInt(key, value.toInt())); break;
        case QMetaType::Double: runSync(prefs.setDouble(key, value.toDouble())); break;
        default: runSync(prefs.setString(key, value.toString())); break;
        }
    }
}

} // namespace

class TestSttSettings : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

    // A preference store whose writes fail: its file would live under a regular file.
    std::unique_ptr<PreferenceStore> unwritablePreferences() {
        // The blocker is a regular file, created once per test object and reused on later calls.
        const QString blocker = _dir.filePath("not-a-folder");
        QFile f(blocker);
        if (!f.exists()) {
            f.open(QIODevice::WriteOnly);
            f.close();
        }
        // The store's path places its file inside that regular file, so the directory can never be
        // created and writes fail.
        return std::make_unique<PreferenceStore>(blocker + "/preferences.json");
    }

private slots:
    void initTestCase() { isolateHome(); }

    void engineIds() {
        QCOMPARE(sttEngineFromId("phone_online"), SttEngine::phoneOnline);
        QCOMPARE(sttEngineFromId("phone_offline"), SttEngine::phoneOffline);
        QCOMPARE(sttEngineFromId("whisper"), SttEngine::whisper);
        QCOMPARE(sttEngineFromId("realtime"), SttEngine::realtime);
        QCOMPARE(sttEngineFromId("deepgram"), SttEngine::deepgram);
        // Unknown, empty, differently cased or space-prefixed ids all map to deepgram rather than
        // failing.
        for (const char* other : {"google", "", "Whisper", " whisper"}) QCOMPARE(sttEngineFromId(other), SttEngine::deepgram);
        // Every engine round-trips through its id, and only whisper and realtime need the OpenAI
        // key.
        for (SttEngine e : {SttEngine::phoneOnline, SttEngine::phoneOffline, SttEngine::whisper, SttEngine::realtime,
                            SttEngine::deepgram}) {
            QCOMPARE(sttEngineFromId(sttEngineId(e)), e);
            QCOMPARE(sttEngineUsesOpenAiKey(e), e == SttEngine::whisper || e == SttEngine::realtime);
        }
        QCOMPARE(sttEngineLabel(SttEngine::phoneOffline), QString("On-device (offline)"));
        QCOMPARE(sttEngineLabel(SttEngine::phoneOnline), QString("On-device (offline)")); // no online recognizer here
        // An unknown paragraph-mode id maps to custom.
        QCOMPARE(liveOneNoteModeFromId("unknown"), LiveOneNoteMode::custom);
        QCOMPARE(liveOneNoteModeFromId(liveOneNoteModeId(LiveOneNoteMode::none)), LiveOneNoteMode::none);
    }

    // The plain format rounds to two decimals and drops trailing zeros, so 0.333 becomes "0.33"
    // and 2.999 becomes "3". The segment format first clamps to between 0.5 and 120, so 0.2 and 0
    // give "0.5" and 500 gives "120".
    void formatting_data() {
        QTest::addColumn<double>("minutes");
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("segment");
        QTest::newRow("1.0") << 1.0 << "1" << "1";
        QTest::newRow("1.5") << 1.5 << "1.5" << "1.5";
        QTest::newRow("0.2") << 0.2 << "0.2" << "0.5";
        QTest::newRow("0.50") << 0.50 << "0.5" << "0.5";
        QTest::newRow("1.25") << 1.25 << "1.25" << "1.25";
        QTest::newRow("0.333") << 0.333 << "0.33" << "0.5";
        QTest::newRow("2.999") << 2.999 << "3" << "3";
        QTest::newRow("500") << 500.0 << "500" << "120";
        QTest::newRow("0") << 0.0 << "0" << "0.5";
    }

    void formatting() {
        QFETCH(double, minutes);
        QFETCH(QString, plain);
        QFETCH(QString, segment);
        QCOMPARE(SttSettings::formatMinutes(minutes), plain);
        QCOMPARE(SttSettings::formatSegmentMinutes(minutes), segment);
    }

    void load_data() {
        QTest::addColumn<Prefs>("stored");
        QTest::addColumn<QString>("openAiDefault");
        QTest::addColumn<QString>("deepgramDefault");
        QTest::addColumn<QString>("engine");
        // An empty value means the load must leave no stt_engine preference behind.
        QTest::addColumn<QString>("storedEngineAfter"); // "" = nothing stored
        QTest::addColumn<double>("segment");
        QTest::addColumn<double>("autoMeeting");
        QTest::addColumn<bool>("usableKey");

        const QString none;
        // With no stored choice and no default keys, the engine is phone_offline and nothing is
        // written.
        QTest::newRow("fresh desktop, no keys") << Prefs{} << none << none << "phone_offline" << "" << 1.0 << 0.0 << false;
        // A default Deepgram key alone selects deepgram and stores it. usableKey stays false
        // because only an OpenAI key counts.
        QTest::newRow("fresh, Deepgram key") << Prefs{} << none << "dg-default-key" << "deepgram" << "deepgram" << 1.0 << 0.0 << false;
        QTest::newRow("fresh, OpenAI key") << Prefs{} << "sk-default-key" << none << "whisper" << "whisper" << 1.0 << 0.0 << true;
        // With both default keys, deepgram wins on first run.
        QTest::newRow("fresh, both keys") << Prefs{} << "sk-default-key" << "dg-default-key" << "deepgram" << "deepgram" << 1.0
                                          << 0.0 << true;
        // With both stt_engine_default flags already set, neither default is applied again, so the
        // stored realtime choice survives.
        QTest::newRow("both keys, later choice kept")
            << Prefs{{"stt_engine", "realtime"}, {"stt_engine_default_whisper_v49", true},
                     {"stt_engine_default_deepgram_v149", true}}
            << "sk-default-key" << "dg-default-key" << "realtime" << "realtime" << 1.0 << 0.0 << true;
        // The whisper flag is set but the deepgram flag is not, so the Deepgram default is applied
        // once and replaces the stored whisper.
        QTest::newRow("Deepgram key arrives later") << Prefs{{"stt_engine", "whisper"}, {"stt_engine_default_whisper_v49", true}}
                                                    << "sk-default-key" << "dg-default-key" << "deepgram" << "deepgram" << 1.0
                                                    << 0.0 << true;
        QTest::newRow("stored phone_offline") << Prefs{{"stt_engine", "phone_offline"}} << none << none << "phone_offline"
                                              << "phone_offline" << 1.0 << 0.0 << false;
        // An unknown stored id loads as deepgram, but the stored string is left as it was.
        QTest::newRow("stored unknown id") << Prefs{{"stt_engine", "google"}} << none << none << "deepgram" << "google" << 1.0
                                           << 0.0 << false;
        // Stored segment lengths are clamped into 0.5 to 120 on load, just as the setters clamp
        // them.
        QTest::newRow("segment 0.1") << Prefs{{"segment_minutes", 0.1}} << none << none << "phone_offline" << "" << 0.5 << 0.0
                                     << false;
        QTest::newRow("segment 500") << Prefs{{"segment_minutes", 500.0}} << none << none << "phone_offline" << "" << 120.0
                                     << 0.0 << false;
        // An integer preference is accepted as 3.0 minutes.
        QTest::newRow("segment integer 3") << Prefs{{"segment_minutes", 3}} << none << none << "phone_offline" << "" << 3.0
                                           << 0.0 << false;
        // A string where a number belongs is ignored, and the default of 1.0 applies.
        QTest::newRow("segment of the wrong kind") << Prefs{{"segment_minutes", "7"}} << none << none << "phone_offline" << ""
                                                   << 1.0 << 0.0 << false;
        // Auto-meeting minutes are clamped into 0 to 120, so 999 becomes 120 and -4 becomes 0.
        QTest::newRow("auto-meeting clamped") << Prefs{{"auto_meeting_minutes", 999.0}} << none << none << "phone_offline"
                                              << "" << 1.0 << 120.0 << false;
        // A whitespace-only stored model counts as none; the check on the default model in load
        // covers this row.
        QTest::newRow("blank model stored") << Prefs{{"stt_whisper_model", "  "}} << none << none << "phone_offline" << ""
                                            << 1.0 << 0.0 << false;
        QTest::newRow("auto-meeting negative") << Prefs{{"auto_meeting_minutes", -4.0}} << none << none << "phone_offline"
                                               << "" << 1.0 << 0.0 << false;
    }

    // The same assertions run for every row. Checks beyond the columns hold for every stored state
    // listed above.
    void load() {
        QFETCH(Prefs, stored);
        QFETCH(QString, openAiDefault);
        QFETCH(QString, deepgramDefault);
        QFETCH(QString, engine);
        QFETCH(QString, storedEngineAfter);
        QFETCH(double, segment);
        QFETCH(double, autoMeeting);
        QFETCH(bool, usableKey);

        auto prefs = PreferenceStore::inMemory();
        store(*prefs, stored);
        InMemoryProtectedStore keys;
        SttSettingsNotifier n(*prefs, keys, {openAiDefault, deepgramDefault});
        runSync(n.loaded());
        QVERIFY(n.isLoaded());
        QCOMPARE(n.engineId(), engine);
        QCOMPARE(prefs->getString("stt_engine").value_or(""), storedEngineAfter);
        QCOMPARE(n.settings().segmentMinutes, segment);
        QCOMPARE(n.settings().autoMeetingMinutes, autoMeeting);
        QCOMPARE(n.hasUsableKey(), usableKey);
        // The embedded key depends only on the deployment's OpenAI default, never on the keychain.
        QCOMPARE(n.hasEmbeddedKey(), !openAiDefault.isEmpty());
        QCOMPARE(n.whisperModel(), QString("gpt-4o-transcribe"));
        QCOMPARE(n.settings().oneNoteMode, LiveOneNoteMode::custom);
        QVERIFY(n.settings().oneNoteWriteHeader);
        // hasOpenAiKey reflects only a key in the protected store, which is empty here even when a
        // default exists.
        QVERIFY(!n.hasOpenAiKey());
        QCOMPARE(n.deepgramKey(), deepgramDefault);
        // Once a default has been applied, its flag is stored so later loads do not apply it
        // again.
        if (!openAiDefault.isEmpty()) QCOMPARE(prefs->getBool("stt_engine_default_whisper_v49"), std::optional<bool>(true));
        if (!deepgramDefault.isEmpty())
            QCOMPARE(prefs->getBool("stt_engine_default_deepgram_v149"), std::optional<bool>(true));
    }

    // Loads a non-default value for every remaining preference and one user key, and checks that
    // each one reaches the settings record.
    void loadReadsEveryStoredChoice() {
        auto prefs = PreferenceStore::inMemory();
        store(*prefs, {{"stt_whisper_model", "whisper-1"},
                       {"auto_record_on_open", true},
                       {"onenote_paragraph_mode", "none"},
                       {"onenote_write_header", false},
                       {"onenote_smart_label", true},
                       {"onenote_snip_titles", true},
                       {"strip_punctuation", true},
                       {"tasks_page_id", "page-1"},
                       {"tasks_page_label", "Tasks"}});
        InMemoryProtectedStore keys;
        runSync(keys.write("openai_api_key", "sk-user-key-1"));
        SttSettingsNotifier n(*prefs, keys, {});
        runSync(n.loaded());
        const SttSettings& s = n.settings();
        QCOMPARE(s.whisperModel, QString("whisper-1"));
        QVERIFY(s.autoRecordOnOpen && !s.oneNoteWriteHeader && s.oneNoteSmartLabel && s.oneNoteSnipTitles &&
                s.stripPunctuation);
        QCOMPARE(s.oneNoteMode, LiveOneNoteMode::none);
        QCOMPARE(s.tasksPageId, QString("page-1"));
        QCOMPARE(s.tasksPageLabel, QString("Tasks"));
        // A user key in the protected store sets both hasOpenAiKey and a usable key, with no
        // deployment default.
        QVERIFY(s.hasOpenAiKey && n.hasUsableKey());
    }

    void settersPersistThenPublish() {
        auto prefs = PreferenceStore::inMemory();
        InMemoryProtectedStore keys;
        SttSettingsNotifier n(*prefs, keys, {});
        runSync(n.loaded());
        // The spy starts after loading, so only the setter calls below are counted.
        QSignalSpy changed(&n, &SttSettingsNotifier::settingsChanged);

        runSync(n.setEngine(SttEngine::realtime));
        QCOMPARE(prefs->getString("stt_engine"), std::optional<QString>("realtime"));
        QCOMPARE(n.settings().engine, SttEngine::realtime);
        // Models are trimmed before they are stored.
        runSync(n.setWhisperModel("  whisper-1 "));
        QCOMPARE(prefs->getString("stt_whisper_model"), std::optional<QString>("whisper-1"));
        QCOMPARE(n.whisperModel(), QString("whisper-1"));
        // A blank model removes the preference instead of storing an empty string.
        runSync(n.setWhisperModel("   ")); // cleared: back to the default, never an empty model
        QCOMPARE(prefs->getString("stt_whisper_model"), std::nullopt);
        QCOMPARE(n.whisperModel(), QString("gpt-4o-transcribe"));
        runSync(n.setWhisperModel("whisper-1"));
        // Values are clamped before they are stored, so the preference holds 0.5 and not 0.1.
        runSync(n.setSegmentMinutes(0.1));
        QCOMPARE(prefs->getDouble("segment_minutes"), std::optional<double>(0.5));
        QCOMPARE(n.segmentMinutes(), 0.5);
        runSync(n.setAutoMeetingMinutes(500));
        QCOMPARE(prefs->getDouble("auto_meeting_minutes"), std::optional<double>(120.0));
        runSync(n.setOneNoteMode(LiveOneNoteMode::none));
        QCOMPARE(prefs->getString("onenote_paragraph_mode"), std::optional<QString>("none"));
        runSync(n.setAutoRecordOnOpen(true));
        runSync(n.setOneNoteWriteHeader(false));
        runSync(n.setOneNoteSmartLabel(true));
        runSync(n.setOneNoteSnipTitles(true));
        runSync(n.setStripPunctuation(true));
        QCOMPARE(prefs->getBool("auto_record_on_open"), std::optional<bool>(true));
        QCOMPARE(prefs->getBool("onenote_write_header"), std::optional<bool>(false));
        QCOMPARE(prefs->getBool("onenote_smart_label"), std::optional<bool>(true));
        QCOMPARE(prefs->getBool("onenote_snip_titles"), std::optional<bool>(true));
        QCOMPARE(prefs->getBool("strip_punctuation"), std::optional<bool>(true));
        runSync(n.setTasksPage("Tasks", "page-9"));
        QCOMPARE(prefs->getString("tasks_page_id"), std::optional<QString>("page-9"));
        QCOMPARE(n.tasksPageLabel(), QString("Tasks"));
        // Clearing stores an empty label and leaves the id reading as empty.
        runSync(n.clearTasksPage());
        QCOMPARE(prefs->getString("tasks_page_label"), std::optional<QString>(""));
        QCOMPARE(n.tasksPageId(), QString());
        // Fourteen calls: setEngine, three setWhisperModel, setSegmentMinutes,
        // setAutoMeetingMinutes, setOneNoteMode, five boolean setters, setTasksPage and
        // clearTasksPage.
        QCOMPARE(changed.size(), 14); // one per setter call

        // A later load reads back what the setters stored.
        SttSettingsNotifier again(*prefs, keys, {});
        runSync(again.loaded());
        // A fresh notifier over the same stores rebuilds an equal record, so every setter wrote
        // what it published.
        QCOMPARE(again.settings(), n.settings());
    }

    void openAiKeyAndEffectiveKey() {
        auto prefs = PreferenceStore::inMemory();
        InMemoryProtectedStore keys;
        SttSettingsNotifier n(*prefs, keys, {});
        runSync(n.loaded());

        // The key is trimmed before it goes to the protected store.
        runSync(n.setOpenAiKey("  sk-user-key-2  "));
        QCOMPARE(runSync(keys.read("openai_api_key")), std::optional<QString>("sk-user-key-2"));
        QVERIFY(n.hasOpenAiKey());
        QCOMPARE(runSync(n.effectiveOpenAiKey()), QString("sk-user-key-2"));

        // A blank key deletes the entry, and the effective key becomes empty when there is no
        // default.
        runSync(n.setOpenAiKey("   "));
        QCOMPARE(runSync(keys.read("openai_api_key")), std::nullopt);
        QVERIFY(!n.hasOpenAiKey());
        QCOMPARE(runSync(n.effectiveOpenAiKey()), QString());

        // A stored key of spaces counts as none; the deployment's default then applies.
        runSync(keys.write("openai_api_key", "    "));
        // hasOpenAiKey is cached, so the directly written key is seen only after refreshKeyStatus.
        runSync(n.refreshKeyStatus());
        QVERIFY(!n.hasOpenAiKey());
        QCOMPARE(runSync(n.effectiveOpenAiKey()), QString());
        // A second notifier over the same stores, this time with an OpenAI default and no Deepgram
        // default.
        SttSettingsNotifier withDefault(*prefs, keys, {"sk-default-key", {}});
        runSync(withDefault.loaded());
        QCOMPARE(runSync(withDefault.effectiveOpenAiKey()), QString("sk-default-key"));
        // Every later recording needs the default key too.
        QCOMPARE(runSync(withDefault.effectiveOpenAiKey()), QString("sk-default-key"));
        // effectiveOpenAiKey reads the protected store on each call, so a newly written user key
        // takes effect at once.
        runSync(keys.write("openai_api_key", "sk-user-key-3"));
        QCOMPARE(runSync(withDefault.effectiveOpenAiKey()), QString("sk-user-key-3"));
        // The cached status lags until the refresh two lines below.
        QVERIFY(!withDefault.hasOpenAiKey());
        runSync(withDefault.refreshKeyStatus());
        QVERIFY(withDefault.hasOpenAiKey());
    }

    void storageFailures() {
        // A keychain that cannot be read: no key, the load completes, and reads never fail.
        auto prefs = PreferenceStore::inMemory();
        // Every keychain call on this store throws.
        BrokenProtectedStore broken;
        SttSettingsNotifier n(*prefs, broken, {"sk-default-key", {}});
        runSync(n.loaded());
        QVERIFY(!n.hasOpenAiKey());
        // The engine comes from the default OpenAI key even though the keychain could not be read.
        QCOMPARE(n.engineId(), QString("whisper"));
        // Read failures are absorbed and become no key instead of an exception.
        QCOMPARE(runSync(n.readOpenAiKey()), std::nullopt);
        QCOMPARE(runSync(n.effectiveOpenAiKey()), QString("sk-default-key"));
        // A failed key write reaches the caller and publishes nothing.
        QSignalSpy changed(&n, &SttSettingsNotifier::settingsChanged);
        // Write failures propagate. The cached key status and the published settings stay as they
        // were.
        QVERIFY_THROWS_EXCEPTION(ProtectedStoreException, runSync(n.setOpenAiKey("sk-user-key-4")));
        QVERIFY(!n.hasOpenAiKey());
        QCOMPARE(changed.size(), 0);

        // Preferences that cannot be written: setters fail without publishing; a load whose first-run
        // default cannot be stored still completes, keeping the initial state.
        auto stuck = unwritablePreferences();
        InMemoryProtectedStore keys;
        const auto warningsBefore = ErrorLog::instance().entries().size();
        SttSettingsNotifier m(*stuck, keys, {"sk-default-key", {}});
        runSync(m.loaded());
        QVERIFY(m.isLoaded());
        // The first-run default could not be saved, so the notifier keeps its initial deepgram
        // record instead of switching to whisper.
        QCOMPARE(m.settings().engine, SttEngine::deepgram); // the initial record
        const auto entries = ErrorLog::instance().entries().mid(warningsBefore);
        // The failed save is logged under the SttSettings tag rather than being thrown from
        // loaded().
        QVERIFY(std::any_of(entries.cbegin(), entries.cend(), [](const LogEntry& e) { return e.tag == "SttSettings"; }));
        // A failed persist throws before anything is published, so the in-memory engine is
        // unchanged.
        QVERIFY_THROWS_EXCEPTION(std::exception, runSync(m.setEngine(SttEngine::realtime)));
        QCOMPARE(m.settings().engine, SttEngine::deepgram);
        QVERIFY_THROWS_EXCEPTION(std::exception, runSync(m.setSegmentMinutes(5)));
        // The segment length keeps its default of 1.0 because the write of 5 failed.
        QCOMPARE(m.segmentMinutes(), 1.0);
    }
};

// Runs the test object with a non-GUI application, which is enough for the preference and keychain
// coroutines.
QTEST_GUILESS_MAIN(TestSttSettings)
#include "tst_stt_settings.moc"
