/*
 * Tests the folder-graph helpers: cycle checks for moves, descendant and unreachable folder sets,
 * root-list ordering, per-folder child counts, the contents label, and the two subtree recording
 * walks. Inputs are built from short strings: edges() turns "b>a, c>b" into placements, ids()
 * turns "a,b" into a set, and membership() makes rows whose static counter gives every row in the
 * run a distinct id. Most checks pair a _data slot with a slot that fetches the same columns. The
 * last test builds a large random tree and compares the helpers with plain set arithmetic and
 * plainOrderedWalk.
 */
#include "data/repositories/folder_graph.h"

#include <QtTest>

#include <random>

using namespace quorlin;

namespace {

// "b>a, c>b": b is placed in a, c in b.
FolderEdges edges(const QString& text) {
    // Each entry is trimmed so the space after a comma never enters an id; the part before '>' is
    // the child and the part after is the parent, which matches the child>parent reading in
    // rootFolders.
    FolderEdges out;
    for (const QString& pair : text.split(',', Qt::SkipEmptyParts)) {
        const QStringList ends = pair.trimmed().split('>');
        out.append({ends[0], ends[1]});
    }
    return out;
}

QSet<QString> ids(const QString& text) {
    QSet<QString> out;
    // SkipEmptyParts makes "" an empty set, which is how rows such as "leaf" expect no
    // descendants.
    for (const QString& id : text.split(',', Qt::SkipEmptyParts)) out.insert(id.trimmed());
    return out;
}

FolderMembershipRow membership(const QString& folder, const QString& member, bool isFolder, double position,
                               bool deleted = false) {
    // The counter is never reset, so ids run m1, m2, … across all tests in the process and two
    // rows never share an id.
    static int next = 0;
    FolderMembershipRow m;
    m.id = QStringLiteral("m%1").arg(++next);
    m.folderId = folder;
    m.memberId = member;
    m.memberIsFolder = isFolder;
    m.position = position;
    // Only the presence of deletedAt matters to the walks and counts here, so any fixed time marks
    // the row tombstoned.
    if (deleted) m.deletedAt = QDateTime::fromSecsSinceEpoch(1);
    return m;
}

// The display-order walk with plain containers: a folder's recordings by position, then each sub-folder.
QStringList plainOrderedWalk(const QList<FolderMembershipRow>& ms, const QString& start) {
    // Holds pointers into ms, so ms must outlive the walk; tombstoned rows are dropped here and
    // never reach the output.
    QHash<QString, QList<const FolderMembershipRow*>> byFolder;
    for (const auto& m : ms)
        if (!m.deletedAt) byFolder[m.folderId].append(&m);
    QStringList out, stack{start};
    QSet<QString> entered;
    while (!stack.isEmpty()) {
        const QString current = stack.takeLast();
        // A folder reached a second time, through a diamond or a loop back up, is skipped, so each
        // folder is walked at most once and the loop always ends.
        if (entered.contains(current)) continue;
        entered.insert(current);
        QList<const FolderMembershipRow*> members = byFolder.value(current);
        // stable_sort keeps rows with equal positions in their input order, so ties are broken the
        // same way in every run.
        std::stable_sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->position < b->position; });
        QStringList subFolders;
        for (auto* m : members) {
            if (m->memberIsFolder) subFolders << m->memberId;
            else if (!out.contains(m->memberId)) out << m->memberId;
        }
        // Sub-folders are pushed in reverse so the lowest-positioned one is popped first. For
        // example, a folder holding r0 (-3), r1 (5), B (1) and A (2) emits r0 and r1 first, then
        // all of B's subtree, then A's.
        for (auto it = subFolders.crbegin(); it != subFolders.crend(); ++it) stack << *it;
    }
    return out;
}

FolderRow folder(const QString& id, const QString& name) {
    FolderRow f;
    f.id = id;
    f.name = name;
    return f;
}

QStringList idsOf(const QList<FolderRow>& rows) {
    QStringList out;
    for (const auto& r : rows) out << r.id;
    return out;
}

} // namespace

