/*
 * Builds the navigation entries once from the route table and answers which entry is active and
 * which layout fits the window; the Navigation singleton hands the entries to QML as maps.
 */
#include "features/shared/nav_destinations.h"

#include "core/router.h"

#include <QVariantMap>

#include <algorithm>

namespace quorlin {

const QList<NavDestination>& visibleNavDestinations() {
    // Built on the first call and kept for the program's life; routes with no nav group are
    // skipped, and both icon fields take the route's icon.
    static const QList<NavDestination> list = [] {
        QList<NavDestination> out;
        for (const RouteDef& route : routeTable()) {
            const char* group = route.nav == NavGroup::Top      ? "top"
                                : route.nav == NavGroup::Middle ? "middle"
                                : route.nav == NavGroup::Bottom ? "bottom"
                                                                : nullptr;
            // A destination whose screen is not built yet is left out rather than shown empty.
            if (group && !route.component.isEmpty()) out << NavDestination{route.title, route.pattern, route.icon, route.icon, group};
        }
        return out;
    }();
    return list;
}

bool isActiveDestination(const QString& path, const QString& location) {
    if (path == "/") return location == "/";
    // A path matches itself and anything below it, so /folders is active on /folders and
    // /folders/3 but not on /foldersx.
    return location == path || location.startsWith(path + '/');
}

bool isWideLayout(double width, double height) {
    // Judged by the shorter side, so a 1280 by 560 window gets the narrow layout.
    return std::min(width, height) >= 600;
}

QVariantList Navigation::destinations() const {
    QVariantList out;
    for (const auto& d : visibleNavDestinations())
        out << QVariantMap{{"label", d.label},
                           {"path", d.path},
                           {"icon", d.icon},
                           {"selectedIcon", d.selectedIcon},
                           {"group", d.group}};
    return out;
}

} // namespace quorlin
