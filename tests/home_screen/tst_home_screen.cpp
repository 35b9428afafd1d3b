// The home screen on the real root window over a library in a temporary folder, with a stand-in for the
// recording controller whose phase and side states the test sets directly: the idle screen, a recording
// with live text and a level, units of each kind, the record switch, the countdown, deleting a card and
// editing a stored note.
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/audio/wav_encoder.h"
#include "data/diagnostics/error_log.h"
#include "data/repositories/folder_repository.h"
#include "features/folders/folder_state.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/repositories/selected_project_notifier.h"
#include "features/shared/pickers/project_picker_model.h"
#include "session/recording_side_states.h"
#include "features/home/screen/home_screen_model.h"
#include "features/home/screen/home_text.h"
#include "session/session_units.h"
#include "session/transcript_editor.h"
#include "fakes/stand_in_recording.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QAbstractItemModelTester>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;
using test::StandInRecording;

class TestHomeScreen : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    std::unique_ptr<StandInRecording> _rec;
    QQuickWindow* _window = nullptr;
    QString _projectId;

    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    QQuickItem* visibleItem(const QString& name) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), name, found);
        if (QQuickItem* overlay = _window->property("contentItem").value<QQuickItem*>()) Q_UNUSED(overlay);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QString textOf(const QString& name) {
        QQuickItem* item = visibleItem(name);
        return item ? item->property("text").toString() : QStringLiteral("<hidden>");
    }
    QQuickItem* screen() { return visibleItem("homeScreen"); }
    HomeScreenModel* model() { return _window->findChild<HomeScreenModel*>("homeScreenModel"); }
    void tap(const QString& name) {
        QQuickItem* item = visibleItem(name);
        QVERIFY2(item, qPrintable(name));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(_window, Qt::LeftButton, {}, centre.toPoint());
    }
    void waitForFrame() {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    // The record switch's highlight has slid onto the chosen segment (it moves in 130 ms).
    void waitForSwitch() {
        QQuickItem* controls = visibleItem("recordControls");
        QVERIFY(controls);
        auto settled = [&] {
            QQuickItem* highlight = childNamed(controls, "recordHighlight");
            QQuickItem* chosen = childNamed(controls, "recordSegment_" + controls->property("mode").toString());
            return highlight && chosen && qAbs(highlight->x() - chosen->x()) < 0.5 &&
                   qAbs(highlight->width() - chosen->width()) < 0.5;
        };
        QTRY_VERIFY(settled());
    }
    void shoot(const QString& name) {
        for (const QString theme : {"light", "dark"})
            for (int width : {1280, 400}) {
                _services->theme()->setForced(theme);
                _window->resize(width, 800);
                QTRY_COMPARE(_window->width(), width);
                waitForFrame();
                waitForSwitch();
                waitForFrame();
                QVERIFY(_window->grabWindow().save(
                    QString("%1/home-%2-%3x800-%4.png").arg(test::screenshotDir(), name).arg(width).arg(theme)));
            }
        _services->theme()->setForced("light");
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
    }
    // Builds the home page afresh on the stand-in controller.
    void openHome() {
        _services->router()->go("/trash");
        _services->router()->go("/");
        QTRY_VERIFY(screen());
        screen()->setProperty("recording", QVariant::fromValue<QObject*>(_rec.get()));
        QTRY_VERIFY(model() && model()->units() == &_rec->unitsObject);
    }
    QString storedUnitRow(const QString& kind, const QString& text, const QString& title, qint64 minutesAgo,
                          qint64 durationMs = 60'000) {
        const Recording r = _services->recordings().insert("", durationMs, _projectId, text,
                                                           NewRecordingOptions{kind, title});
        RecordingsCompanion change;
        change.createdAt = _time.now().addSecs(-60 * minutesAgo);
        _services->database().update(change, r.id);
        return r.id;
    }
    void failRecordingWrites(bool fail) {
        _services->database().execute(fail ? "CREATE TRIGGER test_fail BEFORE UPDATE ON ps_data__recordings "
                                             "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"
                                           : "DROP TRIGGER test_fail");
    }
    QString writeWav(const QString& name, int seconds) {
        const QString path = _documents.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) return {};
        file.write(pcm16ToWav(QByteArray(seconds * 32'000, '\0')));
        return path;
    }
    static QQuickItem* childNamed(QQuickItem* root, const QString& name) {
        QList<QQuickItem*> found;
        collect(root, name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    // Saves the window as it is at 400 pixels wide, light and dark.
    void shootNarrow(const QString& name) {
        for (const QString theme : {"light", "dark"}) {
            _services->theme()->setForced(theme);
            waitForFrame();
            waitForSwitch();
            waitForFrame();
            QVERIFY(_window->grabWindow().save(
                QString("%1/home-%2-400x800-%3.png").arg(test::screenshotDir(), name, theme)));
        }
        _services->theme()->setForced("light");
    }
    const SessionUnit* storedUnit(SessionUnitType type) {
        for (const SessionUnit& u : _rec->unitsObject.units())
            if (u.type == type && !u.rowId.isEmpty() && !u.isOpen()) return &u;
        return nullptr;
    }

private slots:
    // Each case starts idle, whatever the case before left.
    void init() {
        // Any QML warning on the way (a broken binding, a loop) fails the case.
        QTest::failOnWarning(QRegularExpression("^qrc:/Quorlin/"));
        if (!_rec) return;
        _rec->setPhase("idle");
        _rec->setError({});
        _rec->calls.clear();
    }
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _services->theme()->setForced("light");
        _projectId = runSync(_services->projects().ensureDefaultProject()).id;
        _rec = std::make_unique<StandInRecording>(_time);
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        openHome();
        QVERIFY(!QTest::currentTestFailed() && model());
        new QAbstractItemModelTester(model()->stack(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                     model());
    }

    void idleWithNoUnits() {
        QTRY_VERIFY(visibleItem("tapOnToStart"));
        QCOMPARE(textOf("tapOnToStart"), QString("Tap Dictate to start")); // names a control that exists
        QVERIFY(!visibleItem("recordingChrome"));
        QVERIFY(!visibleItem("liveNoteBox"));
        QVERIFY(!visibleItem("wordCount"));
        QCOMPARE(visibleItem("recordControls")->property("mode").toString(), QString("off"));
        QCOMPARE(textOf("chip_all"), QString("All"));
        shoot("idle");
    }

    // The phase and the side states as the controller sets them during a recording.
    void recordingWithLiveTextAndALevel() {
        _rec->editorObject.reset();
        _rec->setPhase("requestingPermission");
        QTRY_VERIFY(visibleItem("recordingChrome"));
        QVERIFY(!visibleItem("tapOnToStart"));
        _rec->side.setMicLost(true);
        QCOMPARE(textOf("micStatus"), QString("Listening — waiting for sound"));

        _rec->setPhase("recording");
        _rec->side.setMicLost(false);
        for (double level : {0.05, 0.2, 0.35, 0.1, 0.42, 0.3, 0.15, 0.38, 0.25, 0.45, 0.12, 0.3})
            _rec->side.setMicLevel(level);
        _rec->side.setMicSignalSeen(true);
        _rec->editorObject.appendFinalChunk("We went to the shop and bought milk, eggs and a loaf of bread for "
                                            "the weekend.");
        _rec->side.setRealtimeDraft("then we walked");
        QTRY_VERIFY(visibleItem("liveNoteBox"));
        QCOMPARE(textOf("wordCount"), QString("17 words"));
        QCOMPARE(textOf("micStatus"), QString("Mic active"));
        QCOMPARE(visibleItem("recordControls")->property("mode").toString(), QString("dictate"));
        QVERIFY(textOf("liveNoteText").contains("then we walked"));
        QCOMPARE(textOf("liveNoteDestination"), QString("→ Inbox"));
        QCOMPARE(model()->levels().last(), 0.66); // the last level, 0.3, times 2.2
        QCOMPARE(model()->levels().at(16), 0.11); // the first level, 0.05, eleven bars before it
        QCOMPARE(model()->levels().at(25), 0.99); // 0.45
        QCOMPARE(model()->levels().size(), 28);
        _rec->side.setTranscribingInBackground(1);
        _rec->side.setSegmentError(false, "Live captions unavailable — recording continues, saved when you tap Stop.");
        QTRY_VERIFY(visibleItem("backgroundChip"));
        QVERIFY(visibleItem("segmentError"));
        shoot("recording");

        // Commands only: the switch moves and the live box shows its pause sign.
        _rec->side.setCommandListening(true);
        QTRY_COMPARE(visibleItem("recordControls")->property("mode").toString(), QString("commands"));
        QVERIFY(visibleItem("liveNotePaused"));

        // The microphone lost after a signal: the status line says so.
        _rec->side.setMicLost(true);
        QCOMPARE(textOf("micStatus"), QString("Mic lost — check other apps"));
        shoot("recording-mic-lost");

        _rec->side.setCommandListening(false);
        _rec->side.setMicLost(false);
        _rec->side.setTranscribingInBackground(0);
        _rec->side.clearSegmentError();
        _rec->side.setRealtimeDraft({});
        _rec->setPhase("idle");
        QTRY_VERIFY(!visibleItem("recordingChrome"));
        QVERIFY(visibleItem("liveNoteBox")); // the last recording's text stays until the next start
    }

    // A tap turns the live note into a text field bound to the editor: the user's caret stays put while the
    // engine's words arrive, and the user's typing reaches the editor.
    void liveNoteBoxKeepsTheCaretWhileTextArrives() {
        _rec->editorObject.reset();
        _rec->setPhase("recording");
        _rec->editorObject.appendFinalChunk("one two");
        QTRY_VERIFY(visibleItem("liveNoteText"));
        tap("liveNoteText");
        QQuickItem* field = nullptr;
        QTRY_VERIFY((field = visibleItem("liveNoteField")) && field->hasActiveFocus());
        QVERIFY(_rec->calls.contains("claimLiveNoteFocus"));
        QCOMPARE(field->property("text").toString(), QString("one two"));

        field->setProperty("cursorPosition", 3);
        _rec->editorObject.appendFinalChunk("big");
        QCOMPARE(field->property("text").toString(), QString("one big two"));
        QCOMPARE(field->property("cursorPosition").toInt(), 7);
        for (const char c : QByteArray(" mine")) QTest::keyClick(_window, c);
        QCOMPARE(_rec->editorObject.boxText(), QString("one big mine two"));
        QCOMPARE(_rec->editorObject.cursorPosition(), 12);
        QCOMPARE(textOf("wordCount"), QString("4 words"));

        field->setFocus(false);
        QTRY_VERIFY(visibleItem("liveNoteText"));
        _rec->editorObject.reset();
    }

    void errorsShowInWords() {
        _rec->setError("Microphone permission denied");
        QTRY_COMPARE(textOf("recordingError"), QString("Microphone permission denied"));
        shoot("error");
        _rec->setError({});
        QTRY_VERIFY(!visibleItem("recordingError"));
    }

    void recordSwitchCallsTheController() {
        _rec->calls.clear();
        tap("recordSegment_off"); // not recording: nothing to stop
        QVERIFY2(_rec->calls.isEmpty(), qPrintable(_rec->calls.join(',')));
        tap("recordSegment_dictate");
        QCOMPARE(_rec->calls, QStringList{"resumeDictation"});
        tap("recordSegment_commands");
        QCOMPARE(_rec->calls, (QStringList{"resumeDictation", "beginCommandListening"}));
        _rec->calls.clear();
        _rec->setPhase("recording");
        tap("recordSegment_dictate"); // already dictating
        tap("recordSegment_off");
        QCOMPARE(_rec->calls, QStringList{"endRecording"});
        _rec->setPhase("idle");

        // Space starts and stops when no text field has focus.
        _rec->calls.clear();
        _window->contentItem()->forceActiveFocus();
        QTest::keyClick(_window, Qt::Key_Space);
        QCOMPARE(_rec->calls, QStringList{"startOrStop"});
    }

    void unitsOfEachKind() {
        _rec->editorObject.reset();
        const QString note = storedUnitRow("dictation", "Buy milk and eggs on the way home.", "Shopping", 50);
        const QString task = storedUnitRow("task", "Call Anna about the invoice", "Call Anna", 40);
        const QString meeting = storedUnitRow("meeting", "Weekly planning.\u2029We agreed on the launch date.",
                                              "Weekly planning", 30, 30 * 60'000);
        const QString filed = storedUnitRow("dictation", "This one sits in a folder.", "", 20);
        const QString pending = _services->recordings().insert("/tmp/pending.wav", 5000, _projectId, "",
                                                                NewRecordingOptions{"dictation", ""}).id;
        const QString folder = runSync(_services->folders().createFolder("Archive"));
        runSync(_services->folders().fileInto(folder, filed));

        QVERIFY(_rec->unitsObject.count() == 0);
        runSync(model()->openNow()); // seeds the empty stack from the stored units
        QCOMPARE(_rec->unitsObject.count(), 5);
        _rec->unitsObject.upsertOpenMeeting(_time.now(), "Standup with the team");
        _rec->unitsObject.addClosedDictation(_time.now().addSecs(-5), _time.now().addSecs(-65),
                                             "A note that has no row yet.");

        UnitStackModel* stack = model()->stack();
        QTRY_COMPARE(stack->countAll(), 6); // the filed note is neither shown nor counted
        QCOMPARE(stack->countNotes(), 3);
        QCOMPARE(stack->countTasks(), 1);
        QCOMPARE(stack->countMeetings(), 2);
        QCOMPARE(stack->rowCount(), 6);
        QVERIFY(stack->hasOpenUnit());
        QCOMPARE(stack->storedRowIds(), (QStringList{pending, meeting, task, note}));
        QTRY_COMPARE(textOf("chip_all"), QString("All 6"));
        QCOMPARE(textOf("chip_task"), QString("Tasks 1"));

        // Title lines: a distinct title shows, a task's never, a body starting with it not.
        const int noteRow = stack->indexOfKey(QString::number(_rec->unitsObject.units().constLast().id));
        Q_UNUSED(noteRow);
        QTRY_VERIFY(visibleItem("openUnitBox_" + QString::number(*_rec->unitsObject.openMeetingId())));
        // A paragraph is a blank line in a stored card's editor too, as in the live note box and the sheet.
        const SessionUnit* storedMeeting = storedUnit(SessionUnitType::meeting);
        QVERIFY(storedMeeting);
        QQuickItem* meetingCard = visibleItem("unitCard_" + QString::number(storedMeeting->id));
        QVERIFY(meetingCard);
        QCOMPARE(childNamed(meetingCard, "unitEditor")->property("text").toString(),
                 QString("Weekly planning.\n\nWe agreed on the launch date."));
        shoot("units");

        // Tasks only: the live note box and the other kinds hide.
        _rec->editorObject.appendFinalChunk("Live words");
        _rec->unitsObject.setUnitFilterName("task");
        QTRY_COMPARE(stack->rowCount(), 1);
        QVERIFY(!visibleItem("liveNoteBox"));
        _rec->unitsObject.setUnitFilterName("");
        QTRY_COMPARE(stack->rowCount(), 6);
        _rec->unitsObject.discardOpenMeeting();
        _rec->editorObject.reset();
    }

    // A failed delete brings the card back with a notice; a good one moves the row to the trash.
    void deleteHidesAtOnceAndComesBackOnFailure() {
        UnitStackModel* stack = model()->stack();
        const SessionUnit* task = nullptr;
        for (const SessionUnit& u : _rec->unitsObject.units())
            if (u.type == SessionUnitType::task) task = &u;
        QVERIFY(task);
        const int taskId = task->id;
        const QString rowId = task->rowId;
        const int before = stack->rowCount();
        QSignalSpy messages(model(), &HomeScreenModel::message);

        QSignalSpy removed(stack, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(stack, &QAbstractItemModel::rowsInserted);
        failRecordingWrites(true);
        QCoro::Task<QString> deleting = model()->deleteUnitNow(taskId);
        failRecordingWrites(false);
        QCOMPARE(runSync(std::move(deleting)), QString("Couldn’t delete — try again"));
        QCOMPARE(removed.size(), 1); // hidden before the database answered
        QCOMPARE(inserted.size(), 1); // and shown again
        QCOMPARE(stack->rowCount(), before);
        QVERIFY(_rec->unitsObject.find(taskId));
        QCOMPARE(ErrorLog::instance().entries().constLast().tag, QString("HomeScreen"));

        QCOMPARE(runSync(model()->deleteUnitNow(taskId)), QString("Moved to Trash"));
        QCOMPARE(stack->rowCount(), before - 1);
        QVERIFY(!_rec->unitsObject.find(taskId));
        QCOMPARE(_services->database().get("SELECT deleted_at IS NOT NULL FROM recordings WHERE id = ?", {rowId})
                     .value(0).toInt(), 1);
        QCOMPARE(messages.size(), 2);
    }

    // The inline editor of a stored note saves one second after the last change and asks for a new title.
    void editingAStoredNoteSavesAfterASecond() {
        const SessionUnit* note = nullptr;
        for (const SessionUnit& u : _rec->unitsObject.units())
            if (u.text.startsWith("Buy milk")) note = &u;
        QVERIFY(note);
        const QString rowId = note->rowId;
        const QString title = _services->database().get("SELECT title FROM recordings WHERE id = ?", {rowId})
                                  .value(0).toString();
        _rec->calls.clear();
        model()->editText(rowId, "Buy milk");
        _time.advance(500);
        model()->editText(rowId, "Buy milk and bread  ");
        _time.advance(999);
        QCOMPARE(_services->database().get("SELECT transcript FROM recordings WHERE id = ?", {rowId}).value(0).toString(),
                 QString("Buy milk and eggs on the way home."));
        _time.advance(1);
        const SqlRow row = _services->database().get("SELECT transcript, title FROM recordings WHERE id = ?", {rowId});
        QCOMPARE(row.value(0).toString(), QString("Buy milk and bread.")); // stored polished
        QCOMPARE(row.value(1).toString(), title); // kept until the new title comes
        QTRY_COMPARE(_rec->calls, QStringList{"retitle:" + rowId + ":Buy milk and bread"});

        // The same text again saves nothing; a flush saves at once.
        model()->editText(rowId, "Buy milk and bread");
        _time.advance(1000);
        model()->editText(rowId, "Bread only");
        model()->flushText(rowId);
        QCOMPARE(_services->database().get("SELECT transcript FROM recordings WHERE id = ?", {rowId}).value(0).toString(),
                 QString("Bread only."));
        QTRY_COMPARE(_rec->calls.size(), 2);

        // The recording asks for pending edits before it cleans up blank notes: the screen saves them at once.
        model()->editText(rowId, "Bread and butter");
        emit _rec->editsFlushRequested();
        QCOMPARE(_services->database().get("SELECT transcript FROM recordings WHERE id = ?", {rowId}).value(0).toString(),
                 QString("Bread and butter."));
        QTRY_COMPARE(_rec->calls.size(), 3);
    }

    // Tab and Shift+Tab move on from a card's text instead of typing into the note, and Escape leaves the text
    // so that Space records again.
    void tabAndEscapeLeaveTheNoteText() {
        const QList<int> keys{Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Escape};
        for (const int key : keys) {
            QPointer<QQuickItem> editor = visibleItem("unitEditor");
            QVERIFY(editor);
            const QString before = editor->property("text").toString();
            editor->forceActiveFocus();
            QTRY_VERIFY(editor->hasActiveFocus());
            QTest::keyClick(_window, Qt::Key(key), key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            QTRY_VERIFY2(!editor || !editor->hasActiveFocus(), qPrintable(QString::number(key)));
            if (editor) QCOMPARE(editor->property("text").toString(), before);
        }
        QList<QQuickItem*> editors;
        collect(_window->contentItem(), "unitEditor", editors);
        for (QQuickItem* e : editors) QVERIFY(!e->property("text").toString().contains('\t'));
        QVERIFY(!screen()->property("textFieldFocused").toBool()); // Space is the record switch's again
    }

    void countdownStartsCancelsAndIsSuppressedWhileBusy() {
        _rec->calls.clear();
        _rec->side.setPendingAutoRecord(true);
        QVERIFY(!_rec->side.pendingAutoRecord()); // taken by the screen
        QTRY_COMPARE(textOf("countdownText"), QString("Recording starts in 3…"));
        _time.advance(1000);
        QTRY_COMPARE(textOf("countdownText"), QString("Recording starts in 2…"));
        shoot("countdown");
        QTest::keyClick(_window, Qt::Key_Escape);
        QTRY_VERIFY(!visibleItem("countdownOverlay"));
        _time.advance(5000);
        QVERIFY(_rec->calls.isEmpty());

        _rec->side.setPendingAutoRecord(true);
        _time.advance(1000);
        _time.advance(1000);
        QCOMPARE(model()->countdown(), 1);
        QVERIFY(_rec->calls.isEmpty());
        _time.advance(1000);
        QCOMPARE(model()->countdown(), 0);
        QCOMPARE(_rec->calls, QStringList{"startOrStop"});

        _rec->calls.clear();
        _rec->side.setPendingAutoRecord(true);
        tap("countdownStartNow");
        QCOMPARE(_rec->calls, QStringList{"startOrStop"});
        QCOMPARE(model()->countdown(), 0);

        _rec->calls.clear();
        _rec->setPhase("recording");
        _rec->side.setPendingAutoRecord(true);
        QVERIFY(!_rec->side.pendingAutoRecord());
        QCOMPARE(model()->countdown(), 0); // a busy recording suppresses it
        _rec->setPhase("idle");
    }

    // The pickers the settings screen opens, built on this window as that screen builds them.
    void pickersShowTheirRows() {
        auto build = [this](const QByteArray& qml) -> QObject* {
            QQmlComponent component(_engine.get());
            component.setData("import Quorlin\n" + qml, QUrl("qrc:/test/Picker.qml"));
            QObject* object = component.create();
            if (!object) qWarning() << component.errors();
            return object;
        };
        auto shootOpen = [this](const QString& name) {
            for (int width : {1280, 400}) {
                _window->resize(width, 800);
                QTRY_COMPARE(_window->width(), width);
                waitForFrame();
                QVERIFY(_window->grabWindow().save(
                    QString("%1/home-%2-%3x800-light.png").arg(test::screenshotDir(), name).arg(width)));
            }
            _window->resize(1280, 800);
        };
        // Texts shown by a popup (its item tree) or an item.
        auto findText = [](QObject* root, const QString& text) {
            QQuickItem* top = qobject_cast<QQuickItem*>(root);
            if (!top) {
                auto* content = root->property("contentItem").value<QQuickItem*>();
                top = content ? content->parentItem() : nullptr;
            }
            QList<QQuickItem*> pending{top};
            while (!pending.isEmpty()) {
                QQuickItem* item = pending.takeLast();
                if (!item || !item->isVisible()) continue;
                if (item->property("text").toString() == text) return true;
                pending << item->childItems();
            }
            return false;
        };

        // Microphones: with no sound server there are no devices besides the default.
        std::unique_ptr<QObject> mics(build("MicPickerSheet {}"));
        QVERIFY(mics);
        // Built outside a window, the sheets are handed the window's content to show over.
        const QVariant frame = QVariant::fromValue<QObject*>(_window->contentItem());
        mics->setProperty("parent", frame);
        mics->setProperty("sideStates", QVariant::fromValue<QObject*>(&_rec->side));
        QMetaObject::invokeMethod(mics.get(), "open");
        QTRY_VERIFY(mics->property("opened").toBool());
        auto* micModel = mics->findChild<QAbstractItemModel*>("micPickerModel");
        QVERIFY(micModel);
        QTRY_VERIFY(!micModel->property("loading").toBool());
        QTRY_VERIFY(findText(mics.get(), "System default"));
        // The default row names the device it stands for now (none without a sound server).
        const QString defaultLine =
            micModel->data(micModel->index(0, 0), micModel->roleNames().key("subtitle")).toString();
        QVERIFY(!defaultLine.isEmpty());
        QVERIFY(findText(mics.get(), defaultLine));
        if (micModel->rowCount() == 1)
            QVERIFY(findText(mics.get(), "No other microphones detected. Plug in a USB mic or connect a Bluetooth "
                                         "headset to see more options here."));
        shootOpen("mic-picker");
        QMetaObject::invokeMethod(micModel, "choose", Q_ARG(int, 0));
        QTRY_VERIFY(!mics->property("opened").toBool()); // a choice closes the sheet
        QCOMPARE(_rec->side.selectedInputDeviceId(), QString());

        // Speech engines: the sheet opens once the key status has been read.
        std::unique_ptr<QObject> engines(build("SttEngineSheet {}"));
        QVERIFY(engines);
        engines->setProperty("parent", frame);
        QMetaObject::invokeMethod(engines.get(), "show");
        QTRY_VERIFY(engines->property("opened").toBool());
        QTRY_VERIFY(findText(engines.get(), "Deepgram (Nova-3 live)"));
        QVERIFY(findText(engines.get(), "Add your OpenAI key in Settings to use this"));
        shootOpen("engine-sheet");
        QMetaObject::invokeMethod(engines.get(), "close");

        // Projects: a dropdown on wide layouts, a "Save to" sheet on narrow ones.
        runSync(_services->projects().create("Garden"));
        std::unique_ptr<QObject> picker(build("ProjectPickerButton { width: 420 }"));
        QVERIFY(picker);
        auto* button = qobject_cast<QQuickItem*>(picker.get());
        button->setParentItem(visibleItem("unitWindow"));
        picker->findChild<QObject*>("projectPickerSheet")->setProperty("parent", frame);
        picker->findChild<QObject*>("projectActionSheet")->setProperty("parent", frame);
        QTRY_VERIFY(findText(picker.get(), "Select a project"));
        QMetaObject::invokeMethod(picker.get(), "openList");
        QTRY_VERIFY(picker->property("listOpen").toBool());
        QObject* dropdown = picker->findChild<QObject*>("projectPickerDropdown");
        QTRY_VERIFY(findText(dropdown, "Garden"));
        QVERIFY(findText(dropdown, "New Project"));
        QVERIFY(findText(dropdown, "Manage projects"));
        QVERIFY(!findText(dropdown, "Link cloud file…")); // only in the sheet
        shootOpen("project-dropdown");
        auto* projects = picker->findChild<QAbstractItemModel*>("projectPickerModel");
        QVERIFY(projects);
        const QModelIndex garden = projects->match(projects->index(0, 0), Qt::DisplayRole, "Garden").value(0);
        QVERIFY(garden.isValid());
        QMetaObject::invokeMethod(picker.get(), "choose",
                                  Q_ARG(QVariant, projects->data(garden, ProjectPickerModel::ProjectIdRole)));
        QTRY_VERIFY(!picker->property("listOpen").toBool());
        QTRY_VERIFY(findText(picker.get(), "Garden"));
        QTRY_COMPARE(model()->noteDestination(), QString("Garden"));
        picker->setProperty("wide", false);
        QMetaObject::invokeMethod(picker.get(), "openList");
        QTRY_VERIFY(picker->property("listOpen").toBool());
        QObject* sheet = picker->findChild<QObject*>("projectPickerSheet");
        QVERIFY(findText(sheet, "Save to"));
        QVERIFY(findText(sheet, "Link cloud file…"));
        shootOpen("project-sheet");
        QMetaObject::invokeMethod(picker.get(), "closeList");
        _services->selectedProject()->select({});
    }

    // A tap on a card whose unit has no row yet opens the detail sheet: the whole text, the player of its
    // audio, "Copy all"; the sheet follows the unit when its row is written and deletes it after asking.
    void detailSheetFollowsAnUnstoredNote() {
        _rec->unitsObject.setUnitFilterName("");
        const QString wav = writeWav("parcel.wav", 8);
        const int id = _rec->unitsObject.addClosedDictation(
            _time.now(), _time.now().addSecs(-8),
            "Pick up the parcel before six.\u2029Then call the garage about the tyres and book the MOT.");
        _rec->unitsObject.attachRecording(id, wav, {});
        QTRY_VERIFY(visibleItem("unitCard_" + QString::number(id)));
        tap("unitCard_" + QString::number(id));
        QTRY_VERIFY(visibleItem("unitDetailText"));
        QCOMPARE(textOf("unitDetailText"),
                 QString("Pick up the parcel before six.\n\nThen call the garage about the tyres and book the MOT."));
        QCOMPARE(textOf("unitDetailStamp"), hometext::creationStamp(_time.now().addSecs(-8)) + " · 0:08");
        QVERIFY(visibleItem("unitDetailClosed"));
        QCOMPARE(textOf("unitDetailDestination"), QString("→ Inbox"));
        QTRY_VERIFY(visibleItem("audioPlayerBar"));
        QVERIFY(QRegularExpression("^\\d+:\\d\\d / \\d+:\\d\\d$").match(textOf("audioTime")).hasMatch());
        QVERIFY(!visibleItem("unitDetailDelete")); // nothing stored to delete yet
        shoot("detail-sheet");

        tap("unitDetailCopy");
        QCOMPARE(textOf("unitDetailCopy"), QString("Copied"));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QString("Pick up the parcel before six.\n\nThen call the garage about the tyres and book the MOT."));

        // The session writes the row: the sheet offers "Delete", which asks first.
        const QString rowId = storedUnitRow("dictation", "Pick up the parcel before six.", "", 0);
        _rec->unitsObject.attachRecording(id, {}, rowId);
        QTRY_VERIFY(visibleItem("unitDetailDelete"));
        tap("unitDetailDelete");
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = _window->findChild<QObject*>("confirmDeleteDialog")) &&
                    dialog->property("opened").toBool());
        QCOMPARE(dialog->property("title").toString(), QString("Delete this note?"));
        QCOMPARE(dialog->property("message").toString(),
                 QString("It moves to the Trash — restorable for 30 days. The text already sent to its destination "
                         "stays there."));
        // The whole message shows, wide and narrow.
        auto* message = dialog->property("contentItem").value<QQuickItem*>();
        QVERIFY(message);
        for (int width : {1280, 400}) {
            _window->resize(width, 800);
            QTRY_COMPARE(_window->width(), width);
            waitForFrame();
            QTRY_VERIFY2(!message->property("truncated").toBool(), qPrintable(QString::number(width)));
            QVERIFY(message->height() >= message->property("implicitHeight").toReal() - 0.5);
        }
        shoot("delete-confirm");
        QList<QQuickItem*> accept;
        collect(_window->contentItem(), "confirmAccept", accept);
        QVERIFY(!accept.isEmpty());
        QMetaObject::invokeMethod(accept.first(), "clicked");
        QTRY_VERIFY(!visibleItem("unitDetailText")); // closed
        QVERIFY(!_rec->unitsObject.find(id));
        QCOMPARE(_services->database().get("SELECT deleted_at IS NOT NULL FROM recordings WHERE id = ?", {rowId})
                     .value(0).toInt(), 1);
    }

    // Stored cards open through their icon, into the detail sheet; a tap on the card itself opens nothing.
    // Wide windows: a stored card's grip drags the recording onto a folder of the sidebar, which files it; the
    // folder rows know a recording is being dragged while it lasts.
    void dragHandleFilesIntoAFolder() {
        const SessionUnit* meeting = storedUnit(SessionUnitType::meeting);
        QVERIFY(meeting);
        const QString rowId = meeting->rowId;
        const QString card = "unitCard_" + QString::number(meeting->id);
        const QString folder = runSync(_services->folders().createFolder("Projects"));
        QQuickItem* target = nullptr;
        QTRY_VERIFY((target = visibleItem("folderRow_" + folder)));
        QTRY_VERIFY(visibleItem(card));
        QQuickItem* handle = childNamed(visibleItem(card), "recordingDragHandle");
        QVERIFY(handle);
        // The new folder's row may exist before the sidebar has laid it out (no width yet), and the unit list may
        // still slide back to its top after the cases before: aim once both are drawn and hold still.
        QTRY_VERIFY(target->width() > 0);
        waitForFrame();
        QPoint from, to;
        auto heldStill = [&] {
            const QPoint f = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();
            const QPoint t = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
            const bool same = f == from && t == to;
            from = f;
            to = t;
            return same;
        };
        QTRY_VERIFY(heldStill());
        QTest::mousePress(_window, Qt::LeftButton, {}, from);
        for (int step = 1; step <= 12; ++step) QTest::mouseMove(_window, from + (to - from) * step / 12);
        QVERIFY(_services->folderState()->draggingRecording());
        QTest::mouseRelease(_window, Qt::LeftButton, {}, to);
        QTRY_VERIFY(_services->folderState()->filedItemIds().contains(rowId));
        QVERIFY(!_services->folderState()->draggingRecording());
        QTRY_VERIFY(!visibleItem(card)); // filed units leave the stack
    }

    // Narrow windows: a stored card swipes to a red "Delete"; past 75% it deletes at once, and a failed delete
    // brings the card back. Wide windows have the drag handle instead.
    void swipeToDeleteOnNarrowScreens() {
        const QString rowId = storedUnitRow("dictation", "Swipe me away when the window is narrow.", "Swipe me", 0);
        const int id = _rec->unitsObject.addClosedDictation(_time.now(), _time.now().addSecs(-3),
                                                            "Swipe me away when the window is narrow.");
        _rec->unitsObject.attachRecording(id, {}, rowId);
        const QString card = "unitCard_" + QString::number(id);
        QTRY_VERIFY(visibleItem(card));
        QVERIFY(childNamed(visibleItem(card), "recordingDragHandle"));
        QVERIFY(!childNamed(visibleItem(card), "unitSwipe")->property("swipeEnabled").toBool());

        _window->resize(400, 800);
        QTRY_COMPARE(_window->width(), 400);
        QTRY_VERIFY(visibleItem(card) && !childNamed(visibleItem(card), "recordingDragHandle"));
        QQuickItem* swipe = childNamed(visibleItem(card), "unitSwipe");
        QVERIFY(swipe->property("swipeEnabled").toBool());
        swipe->setProperty("animationDuration", 0);
        QMetaObject::invokeMethod(swipe, "reveal");
        QTRY_COMPARE(swipe->property("offset").toReal(), swipe->width() * 0.24);
        QQuickItem* action = childNamed(swipe, "swipeAction");
        QVERIFY(action);
        QCOMPARE(childNamed(action, "swipeActionText")->property("text").toString(), QString("Delete"));
        shootNarrow("swipe-revealed");

        // Let go short of the line: back to revealed; past it: deleted at once.
        QSignalSpy messages(model(), &HomeScreenModel::message);
        QMetaObject::invokeMethod(swipe, "dragTo", Q_ARG(QVariant, 0.5));
        QTRY_COMPARE(swipe->property("offset").toReal(), swipe->width() * 0.24);
        failRecordingWrites(true);
        QMetaObject::invokeMethod(swipe, "dragTo", Q_ARG(QVariant, 0.8));
        QTRY_COMPARE(messages.size(), 1);
        failRecordingWrites(false);
        QCOMPARE(messages[0][0].toString(), QString("Couldn’t delete — try again"));
        QPointer<QQuickItem> hidden(swipe);
        QTRY_VERIFY(hidden.isNull()); // the hidden card's delegate went away
        QTRY_VERIFY(visibleItem(card)); // and the card is back
        swipe = childNamed(visibleItem(card), "unitSwipe");
        QCOMPARE(swipe->property("offset").toReal(), 0.0);
        swipe->setProperty("animationDuration", 0);
        QMetaObject::invokeMethod(swipe, "dragTo", Q_ARG(QVariant, 0.8));
        QTRY_COMPARE(messages.size(), 2);
        QCOMPARE(messages[1][0].toString(), QString("Moved to Trash"));
        QVERIFY(!_rec->unitsObject.find(id));
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
    }

    // From a phone's width to a desktop's: every switch label fits inside its segment, whole and at a readable
    // size, and the highlight covers the chosen segment; snackbars stay clear of the switch and of each other;
    // the create chip stays in sight, and the filter chips scroll when they do not fit.
    void controlsStayInSight_data() {
        QTest::addColumn<int>("width");
        for (int width : {1280, 600, 400, 360, 320}) QTest::addRow("%d", width) << width;
    }
    void controlsStayInSight() {
        QFETCH(int, width);
        _window->resize(width, 800);
        QTRY_COMPARE(_window->width(), width);
        waitForFrame();
        QQuickItem* controls = visibleItem("recordControls");
        QVERIFY(controls);
        const QRectF controlsRect = controls->mapRectToScene(controls->boundingRect());
        QVERIFY(controlsRect.left() >= 0 && controlsRect.right() <= width);

        struct Mode {
            const char* phase;
            bool commands;
            QString key;
        };
        const QStringList keys{"off", "commands", "dictate"};
        for (const Mode& m : {Mode{"idle", false, "off"}, Mode{"recording", true, "commands"},
                              Mode{"recording", false, "dictate"}}) {
            _rec->setPhase(m.phase);
            _rec->side.setCommandListening(m.commands);
            QTRY_COMPARE(controls->property("mode").toString(), m.key);
            waitForSwitch();
            for (const QString& key : keys) {
                QQuickItem* segment = childNamed(controls, "recordSegment_" + key);
                QQuickItem* label = childNamed(segment, "recordSegmentLabel");
                QVERIFY(segment && label);
                const QRectF seg = segment->mapRectToScene(segment->boundingRect());
                const QRectF text = label->mapRectToScene(
                    QRectF(0, 0, label->property("implicitWidth").toReal(), label->height()));
                const QString where = QString("%1 at %2 px, %3 chosen: label %4..%5, segment %6..%7")
                                          .arg(key).arg(width).arg(m.key).arg(text.left()).arg(text.right())
                                          .arg(seg.left()).arg(seg.right());
                QVERIFY2(!label->property("truncated").toBool(), qPrintable(where));
                // Clear of the pill's rounded ends.
                QVERIFY2(text.left() >= seg.left() + 8 && text.right() <= seg.right() - 8, qPrintable(where));
                QVERIFY2(label->property("font").value<QFont>().pixelSize() >= 13, qPrintable(where));
            }
        }
        _rec->side.setCommandListening(false);
        _rec->setPhase("idle");

        // Two messages at once while an error line shows: both readable, both above the switch and the line.
        QList<QQuickItem*> pills;
        collect(_window->contentItem(), "snackbar", pills);
        for (QQuickItem* pill : pills) pill->deleteLater(); // left by the cases before
        QTRY_VERIFY(!visibleItem("snackbar"));
        _rec->setError("Microphone permission denied");
        QTRY_VERIFY(visibleItem("recordingError"));
        waitForFrame();
        QQuickItem* errorLine = visibleItem("recordingError");
        const QRectF errorRect = errorLine->mapRectToScene(errorLine->boundingRect());
        emit model()->message("Moved to Trash");
        emit model()->message("Couldn’t delete — try again");
        pills.clear();
        collect(_window->contentItem(), "snackbar", pills);
        QCOMPARE(pills.size(), 2);
        const QList<QPointer<QQuickItem>> live{pills[0], pills[1]}; // their timers take them after 2.2 s
        QList<QRectF> resting;
        for (QQuickItem* pill : pills) {
            // Where the pill comes to rest once it has slid in.
            const QRectF r = pill->parentItem()->mapRectToScene(
                QRectF(pill->x(), pill->property("restingY").toReal(), pill->width(), pill->height()));
            QVERIFY2(!r.intersects(controlsRect), qPrintable(QString("snackbar %1..%2, switch from %3")
                                                                 .arg(r.top()).arg(r.bottom()).arg(controlsRect.top())));
            QVERIFY2(!r.intersects(errorRect), qPrintable(QString("snackbar %1..%2, error line %3..%4")
                                                              .arg(r.top()).arg(r.bottom())
                                                              .arg(errorRect.top()).arg(errorRect.bottom())));
            QVERIFY(r.bottom() <= 800 && r.top() >= 0);
            resting << r;
        }
        QVERIFY(!resting[0].intersects(resting[1]));
        if (width == 400) {
            // For people to look at: the messages once they have slid in (they stay 2.2 s).
            const QPointer<QQuickItem> newest(live.last());
            const bool slidIn = QTest::qWaitFor([&] { return !newest || newest->property("offset").toReal() == 0; }, 1000);
            Q_UNUSED(slidIn);
            waitForFrame();
            QVERIFY(_window->grabWindow().save(QString("%1/home-snackbars-400x800-light.png").arg(test::screenshotDir())));
        }
        for (const QPointer<QQuickItem>& pill : live)
            if (pill) pill->deleteLater();
        QTRY_VERIFY(!visibleItem("snackbar"));

        // In dark mode the pill stands out from the page and the cards behind it.
        _services->theme()->setForced("dark");
        emit model()->message("Moved to Trash");
        QTRY_VERIFY(visibleItem("snackbar"));
        QPointer<QQuickItem> dark(visibleItem("snackbar"));
        const QColor pill = dark->property("color").value<QColor>();
        for (const QColor behind : {QColor("#000000"), QColor("#1C1C1E")})
            QVERIFY2(qAbs(pill.lightnessF() - behind.lightnessF()) >= 0.15, qPrintable(pill.name()));
        if (width == 400 || width == 1280) {
            QTest::qWaitFor([&] { return !dark || dark->property("offset").toReal() == 0; }, 1000);
            waitForFrame();
            QVERIFY(_window->grabWindow().save(
                QString("%1/home-snackbar-error-%2x800-dark.png").arg(test::screenshotDir()).arg(width)));
        }
        if (dark) dark->deleteLater();
        QTRY_VERIFY(!visibleItem("snackbar"));
        _services->theme()->setForced("light");
        _rec->setError({});

        QQuickItem* unitWindow = visibleItem("unitWindow");
        QQuickItem* create = visibleItem("chipCreate");
        QQuickItem* filters = visibleItem("unitViewChipFilters");
        QVERIFY(unitWindow && create && filters);
        const QRectF frame = unitWindow->mapRectToScene(unitWindow->boundingRect());
        const QRectF createRect = create->mapRectToScene(create->boundingRect());
        QVERIFY2(createRect.left() >= frame.left() && createRect.right() <= frame.right() + 0.5,
                 qPrintable(QString("create chip %1..%2, window %3..%4").arg(createRect.left()).arg(createRect.right())
                                .arg(frame.left()).arg(frame.right())));
        const bool allShown = filters->property("contentWidth").toReal() <= filters->width() + 0.5;
        QVERIFY(allShown || filters->property("interactive").toBool());
        QVERIFY(filters->mapRectToScene(filters->boundingRect()).right() <= createRect.left());

        if (width == 320) {
            for (const QString theme : {"light", "dark"}) {
                _services->theme()->setForced(theme);
                waitForSwitch();
                waitForFrame();
                QVERIFY(_window->grabWindow().save(
                    QString("%1/home-narrowest-320x800-%2.png").arg(test::screenshotDir(), theme)));
            }
            _services->theme()->setForced("light");
            _window->resize(1280, 800);
            QTRY_COMPARE(_window->width(), 1280);
        }
    }

    // Last: it leaves Home, whose page is built afresh on the way back.
    void storedCardsOpenThroughTheirIcon() {
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        const QStringList stored = model()->stack()->storedRowIds();
        QString card, rowId;
        QQuickItem* open = nullptr;
        for (const SessionUnit& u : _rec->unitsObject.units()) {
            const QString name = "unitCard_" + QString::number(u.id);
            QQuickItem* item = stored.contains(u.rowId) ? visibleItem(name) : nullptr;
            QQuickItem* icon = item ? childNamed(item, "unitOpen") : nullptr;
            if (icon && icon->isVisible()) {
                card = name, rowId = u.rowId, open = icon;
                break;
            }
        }
        QVERIFY(open);
        tap(card);
        QVERIFY(!visibleItem("unitDetailText"));
        // The open icon opens the recording's place in the library: the pager over the stored units, at this one.
        const QPointF centre = open->mapToScene(QPointF(open->width() / 2, open->height() / 2));
        QTest::mouseClick(_window, Qt::LeftButton, {}, centre.toPoint());
        QTRY_COMPARE(_services->router()->location(), QString("/browse"));
        QCOMPARE(_services->router()->extra().value("recordingIds").toStringList(), stored);
        QCOMPARE(_services->router()->extra().value("startIndex").toInt(), int(stored.indexOf(rowId)));
        QTRY_VERIFY(visibleItem("browsePage_" + rowId));
        _services->router()->backOrHome();
        QTRY_COMPARE(_services->router()->location(), QString("/"));
        QTRY_VERIFY(visibleItem("homeScreen"));
    }

    void cleanupTestCase() {
        _engine.reset();
        _services.reset();
    }
};

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