class TestFolderGraph : public QObject {
    Q_OBJECT
private slots:
    void cycleTest_data() {
        QTest::addColumn<QString>("edges");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("moved");
        QTest::addColumn<bool>("cycle");
        QTest::newRow("into itself") << "" << "a" << "a" << true;
        QTest::newRow("into its own sub-folder") << "b>a" << "b" << "a" << true;
        QTest::newRow("into a deeper descendant") << "b>a, c>b" << "c" << "a" << true;
        QTest::newRow("into a sibling") << "b>a, c>a" << "c" << "b" << false;
        QTest::newRow("up to its grandparent") << "b>a, c>b" << "a" << "c" << false;
        QTest::newRow("diamond, apex into bottom") << "b>a, c>a, d>b, d>c" << "d" << "a" << true;
        QTest::newRow("diamond, bottom into apex") << "b>a, c>a, d>b, d>c" << "a" << "d" << false;
        QTest::newRow("each other's only parent") << "a>b, b>a" << "a" << "b" << true;
        // The edges loop among x and y but never touch a or b, so the check must still stop and
        // answer no.
        QTest::newRow("cycle elsewhere terminates") << "x>y, y>x, y>y" << "a" << "b" << false;
        // a sits in a loop with b, but c is not below a, so placing a in c closes nothing.
        QTest::newRow("moved folder sits in a cycle") << "a>b, b>a" << "c" << "a" << false;
        QTest::newRow("self-parented folder") << "a>a" << "c" << "a" << false;
    }
    void cycleTest() {
        QFETCH(QString, edges);
        QFETCH(QString, parent);
        QFETCH(QString, moved);
        QFETCH(bool, cycle);
        // The :: prefix reaches the helper edges(), which the fetched QString named edges hides
        // inside this slot.
        QCOMPARE(wouldCreateCycle(parent, ::edges(edges), moved), cycle);
        // The folders a move is refused for are exactly those that would close a loop.
        QCOMPARE(disabledIdsForFolderMove(::edges(edges), moved).contains(parent), cycle);
    }

    void descendants_data() {
        QTest::addColumn<QString>("edges");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("expected");
        QTest::newRow("leaf") << "b>a" << "b" << "";
        QTest::newRow("chain") << "b>a, c>b, d>c" << "a" << "b,c,d";
        QTest::newRow("diamond reaches the bottom once") << "b>a, c>a, d>b, d>c" << "a" << "b,c,d";
        // a is its own descendant here because c places it again, so a appears in its own result.
        QTest::newRow("cycle leads back to the folder") << "b>a, c>b, a>c" << "a" << "a,b,c";
        QTest::newRow("self-parented") << "a>a" << "a" << "a";
        QTest::newRow("unknown folder") << "b>a" << "zz" << "";
    }
    void descendants() {
        QFETCH(QString, edges);
        QFETCH(QString, folder);
        QFETCH(QString, expected);
        QCOMPARE(descendantFolderIds(::edges(edges), folder), ids(expected));
    }

    void unreachable_data() {
        QTest::addColumn<QString>("edges");
        QTest::addColumn<QString>("live");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain tree") << "b>a, c>b" << "a,b,c" << "";
        // a and b are placed only in each other, so no parentless folder reaches them; c has no
        // parent and counts as reachable.
        QTest::newRow("each other's only parent") << "a>b, b>a" << "a,b,c" << "a,b";
        QTest::newRow("self-parented only") << "a>a" << "a" << "a";
        QTest::newRow("cycle hanging below a root") << "a>r, b>a, a>b" << "r,a,b" << "";
        // d hangs off the loop, so it is unreachable along with the three folders of the loop.
        QTest::newRow("three-cycle with a tail") << "a>c, b>a, c>b, d>c" << "a,b,c,d" << "a,b,c,d";
        // A parent outside the live set counts as no parent, so a becomes a root and b is reached
        // through it.
        QTest::newRow("parent tombstoned or missing") << "a>gone, b>a" << "a,b" << "";
        // The loop passes through gone, which is not live, so it is broken and a and b stay
        // reachable.
        QTest::newRow("cycle through a tombstoned folder") << "a>b, b>gone, gone>a" << "a,b" << "";
    }
    void unreachable() {
        QFETCH(QString, edges);
        QFETCH(QString, live);
        QFETCH(QString, expected);
        QCOMPARE(unreachableFolderIds(::edges(edges), ids(live)), ids(expected));
    }

