#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace quorlin {

// Where a route shows up in the sidebar and the drawer.
enum class NavGroup { None, Top, Middle, Bottom };

// One row of the route table, the only place that names a screen: its path pattern
// ("/projects/:id/files/:fileId"), its title, the QML type that shows it, its navigation entry and its back
// rule. The screen host, the navigation list and the back buttons all read this table.
struct RouteDef {
    QString pattern;
    QString screen;    // stable name, also the page key
    QString title;     // the page's title (the placeholder shows it until the screen is built)
    QString component; // QML type in the Quorlin module; empty: the placeholder
    NavGroup nav = NavGroup::None;
    QString icon; // icon name for the navigation entry
    // Secondary screens show a back button (back, else home) where top-level screens show the menu button.
    bool secondary = false;
    // The page key includes the parameters, so moving between two of these pages builds a fresh page.
    bool keyedByParams = false;
};

struct RouteMatch {
    QString screen; // empty when nothing matched
    QString title;
    QString component; // QML type to build, the placeholder's when the screen is not built yet
    bool secondary = false;
    QVariantMap params;
    QString pageKey; // a new key builds a fresh page ("folder-<id>" for folder pages)
};

const QList<RouteDef>& routeTable();
RouteMatch matchRoute(const QString& location);
// Shown for routes with no component yet and for unknown locations.
inline constexpr auto kPlaceholderComponent = "PlaceholderScreen";

// Navigation state for the whole window: the current location, its match and a back stack.
// Pages switch without transitions.
class Router : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Router comes from App")
    Q_PROPERTY(QString location READ location NOTIFY locationChanged)
    Q_PROPERTY(QString screen READ screen NOTIFY locationChanged)
    Q_PROPERTY(QString title READ title NOTIFY locationChanged)
    Q_PROPERTY(QString component READ component NOTIFY locationChanged)
    Q_PROPERTY(bool secondary READ secondary NOTIFY locationChanged)
    Q_PROPERTY(QVariantMap params READ params NOTIFY locationChanged)
    Q_PROPERTY(QString pageKey READ pageKey NOTIFY locationChanged)
    Q_PROPERTY(QVariantMap extra READ extra NOTIFY locationChanged)
    Q_PROPERTY(bool canGoBack READ canGoBack NOTIFY locationChanged)
public:
    explicit Router(QObject* parent = nullptr);

    QString location() const { return _location; }
    QString screen() const { return _match.screen; }
    QString title() const { return _match.screen.isEmpty() ? QStringLiteral("Not found") : _match.title; }
    QString component() const { return _match.component; }
    bool secondary() const { return _match.secondary; }
    QVariantMap params() const { return _match.params; }
    QString pageKey() const { return _match.pageKey; }
    QVariantMap extra() const { return _extra; }
    bool canGoBack() const { return !_history.isEmpty(); }

    // `extra` carries navigation arguments that are not part of the path (the pager's id list).
    Q_INVOKABLE void go(const QString& location, const QVariantMap& extra = {});
    Q_INVOKABLE void push(const QString& location, const QVariantMap& extra = {});
    Q_INVOKABLE void back();
    // The back buttons' rule: back when there is history, else home.
    Q_INVOKABLE void backOrHome() { canGoBack() ? back() : go(QStringLiteral("/")); }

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
