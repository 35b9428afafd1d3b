#pragma once

#include <QList>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

namespace quorlin {

// A navigation entry, read from the route table's rows that have one.
struct NavDestination {
    QString label;
    QString path;
    QString icon;         // icon name (see Icon.qml)
    QString selectedIcon; // shown when active
    QString group;        // "top", "middle" or "bottom"
};

const QList<NavDestination>& visibleNavDestinations();
// "/" is active only on exactly "/"; any other path when the location equals it or continues with "/".
bool isActiveDestination(const QString& path, const QString& location);
// The sidebar layout is used when the window's shorter side is at least 600.
bool isWideLayout(double width, double height);

// The navigation helpers for QML.
class Navigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QVariantList destinations READ destinations CONSTANT)
public:
    using QObject::QObject;
    QVariantList destinations() const;
    Q_INVOKABLE bool isActive(const QString& path, const QString& location) const {
        return isActiveDestination(path, location);
    }
    Q_INVOKABLE bool isWide(double width, double height) const { return isWideLayout(width, height); }
};

} // namespace quorlin