    void rootFolders_data() {
        QTest::addColumn<QList<FolderRow>>("folders");
        QTest::addColumn<QString>("placements"); // child>parent
        QTest::addColumn<QStringList>("storedOrder");
        QTest::addColumn<QStringList>("expected");
        // The folders are listed out of name order so that the sort by name shows in the results.
        const QList<FolderRow> abcd{folder("d", "d"), folder("b", "b"), folder("c", "c"), folder("a", "a")};
        QTest::newRow("stored order first, then by name") << abcd << "" << QStringList{"c", "a"}
                                                          << QStringList{"c", "a", "b", "d"};
        QTest::newRow("unknown and repeated ids skipped")
            << abcd << "" << QStringList{"x", "d", "d", "b"} << QStringList{"d", "b", "a", "c"};
        // Names compare lower-cased, and a name that is a prefix of another comes first: "apple" <
        // "apple pie" < "b" < "banana", giving ids 4, 3, 2, 1.
        QTest::newRow("lower-cased, prefix first")
            << QList<FolderRow>{folder("1", "banana"), folder("2", "B"), folder("3", "Apple pie"), folder("4", "apple")}
            << "" << QStringList{} << QStringList{"4", "3", "2", "1"};
        QTest::newRow("placed folders hidden") << abcd << "b>a, c>b" << QStringList{} << QStringList{"a", "d"};
        QTest::newRow("each other's only parent both shown")
            << abcd << "a>b, b>a" << QStringList{} << QStringList{"a", "b", "c", "d"};
        // b's only parent is not a known folder, so b is shown as a root, and the stored order
        // puts it first.
        QTest::newRow("parent not live makes a root")
            << abcd << "b>gone" << QStringList{"b"} << QStringList{"b", "a", "c", "d"};
        QTest::newRow("self-parented stays visible") << abcd << "a>a" << QStringList{} << QStringList{"a", "b", "c", "d"};
        QTest::newRow("cycle below a root stays below")
            << abcd << "b>a, c>b, b>c" << QStringList{} << QStringList{"a", "d"};
    }
    void rootFolders() {
        QFETCH(QList<FolderRow>, folders);
        QFETCH(QString, placements);
        QFETCH(QStringList, storedOrder);
        QFETCH(QStringList, expected);
        QList<FolderMembershipRow> rows;
        // Each placement becomes a live folder membership at position 0, with the child as the
        // member.
        for (const FolderEdge& e : edges(placements)) rows << membership(e.parentId, e.childId, true, 0);
        QCOMPARE(idsOf(rootFolderList(folders, rows, storedOrder)), expected);
    }

    void counts() {
        // f1 holds: a live sub-folder, a tombstoned sub-folder, a recording filed twice, a trashed recording,
        // a recording whose membership was removed. f2 is empty; "gone" is not a live folder.
        const QSet<QString> liveFolders = ids("f1,f2,sub");
        const QSet<QString> liveRecordings = ids("r1,r2");
        const QList<FolderMembershipRow> memberships{
            membership("f1", "sub", true, 0),        membership("f1", "deadSub", true, 1),
            membership("f1", "r1", false, 2),        membership("f1", "r1", false, 3),
            membership("f1", "trashed", false, 4),   membership("f1", "r2", false, 5, true),
            membership("gone", "r1", false, 0),      membership("sub", "r2", false, 0),
        };
        const FolderCountMap counts = childCountsByFolder(liveFolders, liveRecordings, memberships);
        // Entries exist only for live folders, including the empty f2, so "gone" gets none and
        // there are 3 entries.
        QCOMPARE(counts.size(), 3);
        // For f1, sub counts as one folder and deadSub is not live; r1 filed twice counts once;
        // "trashed" is not a live recording and r2's membership is tombstoned, so the result is {1
        // folder, 1 item}.
        QCOMPARE(counts.value("f1"), (FolderCounts{1, 1}));
        QCOMPARE(counts.value("f2"), (FolderCounts{0, 0}));
        QCOMPARE(counts.value("sub"), (FolderCounts{0, 1}));
        QVERIFY(!counts.contains("gone"));
    }

    void describe_data() {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("items");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << 0 << 0 << "Empty";
        QTest::newRow("one folder") << 1 << 0 << "1 folder";
        QTest::newRow("one item") << 0 << 1 << "1 item";
        // A part that is zero is left out; when both parts are present they are joined with " · ".
        QTest::newRow("both plural") << 2 << 3 << "2 folders · 3 items";
        QTest::newRow("both singular") << 1 << 1 << "1 folder · 1 item";
        QTest::newRow("items plural only") << 0 << 12 << "12 items";
    }
    void describe() {
        QFETCH(int, folders);
        QFETCH(int, items);
        QFETCH(QString, text);
        QCOMPARE(describeFolderContents({folders, items}), text);
    }

    void subtreeWalks() {
        // top: r1 (pos 5), sub-folders B (pos 1) and A (pos 2), r0 (pos -3)
        // A: r3, and D;  B: r2, D (diamond), r1 again;  D: r4, and top (a cycle back up)
        const QList<FolderMembershipRow> ms{
            membership("top", "r1", false, 5), membership("top", "A", true, 2), membership("top", "B", true, 1),
            membership("top", "r0", false, -3), membership("A", "r3", false, 0), membership("A", "D", true, 1),
            membership("B", "r2", false, 0), membership("B", "D", true, 1), membership("B", "r1", false, 2),
            membership("D", "r4", false, 0), membership("D", "top", true, 1), membership("D", "r9", false, 2, true),
        };
        // Trace: r0 and r1 from top, then B (pos 1) gives r2 (r1 is already out), then D gives r4
        // (top is already entered, r9 is tombstoned), then A gives r3 (D is already entered).
        QCOMPARE(orderedSubtreeRecordingIds(ms, "top"), (QStringList{"r0", "r1", "r2", "r4", "r3"}));
        // This walk keeps the first occurrence in membership-row order over the subtree's folders,
        // not in position order: top's r1 and r0, A's r3, B's r2, D's r4.
        QCOMPARE(folderSubtreeRecordingIds(ms, "top"), (QStringList{"r1", "r0", "r3", "r2", "r4"}));
        // Starting at A, the loop through D brings top in after A's subtree: r3, r4, then top's r0
        // and r1, then B's r2.
        QCOMPARE(orderedSubtreeRecordingIds(ms, "A"), (QStringList{"r3", "r4", "r0", "r1", "r2"}));
        QCOMPARE(folderSubtreeRecordingIds(ms, "nowhere"), QStringList{});
    }

