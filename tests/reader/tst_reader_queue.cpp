// What the reader reads and in what order: utterances, the pieces it speaks one at a time, the listening-list
// and folder queues, and which voice it picks.

#include "data/tts/qt_speech_engine.h"
#include "features/reader/reader_queue.h"

#include <QtTest>

using namespace quorlin;
using namespace quorlin::readerqueue;

namespace {

// Exercises readerqueue's pure functions on hand-built rows, with no database, clock or voice.
// Recordings, folder rows and memberships come from the small builders; queues are compared as id
// lists, and speech text and engine choice as plain strings. A folder row's autoListen flag makes
// it a playing folder. A membership links a folder to a recording or, when memberIsFolder is set,
// to another folder. Several cases build cycles of folders to show that each folder and recording
// is visited once.
Recording rec(const QString& id, const QString& text, bool listen = true, int minutesAgo = 0, const QString& title = {}) {
    Recording r;
    r.id = id;
    // An empty title becomes Title plus the id; the utterance test sets its own afterwards.
    r.title = title.isEmpty() ? "Title " + id : title;
    r.transcript = text;
    r.listen = listen;
    r.audioPath = "/a/" + id + ".wav";
    // All times count back from one fixed noon, so a smaller minutesAgo means a newer recording.
    r.createdAt = QDateTime(QDate(2026, 5, 1), QTime(12, 0)).addSecs(-60 * minutesAgo);
    return r;
}

FolderRow folder(const QString& id, const QString& name, bool autoListen) {
    FolderRow f;
    f.id = id;
    f.name = name;
    f.autoListen = autoListen;
    return f;
}

FolderMembershipRow member(const QString& folderId, const QString& memberId, double position, bool isFolder = false) {
    FolderMembershipRow m;
    m.id = folderId + ">" + memberId;
    m.folderId = folderId;
    m.memberId = memberId;
    m.memberIsFolder = isFolder;
    // In these tests a folder's own recordings come before its subfolders' whatever the positions:
    // Alpha yields r5 (position 5) before Sub (position 1), and A loop yields y1 before B loop's
    // x1.
    m.position = position;
    return m;
}

QStringList ids(const QList<ReaderQueueItem>& items) {
    QStringList out;
    for (const ReaderQueueItem& i : items) out << i.id;
    return out;
}

} // namespace

class TestReaderQueue : public QObject {
    Q_OBJECT
private slots:
    void utterance_data() {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("title gets a full stop") << "Budget" << "We cut travel." << "Budget.\nWe cut travel.";
        QTest::newRow("title already ends a sentence") << "Why now?" << " Because. " << "Why now?\nBecause.";
        QTest::newRow("no text") << "Budget" << "" << "Budget";
        QTest::newRow("blank title reads as untitled") << "   " << "Words." << "Untitled recording.\nWords.";
    }
    void utterance() {
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        Recording r = rec("x", text);
        r.title = title;
        QCOMPARE(readerqueue::utterance(itemFrom(r)), expected);
    }

