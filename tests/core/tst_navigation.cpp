/*
 * Covers the pure navigation rules and two stateful helpers. The pure rules are: which destination
 * is highlighted for a location, when a window counts as wide, how matchRoute splits a location
 * into screen, parameters, page key and component, and that the visible destinations are derived
 * from that same route table. The helpers are the Router's history with its back and back-or-home
 * rules, and ManualTime, whose timers fire only when its clock is advanced by hand. Every check
 * builds its own objects and needs no GUI.
 */
#include "core/router.h"
#include "core/scheduler.h"
#include "features/shared/nav_destinations.h"
#include "support/run_sync.h"

#include <QtTest>

using namespace quorlin;

class TestNavigation : public QObject {
    Q_OBJECT
private slots:
    // A location activates a destination when it equals the path or lies below it after a slash.
    // "/" is a string prefix of every path, yet "/meetings" must light up Meetings alone, so the
    // root only matches exactly.
    void activeDestination_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("active"); // label of the one active destination, "" for none
        QTest::newRow("root") << "/"
                              << "Home";
        QTest::newRow("meetings") << "/meetings"
                                  << "Meetings";
        QTest::newRow("meetings child") << "/meetings/x"
                                        << "Meetings";
        // Shares the characters of "/meetings" but not a path segment, so nothing may be active.
        QTest::newRow("prefix is not a child") << "/meetingsx"
                                               << "";
        QTest::newRow("folder page") << "/folders/abc/def"
                                     << "";
        QTest::newRow("settings") << "/settings"
                                  << "Settings";
        // Neither this location nor "/diagnostics" belongs to a visible destination, so nothing is
        // highlighted.
        QTest::newRow("phone set-up, not built yet") << "/phone-setup"
                                                     << "";
        // A project's own page still highlights the Projects destination above it.
        QTest::newRow("a project's page") << "/projects/p1"
                                          << "Projects";
        QTest::newRow("diagnostics") << "/diagnostics"
                                     << "";
    }
    void activeDestination() {
        QFETCH(QString, location);
        QFETCH(QString, active);
        QStringList found;
        for (const auto& d : visibleNavDestinations())
            if (isActiveDestination(d.path, location)) found << d.label;
        QCOMPARE(found, active.isEmpty() ? QStringList() : QStringList{active});
    }

    // The rows show that the decision uses the shorter side and that 600 is inclusive. 1280x599 is
    // narrow and 1280x600 is wide. A 400x800 phone is narrow despite its 800 height.
    void wideLayout_data() {
        QTest::addColumn<double>("w");
        QTest::addColumn<double>("h");
        QTest::addColumn<bool>("wide");
        QTest::newRow("599 short side") << 1280.0 << 599.0 << false;
        QTest::newRow("600 short side") << 1280.0 << 600.0 << true;
        QTest::newRow("narrow phone") << 400.0 << 800.0 << false;
    }
    void wideLayout() {
        QFETCH(double, w);
        QFETCH(double, h);
        QFETCH(bool, wide);
        QCOMPARE(isWideLayout(w, h), wide);
    }

    // params is the match's parameters written as key=value and joined with commas, e.g.
    // "fileId=f9,id=p1". The page key adds the id for project and folder pages, so "/folders/a"
    // and "/folders/b" get distinct keys. Every file page shares the key "recording".
    void routes_data() {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("params");
        QTest::addColumn<QString>("pageKey");
        QTest::addColumn<QString>("component");
        QTest::addColumn<bool>("secondary");
        QTest::newRow("home") << "/"
                              << "home"
                              << ""
                              << "home"
                              << "HomeScreen" << false;
        QTest::newRow("project") << "/projects/p1"
                                 << "project"
                                 << "id=p1"
                                 << "project-p1"
                                 << "ProjectDetailScreen" << true;
        // A file inside a project carries both ids and resolves to the same recording screen as
        // "/files/r1".
        QTest::newRow("project file") << "/projects/p1/files/f9"
                                      << "recording"
                                      << "fileId=f9,id=p1"
                                      << "recording"
                                      << "RecordingDetailScreen" << true;
        QTest::newRow("folder a") << "/folders/a"
                                  << "folder"
                                  << "id=a"
                                  << "folder-a"
                                  << "FolderDetailScreen" << true;
        QTest::newRow("folder b") << "/folders/b"
                                  << "folder"
                                  << "id=b"
                                  << "folder-b"
                                  << "FolderDetailScreen" << true;
        QTest::newRow("file") << "/files/r1"
                              << "recording"
                              << "id=r1"
                              << "recording"
                              << "RecordingDetailScreen" << true;
        // The query string is dropped before matching and contributes no parameters.
        QTest::newRow("query ignored") << "/browse?x=1"
                                       << "browse"
                                       << ""
                                       << "browse"
                                       << "BrowseScreen" << true;
        QTest::newRow("meetings") << "/meetings"
                                  << "meetings"
                                  << ""
                                  << "meetings"
                                  << "MeetingsScreen" << false;
        QTest::newRow("trash") << "/trash"
                               << "trash"
                               << ""
                               << "trash"
                               << "TrashScreen" << true;
        QTest::newRow("diagnostics") << "/diagnostics"
                                     << "diagnostics"
                                     << ""
                                     << "diagnostics"
                                     << "DiagnosticsScreen" << true;
        // An unmatched location gives an empty screen and page key but still names a placeholder
        // component, marked secondary.
        QTest::newRow("unknown") << "/nowhere/at/all"
                                 << ""
                                 << ""
                                 << ""
                                 << "PlaceholderScreen" << true;
    }
    void routes() {
        QFETCH(QString, location);
        QFETCH(QString, screen);
        QFETCH(QString, params);
        QFETCH(QString, pageKey);
        QFETCH(QString, component);
        QFETCH(bool, secondary);
        const RouteMatch m = matchRoute(location);
        QCOMPARE(m.screen, screen);
        QCOMPARE(m.component, component);
        QCOMPARE(m.secondary, secondary);
        QStringList got;
        // Builds the pairs in the map's own iteration order; the expected strings list keys
        // alphabetically.
        for (auto it = m.params.begin(); it != m.params.end(); ++it)
            got << it.key() + "=" + it.value().toString();
        QCOMPARE(got.join(","), params);
        QCOMPARE(m.pageKey, pageKey);
    }

    // The navigation is read from the route table, in its order, with the route's title as label.
    void destinationsComeFromTheRouteTable() {
        QStringList got;
        for (const auto& d : visibleNavDestinations()) {
            got << d.group + ":" + d.label + ":" + d.path;
            QVERIFY2(!d.icon.isEmpty(), qPrintable(d.path));
            QCOMPARE(matchRoute(d.path).title, d.label);
        }
        // Destinations whose screens are not built yet are left out.
        QCOMPARE(got, (QStringList{"top:Home:/", "middle:Meetings:/meetings", "middle:Notes:/dictation",
                                   "middle:Projects:/projects", "middle:Files:/files", "middle:Listening:/listening",
                                   "middle:Ask Claude:/claude",
                                   "bottom:Settings:/settings"}));
    }

    void backFallsBackHome() {
        // go replaces the current location while push adds an entry to the history. So back from
        // "/diagnostics" returns to "/settings", and a further back with no history left lands on
        // "/".
        Router router;
        router.go("/settings");
        router.push("/diagnostics");
        router.back();
        QCOMPARE(router.location(), QString("/settings"));
        router.back();
        QCOMPARE(router.location(), QString("/"));
        // The back buttons' rule: back when there is history, else home.
        router.go("/diagnostics");
        router.push("/trash");
        router.backOrHome();
        QCOMPARE(router.location(), QString("/diagnostics"));
        router.backOrHome();
        QCOMPARE(router.location(), QString("/"));
    }

    void manualTimeFiresInOrder() {
        // Trace of advance(600): the shot at 50 was cancelled, so "a" fires at 100, "p" at 250,
        // "b" at 300 and "p" again at 500. After the periodic timer is cancelled, another 1000 ms
        // fire nothing, and the clock reads 600 + 1000 = 1600.
        ManualTime time;
        QStringList fired;
        time.singleShot(300, nullptr, [&] { fired << "b"; });
        time.singleShot(100, nullptr, [&] { fired << "a"; });
        auto periodic = time.periodic(250, nullptr, [&] { fired << "p"; });
        auto cancelled = time.singleShot(50, nullptr, [&] { fired << "never"; });
        cancelled.cancel();
        time.advance(600);
        QCOMPARE(fired, (QStringList{"a", "p", "b", "p"}));
        periodic.cancel();
        time.advance(1000);
        QCOMPARE(fired.size(), 4);
        QCOMPARE(time.monotonicMs(), 1600);
    }
};

QTEST_GUILESS_MAIN(TestNavigation)
#include "tst_navigation.moc"
