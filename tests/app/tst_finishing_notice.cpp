// The notice a quit shows while it waits for the recording: drawn over the whole window, readable in both
// themes and layouts, and taking the pointer so nothing starts under it.

#include "app/app_services.h"
#include "app/root_window.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/QQmlExtensionPlugin>
#include <QtTest>

Q_IMPORT_QML_PLUGIN(QuorlinPlugin)

using namespace quorlin;

// Loads the real root window once and reuses it for every data row. Each row sets a theme and a
// width, toggles the window's finishingRecording property, and checks the overlay's size, its text
// and a screenshot.
class TestFinishingNotice : public QObject {
    Q_OBJECT
    std::unique_ptr<AppServices> _services;
    std::unique_ptr<QQmlApplicationEngine> _engine;
    QQuickWindow* _window = nullptr;

    // Depth-first search that returns the first item with the given object name, visible or not,
    // or null if there is none.
    QQuickItem* find(QQuickItem* root, const QString& name) {
        if (root->objectName() == name) return root;
        for (QQuickItem* child : root->childItems())
            if (QQuickItem* hit = find(child, name)) return hit;
        return nullptr;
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
    }
    // The engine goes first, while the services handed to its QML through setQmlInstance still
    // exist.
    void cleanupTestCase() {
        _engine.reset();
        _services.reset();
    }

    // Four rows: 1280 and 400 px wide, each in light and dark.
    void noticeCoversTheWindow_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("theme");
        for (int w : {1280, 400})
            for (const char* theme : {"light", "dark"})
                QTest::newRow(qPrintable(QString("%1 %2").arg(w).arg(theme))) << w << QString(theme);
    }
    void noticeCoversTheWindow() {
        QFETCH(int, width);
        QFETCH(QString, theme);
        _services->theme()->setForced(theme);
        _window->resize(width, 800);
        QTRY_COMPARE(_window->width(), width);
        QQuickItem* overlay = find(_window->contentItem(), "finishingRecordingOverlay");
        QVERIFY(overlay);
        // Starting from false shows that visibility follows the property rather than being always
        // on.
        _window->setProperty("finishingRecording", false);
        QVERIFY(!overlay->isVisible());
        _window->setProperty("finishingRecording", true);
        QVERIFY(overlay->isVisible());
        // Retried because the overlay takes its new width only after the resize has been laid out.
        QTRY_COMPARE(overlay->width(), qreal(width));
        QQuickItem* text = find(overlay, "finishingRecordingText");
        QCOMPARE(text->property("text").toString(), QString("Finishing the recording\u2026"));
        // The text's parent box, mapped into the overlay, has to fit between 0 and the window
        // width, even at 400 px.
        const QRectF box = text->parentItem()->mapRectToItem(overlay, text->parentItem()->boundingRect());
        QVERIFY(box.left() >= 0 && box.right() <= width);
        QCOMPARE(text->property("truncated").toBool(), false);
        QSignalSpy swapped(_window, &QQuickWindow::frameSwapped);
        _window->update();
        QVERIFY(swapped.wait());
        QVERIFY(_window->grabWindow().save(
            QString("%1/finishing-recording-%2-%3.png").arg(test::screenshotDir()).arg(width).arg(theme)));
        // Put back to false so the next row starts with the overlay hidden.
        _window->setProperty("finishingRecording", false);
    }
};

QTEST_MAIN(TestFinishingNotice)
#include "tst_finishing_notice.moc"
