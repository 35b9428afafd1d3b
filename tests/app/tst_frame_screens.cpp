#include "app/app_services.h"
#include "core/router.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QQmlApplicationEngine>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;

class ResultSink : public QObject {
    Q_OBJECT
public:
    QVariantList results;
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
    QList<QQuickItem*> items(const QString& name) {
        QList<QQuickItem*> out;
        collect(_window->contentItem(), name, out);
        return out;
    }
    QQuickItem* item(const QString& name) { return items(name).value(0); }
    bool shown(const QString& name) {
        auto* i = item(name);
        return i && i->isVisible() && i->width() > 0;
    }
    void show(int w, int h, const QString& theme, const QString& location) {
        _services->theme()->setForced(theme);
        _services->router()->go(location);
        _window->resize(w, h);
        QTRY_COMPARE(_window->width(), w);
        QTest::qWait(50);
    }
    void save(const QString& name) {
        const QImage image = _window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(test::screenshotDir() + "/" + name + ".png"));
    }

private slots:
    void initTestCase() {
        test::isolateHome();
        ServiceOverrides overrides;
        overrides.preferences = PreferenceStore::inMemory();
        overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
        _services = std::make_unique<AppServices>(AppConfig::load("/nonexistent", {}), std::move(overrides));
        AppServices::setQmlInstance(_services.get());
        QQuickStyle::setStyle("Basic");
        _engine = std::make_unique<QQmlApplicationEngine>();
        _engine->addImportPath("qrc:/");
        _engine->load(QUrl("qrc:/Quorlin/app/qml/Main.qml"));
        QVERIFY(!_engine->rootObjects().isEmpty());
        _window = qobject_cast<QQuickWindow*>(_engine->rootObjects().first());
        QVERIFY(_window);
        QVERIFY(QTest::qWaitForWindowExposed(_window));
        QCOMPARE(_window->title(), QString("Quorlin"));
    }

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
        QCOMPARE(shown("sidebar"), sidebar);
        QCOMPARE(shown("hamburgerButton"), !sidebar);
        QCOMPARE(_window->color(), theme == "dark" ? QColor("#000000") : QColor("#ffffff"));
        if (sidebar) {
            QCOMPARE(item("sidebar")->width(), 260.0);
            QVERIFY(item("screenHost")->width() <= 720);
        }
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
        for (auto* row : items("nav_Home"))
            if (row->isVisible()) drawerHome = row; // the sidebar's row is hidden in this layout
        QVERIFY(drawerHome);
        QMetaObject::invokeMethod(drawerHome, "tapped");
        QTRY_COMPARE(drawer->property("position").toDouble(), 0.0);
        QCOMPARE(_services->router()->location(), QString("/"));
    }

    void browseWithoutArgumentsShowsFallback() {
        show(1280, 800, "light", "/browse");
        QTRY_VERIFY(shown("browseFallback"));
        auto* text = item("browseFallback");
        QCOMPARE(text->property("text").toString(), QString("Open a recording from a list to browse through it."));
    }

    void folderToFolderBuildsFreshPage() {
        show(1280, 800, "light", "/folders/a");
        QPointer<QObject> first = item("screenLoader")->property("item").value<QObject*>();
        QVERIFY(first);
        _services->router()->go("/folders/b");
        QTRY_VERIFY(!first);
        QCOMPARE(item("screenLoader")->property("item").value<QObject*>()->property("params").toMap().value("id"),
                 QVariant("b"));
    }

    void diagnosticsScreenShowsEntries() {
        ErrorLog::instance().warn("SyncEngine", "Upload failed", "timeout");
        show(1280, 800, "light", "/diagnostics");
        QTRY_VERIFY(shown("diagnosticsScreen"));
        QTRY_VERIFY(item("savedAt"));
        QVERIFY(item("savedAt")->property("text").toString().startsWith("Saved at: "));
        save("diagnostics-1280x800-light");
        show(400, 800, "dark", "/diagnostics");
        save("diagnostics-400x800-dark");
    }

    void snackbarAndConfirm() {
        show(1280, 800, "light", "/");
        // Shell is a QML singleton: evaluate it in the root's context, which imports the module.
        QQmlExpression lookup(qmlContext(_window), _window, "Shell");
        auto* shell = lookup.evaluate().value<QObject*>();
        QVERIFY(shell);
        QMetaObject::invokeMethod(shell, "showSnackbar", Q_ARG(QVariant, QVariant("Moved to Trash")));
        QTRY_VERIFY(shown("snackbar"));
        save("snackbar-1280x800-light");

        // Dismissing the confirmation counts as cancel.
        ResultSink sink;
        QJSValue callback = _engine->evaluate("(function(sink) { return function(ok) { sink.take(ok) } })")
                                .call({_engine->newQObject(&sink)});
        QJSEngine::setObjectOwnership(&sink, QJSEngine::CppOwnership);
        QMetaObject::invokeMethod(shell, "confirmDelete", Q_ARG(QVariant, QVariant("Delete this folder?")),
                                  Q_ARG(QVariant, QVariant("Delete folder")), Q_ARG(QVariant, QVariant()),
                                  Q_ARG(QVariant, QVariant::fromValue(callback)));
        QObject* dialog = nullptr;
        QTRY_VERIFY((dialog = _window->findChild<QObject*>("confirmDeleteDialog")));
        QTRY_VERIFY(dialog->property("opened").toBool());
        save("confirm-delete-1280x800-light");
        QMetaObject::invokeMethod(dialog, "close");
        QTRY_COMPARE(sink.results, QVariantList{false});
    }

    void cleanupTestCase() {
        _engine.reset();
        _services.reset();
    }
};

QTEST_MAIN(TestFrameScreens)
#include "tst_frame_screens.moc"
