#include "core/router.h"

namespace quorlin {

const QList<RouteDef>& routeTable() {
    static const QList<RouteDef> table = {
        {"/", "home", "Home"},
        {"/projects", "projects", "Projects"},
        {"/projects/:id", "project", "Project"},
        {"/projects/:id/files/:fileId", "recording", "Recording"},
        {"/meetings", "meetings", "Meetings"},
        {"/dictation", "dictation", "Notes"},
        {"/folders", "folders", "Folders"},
        {"/folders/:id", "folder", "Folder"},
        {"/browse", "browse", "Browse"},
        {"/files", "files", "Files"},
        {"/files/:id", "recording", "Recording"},
        {"/trash", "trash", "Trash"},
        {"/listening", "listening", "Listening"},
        {"/claude", "claude", "Ask Claude"},
        {"/now-playing", "nowPlaying", "Now Playing"},
        {"/diagnostics", "diagnostics", "Diagnostics"},
        {"/settings", "settings", "Settings"},
        {"/phone-setup", "phoneSetup", "Set up phone"},
    };
    return table;
}

RouteMatch matchRoute(const QString& location) {
    const QString path = location.section('?', 0, 0);
    const QStringList parts = path.split('/', Qt::SkipEmptyParts);
    for (const RouteDef& def : routeTable()) {
        const QStringList pattern = def.pattern.split('/', Qt::SkipEmptyParts);
        if (pattern.size() != parts.size()) continue;
        QVariantMap params;
        bool ok = true;
        for (qsizetype i = 0; i < pattern.size() && ok; ++i) {
            if (pattern[i].startsWith(':'))
                params.insert(pattern[i].mid(1), parts[i]);
            else
                ok = pattern[i] == parts[i];
        }
        if (!ok) continue;
        RouteMatch m{def.screen, def.title, params, def.screen};
        if (def.screen == "folder") m.pageKey = "folder-" + params.value("id").toString();
        return m;
    }
    return {};
}

Router::Router(QObject* parent) : QObject(parent) { _set("/", {}); }

void Router::_set(const QString& location, const QVariantMap& extra) {
    _location = location.isEmpty() ? QStringLiteral("/") : location;
    _match = matchRoute(_location);
    _extra = extra;
    emit locationChanged();
}

void Router::go(const QString& location, const QVariantMap& extra) {
    _history.clear();
    _set(location, extra);
}

void Router::push(const QString& location, const QVariantMap& extra) {
    _history.append({_location, _extra});
    _set(location, extra);
}

void Router::back() {
    if (_history.isEmpty()) {
        _set("/", {});
        return;
    }
    auto [loc, extra] = _history.takeLast();
    _set(loc, extra);
}

} // namespace quorlin
