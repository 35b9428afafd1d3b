// The three pickers' models: microphones (device list, icons, choice), speech engines (key status refreshed
// before the sheet opens) and projects (list, selection, creating one).
#include "app/app_services.h"
#include "core/scheduler.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/selected_project_notifier.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "features/shared/pickers/mic_picker_model.h"
#include "features/shared/pickers/project_picker_model.h"
#include "features/shared/pickers/stt_engine_picker_model.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace quorlin;
using test::runSync;

namespace {

// Collects one role's value from column 0 of every row as text. A bool role comes back from
// QVariant::toString as "true" or "false", which lets the selection checks compare a row of flags
// as plain strings.
QStringList column(const QAbstractItemModel& model, int role) {
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) out << model.data(model.index(i, 0), role).toString();
    return out;
}

// Wraps a fixed device list in a task that has already finished, so the picker can load it with no
// sound server running.
QCoro::Task<QList<InputDevice>> devicesOf(QList<InputDevice> devices) {
    co_return devices;
}

// Gives the sound server's default source name as an already finished task. An empty name stands
// for the case where the server reports no default.
QCoro::Task<QString> defaultSourceOf(QString name) {
    co_return name;
}

QCoro::Task<QList<InputDevice>> failingLister() {
    // The `co_return` below makes this function a coroutine, so the exception is stored in the
    // task and surfaces when the task is awaited, not when the lister is called.
    throw std::runtime_error("The sound server is not running.");
    co_return {};
}

} // namespace

class TestHomePickers : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // The same manual clock serves as both clock and scheduler in the engine tests, so time moves
    // only when the test moves it.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};

