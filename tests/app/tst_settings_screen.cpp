/*
 * Drives the settings page of the real root window through the QML engine, over services built
 * from an in-memory preference store, a chosen protected store and one manual clock that is also
 * the scheduler. initTestCase builds one shared AppServices, registers it for QML, loads the root
 * window and opens the settings route. Each slot then finds items by objectName, preferring the
 * visible one, clicks or types into them, and checks the model, the speech settings, the
 * preference store or the protected store. Slots share that window and its state, so several end
 * by putting back the light theme, the 1280 width, the microphone choice or the key they wrote.
 * Two slots build separate services and a bare SettingsModel to check the key texts without the
 * window, and screenshots of each state are saved for inspection.
 */
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "core/theme_mode.h"
#include "data/diagnostics/error_log.h"
#include "data/settings/preference_store.h"
#include "data/settings/protected_store.h"
#include "data/speech/settings/stt_settings_notifier.h"
#include "features/shared/pickers/mic_picker_model.h"
#include "session/recording_controller_errors.h"
#include "features/settings/appearance.h"
#include "features/settings/settings_model.h"
#include "features/settings/transcript_font_scale.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// Imports the QML plugin so the module's types resolve, both in the root window and in the inline
// component loaded by homeMicrophoneErrorLeadsToThePicker.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;

namespace {

// A keychain that nothing answers for: the store falls back to its private file.
class NoKeychain final : public KeychainBackend {
    // Read, write and remove all answer NoService at once with an empty value, so the wrapping
    // store never gets anything from this backend.
    QCoro::Task<Result> read(const QString&) override { co_return Result{Outcome::NoService, {}, "no service"}; }
    QCoro::Task<Result> write(const QString&, const QString&) override {
        co_return Result{Outcome::NoService, {}, "no service"};
    }
    QCoro::Task<Result> remove(const QString&) override { co_return Result{Outcome::NoService, {}, "no service"}; }
};

// Stands in for device discovery in the microphone picker; with its own default row, the picker
// then shows three rows.
QCoro::Task<QList<InputDevice>> twoMicrophones() {
    co_return QList<InputDevice>{{"alsa_input.pci-0000_00_1f.3.analog-stereo", "Built-in Audio Analog Stereo"},
                                 {"alsa_input.usb-Blue_Yeti-00.analog-stereo", "Yeti Stereo Microphone USB"}};
}

// Names the second device as the system default, so the default row's subtitle shows that device's
// label.
QCoro::Task<QString> usbIsTheSystemDefault() {
    co_return QStringLiteral("alsa_input.usb-Blue_Yeti-00.analog-stereo");
}

// The configuration is loaded from a path that does not exist, so only the given environment
// entries apply. A fresh in-memory preference store means nothing carries over from one set of
// services to the next.
std::unique_ptr<AppServices> servicesWith(QStringList env, std::unique_ptr<ProtectedStore> keys, ManualTime* time) {
    ServiceOverrides overrides;
    overrides.preferences = PreferenceStore::inMemory();
    overrides.protectedStore = std::move(keys);
    overrides.clock = time;
    overrides.scheduler = time;
    return std::make_unique<AppServices>(AppConfig::load("/nonexistent", env), std::move(overrides));
}

} // namespace

