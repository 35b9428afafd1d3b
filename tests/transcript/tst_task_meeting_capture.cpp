/*
 * Drives TaskCapture and MeetingCapture with chunks of text and checks three things: what each
 * feed call passes on as plain dictation, which items finish, and what is left open. Fixtures
 * write markers as ASCII characters that m() swaps for the real marker constants before feeding.
 * MeetingCapture reads times from a ManualTime clock that the tests move by hand, so start and end
 * stamps can be compared exactly. takeCompleted drains its list, so a second call must come back
 * empty. The last tests chain the two captures in session order and pin the numeric values of
 * CaptureEvent.
 */
#include "core/scheduler.h"
#include "data/transcript/meeting_capture.h"
#include "data/transcript/task_capture.h"
#include "data/transcript/transcript_markers.h"

#include <QtTest>

using namespace quorlin;

namespace {

// Fixtures spell markers as ASCII: < > task open/close, { } meeting open/close, # new note, ^ paragraph.
QString m(const QString& text) {
    // Every occurrence is replaced, so fixture text can never hold a literal < > { } # or ^.
    // Expected values that need real markers must go through m() or ms() as well.
    QString out = text;
    out.replace(u'<', kTaskOpen).replace(u'>', kTaskClose).replace(u'{', kMeetingOpen);
    out.replace(u'}', kMeetingClose).replace(u'#', kDictationBoundary).replace(u'^', kParagraphSep);
    return out;
}

// Maps m() over a list; the outputs columns are compared through this so both sides carry the same
// marker characters.
QStringList ms(const QStringList& texts) {
    QStringList out;
    for (const QString& t : texts) out << m(t);
    return out;
}

// A completed meeting as "startMin-endMin text", minutes after the test clock's start.
using MeetingSpec = QStringList;

} // namespace

class TestTaskMeetingCapture : public QObject {
    Q_OBJECT

private slots:
    // Chunks fed in order; what each feed yields, the tasks finished by the end, and the open task left.
    void taskFeed_data() {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<QStringList>("completed");
        QTest::addColumn<QString>("open");

        QTest::newRow("no marker passes untouched")
            << QStringList{"  hello  world "} << QStringList{"  hello  world "} << QStringList{} << "";
        QTest::newRow("whole task in one chunk")
            << QStringList{"<buy milk>"} << QStringList{""} << QStringList{"buy milk"} << "";
        // The task is cut out and the blanks on both sides of it collapse to one space, so "call
        // mum " and " then rest" join as "call mum then rest".
        QTest::newRow("words around a task are tidied")
            << QStringList{"call mum <buy milk> then rest"} << QStringList{"call mum then rest"}
            << QStringList{"buy milk"} << "";
        // While a task is open each chunk yields an empty string; the chunks' words join with
        // single spaces, and the words after the close are passed on.
        QTest::newRow("task across chunks joins with one space")
            << QStringList{"<buy", "milk", "and eggs>after"} << QStringList{"", "", "after"}
            << QStringList{"buy milk and eggs"} << "";
        // When one chunk ends in a paragraph marker or the next starts with a line feed, that
        // break is the joint and no space is inserted.
        QTest::newRow("no space added at a break")
            << QStringList{"<first^", "second", "\nthird>"} << QStringList{"", "", ""}
            << QStringList{m("first^second\nthird")} << "";
        QTest::newRow("new note ends an open task and passes")
            << QStringList{"<buy milk", "#next words"} << QStringList{"", m("#next words")}
            << QStringList{"buy milk"} << "";
        // Meeting markers are not consumed here: they end the task and stay in the output so a
        // later MeetingCapture can see them.
        QTest::newRow("meeting markers end a task and pass")
            << QStringList{"<buy { agenda } done"} << QStringList{m("{ agenda } done")} << QStringList{"buy"}
            << "";
        // The second open completes "one" and starts a new task, which its own close completes,
        // giving two entries in order.
        QTest::newRow("second open ends the first task")
            << QStringList{"<one <two>"} << QStringList{""} << QStringList{"one", "two"} << "";
        // A task holding only blanks completes nothing, yet the blanks around it still collapse to
        // one space.
        QTest::newRow("empty task completes nothing")
            << QStringList{"before <  > after"} << QStringList{"before after"} << QStringList{} << "";
        QTest::newRow("stray close is a space") << QStringList{"hello>world"} << QStringList{"hello world"}
                                                << QStringList{} << "";
        // The blanks after the open are dropped and "note " loses its trailing blank; with no
        // close the task stays open and openText holds "buy milk".
        QTest::newRow("open task keeps collecting")
            << QStringList{"note <  buy", "milk"} << QStringList{"note", ""} << QStringList{} << "buy milk";
        // The blanks beside the paragraph marker are removed, so "one ^" plus " two" comes out as
        // "one^two".
        QTest::newRow("paragraph break inside the output stays")
            << QStringList{"one ^ <x> two"} << QStringList{m("one^two")} << QStringList{"x"} << "";
    }
    void taskFeed() {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, outputs);
        QFETCH(QStringList, completed);
        QFETCH(QString, open);

