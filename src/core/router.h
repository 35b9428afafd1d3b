#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace quorlin {

// One row of the route table: a path pattern ("/projects/:id/files/:fileId"), the screen that shows it and
// the title its placeholder shows until the screen is built.
struct RouteDef {
    QString pattern;
    QString screen;
    QString title;
};

struct RouteMatch {
    QString screen; // empty when nothing matched
    QString title;
    QVariantMap params;
    QString pageKey; // a new key builds a fresh page ("folder-<id>" for folder pages)
};

const QList<RouteDef>& routeTable();
RouteMatch matchRoute(const QString& location);

// Navigation state for the whole window: the current location, its match and a back stack.
// Pages switch without transitions.
class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Router comes from App")
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QString screen READ screen NOTIFY locationChanged)
    Q_PROPERTY(QString title READ title NOTIFY locationChanged)
    Q_PROPERTY(QVariantMap params READ params NOTIFY locationChanged)
    Q_PROPERTY(QString pageKey READ pageKey NOTIFY locationChanged)
    Q_PROPERTY(QVariantMap extra READ extra NOTIFY locationChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY locationChanged)
public:
    explicit Router(QObject* parent = nullptr);

    QString location() const { return _location; }
    QString screen() const { return _match.screen; }
    QString title() const { return _match.title; }
    QVariantMap params() const { return _match.params; }
    QString pageKey() const { return _match.pageKey; }
    QVariantMap extra() const { return _extra; }
    bool canGoBack() const { return !_history.isEmpty(); }

    // `extra` carries navigation arguments that are not part of the path (the pager's id list).
    Q_INVOKABLE void go(const QString& location, const QVariantMap& extra = {});
    Q_INVOKABLE void push(const QString& location, const QVariantMap& extra = {});
    Q_INVOKABLE void back();

signals:
    void locationChanged();

private:
    void _set(const QString& location, const QVariantMap& extra);

    QString _location;
    RouteMatch _match;
    QVariantMap _extra;
    QList<std::pair<QString, QVariantMap>> _history;
};

} // namespace quorlin
