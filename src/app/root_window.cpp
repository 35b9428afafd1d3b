#include "app/root_window.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace quorlin {

QQuickWindow* loadRootWindow(QQmlApplicationEngine& engine, RootWindowOptions options) {
    // Dates, numbers and the Controls' texts never follow the machine's language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Our look is built on Basic with our own Theme (other styles draw wrongly with the software renderer).
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.setInitialProperties({{QStringLiteral("contentAfterFirstFrame"), options.contentAfterFirstFrame}});
    engine.load(QUrl(QStringLiteral("qrc:/Quorlin/app/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) return nullptr;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) return nullptr;
    // frameSwapped comes from the render thread with the threaded render loop: the window (a GUI-thread
    // object) as the receiver makes it a queued call.
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [window] { window->setProperty("firstFrameShown", true); }, Qt::SingleShotConnection);
    return window;
}

QFont ControlsLook::font() const {
    return QGuiApplication::font();
}

void ControlsLook::setFont(const QFont& font) {
    if (font == QGuiApplication::font()) return;
    QGuiApplication::setFont(font);
    emit fontChanged();
}

} // namespace quorlin