    // The counts and walks use their own flat tables; on a big synced tree (tables that grow, ids that share
    // hash slots, cycles, duplicates, tombstones, missing targets) they agree with plain set arithmetic.
    void bigTreeAgreesWithPlainSets() {
        // The fixed seed makes the random tree the same in every run.
        std::mt19937 rng(17);
        QSet<QString> liveFolders, liveRecordings;
        // Every 97th folder is left out of the live set, so some memberships point to or from
        // folders that are not live.
        for (int i = 0; i < 3000; ++i)
            if (i % 97 != 5) liveFolders.insert(QStringLiteral("f%1").arg(i));
        for (int i = 0; i < 9000; ++i)
            if (i % 31 != 3) liveRecordings.insert(QStringLiteral("r%1").arg(i));
        QList<FolderMembershipRow> ms;
        // Folder i goes under a random lower-numbered folder, so these rows alone form a tree
        // rooted at f0; positions 0–49 collide often, and about 1 in 40 rows is tombstoned.
        for (int i = 1; i < 3000; ++i) // a tree, a few back edges and duplicates, some tombstoned
            ms << membership(QStringLiteral("f%1").arg(int(rng() % unsigned(i))), QStringLiteral("f%1").arg(i), true,
                             double(rng() % 50), rng() % 40 == 0);
        // Copies of existing rows are added, with the same ids, as exact duplicates.
        for (int i = 0; i < 40; ++i) ms << ms[int(rng() % unsigned(ms.size()))];
        // Folders f1000–f1029 each take a folder numbered below 1000 as a member, adding back
        // edges that can close loops.
        for (int i = 0; i < 30; ++i)
            ms << membership(QStringLiteral("f%1").arg(1000 + i), QStringLiteral("f%1").arg(int(rng() % 1000u)), true, 0);
        // Folder ids reach f3099 and recording ids reach r9099, beyond the live ranges, so some
        // memberships have missing targets.
        for (int i = 0; i < 20000; ++i)
            ms << membership(QStringLiteral("f%1").arg(int(rng() % 3100u)), QStringLiteral("r%1").arg(int(rng() % 9100u)),
                             false, double(rng() % 50), rng() % 25 == 0);

        QHash<QString, FolderCounts> expected;
        QSet<QString> seen;
        for (const QString& f : liveFolders) expected.insert(f, {});
        for (const auto& m : ms) {
            const bool live = !m.deletedAt && liveFolders.contains(m.folderId) &&
                              (m.memberIsFolder ? liveFolders : liveRecordings).contains(m.memberId);
            // The key folds together duplicate folder/member pairs of the same kind, so a member
            // filed twice counts once.
            const QString key = m.folderId + (m.memberIsFolder ? "/folder/" : "/item/") + m.memberId;
            if (!live || seen.contains(key)) continue;
            seen.insert(key);
            ++(m.memberIsFolder ? expected[m.folderId].folders : expected[m.folderId].items);
        }
        QCOMPARE(childCountsByFolder(liveFolders, liveRecordings, ms), expected);

        // "nowhere" checks a start that appears in no row.
        for (const QString start : {"f0", "f7", "f1010", "f2999", "nowhere"}) {
            QSet<QString> subtree = descendantFolderIds(folderEdgesOf(ms), start);
            // The start is added by hand because descendantFolderIds includes it only when a loop
            // leads back to it.
            subtree.insert(start);
            QStringList plain;
            // The reference keeps the first occurrence in row order, the same order
            // folderSubtreeRecordingIds is expected to produce.
            for (const auto& m : ms)
                if (!m.memberIsFolder && !m.deletedAt && subtree.contains(m.folderId) && !plain.contains(m.memberId))
                    plain << m.memberId;
            QCOMPARE(folderSubtreeRecordingIds(ms, start), plain);
            QCOMPARE(orderedSubtreeRecordingIds(ms, start), plainOrderedWalk(ms, start));
        }
    }
};

// Runs the slots with a non-GUI application object, so no display is needed.
QTEST_GUILESS_MAIN(TestFolderGraph)
#include "tst_folder_graph.moc"