    void pieces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("max");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("sentences") << "One two. Three four! Five?" << 320 << QStringList{"One two.", "Three four!", "Five?"};
        QTest::newRow("lines and paragraphs") << QString("Title.\nFirst line\u2029\u2029Second") << 320
                                              << QStringList{"Title.", "First line", "Second"};
        QTest::newRow("decimal point is no sentence end") << "It costs 3.5 euros. Fine." << 320
                                                          << QStringList{"It costs 3.5 euros.", "Fine."};
        // The 25 characters exceed 16, so the cut falls after the comma, giving pieces of 10 and
        // 14 characters.
        QTest::newRow("long sentence cut after a comma") << "aaaa bbbb, cccc dddd eeee" << 16
                                                         << QStringList{"aaaa bbbb,", "cccc dddd eeee"};
        // With no comma the cut falls at a space: aaaa bbbb is 9 characters, while taking cccc too
        // would make 14.
        QTest::newRow("long sentence cut at a space") << "aaaa bbbb cccc dddd" << 12
                                                      << QStringList{"aaaa bbbb", "cccc dddd"};
        // With no space at all the word is cut hard every 4 characters, and the last piece keeps
        // the remainder.
        QTest::newRow("one long word") << "abcdefghij" << 4 << QStringList{"abcd", "efgh", "ij"};
        QTest::newRow("only white space") << " \n \u2029 " << 320 << QStringList{};
    }
    void pieces() {
        QFETCH(QString, text);
        QFETCH(int, max);
        QFETCH(QStringList, expected);
        QCOMPARE(speechPieces(text, max), expected);
    }

    // Every character of a long transcript is spoken, in order, in pieces no longer than the limit.
    void piecesKeepEveryWord() {
        QString text;
        // Word i ends in a full stop when i is a multiple of 17, or else in a comma when i is a
        // multiple of 5, so word0 ends in a stop and word5 in a comma. Seventeen-word sentences
        // exceed 80 characters and force inner cuts.
        for (int i = 0; i < 300; ++i) text += QString("word%1%2 ").arg(i).arg(i % 17 == 0 ? "." : (i % 5 == 0 ? "," : ""));
        const QStringList parts = speechPieces(text, 80);
        QVERIFY(parts.size() > 10);
        for (const QString& p : parts) QVERIFY2(p.size() <= 80, qPrintable(p));
        // Joining with spaces and collapsing white space must give back the original, so no
        // character is lost, added or reordered.
        QCOMPARE(parts.join(' ').simplified(), text.simplified());
    }

    // Playing folders first (by lower-cased name, each tree in folder order), then the other listened
    // recordings newest first; each recording once; blank ones and those off the list never.
    void listeningQueueOrder() {
        const QList<FolderRow> folders{folder("fb", "beta", true), folder("fa", "Alpha", true), folder("fq", "quiet", false),
                                       folder("sub", "Sub", false)};
        const QList<FolderMembershipRow> members{
            member("fb", "r3", 2), member("fb", "r1", 1),
            member("fa", "sub", 1, true), member("fa", "r5", 5), member("sub", "r4", 1),
            member("sub", "r1", 2), // also in beta: read once, under the first folder that reaches it
            member("fq", "r6", 1)};
        // Expected: Alpha's tree gives r5, r4, r1, then beta adds only r3 because r1 is already
        // read. The rest follow newest first: r7 (10 minutes) before r6 (30), whose folder quiet
        // is not playing. r8 is blank and r9 is off the list.
        const QList<Recording> listened{rec("r1", "one"), rec("r3", "three"), rec("r4", "four"), rec("r5", "five"),
                                        rec("r6", "six", true, 30), rec("r7", "seven", true, 10),
                                        rec("r8", "  ", true, 5), rec("r9", "nine", false, 1)};
        QCOMPARE(ids(listeningQueue(folders, members, listened)),
                 (QStringList{"r5", "r4", "r1", "r3", "r7", "r6"}));
    }

    // A playing folder inside a playing folder is read as part of its parent's tree, not on its own; in a loop
    // of playing folders the first by name holds the others.
    void nestedPlayingFolders() {
        const QList<FolderRow> folders{folder("top", "Zoo trip", true), folder("day", "Day one", true),
                                       folder("x", "B loop", true), folder("y", "A loop", true)};
        const QList<FolderMembershipRow> members{member("top", "t1", 1), member("top", "day", 2, true), member("day", "d1", 1),
                                                 member("x", "y", 1, true), member("y", "x", 1, true), member("x", "x1", 2),
                                                 member("y", "y1", 2)};
        QStringList names;
        for (const FolderRow& f : playingFolders(folders, members)) names << f.name;
        // Day one sits inside Zoo trip and so is not listed on its own; of the two loops, A loop
        // sorts first and holds B loop.
        QCOMPARE(names, (QStringList{"A loop", "Zoo trip"}));
        const QList<Recording> listened{rec("t1", "T"), rec("d1", "D"), rec("x1", "X"), rec("y1", "Y")};
        QCOMPARE(ids(listeningQueue(folders, members, listened)), (QStringList{"y1", "x1", "t1", "d1"}));
    }

    void folderQueueWalksATreeWithACycleOnce() {
        const QList<FolderMembershipRow> members{member("top", "a", 1), member("top", "child", 2, true),
                                                 member("child", "b", 1), member("child", "top", 2, true),
                                                 member("child", "a", 3)};
        const QList<Recording> rows{rec("a", "A", false), rec("b", "B", false), rec("c", "C")};
        // From top: a, then child's b; child's link back to top and its own a are already visited.
        // c is in no folder, so it never appears.
        QCOMPARE(ids(folderQueue(members, rows, "top")), (QStringList{"a", "b"}));
        QCOMPARE(ids(folderQueue(members, rows, "child")), (QStringList{"b", "a"}));
    }

    void placements() {
        QList<ReaderQueueItem> items{itemFrom(rec("a", "A")), itemFrom(rec("b", "B"))};
        FolderMembershipRow gone = member("old", "a", 1);
        gone.deletedAt = QDateTime::currentDateTime();
        // The membership in Old is deleted, so only the live one in Trips places a.
        addPlacements(items, {folder("old", "Old", false), folder("f", "Trips", false)},
                      {gone, member("f", "a", 2), member("f", "b", 1, true)});
        QCOMPARE(items[0].folderName, QString("Trips"));
        QVERIFY(items[1].folderId.isEmpty()); // a folder member with the same id is not a placement
    }

    void engineChoice_data() {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("expected");
        // speechd wins when it answers, wherever it stands in the list.
        QTest::newRow("speech-dispatcher runs") << QStringList{"flite", "speechd"} << true << "speechd";
        QTest::newRow("speech-dispatcher silent") << QStringList{"speechd", "flite"} << false << "flite";
        // A silent speechd with nothing else leaves no engine, given as an empty name.
        QTest::newRow("only speechd, silent") << QStringList{"speechd"} << false << "";
        QTest::newRow("nothing installed") << QStringList{} << true << "";
    }
    void engineChoice() {
        QFETCH(QStringList, installed);
        QFETCH(bool, answers);
        QFETCH(QString, expected);
        QCOMPARE(chooseTtsEngine(installed, answers), expected);
    }
};

QTEST_GUILESS_MAIN(TestReaderQueue)
#include "tst_reader_queue.moc"
