#include "app/root_window.h"

#include <QGuiApplication>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace quorlin {

QQuickWindow* loadRootWindow(QQmlApplicationEngine& engine) {
    // Dates, numbers and the Controls' texts never follow the machine's language.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Our look is built on Basic with our own Theme (other styles draw wrongly with the software renderer).
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.load(QUrl(QStringLiteral("qrc:/Quorlin/app/qml/Main.qml")));
    if (engine.rootObjects().isEmpty()) return nullptr;
    return qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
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
