// Every screen of the route table and the sheets, walked item by item on the real root window: anything a user
// can press, type into or reach by Tab must carry an accessible role and name (what a screen reader says).
// Also: the theme's text colours read at a contrast of at least 4.5:1 on every background, light and dark.
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "core/scheduler.h"
#include "data/audio/wav_encoder.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QAccessible>
#include <QQmlApplicationEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// Links the statically built QML module into the test binary, so that loadRootWindow finds the
// app's QML types without a plugin on disk.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;
using test::runSync;

namespace {

// NoRole and Client both count as having no role. walk reports a focusable item with either one,
// and it climbs past such items when it looks for the control that owns a mouse area.
bool hasRole(QAccessibleInterface* iface) {
    const QAccessible::Role role = iface->role();
    return role != QAccessible::NoRole && role != QAccessible::Client;
}
// What a screen reader says for it: its accessible name, or for a text its words.
QString spokenName(QQuickItem* item, QAccessibleInterface* iface) {
    QString name = iface->text(QAccessible::Name).trimmed();
    // Only a StaticText may fall back to its visible text property. Any other role counts as named
    // only through its accessible Name, so a button whose label is only drawn text is still
    // reported as nameless.
    if (name.isEmpty() && iface->role() == QAccessible::StaticText) name = item->property("text").toString().trimmed();
    return name;
}

// Builds the failure label from at most six items, from the outermost of them down to the item.
// Each item is given by its objectName or else by its class name cut at "_QML", so a QML-defined
// type reported as "CardButton_QMLTYPE_7" shows as "CardButton".
QString describe(QQuickItem* item) {
    QStringList path;
    for (QQuickItem* i = item; i && path.size() < 6; i = i->parentItem()) {
        const QString name = i->objectName();
        path.prepend(name.isEmpty() ? QString::fromLatin1(i->metaObject()->className()).section("_QML", 0, 0) : name);
    }
    return path.join('/');
}

// WCAG 2 relative luminance and contrast; a translucent text colour is blended over its background first.
double channel(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
// Weights the linearised channels, so opaque white gives 1.0 and black gives 0.0; a mid grey of
// 0.5 per channel gives about 0.214.
double luminance(const QColor& c) {
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
// Blends the foreground over the background by the foreground's alpha and returns an opaque
// colour; the background's own alpha is ignored. Black at alpha 0.5 over white gives 0.5 in each
// channel.
QColor over(const QColor& fg, const QColor& bg) {
    const double a = fg.alphaF();
    return QColor::fromRgbF(a * fg.redF() + (1 - a) * bg.redF(), a * fg.greenF() + (1 - a) * bg.greenF(),
                            a * fg.blueF() + (1 - a) * bg.blueF());
}
// Luminance order does not matter because of max and min. White on black gives (1 + 0.05) / (0 +
// 0.05) = 21, and textContrast asks for at least 4.5.
double contrast(const QColor& fg, const QColor& bg) {
    const double a = luminance(over(fg, bg)), b = luminance(bg);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

} // namespace

// All test functions share the one window and the services built in initTestCase; each test sets
// its own width and route before it checks anything.
class TestAccessibility : public QObject {
    Q_OBJECT
    QTemporaryDir _documents;
    // A fixed clock handed to the screen services, so that times shown on screens do not follow
    // the real clock.
    ManualTime _time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;
    // Fixture ids that are substituted into route patterns and navigation extras.
    QString _projectId, _noteId, _failedId, _folderId;

    // Requests a repaint and waits for the next swapped frame, so the item tree reflects the last
    // navigation before it is walked. A failing QVERIFY here returns only from this helper.
    void waitForFrame() {
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    // Depth-first over every descendant, whether visible or not.
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // Several items may share one objectName; this gives the first visible one in tree order, or
    // null.
    QQuickItem* visibleItem(const QString& name) {
        QList<QQuickItem*> found;
        collect(_window->contentItem(), name, found);
        for (auto* i : found)
            if (i->isVisible()) return i;
        return nullptr;
    }
    // Clicks at the item's centre mapped into scene coordinates, so whatever is on top at that
    // point receives the click.
    void press(const QString& name) {
        QQuickItem* item = visibleItem(name);
        QVERIFY2(item, qPrintable(name));
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(_window, Qt::LeftButton, {}, centre.toPoint());
    }

    // Interactive: reached by Tab, an editable text, or a visible mouse area (the control it belongs to is the
    // nearest item above it with an accessible role).
    static void walk(QQuickItem* item, QStringList& nameless) {
        // An invisible or fully transparent item prunes its whole subtree, because its children
        // are never visited.
        if (!item->isVisible() || item->opacity() <= 0) return;
        const QByteArray cls = item->metaObject()->className();
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(item);
        // An item whose accessible state is invisible is skipped as a focus stop, but it still
        // falls through to the mouse-area check and its children are still walked.
        const bool ignored = iface && iface->state().invisible;
        // Editable text counts even when Tab does not reach it; read-only text does not.
        const bool editable = (item->inherits("QQuickTextEdit") || item->inherits("QQuickTextInput"))
                              && !item->property("readOnly").toBool();
        if (!ignored && item->isEnabled() && (item->activeFocusOnTab() || editable)) {
            // Fails when there is no interface, no real role, or an empty spoken name.
            if (!iface || !hasRole(iface) || spokenName(item, iface).isEmpty()) nameless << describe(item);
        } else if (cls == "QQuickMouseArea" && item->isEnabled() && item->property("enabled").toBool()
                   && item->width() > 0 && item->height() > 0) {
            // The climb starts at the mouse area itself, so an area with its own role owns itself.
            // If no ancestor up to the root has a role, owner ends as null and the area is
            // reported.
            QQuickItem* owner = item;
            QAccessibleInterface* ownerIface = nullptr;
            for (; owner; owner = owner->parentItem()) {
                ownerIface = QAccessible::queryAccessibleInterface(owner);
                if (ownerIface && hasRole(ownerIface)) break;
            }
            if (!owner || spokenName(owner, ownerIface).isEmpty()) nameless << describe(item);
        }
        // Children are walked even below an item that was just reported, so nested problems all
        // show up in one run.
        for (QQuickItem* child : item->childItems()) walk(child, nameless);
    }
    void checkNames(const QString& where) {
        waitForFrame();
        QStringList nameless;
        walk(_window->contentItem(), nameless);
        // Different items can produce the same six-item path, so repeated labels are dropped
        // before the failure message is built.
        nameless.removeDuplicates();
        QVERIFY2(nameless.isEmpty(), qPrintable(where + ": no accessible name or role:\n  " + nameless.join("\n  ")));
    }
    // Evaluates "Theme.<role>" in the window's QML context; an unknown role yields an invalid
    // colour, which textContrast rejects.
    QColor themeColour(const QString& role) {
        QQmlExpression lookup(qmlContext(_window), _window, "Theme." + role);
        return lookup.evaluate().value<QColor>();
    }

private slots:
    // Builds the data every screen needs: a default project, a titled note filed into a folder, a
    // failed meeting and a second note. It then loads the root window.
    void initTestCase() {
        // Controls fill in their accessible names only while an assistive technology is active.
        QAccessible::setActive(true);
        test::isolateHome();
        _services = test::makeScreenServices(_documents.path(), &_time);
        _projectId = runSync(_services->projects().ensureDefaultProject()).id;
        _noteId = _services->recordings()
                      .insert("", 60'000, _projectId, "Buy milk and bread.", NewRecordingOptions{"dictation", "Shopping"})
                      .id;
        // A meeting whose transcription failed: audio on disk, no text (the retry card and the player).
        const QString wav = _documents.filePath("meeting.wav");
        QFile file(wav);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Zero-filled PCM16 samples give a silent but real audio file for the failed meeting.
        file.write(pcm16ToWav(QByteArray(3 * 32'000, '\0')));
        file.close();
        // An empty text together with an audio path is what leaves this meeting without a
        // transcript.
        _failedId = _services->recordings().insert(wav, 3'000, _projectId, "", NewRecordingOptions{"meeting", {}}).id;
        // A note on the home screen: a card with its inline editor.
        _services->recordings().insert("", 30'000, _projectId, "Call the plumber.", NewRecordingOptions{"dictation", {}});
        _folderId = runSync(_services->folders().createFolder("Ideas"));
        // Filing the first note gives the folder screen a non-empty list.
        runSync(_services->folders().fileInto(_folderId, _noteId));
        // The services are registered before the engine loads, so QML finds them while the root
        // window is being built.
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
    }

    // Each screen is walked once wide and once narrow, since the layout, and which controls are
    // shown, can change with width.
    void everyScreenNamesItsControls_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("narrow") << 400;
    }
    void everyScreenNamesItsControls() {
        QFETCH(int, width);
        _window->resize(width, 800);
        // Resizing takes effect asynchronously, so the width is polled.
        QTRY_COMPARE(_window->width(), width);
        for (const RouteDef& route : routeTable()) {
            QString location = route.pattern;
            // ":fileId" is replaced first and gets the failed meeting; the other placeholders are
            // matched with their path prefix, so "/files/:id" becomes "/files/" plus the note id.
            location.replace(":fileId", _failedId).replace("/projects/:id", "/projects/" + _projectId);
            location.replace("/folders/:id", "/folders/" + _folderId).replace("/files/:id", "/files/" + _noteId);
            QVariantMap extra;
            // The browse route needs the list of recordings to page through and the index to start
            // at.
            if (route.pattern == "/browse") extra = {{"recordingIds", QStringList{_noteId, _failedId}}, {"startIndex", 0}};
            _services->router()->go(location, extra);
            checkNames(location);
            // QVERIFY2 inside checkNames returns only from that helper, so the loop stops here and
            // the report names just the first failing screen.
            if (QTest::currentTestFailed()) return;
        }
    }

    // Tab visits every control of every screen, and each shows that it has the focus: its focus ring (text
    // fields show their caret and accent border instead).
    void everyTabStopShowsItsRing() {
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        for (const RouteDef& route : routeTable()) {
            QString location = route.pattern;
            location.replace(":fileId", _failedId).replace("/projects/:id", "/projects/" + _projectId);
            location.replace("/folders/:id", "/folders/" + _folderId).replace("/files/:id", "/files/" + _noteId);
            _services->router()->go(location);
            waitForFrame();
            // Focus is reset to the content item so that Tab starts from the beginning of each
            // screen's chain.
            _window->contentItem()->forceActiveFocus();
            QQuickItem* first = nullptr;
            // Capped at 150 presses so a chain that never wraps back to its first stop still ends.
            for (int i = 0; i < 150; ++i) {
                QTest::keyClick(_window, Qt::Key_Tab);
                QQuickItem* item = _window->activeFocusItem();
                QVERIFY2(item, qPrintable(location + ": Tab lost the focus"));
                // Reaching the first stop again means the chain has wrapped, so every stop has
                // been seen.
                if (item == first) break;
                if (!first) first = item;
                // Text fields expose cursorPosition and show focus with their caret and border, so
                // they are not checked for a ring.
                if (item->property("cursorPosition").isValid()) continue;
                const QRectF target = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
                QList<QQuickItem*> rings;
                collect(_window->contentItem(), "focusRing", rings);
                const bool ringed = std::any_of(rings.begin(), rings.end(), [&](QQuickItem* ring) {
                    const QRectF r = ring->mapRectToScene(QRectF(0, 0, ring->width(), ring->height()));
                    const QRectF both = r.intersected(target);
                    // The ring must be visible and cover at least 60% of the focused item's area.
                    // For a 100×40 target, an overlap of 100×30 (75%) passes and 100×20 (50%)
                    // fails.
                    return ring->isVisible() && both.width() * both.height() >= 0.6 * target.width() * target.height();
                });
                QVERIFY2(ringed, qPrintable(location + ": no focus ring on " + describe(item)));
            }
        }
    }

    // The sheets and dialogs, each opened as a user opens it.
    void sheetsNameTheirControls() {
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);
        _services->router()->go("/");
        waitForFrame();
        // F1 opens the shortcuts sheet; its rows appearing shows that the sheet is up.
        QTest::keyClick(_window, Qt::Key_F1);
        QTRY_VERIFY(visibleItem("shortcutRow"));
        checkNames("shortcuts sheet");
        QTest::keyClick(_window, Qt::Key_Escape);
        QTRY_VERIFY(!visibleItem("shortcutRow"));

        press("chipCreate");
        QTRY_VERIFY(visibleItem("create_newDictation"));
        checkNames("create sheet");
        QTest::keyClick(_window, Qt::Key_Escape);
        QTRY_VERIFY(!visibleItem("create_newDictation"));

        // The hamburger button appears only in the narrow layout, so the drawer is tested at a
        // width of 400 and the window is then restored.
        _window->resize(400, 800);
        QTRY_COMPARE(_window->width(), 400);
        QTRY_VERIFY(visibleItem("hamburgerButton"));
        press("hamburgerButton");
        QTRY_VERIFY(visibleItem("navDrawer") || visibleItem("nav_Settings"));
        checkNames("navigation drawer");
        QTest::keyClick(_window, Qt::Key_Escape);
        _window->resize(1280, 800);
        QTRY_COMPARE(_window->width(), 1280);

        // The "open" extra makes the settings screen open the microphone picker directly.
        _services->router()->go("/settings", {{"open", "microphone"}});
        QTRY_VERIFY(visibleItem("micRowDefault"));
        checkNames("microphone picker");
        QTest::keyClick(_window, Qt::Key_Escape);
        QTRY_VERIFY(!visibleItem("micRowDefault"));

        _services->router()->go("/files/" + _noteId);
        waitForFrame();
        // Opens the confirmation through the shell's QML function with a callback that does
        // nothing; Escape then dismisses it without deleting.
        QQmlExpression ask(qmlContext(_window), _window,
                           "Shell.confirmDelete('It moves to the Trash.', 'Delete this recording?', 'Delete', ok => {})");
        ask.evaluate();
        QVERIFY2(!ask.hasError(), qPrintable(ask.error().toString()));
        QTRY_VERIFY(visibleItem("confirmAccept"));
        checkNames("delete confirmation");
        QTest::keyClick(_window, Qt::Key_Escape);
        QTRY_VERIFY(!visibleItem("confirmAccept"));
    }

    // Body text, secondary text, links and buttons (accent) and error lines (destructive) on every background.
    void textContrast_data() {
        // Two themes times four text roles gives eight rows, such as "dark-accent".
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("text");
        for (const QString theme : {"light", "dark"})
            for (const QString text : {"primaryText", "secondaryText", "accent", "destructive"})
                QTest::newRow(qPrintable(theme + "-" + text)) << theme << text;
    }
    void textContrast() {
        QFETCH(QString, theme);
        QFETCH(QString, text);
        // Forcing the theme switches the colours that "Theme.<role>" resolves to.
        _services->theme()->setForced(theme);
        const QColor fg = themeColour(text);
        QVERIFY(fg.isValid());
        // The accent and destructive colours are text on the page and card backgrounds, not on raised controls.
        QStringList backgrounds{"background", "groupedBackground", "surface"};
        // Only primaryText and secondaryText are also checked on raisedSurface.
        if (text.endsWith("Text")) backgrounds << "raisedSurface";
        for (const QString& bg : backgrounds) {
            const double ratio = contrast(fg, themeColour(bg));
            // On failure the message names the pair and the ratio to two decimals, for example
            // "accent on surface: 3.87:1".
            QVERIFY2(ratio >= 4.5, qPrintable(QString("%1 on %2: %3:1").arg(text, bg).arg(ratio, 0, 'f', 2)));
        }
    }
};

QTEST_MAIN(TestAccessibility)
#include "tst_accessibility.moc"