        // A fresh capture per row, so no open task leaks from one row to the next.
        TaskCapture tasks;
        QStringList got;
        for (const QString& chunk : chunks) got << tasks.feed(m(chunk));
        QCOMPARE(got, ms(outputs));
        QCOMPARE(tasks.openText(), open);
        QCOMPARE(tasks.isOpen(), !open.isEmpty());
        // takeCompleted hands over the finished tasks and empties the list, which the next line
        // checks.
        QCOMPARE(QStringList(tasks.takeCompleted()), completed);
        QVERIFY(tasks.takeCompleted().isEmpty());
    }

    void taskFinish() {
        TaskCapture tasks;
        tasks.feed(m("<  buy milk  "));
        // openText drops leading blanks but keeps trailing ones until finish trims the task to
        // "buy milk".
        QCOMPARE(tasks.openText(), "buy milk  ");
        tasks.finish();
        QVERIFY(!tasks.isOpen());
        QCOMPARE(tasks.openText(), "");
        QCOMPARE(tasks.takeCompleted(), QList<QString>{"buy milk"});

        // A task of only blanks and a tab is dropped on finish instead of being completed.
        tasks.feed(m("< \t"));
        tasks.finish();
        QVERIFY(tasks.takeCompleted().isEmpty()); // blank tasks are dropped
        QCOMPARE(tasks.feed("plain"), "plain");   // and nothing stays open
    }

    // The clock moves one minute before each chunk after the first.
    void meetingFeed_data() {
        QTest::addColumn<QStringList>("chunks");
        QTest::addColumn<QStringList>("outputs");
        QTest::addColumn<MeetingSpec>("completed");
        QTest::addColumn<QString>("open");

        QTest::newRow("no marker passes untouched")
            << QStringList{" a  b "} << QStringList{" a  b "} << MeetingSpec{} << "";
        // Only one chunk is fed, so the clock never moves and the meeting both starts and ends at
        // minute 0.
        QTest::newRow("meeting only yields no dictation")
            << QStringList{"{agenda item one}"} << QStringList{""} << MeetingSpec{"0-0 agenda item one"} << "";
        QTest::newRow("meeting across chunks, text before and after")
            << QStringList{"notes {agenda", "more", "words} after", "later"}
            << QStringList{"notes", "", "after", "later"} << MeetingSpec{"0-2 agenda more words"} << "";
        QTest::newRow("new note ends a meeting and passes")
            << QStringList{"{talk", "#new note"} << QStringList{"", m("#new note")} << MeetingSpec{"0-1 talk"}
            << "";
        // The boundary marker closes the meeting and still passes through as output, even with no
        // other dictation.
        QTest::newRow("boundary alone counts as dictation")
            << QStringList{"{talk #"} << QStringList{m("#")} << MeetingSpec{"0-0 talk"} << "";
        QTest::newRow("opened and closed empty completes nothing")
            << QStringList{"{", "}"} << QStringList{"", ""} << MeetingSpec{} << "";
        // The open in the second chunk, at minute 1, closes "one" at that minute, and "two}" opens
        // and closes within the same chunk.
        QTest::newRow("second open ends the first meeting")
            << QStringList{"{one", "{two}"} << QStringList{"", ""} << MeetingSpec{"0-1 one", "1-1 two"} << "";
        // The open column goes through m() here because the open text keeps the paragraph marker
        // as a joint.
        QTest::newRow("breaks join without a space")
            << QStringList{"{first^", "second"} << QStringList{"", ""} << MeetingSpec{} << m("first^second");
        QTest::newRow("open meeting keeps collecting")
            << QStringList{"{  hello", "there"} << QStringList{"", ""} << MeetingSpec{} << "hello there";
    }
    void meetingFeed() {
        QFETCH(QStringList, chunks);
        QFETCH(QStringList, outputs);
        QFETCH(MeetingSpec, completed);
        QFETCH(QString, open);

        ManualTime time;
        const QDateTime t0 = time.now();
        MeetingCapture meetings(time);
        QStringList got;
        for (qsizetype i = 0; i < chunks.size(); ++i) {
            // Advancing by 60 s before every chunk except the first means chunk i is fed at minute
            // i.
            if (i > 0) time.setNow(time.now().addSecs(60));
            got << meetings.feed(m(chunks[i]));
        }
        QCOMPARE(got, ms(outputs));
        QCOMPARE(meetings.openText(), open);
        QCOMPARE(meetings.isOpen(), !open.isEmpty());

        QList<CompletedMeeting> expected;
        for (const QString& spec : completed) {
            // Example: "0-2 agenda more words" gives dash 1 and space 3, so mid(2, 1) is "2" and
            // left(1) is "0". The minute after the dash is placed first, the same order the brace
            // list in meetingFinishAndOpenWith uses for end before start.
            const qsizetype dash = spec.indexOf(u'-'), space = spec.indexOf(u' ');
            expected.append({t0.addSecs(60 * spec.mid(dash + 1, space - dash - 1).toInt()),
                             t0.addSecs(60 * spec.left(dash).toInt()), m(spec.mid(space + 1))});
        }
        const QList<CompletedMeeting> done = meetings.takeCompleted();
        QCOMPARE(done.size(), expected.size());
        // Fields are compared one by one so a failure names the field that differs.
        for (qsizetype i = 0; i < done.size(); ++i) {
            QCOMPARE(done[i].startedAt, expected[i].startedAt);
            QCOMPARE(done[i].endedAt, expected[i].endedAt);
            QCOMPARE(done[i].text, expected[i].text);
        }
        QVERIFY(meetings.takeCompleted().isEmpty());
    }

    void meetingFinishAndOpenWith() {
        ManualTime time;
        const QDateTime t0 = time.now();
        MeetingCapture meetings(time);

        // A note turning into a meeting keeps the note's start.
        const QDateTime noteStart = t0.addSecs(-30);
        // openWith trims the leading blanks and the trailing paragraph marker and blank, and takes
        // its start from the argument rather than from the clock.
        meetings.openWith(m("  note so far^ "), noteStart);
        QVERIFY(meetings.isOpen());
        QCOMPARE(meetings.started(), noteStart);
        QCOMPARE(meetings.openText(), "note so far");
        // Feeding while a meeting is open yields nothing and appends the words with one space.
        QCOMPARE(meetings.feed("goes on"), "");
        QCOMPARE(meetings.openText(), "note so far goes on");

        // openWith closes the running meeting first.
        time.setNow(t0.addSecs(120));
        // The first meeting ends at the clock time, 120 s, even though the new one is given an
        // earlier start of 100 s.
        meetings.openWith("second", t0.addSecs(100));
        time.setNow(t0.addSecs(180));
        meetings.finish();
        QVERIFY(!meetings.isOpen());
        QVERIFY(!meetings.started());
        const QList<CompletedMeeting> expected{{t0.addSecs(120), noteStart, "note so far goes on"},
                                               {t0.addSecs(180), t0.addSecs(100), "second"}};
        QCOMPARE(meetings.takeCompleted(), expected);

        // Finishing without words completes nothing.
        meetings.feed(m("{ \t"));
        meetings.finish();
        QVERIFY(meetings.takeCompleted().isEmpty());
        QCOMPARE(meetings.feed("plain"), "plain");
    }

    void discardOpenEmpty() {
        ManualTime time;
        MeetingCapture meetings(time);
        meetings.feed(m("{  "));
        // Closes the meeting without completing it, because it holds only blanks.
        meetings.discardOpenEmpty();
        QVERIFY(!meetings.isOpen());
        QVERIFY(!meetings.started());
        QVERIFY(meetings.takeCompleted().isEmpty());

        meetings.feed(m("{words"));
        meetings.discardOpenEmpty(); // has words: kept
        QVERIFY(meetings.isOpen());
        meetings.finish();
        QCOMPARE(meetings.takeCompleted().size(), 1);

        meetings.discardOpenEmpty(); // nothing open: no effect
        QVERIFY(!meetings.isOpen());
    }

    // The pipeline order of a session: tasks first, then meetings on what the task capture left.
    void taskInsideMeetingPipeline() {
        ManualTime time;
        TaskCapture tasks;
        MeetingCapture meetings(time);
        // Trace: TaskCapture completes "send the deck" and leaves "intro {we agreed then lunch}
        // outro"; MeetingCapture then takes the braces' contents and leaves "intro outro".
        QString rest = meetings.feed(tasks.feed(m("intro {we agreed <send the deck> then lunch} outro")));
        QCOMPARE(rest, "intro outro");
        QCOMPARE(tasks.takeCompleted(), QList<QString>{"send the deck"});
        // The task ends at its own close; the words after it are the meeting's again.
        const QList<CompletedMeeting> done = meetings.takeCompleted();
        QCOMPARE(done.size(), 1);
        QCOMPARE(done[0].text, "we agreed then lunch");
    }

    void captureEventOrder() {
        // Command listening maps events by their position; the order is fixed.
        QCOMPARE(int(CaptureEvent::sessionStart), 0);
        QCOMPARE(int(CaptureEvent::endMeeting), 6);
    }
};

// Runs the slots with a non-GUI application object. The .moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestTaskMeetingCapture)
#include "tst_task_meeting_capture.moc"
