#pragma once

#include <QFont>
#include <QObject>
#include <QQmlEngine>

class QQmlApplicationEngine;
class QQuickWindow;

namespace quorlin {

// Builds the root window (Main.qml) on the engine with what every run shares, the app's and the screen
// tests' alike: the only locale (English, United States), the Basic style and the module's import path.
// Returns null when Main.qml does not load. `AppServices::setQmlInstance` must have run.
QQuickWindow* loadRootWindow(QQmlApplicationEngine& engine);

// Where Main.qml hands Theme's font to Qt Quick Controls. Controls outside an ApplicationWindow (dialogs,
// fields, buttons) take their font from the application font; the root stays a plain Window so that the
// first frame does not load the Controls.
class ControlsLook : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
public:
    using QObject::QObject;
    QFont font() const;
    void setFont(const QFont& font);

signals:
    void fontChanged();
};

} // namespace quorlin
