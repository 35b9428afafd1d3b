// The app driven with key events only, from the start: Tab through the home screen in reading order to the
// record switch, Space records, Escape, Tab on to the cards, Enter edits a card, Escape leaves it, Delete
// deletes it after the confirmation, Ctrl+N, F1, Ctrl+, and Ctrl+Q. At every step the focused item shows its
// focus ring, drawn on screen (checked in the rendered frame). The recording controller is a stand-in.
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "features/home/screen/home_screen_model.h"
#include "fakes/stand_in_recording.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QQmlApplicationEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;
using test::StandInRecording;

namespace {
// Holds the window open: counts the close requests that reach it (the quit guard watches the same event).
class CloseCounter : public QObject {
public:
    int closes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close) return false;
        ++closes;
        event->ignore();
        return true;
    }
};
} // namespace

class TestKeyboardDrive : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    std::unique_ptr<StandInRecording> _rec;
    QQuickWindow* _window = nullptr;
    QStringList _rows;

    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    QQuickItem* visibleItem(const QString& name) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    QQuickItem* focused() { return _window->activeFocusItem(); }
    QString focusedName() { return focused() ? focused()->objectName() : QString("<none>"); }
    QQuickItem* screen() { return visibleItem("homeScreen"); }
    HomeScreenModel* model() { return _window->findChild<HomeScreenModel*>("homeScreenModel"); }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(_window, Qt::Key(k), mods); }
    void waitForFrame() {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    QColor accent() {
        QQmlExpression lookup(qmlContext(_window), _window, "Theme.accent");
        return lookup.evaluate().value<QColor>();
    }
    // The focused item's ring is on screen: a visible ring around it inside the window, whose top edge is drawn
    // in the accent colour in the rendered frame.
    bool ringDrawn(QString& why) {
        QQuickItem* item = focused();
        if (!item) return why = "nothing has the focus", false;
        const QRectF target = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        QList<QQuickItem*> rings;
        collect(_window->contentItem(), "focusRing", rings);
        const QImage frame = _window->grabWindow();
        const QColor want = accent();
        for (QQuickItem* ring : rings) {
            if (!ring->isVisible()) continue;
            const QRectF r = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
            const QRectF both = r.intersected(target); // around the item (or most of it, inside its margins)
            if (both.width() * both.height() < 0.6 * target.width() * target.height()) continue;
            if (!QRectF(0, 0, _window->width(), _window->height()).contains(r.center()))
                return why = item->objectName() + ": ring out of sight", false;
            const qreal scale = frame.width() / qreal(_window->width());
            for (int dx = -20; dx <= 20; dx += 4)
                for (int dy = 0; dy <= 2; ++dy) {
                    const QPoint p(qRound((r.center().x() + dx) * scale), qRound((r.top() + dy) * scale));
                    if (!frame.rect().contains(p)) continue;
                    const QColor got = frame.pixelColor(p);
                    if (qAbs(got.red() - want.red()) < 40 && qAbs(got.green() - want.green()) < 40 &&
                        qAbs(got.blue() - want.blue()) < 40)
                        return true;
                }
            return why = item->objectName() + ": ring not drawn", false;
        }
        return why = "no ring around " + item->objectName() + " (" + item->metaObject()->className() + ")", false;
    }
    void verifyRing(int line = __builtin_LINE()) {
        waitForFrame();
        QString why;
        QVERIFY2(ringDrawn(why), qPrintable(why + " (step at line " + QString::number(line) + ")"));
    }
    // Tabs on until `accept` holds for the focused item (at most 80 stops), checking the ring at every stop.
    QStringList tabUntil(const std::function<bool(QQuickItem*)>& accept) {
        QStringList stops;
        for (int i = 0; i < 80; ++i) {
            key(Qt::Key_Tab);
            stops << focusedName();
            verifyRing();
            if (QTest::currentTestFailed()) return stops;
            if (focused() && accept(focused())) return stops;
        }
        QTest::qFail("never reached the item", __FILE__, __LINE__);
        return stops;
    }
    QString storedNote(const QString& text, int minutesAgo) {
        const QString project = runSync(_services->projects().ensureDefaultProject()).id;
        const Recording r = _services->recordings().insert("", 60'000, project, text,
                                                           NewRecordingOptions{"dictation", ""});
        RecordingsCompanion change;
        change.createdAt = _time.now().addSecs(-60 * minutesAgo);
        _services->database().update(change, r.id);
        return r.id;
    }

private slots:
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _services->theme()->setForced("light");
        _rows << storedNote("Buy milk and bread on the way home.", 30) << storedNote("Call the plumber tomorrow.", 20);
        _rec = std::make_unique<StandInRecording>(_time);
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        _window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(_window));
        QTRY_VERIFY(screen());
        screen()->setProperty("recording", QVariant::fromValue<QObject*>(_rec.get()));
        QTRY_VERIFY(model() && model()->units() == &_rec->unitsObject);
        runSync(model()->openNow());
        QTRY_COMPARE(_rec->unitsObject.count(), 2);
    }

    void driveWithKeysOnly() {
        QTest::failOnWarning(QRegularExpression("^qrc:/Quorlin/"));
        // From the start: Tab goes through the navigation, the chips and the cards, then the record switch.
        const QStringList stops = tabUntil([](QQuickItem* i) { return i->objectName() == "recordControls"; });
        if (QTest::currentTestFailed()) return;
        const auto at = [&](const QString& prefix) {
            for (int i = 0; i < stops.size(); ++i)
                if (stops[i].startsWith(prefix)) return i;
            return -1;
        };
        QVERIFY2(at("nav_Home") == 0, qPrintable(stops.join(' ')));
        QVERIFY2(at("nav_Home") < at("chip_all") && at("chip_all") < at("chipCreate"), qPrintable(stops.join(' ')));
        QVERIFY2(at("chipCreate") < at("unitCard_") && at("unitCard_") < at("recordControls"), qPrintable(stops.join(' ')));
        QVERIFY2(!stops.contains("unitEditor"), qPrintable(stops.join(' '))); // a card is one stop; Enter goes in

        // Space records; the stand-in then says it is recording. Escape leaves the focus where it is.
        key(Qt::Key_Space);
        QCOMPARE(_rec->calls, QStringList{"startOrStop"});
        _rec->setPhase("recording");
        key(Qt::Key_Escape);
        QCOMPARE(focusedName(), QString("recordControls"));
        verifyRing();

        // Tab on (round through the navigation) to the first card, Enter edits it, typed keys go into its text.
        tabUntil([](QQuickItem* i) { return i->objectName().startsWith("unitCard_"); });
        if (QTest::currentTestFailed()) return;
        QPointer<QQuickItem> card = focused();
        key(Qt::Key_Return);
        QCOMPARE(focusedName(), QString("unitEditor"));
        const QString before = focused()->property("text").toString();
        key(Qt::Key_Exclam, Qt::ShiftModifier);
        QCOMPARE(focused()->property("text").toString(), before + "!");
        // While recording, dictation goes into the note being edited.
        QVERIFY2(_rec->calls.filter(QRegularExpression("^sink:.+")).size() == 1, qPrintable(_rec->calls.join(',')));
        key(Qt::Key_Space); // a space in the text, not a stop
        QCOMPARE(_rec->calls.count("startOrStop"), 1);
        QCOMPARE(focused()->property("text").toString(), before + "! ");
        QPointer<QQuickItem> editor = focused();
        key(Qt::Key_Tab); // moves on to the card's actions, never a tab character
        QVERIFY(focused() != editor.data());
        verifyRing();
        QCOMPARE(editor->property("text").toString().trimmed(), before + "!"); // saved, trimmed, no tab
        for (int i = 0; i < 5 && focused() != card.data(); ++i) key(Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(focused(), card.data());
        key(Qt::Key_Enter);
        QCOMPARE(focused(), editor.data());

        // Escape leaves the text for its card (ring drawn); Space records again from there.
        key(Qt::Key_Escape);
        QCOMPARE(focused(), card.data());
        verifyRing();
        key(Qt::Key_Space);
        QCOMPARE(_rec->calls.count("startOrStop"), 2);
        _rec->setPhase("idle");

        // Delete asks first; Escape keeps the card, then Tab to "Delete" and Enter moves it to the Trash.
        const QString rowId = QQmlExpression(qmlContext(card), card, "unit.rowId").evaluate().toString();
        QVERIFY(_rows.contains(rowId));
        key(Qt::Key_Delete);
        QTRY_VERIFY(visibleItem("confirmAccept"));
        QCOMPARE(focusedName(), QString("confirmCancel"));
        verifyRing();
        key(Qt::Key_Escape);
        QTRY_VERIFY(!visibleItem("confirmAccept"));
        QCOMPARE(focused(), card.data());
        QVERIFY(_services->database().get("SELECT deleted_at FROM recordings WHERE id = ?", {rowId}).value(0).isNull());
        key(Qt::Key_Delete);
        QTRY_VERIFY(visibleItem("confirmAccept"));
        key(Qt::Key_Tab);
        QCOMPARE(focusedName(), QString("confirmAccept"));
        verifyRing();
        key(Qt::Key_Return);
        QTRY_VERIFY(!_services->database().get("SELECT deleted_at FROM recordings WHERE id = ?", {rowId}).value(0).isNull());
        QTRY_COMPARE(_rec->unitsObject.count(), 1);
        // The focus goes on to the card that is left, ring drawn.
        QTRY_VERIFY2(focusedName().startsWith("unitCard_") && focused() != card.data(), qPrintable(focusedName()));
        verifyRing();

        // Ctrl+N starts a new note on this screen's recording controller.
        key(Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(_rec->calls.last(), QString("trigger:newDictation"));

        // F1 lists the shortcuts (the ones a user needs among them) and Escape closes the sheet.
        key(Qt::Key_F1);
        QTRY_VERIFY(visibleItem("shortcutRow"));
        QList<QQuickItem*> keys;
        collect(_window->contentItem(), "shortcutKeys", keys);
        QStringList listed;
        for (QQuickItem* k : keys) listed << k->property("text").toString();
        for (const QString want : {"Space", "Ctrl+N", "Ctrl+F", "Delete", "Ctrl+,", "Ctrl+Q"})
            QVERIFY2(listed.contains(want), qPrintable(want + " missing from " + listed.join(" | ")));
        QTRY_COMPARE(focusedName(), QString("sheetDone")); // once the sheet has risen
        verifyRing();
        key(Qt::Key_Escape);
        QTRY_VERIFY(!visibleItem("shortcutRow"));
        key(Qt::Key_Slash, Qt::ControlModifier);
        QTRY_VERIFY(visibleItem("shortcutRow"));
        key(Qt::Key_Escape);
        QTRY_VERIFY(!visibleItem("shortcutRow"));

        // Ctrl+, opens Settings, where Tab reaches the first control with its ring.
        key(Qt::Key_Comma, Qt::ControlModifier);
        QTRY_COMPARE(_services->router()->location(), QString("/settings"));
        QTRY_VERIFY(visibleItem("settingsScreen"));
        key(Qt::Key_Tab);
        verifyRing();

        // Ctrl+Q closes the window the way the window manager does, which the quit guard holds back while a
        // recording finishes.
        CloseCounter closes;
        _window->installEventFilter(&closes);
        key(Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(closes.closes, 1);
        _window->removeEventFilter(&closes);
    }

    // On a narrow window the menu button opens the drawer from the keyboard: the focus goes in (ring drawn),
    // Tab stays inside, Escape closes it and the focus is back on the menu button.
    void drawerFromTheKeyboard() {
        _window->resize(400, 800);
        QTRY_COMPARE(_window->width(), 400);
        waitForFrame();
        _window->contentItem()->forceActiveFocus();
        tabUntil([](QQuickItem* i) { return i->objectName() == "hamburgerButton"; });
        if (QTest::currentTestFailed()) return;
        QPointer<QQuickItem> menu = focused();
        key(Qt::Key_Return);
        QTRY_COMPARE(focusedName(), QString("navTitle"));
        verifyRing();
        for (int i = 0; i < 12; ++i) {
            key(Qt::Key_Tab);
            QVERIFY2(focused() && focused() != menu.data() && !focusedName().startsWith("chip"), qPrintable(focusedName()));
        }
        key(Qt::Key_Escape);
        QTRY_COMPARE(focused(), menu.data());
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        waitForFrame();
        _window->contentItem()->forceActiveFocus();
    }
};

QTEST_MAIN(TestKeyboardDrive)
#include "tst_keyboard_drive.moc"