// The Settings screen on the real root window, over a library in a temporary documents folder.
class TestSettingsScreen : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // One manual clock shared by every AppServices these tests build.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;

    // Depth-first over the visual tree, parents before children, hidden items included, so matches
    // come out in tree order.
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // Returns the first visible match, because a page the router has left may still sit in the
    // tree. A non-null root limits the search to that item, for example the minutes field inside
    // one row.
    QQuickItem* visibleItem(const QString& name, QQuickItem* root = nullptr) {
        QList<QQuickItem*> found;
        collect(root ? root : _window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QQuickItem* screen() { return visibleItem("settingsScreen"); }
    // Searched in the page on show: a page left behind is deleted only later.
    SettingsModel* model() { return screen() ? screen()->findChild<SettingsModel*>("settingsModel") : nullptr; }
    SttSettingsNotifier* stt() { return _services->sttSettings(); }
    // Popups are not QQuickItem children, so they are found through QObject children instead of
    // the item tree that visibleItem walks.
    QObject* popup(const QString& name) { return screen() ? screen()->findChild<QObject*>(name) : nullptr; }
    // The click goes to the window at scene coordinates, so it lands on whatever is on top at the
    // item's centre; scrolling first keeps that centre inside the viewport.
    void click(QQuickItem* item) {
        QVERIFY(item);
        scrollTo(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(_window, Qt::LeftButton, {}, centre.toPoint());
    }
    // Puts the item a third of the way down the view. With a view 800 high, content 2000 high and
    // an item at y 1000, contentY becomes 1000 - 266.7 = 733.3, inside the range 0 to 1200.
    void scrollTo(QQuickItem* item) {
        QQuickItem* flick = visibleItem("settingsFlick");
        if (!flick || !item) return;
        QQuickItem* content = flick->property("contentItem").value<QQuickItem*>();
        bool inside = false;
        // Walks the item's ancestors, so items outside the flickable's content, such as popup
        // rows, are left where they are.
        for (QQuickItem* p = item; p; p = p->parentItem()) inside = inside || p == content;
        if (!inside) return;
        const qreal y = item->mapToItem(content, QPointF(0, 0)).y();
        // When the content is shorter than the view the limit is 0, and contentY stays at the top.
        const qreal most = std::max(0.0, flick->property("contentHeight").toReal() - flick->height());
        flick->setProperty("contentY", std::clamp(y - flick->height() / 3, 0.0, most));
    }
    // Asks for a new frame and waits until it is swapped, so the grab shows the latest property
    // changes rather than an older frame.
    void waitForFrame() {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    void save(const QString& name) {
        waitForFrame();
        QVERIFY(_window->grabWindow().save(test::screenshotDir() + "/" + name + ".png"));
    }
    // Sets expanded directly instead of clicking the headings, so sections that are already open
    // stay open.
    void expandAll() {
        for (const QString name : {"voiceCommandsSection", "advancedSection"}) {
            QQuickItem* section = visibleItem(name);
            QVERIFY(section);
            section->setProperty("expanded", true);
        }
    }
    // Going to the root before pushing builds a fresh settings page each time, which is why the
    // collapsible sections are closed again after each call.
    void openSettings(const QVariantMap& extra = {}) {
        _services->router()->go("/");
        _services->router()->push("/settings", extra);
        QTRY_VERIFY(screen() && model());
    }
    // Attached properties such as Accessible.name can only be read through QQmlProperty with the
    // item's QML context.
    static QString accessible(QQuickItem* item, const char* what) {
        return QQmlProperty(item, QStringLiteral("Accessible.") + what, qmlContext(item)).read().toString();
    }
    // An interactive item shows where the keyboard is: its focus ring, or (a text field) its accent border.
    static bool focusShown(QQuickItem* item) {
        // The first child named focusRing decides by its visibility alone, even if the item also
        // has a bordered background.
        for (QQuickItem* child : item->childItems())
            if (child->objectName() == "focusRing") return child->isVisible();
        if (auto* background = item->property("background").value<QQuickItem*>())
            return background->property("border").value<QObject*>() &&
                   QQmlProperty(background, "border.width").read().toInt() == 2;
        return false;
    }

private slots:
    // The light theme is forced before the window loads, and the speech settings finish loading
    // first so the engine row shows the loaded label.
    void initTestCase() {
        test::isolateHome();
        // The on-device engine with its model, so that a recording gets as far as the microphone.
        _services = servicesWith({"QUORLIN_DOCUMENTS_DIR=" + _documents.path(),
                                  "QUORLIN_POCKETSPHINX_MODEL_DIR=/usr/share/pocketsphinx/model/en-us"},
                                 std::make_unique<InMemoryProtectedStore>(), &_time);
        _services->theme()->setForced("light");
        runSync(stt()->loaded());
        // The services are registered before the engine and window exist, so the QML loaded next
        // can reach them.
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        _window->resize(1280, 800);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        openSettings();
    }

    // A QML error on the page fails the test that caused it.
    void init() { QTest::failOnWarning(QRegularExpression("qrc:/Quorlin/")); }

    // Every section and its texts, and the page at both widths in both themes with the collapsible
    // sections closed (as the page opens) and open.
    void sectionsAndScreenshots() {
        for (const QString name : {"speechSection", "displaySection", "appearanceSection", "storageSection",
                                   "voiceCommandsSection", "diagnosticsSection", "advancedSection", "versionFooter"})
            QVERIFY2(visibleItem(name), qPrintable(name));
        // No device has been chosen yet, so the microphone row shows the system default.
        QCOMPARE(visibleItem("engineRow")->property("value").toString(), stt()->engineLabel());
        QCOMPARE(visibleItem("microphoneRow")->property("value").toString(), QString("System default"));
        QCOMPARE(visibleItem("libraryFolder")->property("text").toString(), QDir::toNativeSeparators(_documents.path()));
        // The footer is the literal text joined at compile time with the version macro.
        QCOMPARE(visibleItem("versionFooter")->property("text").toString(), QString("Quorlin " QUORLIN_VERSION));
        // The collapsible sections open closed.
        QVERIFY(!visibleItem("voiceCommand_0"));
        QVERIFY(!visibleItem("openAiKeyField"));

        // Four passes: two themes at two widths. Each reopens the page so the first screenshot
        // shows the sections closed; it then waits for the sixth voice command before taking the
        // scrolled shots.
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 800);
                // A resize takes effect asynchronously, so the width is polled until it matches.
                QTRY_COMPARE(_window->width(), width);
                openSettings();
                const QString size = QString("%1x800-%2").arg(width).arg(theme);
                save("settings-" + size);
                expandAll();
                QTRY_VERIFY(visibleItem("voiceCommand_5"));
                scrollTo(visibleItem("voiceCommandsSection"));
                save("settings-voice-commands-" + size);
                scrollTo(visibleItem("advancedSection"));
                save("settings-advanced-" + size);
                scrollTo(visibleItem("versionFooter"));
                save("settings-end-" + size);
            }
        _services->theme()->setForced("light");
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        openSettings();
        QVERIFY(!visibleItem("voiceCommand_0")); // closed again on the next visit
    }

    // An empty build drops the part in brackets; an empty version gives an empty label even when
    // there is a build.
    void versionFooter_data() {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("label");
        QTest::newRow("with a build number") << "1.2.0" << "45" << "Quorlin 1.2.0 (45)";
        QTest::newRow("no build number") << "1.2.0" << "" << "Quorlin 1.2.0";
        QTest::newRow("no version") << "" << "45" << "";
    }
    void versionFooter() {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, label);
        QCOMPARE(SettingsModel::versionLabel(version, build), label);
    }

    // Rows share one stored value and run in order: "abc" keeps the starting 1, and the empty text
    // keeps the 120 the row before stored. Segments are limited to 0.5 to 120; the auto-meeting
    // value is floored at 0, and infinity lands on 0 too.
    void minuteFields_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<double>("stored");
        QTest::newRow("segment: not a number keeps the value") << "segmentRow" << "abc" << "1" << 1.0;
        QTest::newRow("segment: below the minimum") << "segmentRow" << "0.2" << "0.5" << 0.5;
        QTest::newRow("segment: a decimal comma") << "segmentRow" << " 2,5 " << "2.5" << 2.5;
        QTest::newRow("segment: above the maximum") << "segmentRow" << "500" << "120" << 120.0;
        QTest::newRow("segment: empty keeps the value") << "segmentRow" << "" << "120" << 120.0;
        QTest::newRow("auto-meeting: a whole number") << "autoMeetingRow" << "45" << "45" << 45.0;
        QTest::newRow("auto-meeting: not a number") << "autoMeetingRow" << "soon" << "45" << 45.0;
        QTest::newRow("auto-meeting: negative") << "autoMeetingRow" << "-3" << "0" << 0.0;
        QTest::newRow("auto-meeting: infinity") << "autoMeetingRow" << "inf" << "0" << 0.0;
    }
    // The field hands its text over when it loses the focus and shows the stored value again.
    void minuteFields() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(double, stored);
        expandAll();
        QQuickItem* row = nullptr;
        QTRY_VERIFY((row = visibleItem(field)));
        QQuickItem* input = visibleItem("minutesField", row);
        QVERIFY(input);
        scrollTo(input);
        input->forceActiveFocus();
        input->setProperty("text", typed);
        // The spy is created after the text is typed and before the focus leaves, so it counts
        // only the signal that the submit sends.
        QSignalSpy resent(model(), field == "segmentRow" ? &SettingsModel::segmentTextChanged
                                                         : &SettingsModel::autoMeetingTextChanged);
        visibleItem("engineRow")->forceActiveFocus(); // leaving the field submits it
        QTRY_VERIFY(resent.size() >= 1);
        // The field shows the stored value formatted again, so a typed "0.2" comes back as "0.5"
        // and " 2,5 " as "2.5".
        QTRY_COMPARE(input->property("text").toString(), shown);
        QCOMPARE(field == "segmentRow" ? stt()->segmentMinutes() : stt()->autoMeetingMinutes(), stored);
        // Only the first row can find nothing stored, since every later row follows one that wrote
        // a value. A missing value reads as -1, which no row expects.
        const std::optional<double> pref = _services->preferences().getDouble(
            field == "segmentRow" ? sttkeys::segmentMinutes : sttkeys::autoMeetingMinutes);
        if (typed == "abc") QVERIFY(!pref); // nothing was written
        else QCOMPARE(pref.value_or(-1), stored);
    }

    // 85 % to 160 % in 15 % steps, the ends disabled; the size is remembered, and a stored 2.0 reads as 1.6.
    void textSizeStepper() {
        // Each loop clicks until its button disables, so it records every step and shows that the
        // end button turns off.
        QQuickItem* larger = visibleItem("textLarger");
        QQuickItem* smaller = visibleItem("textSmaller");
        QQuickItem* label = visibleItem("textSizeLabel");
        QVERIFY(larger && smaller && label);
        QCOMPARE(label->property("text").toString(), QString("100%"));
        QStringList seen;
        while (larger->isEnabled()) {
            click(larger);
            seen << label->property("text").toString();
        }
        QCOMPARE(seen, (QStringList{"115%", "130%", "145%", "160%"}));
        seen.clear();
        while (smaller->isEnabled()) {
            click(smaller);
            seen << label->property("text").toString();
        }
        QCOMPARE(seen, (QStringList{"145%", "130%", "115%", "100%", "85%"}));
        // The smallest step, 0.85, is what gets stored, and one click up from it gives back
        // exactly 1.0.
        QTRY_COMPARE(_services->preferences().getDouble(TranscriptFontScaleNotifier::kPreferenceKey).value_or(0), 0.85);
        QVERIFY(larger->isEnabled());
        click(larger);
        QCOMPARE(_services->transcriptFontScale()->scale(), 1.0);

        // A separate store and notifier outside the services: a stored 2.0 is capped at 1.6, and a
        // stored 0.9 that sits between steps is kept as it is and labelled 90%.
        PreferenceStore prefs;
        runSync(prefs.setDouble(TranscriptFontScaleNotifier::kPreferenceKey, 2.0));
        QCOMPARE(TranscriptFontScaleNotifier(prefs).scale(), 1.6);
        runSync(prefs.setDouble(TranscriptFontScaleNotifier::kPreferenceKey, 0.9));
        QCOMPARE(TranscriptFontScaleNotifier(prefs).percentLabel(), QString("90%"));
    }

    // The choice applies at once and is what the next start uses; until there is one, the configuration's.
    void appearance() {
        // Dark is both applied and stored; choosing system stores "system" and clears the forced
        // theme to an empty string.
        click(visibleItem("appearance_dark"));
        QTRY_VERIFY(_services->theme()->dark());
        QTRY_COMPARE(_services->preferences().getString(appearance::kPreferenceKey).value_or(""), QString("dark"));
        QCOMPARE(visibleItem("appearance_dark")->property("checked").toBool(), true);
        QCOMPARE(visibleItem("appearance_light")->property("checked").toBool(), false);
        save("settings-appearance-dark-chosen-1280x800");
        click(visibleItem("appearance_system"));
        QTRY_COMPARE(_services->preferences().getString(appearance::kPreferenceKey).value_or(""), QString("system"));
        QCOMPARE(_services->theme()->forced(), QString());

        // With no stored choice the configuration's dark applies; a stored "light" wins over it;
        // an unknown stored "sepia" gives "system", not the configured dark.
        PreferenceStore prefs;
        const AppConfig darkConfig = AppConfig::load("/nonexistent", {"QUORLIN_THEME=dark"});
        QCOMPARE(appearance::startupMode(darkConfig, prefs), QString("dark"));
        runSync(prefs.setString(appearance::kPreferenceKey, "light"));
        QCOMPARE(appearance::startupMode(darkConfig, prefs), QString("light"));
        runSync(prefs.setString(appearance::kPreferenceKey, "sepia"));
        QCOMPARE(appearance::startupMode(darkConfig, prefs), QString("system"));
        // Later tests and their screenshots expect the light theme.
        _services->theme()->setForced("light");
    }

    // The key goes to the protected store trimmed, never stays in the field, and never reaches the log.
    void openAiKey() {
        expandAll();
        QSignalSpy messages(model(), &SettingsModel::message);
        QQuickItem* field = nullptr;
        QTRY_VERIFY((field = visibleItem("openAiKeyField")));
        QCOMPARE(field->property("placeholderText").toString(), QString("sk-…"));
        QVERIFY(!visibleItem("removeKey"));
        QVERIFY(!visibleItem("keyStatus"));

        // A key that is only spaces returns an empty text and sends no message.
        QCOMPARE(runSync(model()->saveOpenAiKeyNow("   ")), QString()); // empty: nothing happens
        QCOMPARE(messages.size(), 0);

        // Return in the field submits it; the stored key has the spaces trimmed, and the field is
        // emptied afterwards.
        field->setProperty("text", "  sk-test-settings-123  ");
        scrollTo(field);
        field->forceActiveFocus();
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_COMPARE(messages.size(), 1);
        QCOMPARE(messages[0][0].toString(), QString("OpenAI key saved (encrypted)"));
        QCOMPARE(field->property("text").toString(), QString());
        QCOMPARE(runSync(_services->protectedStore().read(sttkeys::openAiKey)).value_or(""), QString("sk-test-settings-123"));
        QTRY_VERIFY(visibleItem("removeKey"));
        QCOMPARE(visibleItem("keyStatus")->property("text").toString(), QString("Saved on device"));
        QCOMPARE(field->property("placeholderText").toString(), QString("Saved — paste a new key to replace"));
        scrollTo(field);
        save("settings-key-saved-1280x800-light");
        // Each log entry's message is joined with its optional error text, so the key is looked
        // for in both.
        for (const LogEntry& entry : ErrorLog::instance().entries())
            QVERIFY(!(entry.message + entry.error.value_or("")).contains("sk-test-settings"));

        // After removal the store gives back no value, and the remove button hides again.
        click(visibleItem("removeKey"));
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages[1][0].toString(), QString("OpenAI key removed"));
        QVERIFY(!runSync(_services->protectedStore().read(sttkeys::openAiKey)));
        QTRY_VERIFY(!visibleItem("removeKey"));

        QQuickItem* modelField = visibleItem("whisperModelField");
        QCOMPARE(modelField->property("text").toString(), QString("gpt-4o-transcribe"));
        // The model name is trimmed before it is stored, just as the key is.
        QCOMPARE(runSync(model()->submitWhisperModelNow("  gpt-4o-mini-transcribe ")), QString("Whisper model saved"));
        QCOMPARE(stt()->whisperModel(), QString("gpt-4o-mini-transcribe"));
    }

    // A configured default key: the field says it is built in and there is nothing to remove.
    void openAiKeyBuiltIn() {
        // A fresh in-memory protected store, so the configured default is the only key these
        // services have.
        auto services = servicesWith({"QUORLIN_OPENAI_DEFAULT_KEY=sk-default-test"},
                                     std::make_unique<InMemoryProtectedStore>(), &_time);
        runSync(services->sttSettings()->loaded());
        SettingsModel settings(*services);
        QCOMPARE(settings.keyStatus(), QString("Built into app"));
        QCOMPARE(settings.keyPlaceholder(), QString("Built in — paste only to override"));
        QVERIFY(settings.keyHelp().startsWith("This install already includes an OpenAI key"));
        QVERIFY(!services->sttSettings()->hasOpenAiKey()); // so "Remove" stays hidden
    }

    // Without a keychain the screen says where keys really are and that they are not encrypted there.
    void fallbackKeyStoreIsNamed() {
        // The private file lives in a temporary folder that is removed when the test ends. The
        // store is started before the services are built over it.
        QTemporaryDir dir;
        auto store = std::make_unique<KeychainProtectedStore>(
            std::make_unique<NoKeychain>(),
            std::make_unique<PrivateFileProtectedStore>(dir.filePath("private/secrets.json"), &_time));
        runSync(store->start());
        auto services = servicesWith({}, std::move(store), &_time);
        runSync(services->sttSettings()->loaded());
        SettingsModel settings(*services);
        QVERIFY(settings.keyStoreIsFallback());
        QVERIFY(settings.keyStore().contains(dir.filePath("private/secrets.json")));
        QVERIFY(settings.keyStore().contains("not encrypted"));
        QVERIFY(settings.keyHelp().contains("kept in a private file on this computer"));
        QVERIFY(!settings.keyHelp().contains("encrypted"));
        // In fallback mode the save message names the private file instead of encryption.
        QCOMPARE(runSync(settings.saveOpenAiKeyNow("sk-fallback-test")),
                 QString("OpenAI key saved (private file, not encrypted)"));
    }

    // The engine sheet and the microphone picker open from their rows, by keyboard too; Escape closes them
    // and gives the focus back to the row.
    void engineSheetAndMicrophonePicker() {
        openSettings();
        QQuickItem* engineRow = visibleItem("engineRow");
        // A Tab focus reason puts focus on the row as keyboard navigation would, and Return then
        // opens the sheet.
        engineRow->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(_window, Qt::Key_Return);
        QObject* sheet = popup("sttEngineSheet");
        QTRY_VERIFY(sheet && sheet->property("opened").toBool());
        // With no key stored, only the offline engine row is offered.
        QTRY_VERIFY(visibleItem("engineRow_phone_offline"));
        QVERIFY(!visibleItem("engineRow_phone_online"));
        save("settings-engine-sheet-no-key-1280x800-light");
        QTest::keyClick(_window, Qt::Key_Escape);
        QTRY_VERIFY(!sheet->property("opened").toBool());
        QTRY_VERIFY(engineRow->hasActiveFocus());

        // The key is written straight into the protected store so the sheet offers the key-based
        // engines, and it is removed again before the microphone part.
        runSync(_services->protectedStore().write(sttkeys::openAiKey, "sk-sheet-test"));
        click(engineRow);
        QTRY_VERIFY(sheet->property("opened").toBool());
        // The sheet is captured at the narrow width while it stays open, then the window returns
        // to 1280 before the engine is chosen.
        _window->resize(400, 800);
        QTRY_COMPARE(_window->width(), 400);
        save("settings-engine-sheet-with-key-400x800-light");
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        click(visibleItem("engineRow_whisper"));
        QTRY_COMPARE(stt()->engineId(), QString("whisper"));
        QTRY_VERIFY(!sheet->property("opened").toBool());
        QCOMPARE(engineRow->property("value").toString(), QString("Whisper (OpenAI)"));
        runSync(_services->protectedStore().remove(sttkeys::openAiKey));

        auto* mics = screen()->findChild<MicPickerModel*>("micPickerModel");
        QVERIFY(mics);
        // Replaces device discovery with the two fake microphones and the fake system default, so
        // the picker lists default + 2 = 3 rows.
        mics->setDeviceSource([] { return twoMicrophones(); }, [] { return usbIsTheSystemDefault(); });
        QQuickItem* micRow = visibleItem("microphoneRow");
        micRow->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(_window, Qt::Key_Space);
        QObject* picker = popup("micPickerSheet");
        QTRY_VERIFY(picker && picker->property("opened").toBool());
        QTRY_COMPARE(mics->rowCount(), 3);
        // Device rows are named after their device id, which this lookup relies on.
        QTRY_VERIFY(visibleItem("micRow_alsa_input.usb-Blue_Yeti-00.analog-stereo"));
        QCOMPARE(mics->data(mics->index(0), MicPickerModel::SubtitleRole).toString(),
                 QString("Follows your system's sound settings · now: Yeti Stereo Microphone USB"));
        // The picker stays open through the four theme and width screenshots.
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 800);
                QTRY_COMPARE(_window->width(), width);
                save(QString("settings-mic-picker-%1x800-%2").arg(width).arg(theme));
            }
        _services->theme()->setForced("light");
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        // Keyboard: the picker's focus starts on the chosen row; Tab moves on and Enter chooses.
        QTRY_VERIFY(visibleItem("micRowDefault")->hasActiveFocus());
        QTest::keyClick(_window, Qt::Key_Tab);
        QVERIFY(visibleItem("micRow_alsa_input.pci-0000_00_1f.3.analog-stereo")->hasActiveFocus());
        QVERIFY(focusShown(visibleItem("micRow_alsa_input.pci-0000_00_1f.3.analog-stereo")));
        QTest::keyClick(_window, Qt::Key_Return);
        QTRY_VERIFY(!picker->property("opened").toBool());
        // The choice is kept by device id, while the row shows the device's label.
        QCOMPARE(_services->recording()->sideStates()->selectedInputDeviceId(),
                 QString("alsa_input.pci-0000_00_1f.3.analog-stereo"));
        QCOMPARE(micRow->property("value").toString(), QString("Built-in Audio Analog Stereo"));
        QTRY_VERIFY(micRow->hasActiveFocus());
        // Puts back the empty selection, so later tests see the microphone row as at the start.
        _services->recording()->sideStates()->selectInputDevice({}, {});
    }

    // Home's "choose another microphone" has a button that opens the picker in Settings.
    void homeMicrophoneErrorLeadsToThePicker() {
        QQmlComponent component(_engine.get());
        // The inline component gets a qrc URL so that it has a location and the module import
        // resolves.
        component.setData("import Quorlin\nMicChoiceLink {}", QUrl("qrc:/test/MicChoiceLink.qml"));
        std::unique_ptr<QObject> link(component.create());
        QVERIFY2(link, qPrintable(component.errorString()));
        // The link is visible only for the two microphone errors and hidden for the save error.
        for (const char* shown : {recording_errors::kNoMicrophone, recording_errors::kMicrophoneUnavailable}) {
            link->setProperty("message", QString::fromUtf8(shown));
            QVERIFY(link->property("visible").toBool());
        }
        link->setProperty("message", QString::fromUtf8(recording_errors::kCannotSaveAudio));
        QVERIFY(!link->property("visible").toBool());

        // On the home screen: a recording that finds no microphone (this test runs no sound server).
        _services->router()->go("/");
        QTRY_VERIFY(visibleItem("homeScreen"));
        runSync(stt()->setEngine(SttEngine::phoneOffline));
        QMetaObject::invokeMethod(_services->recording(), "startOrStop");
        // This test runs no sound server, so the recording fails to find a microphone; the wait
        // allows up to 20 s for that error to appear.
        QTRY_VERIFY_WITH_TIMEOUT(_services->recording()->errorMessage().contains("choose another microphone"), 20000);
        QQuickItem* button = nullptr;
        QTRY_VERIFY((button = visibleItem("chooseMicrophone", visibleItem("homeScreen"))));
        save("home-choose-microphone-1280x800-light");
        click(button);
        // The button goes to settings and opens the picker there; the picker is then closed
        // through its close method.
        QTRY_COMPARE(_services->router()->location(), QString("/settings"));
        QObject* picker = nullptr;
        QTRY_VERIFY((picker = popup("micPickerSheet")) && picker->property("opened").toBool());
        QMetaObject::invokeMethod(picker, "close");
        QTRY_VERIFY(!picker->property("opened").toBool());
    }

    // Tab reaches every control of the page in reading order, each shows its focus, and each has an
    // accessible name and role.
    void keyboardAndAccessibility() {
        openSettings();
        expandAll();
        QList<QQuickItem*> interactive;
        // Collects visible, enabled, tab-focusable items in tree order, which the test takes as
        // reading order; a hidden item's whole subtree is skipped.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (!item->isVisible()) return;
            if (item->activeFocusOnTab() && item->isEnabled()) interactive << item;
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        QTRY_VERIFY(visibleItem("openAiKeyField"));
        walk(screen());
        // More than 20 controls guards against a walk that silently finds too few.
        QVERIFY(interactive.size() > 20);
        for (QQuickItem* item : interactive) {
            const QString what = item->objectName() + " " + item->metaObject()->className();
            QVERIFY2(!accessible(item, "name").trimmed().isEmpty(), qPrintable("no accessible name: " + what));
            // A role of 0, no role, counts as missing.
            QVERIFY2(QQmlProperty(item, "Accessible.role", qmlContext(item)).read().toInt() != 0,
                     qPrintable("no accessible role: " + what));
        }

        // From the first control, Tab visits every one once, and the focused one is in sight and marked.
        QList<QQuickItem*> visited;
        interactive.first()->forceActiveFocus(Qt::TabFocusReason);
        QQuickItem* flick = visibleItem("settingsFlick");
        // At most twice as many Tab presses as there are controls, so a focus trap or an
        // unreachable control ends the loop and fails the comparison below instead of hanging.
        for (int step = 0; step < interactive.size() * 2 && visited.size() < interactive.size(); ++step) {
            QQuickItem* focused = _window->activeFocusItem();
            QVERIFY(focused);
            if (interactive.contains(focused) && !visited.contains(focused)) {
                visited << focused;
                QVERIFY2(focusShown(focused), qPrintable("no focus mark: " + focused->objectName()));
                // The focused control must lie within the flickable's height, with 1 pixel of
                // slack for rounding.
                const QRectF inView = focused->mapRectToItem(flick, QRectF(0, 0, focused->width(), focused->height()));
                QVERIFY2(inView.top() >= -1 && inView.bottom() <= flick->height() + 1,
                         qPrintable("focused but out of sight: " + focused->objectName()));
            }
            if (focused->objectName() == "openAiKeyField") save("settings-keyboard-focus-key-1280x800-light");
            QTest::keyClick(_window, Qt::Key_Tab);
        }
        // The order of first visits must equal the walk order, and every control must have been
        // reached.
        QCOMPARE(visited, interactive); // all of them, in reading order

        // Enter on a collapsible heading closes it.
        QQuickItem* toggle = visibleItem("sectionToggle", visibleItem("voiceCommandsSection"));
        toggle->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(_window, Qt::Key_Return);
        QVERIFY(!visibleItem("voiceCommand_0"));
        QCOMPARE(accessible(toggle, "name"), QString("Voice commands, collapsed"));
    }
};

QTEST_MAIN(TestSettingsScreen)
#include "tst_settings_screen.moc"