private slots:
    void initTestCase() { test::isolateHome(); }

    void micPickerListsDevicesAfterTheDefault() {
        QList<InputDevice> devices{{"alsa.usb", "USB headset"}, {"bluez.1", ""}, {"pci.0", "Built-in Audio"}};
        // The model takes two callables: one lists the input devices and one gives the sound
        // server's default source. The lambda captures `devices` by reference, so removing the
        // first entry later in this test changes what the next reload sees.
        MicPickerModel model([&devices] { return devicesOf(devices); }, [] { return defaultSourceOf("pci.0"); });
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Before any load the model holds only the "System default" row, which already counts as
        // having no devices.
        QVERIFY(model.noDevices()); // only the default before loading

        runSync(model.reloadNow());
        QCOMPARE(column(model, MicPickerModel::SubtitleRole),
                 (QStringList{"Follows your system's sound settings · now: Built-in Audio", "", "", ""}));
        QVERIFY(!model.loading());
        QVERIFY(!model.noDevices());
        QCOMPARE(column(model, MicPickerModel::LabelRole),
                 (QStringList{"System default", "USB headset", "bluez.1", "Built-in Audio"}));
        QCOMPARE(column(model, MicPickerModel::IconRole), (QStringList{"mic", "bluetooth", "mic", "mic"}));
        // When no id is selected the default row is the selected one. Selecting "alsa.usb" moves
        // the mark to row 1.
        QCOMPARE(column(model, MicPickerModel::SelectedRole), (QStringList{"true", "false", "false", "false"}));

        model.setSelectedId("alsa.usb");
        QCOMPARE(column(model, MicPickerModel::SelectedRole), (QStringList{"false", "true", "false", "false"}));

        QSignalSpy chosen(&model, &MicPickerModel::chosen);
        model.choose(2);
        model.choose(0);
        model.choose(9); // out of range: nothing
        // Row 2 and row 0 each emit `chosen` once. Row 9 is past the last row and emits nothing,
        // so the spy holds 2 signals.
        QCOMPARE(chosen.size(), 2);
        // Both values of the signal are "bluez.1" for row 2. For the default row both values are
        // empty strings.
        QCOMPARE(chosen[0], (QVariantList{"bluez.1", "bluez.1"}));
        QCOMPARE(chosen[1], (QVariantList{"", ""}));

        // A device unplugged since: the next load drops it row by row.
        devices.removeFirst();
        // The reload now returns the list without the USB headset. The tester then checks that
        // removing that row sent consistent model signals.
        runSync(model.reloadNow());
        QCOMPARE(column(model, MicPickerModel::LabelRole), (QStringList{"System default", "bluez.1", "Built-in Audio"}));
    }

    // The default row names the device the recorder opens when none is chosen.
    void micDefaultNamesTheSystemDevice_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QString>("serverDefault");
        QTest::addColumn<QString>("expected");
        const QString prefix = "Follows your system's sound settings · now: ";
        // The expectations rank the sources: the server's listed choice comes first, then the
        // first listed input. A virtual microphone in the list beats the server's choice. A device
        // with no label is named by its id, and an empty list gets its own sentence.
        QTest::newRow("no devices") << QStringList{} << "" << "No microphone is connected";
        QTest::newRow("the server's choice") << QStringList{"pci.0", "alsa.usb"} << "alsa.usb" << prefix + "USB headset";
        QTest::newRow("no server: the first input") << QStringList{"alsa.usb", "pci.0"} << "" << prefix + "USB headset";
        // "monitor.1" is not in the list, so the subtitle falls back to the first listed input,
        // "pci.0", shown as Built-in Audio.
        QTest::newRow("server names an unlisted source") << QStringList{"pci.0"} << "monitor.1" << prefix + "Built-in Audio";
        QTest::newRow("virtual microphone wins") << QStringList{AppAudioRecorder::kVirtualMicId, "pci.0"} << "pci.0"
                                                  << prefix + "speech.wav";
        QTest::newRow("no label: its id") << QStringList{"bluez.1"} << "bluez.1" << prefix + "bluez.1";
    }
    void micDefaultNamesTheSystemDevice() {
        QFETCH(QStringList, ids);
        QFETCH(QString, serverDefault);
        QFETCH(QString, expected);
        const QHash<QString, QString> labels{{"pci.0", "Built-in Audio"},
                                             {"alsa.usb", "USB headset"},
                                             {AppAudioRecorder::kVirtualMicId, "speech.wav"}};
        QList<InputDevice> devices;
        // An id missing from `labels`, such as "bluez.1", gets an empty QString label from
        // QHash::value.
        for (const QString& id : ids) devices.append({id, labels.value(id)});
        // The data-driven values are captured by copy because the callables may run after this
        // loop's locals change.
        MicPickerModel model([devices] { return devicesOf(devices); },
                             [serverDefault] { return defaultSourceOf(serverDefault); });
        runSync(model.reloadNow());
        QCOMPARE(model.data(model.index(0), MicPickerModel::SubtitleRole).toString(), expected);
    }

    void micPickerWithoutDevicesOrWithAFailingQuery() {
        // Built with a lister only. Even with nothing listed, a reload leaves the single default
        // row.
        MicPickerModel none([] { return devicesOf({}); });
        runSync(none.reloadNow());
        QVERIFY(none.noDevices());
        QCOMPARE(none.rowCount(), 1);

        MicPickerModel failing([] { return failingLister(); });
        QAbstractItemModelTester tester(&failing, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The failing lister's exception ends the load: loading returns to false and only the
        // default row stays.
        runSync(failing.reloadNow());
        QVERIFY(!failing.loading());
        QVERIFY(failing.noDevices());
        QCOMPARE(column(failing, MicPickerModel::LabelRole), QStringList{"System default"});
    }

    void engineSheetFollowsTheKeyStatus() {
        auto services = test::makeScreenServices({}, &_time);
        SttSettingsNotifier* settings = services->sttSettings();
        // The picker is attached only after the settings have loaded, so the selected row reflects
        // stored settings.
        runSync(settings->loaded());
        SttEnginePickerModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setSettings(settings);

        // This computer has no online recognizer: one on-device row, named with its model.
        model.setOnDeviceModel({"PocketSphinx US English", ""});
        // The four engine rows keep this order whatever keys are present.
        QCOMPARE(column(model, SttEnginePickerModel::EngineIdRole),
                 (QStringList{"phone_offline", "whisper", "realtime", "deepgram"}));
        QCOMPARE(column(model, SttEnginePickerModel::TitleRole),
                 (QStringList{"On-device (offline)", "Whisper (OpenAI)", "Whisper Instant (live)",
                              "Deepgram (Nova-3 live)"}));
        const QStringList noKey = column(model, SttEnginePickerModel::SubtitleRole);
        QCOMPARE(noKey[0], QString("Live text · runs on this computer with the PocketSphinx US English model · no "
                                   "internet needed · lower accuracy"));
        // Without an OpenAI key, both OpenAI rows show the same hint to add one.
        QCOMPARE(noKey[1], QString("Add your OpenAI key in Settings to use this"));
        QCOMPARE(noKey[2], QString("Add your OpenAI key in Settings to use this"));
        QCOMPARE(noKey[3], QString("Needs a Deepgram key in this installation's configuration (deepgram_default_key)"));
        // A non-empty model path means the folder is known but missing, so the on-device subtitle
        // reports it as not installed.
        model.setOnDeviceModel({"PocketSphinx US English", "/usr/share/pocketsphinx/model/en-us/en-us"});
        QCOMPARE(model.data(model.index(0), SttEnginePickerModel::SubtitleRole).toString(),
                 QString("The PocketSphinx US English model is not installed (/usr/share/pocketsphinx/model/en-us/en-us "
                         "is missing) · install the pocketsphinx-en-us package"));
        // With the third field false, the subtitle reports instead that the model folder setting
        // is unconfigured.
        model.setOnDeviceModel({"PocketSphinx US English", "", false});
        QCOMPARE(model.data(model.index(0), SttEnginePickerModel::SubtitleRole).toString(),
                 QString("The PocketSphinx US English model folder is not configured (setting pocketsphinx_model_dir) "
                         "· install the pocketsphinx-en-us package"));
        QVERIFY(model.footnote().startsWith("Whisper uses OpenAI and needs an API key"));
        const QStringList engines = column(model, SttEnginePickerModel::EngineIdRole);
        // Exactly one row is selected, and it is the row of the settings' current engine id.
        QCOMPARE(column(model, SttEnginePickerModel::SelectedRole).indexOf("true"), engines.indexOf(settings->engineId()));
        QCOMPARE(column(model, SttEnginePickerModel::SelectedRole).count("true"), 1);

        // A key stored behind the settings' back (another screen, a hand-off) counts once the sheet prepares.
        runSync(services->protectedStore().write(sttkeys::openAiKey, "sk-test"));
        QSignalSpy ready(&model, &SttEnginePickerModel::ready);
        // The key is written straight to the protected store, so the settings do not know about
        // it. prepareNow re-reads the status, emits `ready` once, and the OpenAI subtitles and
        // footnote switch to their key-present text.
        runSync(model.prepareNow());
        QCOMPARE(ready.size(), 1);
        const QStringList withKey = column(model, SttEnginePickerModel::SubtitleRole);
        QCOMPARE(withKey[1], QString("Highest accuracy · transcribes after you stop"));
        QCOMPARE(withKey[2], QString("Live text as you speak · streams to OpenAI · needs a key + internet"));
        QCOMPARE(model.footnote(),
                 QString("Whisper records the clip and transcribes it after you press Stop — most accurate, but not live."));

        // An empty string from chooseNow means the choice was stored. The settings and the
        // selected row both follow it.
        QCOMPARE(runSync(model.chooseNow("whisper")), QString());
        QCOMPARE(settings->engineId(), QString("whisper"));
        QCOMPARE(column(model, SttEnginePickerModel::SelectedRole), (QStringList{"false", "true", "false", "false"}));

        // An id handed over from a phone runs the on-device engine here, and the sheet says so.
        runSync(settings->setEngine(SttEngine::phoneOnline));
        QCOMPARE(column(model, SttEnginePickerModel::SelectedRole), (QStringList{"true", "false", "false", "false"}));
        QCOMPARE(model.selectedId(), QString("phone_offline"));
        QCOMPARE(settings->engineLabel(), QString("On-device (offline)"));
    }

    void engineSheetWithAConfiguredDeepgramKey() {
        ServiceOverrides overrides;
        overrides.preferences = PreferenceStore::inMemory();
        overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
        overrides.clock = &_time;
        overrides.scheduler = &_time;
        // The configuration path does not exist, so the only configuration is the
        // environment-style entry that supplies a default Deepgram key.
        AppServices services(AppConfig::load("/nonexistent", {"QUORLIN_DEEPGRAM_DEFAULT_KEY=dg-test"}),
                             std::move(overrides));
        runSync(services.sttSettings()->loaded());
        SttEnginePickerModel model;
        model.setApp(&services);
        // With that configured key and no stored choice, Deepgram is the selected engine. Its
        // subtitle describes the engine instead of asking for a key.
        QCOMPARE(model.selectedId(), QString("deepgram"));
        QCOMPARE(model.data(model.index(3), SttEnginePickerModel::SubtitleRole).toString(),
                 QString("Live text as you speak · noise-robust, no silence errors · internet"));
    }

    void projectPickerSelectsAndCreates() {
        auto services = test::makeScreenServices(_documents.path(), &_time);
        const Project inbox = runSync(services->projects().ensureDefaultProject());
        // "Work" is linked to a specific page destination. "Docs" gets only a provider, with no
        // page.
        const Project linked = runSync(services->projects().create("Work", CloudProvider::oneNote, {}, "pg", "Team › Daily"));
        const Project bare = runSync(services->projects().create("Docs", CloudProvider::googleDocs));

        ProjectPickerModel model(*services);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The list loads asynchronously, hence QTRY. Inbox comes first and the other projects
        // follow in name order.
        QTRY_COMPARE(model.rowCount(), 3);
        QCOMPARE(column(model, ProjectPickerModel::NameRole), (QStringList{"Inbox", "Docs", "Work"}));
        QCOMPARE(column(model, ProjectPickerModel::IconRole), (QStringList{"folder", "cloud", "cloud"}));
        // The cloud label shows the page path when one is set, the provider name when only a
        // provider is set, and nothing for a local project.
        QCOMPARE(column(model, ProjectPickerModel::CloudLabelRole), (QStringList{"", "Google Docs", "Team › Daily"}));
        QCOMPARE(column(model, ProjectPickerModel::ActionMessageRole),
                 (QStringList{"Local project (not linked to a cloud file)", "Google Docs (no specific page selected)",
                              "Team › Daily"}));
        QCOMPARE(column(model, ProjectPickerModel::ActionLabelRole),
                 (QStringList{"Link to cloud file…", "Change cloud destination…", "Change cloud destination…"}));
        // Until a project is selected, the button asks for one.
        QCOMPARE(model.buttonLabel(), QString("Select a project"));

        QSignalSpy selection(&model, &ProjectPickerModel::selectionChanged);
        model.select(linked.id);
        // Selecting may emit `selectionChanged` more than once, so only at least one signal is
        // required.
        QVERIFY(selection.size() >= 1);
        QCOMPARE(model.buttonLabel(), QString("Work"));
        QCOMPARE(column(model, ProjectPickerModel::SelectedRole), (QStringList{"false", "false", "true"}));
        // The choice is stored in the shared selected-project notifier, not just in the model.
        QCOMPARE(services->selectedProject()->selectedIdText(), linked.id);

        // The name is trimmed to "Garden". The new project is selected and sorts between Docs and
        // Work.
        QCOMPARE(runSync(model.createProjectNow("  Garden  ")), QString());
        QTRY_COMPARE(model.rowCount(), 4);
        QCOMPARE(model.buttonLabel(), QString("Garden"));
        QCOMPARE(column(model, ProjectPickerModel::NameRole), (QStringList{"Inbox", "Docs", "Garden", "Work"}));
        QCOMPARE(column(model, ProjectPickerModel::SelectedRole), (QStringList{"false", "false", "true", "false"}));

        // A name of only spaces also returns an empty string but adds no row.
        QCOMPARE(runSync(model.createProjectNow("   ")), QString()); // a blank name creates nothing
        QCOMPARE(model.rowCount(), 4);
        // These two projects exist only to fill the list; their values are not checked.
        Q_UNUSED(inbox);
        Q_UNUSED(bare);
    }
};

// QTEST_MAIN supplies main(), which runs every private slot of the class as a test.
QTEST_MAIN(TestHomePickers)
#include "tst_home_pickers.moc"
