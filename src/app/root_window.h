#pragma once

#include <QFont>
#include <QObject>
#include <QQmlEngine>

class QQmlApplicationEngine;
class QQuickWindow;

namespace quorlin {

struct RootWindowOptions {
    // The first frame shows the window with the frame's panels only; the frame and its first screen are
    // compiled on the QML loader thread and built between frames (the app). Tests build everything before
    // the first frame.
    bool contentAfterFirstFrame = false;
};

// Builds the root window (Main.qml) on the engine with what every run shares, the app's and the screen
// tests' alike: the only locale (English, United States), the Basic style and the module's import path.
// The window's `firstFrameShown` turns true once its first frame has been presented.
// Returns null when Main.qml does not load. `AppServices::setQmlInstance` must have run.
QQuickWindow* loadRootWindow(QQmlApplicationEngine& engine, RootWindowOptions options = {});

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
