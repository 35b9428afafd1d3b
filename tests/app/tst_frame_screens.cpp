/*
 * Loads the real root window once with test services and checks the app's frame. It covers which
 * navigation shows at each size, the drawer, each route's screen type and title, dialog colours
 * under any system palette, the diagnostics screen, the snackbar and the delete confirmation. All
 * slots share the one window and change it only through the router and theme services. show() sets
 * theme, location and size in that order and waits for a drawn frame before anything is checked or
 * grabbed. Items are found by objectName through the visual tree, and screenshots go to the test
 * screenshot directory.
 */
#include "app/app_services.h"
#include "app/root_window.h"
#include "core/router.h"
#include "data/diagnostics/error_log.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QFontInfo>
#include <QPalette>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

// Imports the statically linked QML plugin so the module's types resolve for the root window and
// the type probes.
Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;

// Collects every value a JavaScript callback hands it, so a test can check what a QML dialog
// reported.
class ResultSink : public QObject {
    Q_OBJECT
public:
    QVariantList results;
    // Invokable so the JavaScript closure can call it on the wrapped object.
    Q_INVOKABLE void take(const QVariant& ok) { results << ok; }
};

// Renders the real root window with test services and checks the frame in both layouts and themes.
class TestFrameScreens : public QObject {
    Q_OBJECT
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;

    // Searches the visual tree (Repeater delegates and popup contents are not QObject children).
    static void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
        if (root->objectName() == name) out << root;
        for (auto* child : root->childItems()) collect(child, name, out);
    }
    // All matches in depth-first tree order, hidden ones included.
    QList<QQuickItem*> items(const QString& name) {
        QList<QQuickItem*> out;
        collect(_window->contentItem(), name, out);
        return out;
    }
    // First match, or null when there is none, since value(0) on an empty list yields a null
    // pointer.
    QQuickItem* item(const QString& name) { return items(name).value(0); }
    // A match that is visible but has zero width counts as not shown.
    bool shown(const QString& name) {
        auto* i = item(name);
        return i && i->isVisible() && i->width() > 0;
    }
    // Waits until the window has drawn a frame after the changes made so far.
    void waitForFrame() {
        // Created before update() so the requested frame's swap is not missed.
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
    }
    // Each step is applied before the wait, so the checks see one frame with all of them.
    void show(int w, int h, const QString& theme, const QString& location) {
        _services->theme()->setForced(theme);
        _services->router()->go(location);
        _window->resize(w, h);
        QTRY_COMPARE(_window->width(), w);
        waitForFrame();
    }
    // The class name of the module's QML type `type`, resolved independently of the screen host.
    QByteArray typeClassName(const QString& type) {
        // Builds a one-line document `Type {}` for the named type, outside any screen.
        QQmlComponent component(_engine.get());
        component.setData(("import Quorlin\n" + type + " {}\n").toUtf8(), QUrl("qrc:/test/TypeProbe.qml"));
        // Owned by the unique_ptr, so the probe is deleted when this returns; a failed create
        // leaves it null.
        std::unique_ptr<QObject> probe(component.create());
        // `Type {}` is a document of its own whose root derives from the type.
        return probe ? QByteArray(probe->metaObject()->superClass()->className())
                     : QByteArray("(no such type)");
    }
    // The page the screen host currently shows.
    QObject* currentPage() { return item("screenHost")->property("currentItem").value<QObject*>(); }
    QVariant themeValue(const QString& role) {
        // Evaluated in the window's context, where the Theme singleton is imported.
        QQmlExpression lookup(qmlContext(_window), _window, "Theme." + role);
        return lookup.evaluate();
    }
    // A flat system palette, dark or light, with background roles set to one colour and text roles
    // to another.
    static QPalette systemPalette(bool dark) {
        QPalette p;
        const QColor window = dark ? QColor("#202020") : QColor("#f0f0f0");
        const QColor text = dark ? QColor("#f0f0f0") : QColor("#101010");
        for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
            p.setColor(role, window);
        for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) p.setColor(role, text);
        return p;
    }
    void save(const QString& name) {
        const QImage image = _window->grabWindow();
        // A null grab fails here before any file is written.
        QVERIFY(!image.isNull());
        QVERIFY(image.save(test::screenshotDir() + "/" + name + ".png"));
    }

