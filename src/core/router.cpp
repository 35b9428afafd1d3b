/*
 * Maps locations to screens and keeps the navigation state. matchRoute compares a location's path
 * segment by segment against each pattern of the route table in order, collecting :name segments
 * as parameters. Router holds the current location, its match and extra data, plus a stack of
 * earlier locations that push grows, back pops and go clears.
 */
#include "core/router.h"

namespace quorlin {

const QList<RouteDef>& routeTable() {
    using enum NavGroup;
    // The first pattern with the same segment count and equal fixed segments wins, so the order of
    // entries matters. An entry with an empty component is shown with the placeholder component.
    static const QList<RouteDef> table = {
        {"/", "home", "Home", "HomeScreen", Top, "home"},
        {"/projects/:id", "project", "Project", "ProjectDetailScreen", None, {}, true, true},
        {"/projects/:id/files/:fileId", "recording", "Recording", "RecordingDetailScreen", None, {}, true},
        {"/meetings", "meetings", "Meetings", "MeetingsScreen", Middle, "groups"},
        {"/dictation", "dictation", "Notes", "NotesScreen", Middle, "edit_note"},
        {"/projects", "projects", "Projects", "ProjectsScreen", Middle, "work"},
        {"/files", "files", "Files", "FilesScreen", Middle, "description"},
        {"/folders", "folders", "Folders", "FoldersScreen", None, {}, true},
        {"/folders/:id", "folder", "Folder", "FolderDetailScreen", None, {}, true, true},
        {"/browse", "browse", "Browse", "BrowseScreen", None, {}, true},
        {"/files/:id", "recording", "Recording", "RecordingDetailScreen", None, {}, true},
        {"/trash", "trash", "Trash", "TrashScreen", None, {}, true},
        {"/listening", "listening", "Listening", "ListeningListScreen", Middle, "headphones"},
        {"/claude", "claude", "Ask Claude", "ClaudeScreen", Middle, "auto_awesome"},
        {"/now-playing", "nowPlaying", "Now Playing", "NowPlayingScreen", None, {}, true},
        {"/diagnostics", "diagnostics", "Diagnostics", "DiagnosticsScreen", None, {}, true},
        {"/settings", "settings", "Settings", "SettingsScreen", Bottom, "settings"},
        {"/phone-setup", "phoneSetup", "Set up phone", {}, Bottom, "phone_iphone"},
    };
    return table;
}

RouteMatch matchRoute(const QString& location) {
    // The query is dropped: "/files/7?tab=notes" is matched as "/files/7".
    const QString path = location.section('?', 0, 0);
    // Empty segments are skipped, so "", "/" and "//" all match "/", and a trailing slash is
    // ignored.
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
        RouteMatch m{def.screen,
                     def.title,
                     def.component.isEmpty() ? QString(kPlaceholderComponent) : def.component,
                     def.secondary,
                     params,
                     def.screen};
        // For a keyed route each parameter value is appended to the screen name in key order. For
        // example, id 42 gives "<screen>-42", so two ids give two page keys.
        if (def.keyedByParams)
            for (const QVariant& value : std::as_const(params)) m.pageKey += '-' + value.toString();
        return m;
    }
    // A location that matches no route shows the placeholder component as a secondary page, with
    // no screen name.
    return {{}, {}, QString(kPlaceholderComponent), true, {}, {}};
}

Router::Router(QObject* parent) : QObject(parent) {
    // A new router starts at home and emits locationChanged once.
    _set("/", {});
}

void Router::_set(const QString& location, const QVariantMap& extra) {
    _location = location.isEmpty() ? QStringLiteral("/") : location;
    _match = matchRoute(_location);
    _extra = extra;
    // The signal is emitted on every set, even when the location has not changed.
    emit locationChanged();
}

void Router::go(const QString& location, const QVariantMap& extra) {
    // Going to a location drops the whole back stack.
    _history.clear();
    _set(location, extra);
}

void Router::push(const QString& location, const QVariantMap& extra) {
    // The current location and its extra data are saved so that back can restore both.
    _history.append({_location, _extra});
    _set(location, extra);
}

void Router::back() {
    // Going back with an empty stack lands on home rather than doing nothing.
    if (_history.isEmpty()) {
        _set("/", {});
        return;
    }
    auto [loc, extra] = _history.takeLast();
    _set(loc, extra);
}

} // namespace quorlin
