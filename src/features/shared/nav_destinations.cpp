#include "features/shared/nav_destinations.h"

#include <QVariantMap>

#include <algorithm>

namespace quorlin {

const QList<NavDestination>& visibleNavDestinations() {
    // Icons are symbol glyphs every installed font set covers (DejaVu), so no icon font is needed.
    static const QList<NavDestination> list = {
        {"Home", "/", QStringLiteral("⌂"), QStringLiteral("⌂"), "top"},
        {"Meetings", "/meetings", QStringLiteral("◷"), QStringLiteral("◷"), "middle"},
        {"Notes", "/dictation", QStringLiteral("✎"), QStringLiteral("✎"), "middle"},
        {"Listening", "/listening", QStringLiteral("♫"), QStringLiteral("♫"), "middle"},
        {"Ask Claude", "/claude", QStringLiteral("✦"), QStringLiteral("✦"), "middle"},
        {"Settings", "/settings", QStringLiteral("⚙"), QStringLiteral("⚙"), "bottom"},
        {"Set up phone", "/phone-setup", QStringLiteral("☎"), QStringLiteral("☎"), "bottom"},
    };
    return list;
}

bool isActiveDestination(const QString& path, const QString& location) {
    if (path == "/") return location == "/";
    return location == path || location.startsWith(path + '/');
}

bool isWideLayout(double width, double height) { return std::min(width, height) >= 600; }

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