private slots:
    void initTestCase() {
        test::isolateHome();
        _services = test::makeScreenServices();
        AppServices::setQmlInstance(_services.get());
        _engine = std::make_unique<QQmlApplicationEngine>();
        _window = loadRootWindow(*_engine);
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        // Checks that the root window loaded with the app's title.
        QCOMPARE(_window->title(), QString("Quorlin"));
    }

    // The two last rows pin the layout boundary: at 900 wide a 599 height gives the hamburger and
    // a 600 height the sidebar.
    void frameLayouts_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("sidebar");
        QTest::newRow("wide-light") << 1280 << 800 << "light" << true;
        QTest::newRow("wide-dark") << 1280 << 800 << "dark" << true;
        QTest::newRow("narrow-light") << 400 << 800 << "light" << false;
        QTest::newRow("narrow-dark") << 400 << 800 << "dark" << false;
        QTest::newRow("short-side-599") << 900 << 599 << "light" << false;
        QTest::newRow("short-side-600") << 900 << 600 << "light" << true;
    }
    void frameLayouts() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QString, theme);
        QFETCH(bool, sidebar);
        show(width, height, theme, "/meetings");
        // Exactly one of sidebar and hamburger button shows in each layout.
        QCOMPARE(shown("sidebar"), sidebar);
        QCOMPARE(shown("hamburgerButton"), !sidebar);
        QCOMPARE(_window->color(), theme == "dark" ? QColor("#000000") : QColor("#ffffff"));
        if (sidebar) {
            // The sidebar is 260 wide, and the page beside it is capped at 720.
            QCOMPARE(item("sidebar")->width(), 260.0);
            QVERIFY(item("screenHost")->width() <= 720);
        }
        // The navigation shows real icons from the icon font, not fallback text.
        QVERIFY(QFontInfo(QFont("Material Icons")).family() == "Material Icons");
        // For example, "frame-1280x800-light".
        save(QString("frame-%1x%2-%3").arg(width).arg(height).arg(theme));
    }

    void drawerOpensAndNavigates() {
        show(400, 800, "light", "/");
        auto* drawer = _window->findChild<QObject*>("navDrawer");
        QVERIFY(drawer);
        QMetaObject::invokeMethod(item("hamburgerButton"), "clicked");
        QTRY_COMPARE(drawer->property("position").toDouble(), 1.0);
        QCOMPARE(drawer->property("width").toDouble(), 312.0); // 78 % of 400
        save("drawer-open-400x800-light");
        // Choosing the destination already shown only closes the drawer.
        QQuickItem* drawerHome = nullptr;
        // The last visible match wins.
        for (auto* row : items("nav_Home"))
            if (row->isVisible()) drawerHome = row; // the sidebar's row is hidden in this layout
        QVERIFY(drawerHome);
        QMetaObject::invokeMethod(drawerHome, "tapped");
        QTRY_COMPARE(drawer->property("position").toDouble(), 0.0);
        // Tapping the current destination leaves the location at "/".
        QCOMPARE(_services->router()->location(), QString("/"));
    }

    void browseWithoutArgumentsShowsFallback() {
        show(1280, 800, "light", "/browse");
        QTRY_VERIFY(shown("browseFallback"));
        auto* text = item("browseFallback");
        QCOMPARE(text->property("text").toString(),
                 QString("Open a recording from a list to browse through it."));
    }

    void folderToFolderBuildsFreshPage() {
        show(1280, 800, "light", "/folders/a");
        // The QPointer becomes null once the page it points to is destroyed.
        QPointer<QObject> first = currentPage();
        QVERIFY(first);
        _services->router()->go("/folders/b");
        // A second folder id must destroy the old page rather than reuse it with new params.
        QTRY_VERIFY(!first);
        // The fresh page carries the new route's id parameter.
        QCOMPARE(currentPage()->property("params").toMap().value("id"), QVariant("b"));
    }

    // Every route of the table builds the QML type it names (a missing or renamed type fails here), with the
    // route's title and back rule, and nothing on the way logs a QML warning.
    void everyRouteBuildsItsScreen() {
        // Any QML warning logged during this test fails it.
        QTest::failOnWarning(QRegularExpression(".*"));
        _window->resize(1280, 800);
        for (const RouteDef& route : routeTable()) {
            QString location = route.pattern;
            // Each parameter is replaced by a sample value, so "/folders/:id" becomes
            // "/folders/p1".
            location.replace(QRegularExpression(":[A-Za-z]+"), "p1");
            _services->router()->go(location);
            // Read straight after go() with no wait, so this expects the screen host to have
            // switched pages already.
            QObject* page = currentPage();
            QVERIFY2(page, qPrintable(location));
            // A route without a component shows the placeholder type.
            const QString type = route.component.isEmpty() ? QString(kPlaceholderComponent) : route.component;
            // Page and probe are both instances of the QML type, so their superclass names match
            // when the route built the type it names.
            QVERIFY2(page->metaObject()->superClass()->className() == typeClassName(type),
                     qPrintable(location + " built " + page->metaObject()->superClass()->className()));
            QCOMPARE(page->property("screenTitle").toString(), route.title);
            QCOMPARE(page->property("secondary").toBool(), route.secondary);
            // Drawing a frame lets warnings raised while rendering this page fail the test too.
            waitForFrame();
        }
        // An unknown location shows the placeholder titled "Not found".
        _services->router()->go("/nowhere");
        // The location matches no route pattern.
        QCOMPARE(QByteArray(currentPage()->metaObject()->superClass()->className()),
                 typeClassName(kPlaceholderComponent));
        QCOMPARE(currentPage()->property("screenTitle").toString(), QString("Not found"));
    }

    // Dialogs take their colours from the app's theme, not from the system palette: all four combinations of
    // theme and system palette give the theme's surface and text colours.
    void dialogsFollowTheThemeNotTheSystem_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("darkSystem");
        QTest::newRow("light-on-light") << "light" << false;
        QTest::newRow("light-on-dark") << "light" << true;
        QTest::newRow("dark-on-light") << "dark" << false;
        QTest::newRow("dark-on-dark") << "dark" << true;
    }
    void dialogsFollowTheThemeNotTheSystem() {
        QFETCH(QString, theme);
        QFETCH(bool, darkSystem);
        // Kept to restore the application palette at the end of each row.
        const QPalette before = QGuiApplication::palette();
        QGuiApplication::setPalette(systemPalette(darkSystem));
        // For example, "dark-theme-light-system".
        const QString suffix = QString("%1-theme-%2-system").arg(theme, darkSystem ? "dark" : "light");

        // The diagnostics screen has the button that opens the clear-log dialog.
        show(1280, 800, theme, "/diagnostics");
        QTRY_VERIFY(shown("clearButton"));
        QMetaObject::invokeMethod(item("clearButton"), "clicked");
        QObject* clear = nullptr;
        QTRY_VERIFY((clear = _window->findChild<QObject*>("clearDialog")) &&
                    clear->property("opened").toBool());
        // The dialog's palette is read as an object whose colour roles are properties.
        auto* palette = clear->property("palette").value<QObject*>();
        QVERIFY(palette);
        // Window, windowText and buttonText map to the theme's surface, primaryText and accent.
        QCOMPARE(palette->property("window").value<QColor>(), themeValue("surface").value<QColor>());
        QCOMPARE(palette->property("windowText").value<QColor>(), themeValue("primaryText").value<QColor>());
        QCOMPARE(palette->property("buttonText").value<QColor>(), themeValue("accent").value<QColor>());
        save("dialog-clear-log-" + suffix);
        QMetaObject::invokeMethod(clear, "close");
        QTRY_VERIFY(!clear->property("visible").toBool());

        // At 1280 wide the sidebar shows this button.
        QMetaObject::invokeMethod(item("newFolderButton"), "clicked");
        QObject* prompt = nullptr;
        QTRY_VERIFY((prompt = _window->findChild<QObject*>("folderNameDialog")) &&
                    prompt->property("opened").toBool());
        auto* field = prompt->findChild<QObject*>("folderNameField");
        QVERIFY(field);
        QCOMPARE(field->property("color").value<QColor>(), themeValue("primaryText").value<QColor>());
        auto* fieldPalette = field->property("palette").value<QObject*>();
        // The field's base and placeholder text come from the theme's raisedSurface and
        // tertiaryText.
        QCOMPARE(fieldPalette->property("base").value<QColor>(), themeValue("raisedSurface").value<QColor>());
        QCOMPARE(fieldPalette->property("placeholderText").value<QColor>(),
                 themeValue("tertiaryText").value<QColor>());
        save("dialog-new-folder-" + suffix);
        QPointer<QObject> closing = prompt;
        QMetaObject::invokeMethod(prompt, "close");
        QTRY_VERIFY(!closing); // dropped when closed, so the next one is built with the theme of its time
        // Puts back the palette saved before the row changed it.
        QGuiApplication::setPalette(before);
    }

    void controlsUseTheAppFontAndLocale() {
        // The application font's family matches Theme.fontFamily, and the locale is en_US.
        QCOMPARE(QGuiApplication::font().family(), themeValue("fontFamily").toString());
        QCOMPARE(QLocale().name(), QString("en_US"));
    }

    void diagnosticsScreenShowsEntries() {
        // One warning and one error with a long message, so the narrow layout has to wrap it.
        ErrorLog::instance().warn("SyncEngine", "Upload failed", "timeout");
        ErrorLog::instance().error(
            "Recorder", "A much longer message that has to wrap over several lines when the window is narrow",
            "std::runtime_error: the device went away while recording");
        // Four screenshots: each theme at the wide and narrow widths.
        for (const QString& theme : QStringList{"light", "dark"})
            for (int width : {1280, 400}) {
                show(width, 800, theme, "/diagnostics");
                QTRY_VERIFY(shown("diagnosticsScreen"));
                // The savedAt label's text starts with "Saved at: ".
                QVERIFY(item("savedAt")->property("text").toString().startsWith("Saved at: "));
                save(QString("diagnostics-%1x800-%2").arg(width).arg(theme));
            }
    }

    void snackbarAndConfirm() {
        show(1280, 800, "light", "/");
        // Shell is a QML singleton: evaluate it in the root's context, which imports the module.
        QQmlExpression lookup(qmlContext(_window), _window, "Shell");
        auto* shell = lookup.evaluate().value<QObject*>();
        QVERIFY(shell);
        // Arguments go as QVariant so they reach the QML function's untyped parameters.
        QMetaObject::invokeMethod(shell, "showSnackbar", Q_ARG(QVariant, QVariant("Moved to Trash")));
        QTRY_VERIFY(shown("snackbar"));
        save("snackbar-1280x800-light");

        // Dismissing the confirmation counts as cancel.
        ResultSink sink;
        // A closure factory called with the wrapped sink returns a one-argument function that
        // passes its argument to sink.take.
        QJSValue callback = _engine->evaluate("(function(sink) { return function(ok) { sink.take(ok) } })")
                                .call({_engine->newQObject(&sink)});
        // newQObject would hand a parentless object to JavaScript ownership; C++ ownership keeps
        // the garbage collector away from this stack object.
        QJSEngine::setObjectOwnership(&sink, QJSEngine::CppOwnership);
        // Message, button label, an undefined third argument and the callback.
        QMetaObject::invokeMethod(shell, "confirmDelete", Q_ARG(QVariant, QVariant("Delete this folder?")),
                                  Q_ARG(QVariant, QVariant("Delete folder")), Q_ARG(QVariant, QVariant()),
                                  Q_ARG(QVariant, QVariant::fromValue(callback)));
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = _window->findChild<QObject*>("confirmDeleteDialog")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        save("confirm-delete-1280x800-light");
        // Closing the dialog without confirming must call back once with false.
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_COMPARE(sink.results, QVariantList{false});
    }

    void cleanupTestCase() {
        // The engine goes first so no QML object outlives the services it reads.
        _engine.reset();
        _services.reset();
    }
};

QTEST_MAIN(TestFrameScreens)
#include "tst_frame_screens.moc"
