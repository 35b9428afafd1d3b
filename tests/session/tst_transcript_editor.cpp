/*
 * Tests `TranscriptEditor`, which merges speech-engine output into the text box the user is
 * editing, and `sttWordDelta`, which finds the words a new engine snapshot adds to the previous
 * one. Final chunks go in at a collapsed caret or at the end of the box. The seam with earlier
 * text is smoothed, line breaks are normalised, and markers become word gaps. Snapshots replace
 * the box until the user types; after that, only the words each snapshot adds are appended. Each
 * test uses a Fixture with a `ManualTime` clock and a trace sink that records every editor event,
 * so the tests can check the box text, the selection, section state and the logged event names and
 * fields.
 */
#include "core/scheduler.h"
#include "data/transcript/transcript_markers.h"
#include "session/live_text_merge.h"
#include "session/transcript_editor.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quorlin;

namespace {

// One recorded editor event. `field` returns the first value stored under a key, or an invalid
// `QVariant` when the key is missing, so a missing field reads as an empty string.
struct TraceLine {
    QString category;
    QString event;
    TraceFields fields;
    QVariant field(const QString& name) const {
        for (const auto& [key, value] : fields)
            if (key == name) return value;
        return {};
    }
};

struct Fixture {
    ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 0))};
    QList<TraceLine> trace;
    // Records each event as it arrives, so `trace.last()` is always the latest editor action.
    TranscriptEditor editor{time, [this](const QString& c, const QString& e, const TraceFields& f) {
                                trace.append({c, e, f});
                            }};

    // The box as the user left it: their text with the caret at `caret` (-1: at the end).
    void userSets(const QString& text, int caret = -1) {
        const int at = caret < 0 ? int(text.size()) : caret;
        editor.onUserChanged(text, at, at);
    }
    QStringList events() const {
        QStringList out;
        for (const TraceLine& line : trace) out << line.category + "/" + line.event;
        return out;
    }
};

// The paragraph separator as a one-character string, used to build expected texts.
const QString P = QString(kParagraphSep);

} // namespace

class TestTranscriptEditor : public QObject {
    Q_OBJECT
private slots:
    void wordDelta_data() {
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("current");
        QTest::addColumn<QString>("delta");
        QTest::newRow("case and punctuation ignored") << "Hello world" << "hello, World again" << " again";
        QTest::newRow("empty previous") << "" << "a b" << "a b";
        QTest::newRow("fewer words") << "a b c" << "a b" << "";
        QTest::newRow("same words") << "a b" << "a. B!" << "";
        QTest::newRow("revised earlier word") << "I red the book" << "I read the book today"
                                              << " read the book today";
        QTest::newRow("previous ends with a space") << "a b " << "a b c" << "c";
        QTest::newRow("white space runs") << "a\n b" << "  a\t\tb   c  d " << " c d";
        // "--" and "!!" both contain only symbols, so they count as the same word and only " b" is
        // new.
        QTest::newRow("symbol words share a key") << "-- a" << "!! a b" << " b";
        QTest::newRow("empty current") << "a" << "" << "";
    }
    void wordDelta() {
        QFETCH(QString, previous);
        QFETCH(QString, current);
        QFETCH(QString, delta);
        QCOMPARE(sttWordDelta(previous, current), delta);
    }

    // A final chunk against the box as the user left it (text and collapsed caret; -1 = at the end).
    void finalChunk_data() {
        // A chunk that starts with a capitalised function word after a sentence with no end is
        // lowercased, and the missing full stop is not added. Names, "I" and acronyms stay as they
        // are. A trailing ellipsis is dropped at the seam unless it follows a finished sentence or
        // sits on its own line.
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("expectedCaret"); // -1 = at the end
        // Seams
        QTest::newRow("missing full stop") << "we went to the shop" << -1 << "And bought milk."
                                           << "we went to the shop and bought milk." << -1;
        QTest::newRow("sentence ended") << "It was late." << -1 << "And then" << "It was late. And then" << -1;
        QTest::newRow("closing quote ends it") << "He said \"stop.\"" << -1 << "And left"
                                               << "He said \"stop.\" And left" << -1;
        QTest::newRow("name, not a function word") << "we met" << -1 << "Andrew later" << "we met Andrew later"
                                                   << -1;
        QTest::newRow("contraction") << "we know" << -1 << "It's fine" << "we know it's fine" << -1;
        QTest::newRow("ellipsis") << "so we waited..." << -1 << "Then it rained" << "so we waited then it rained"
                                  << -1;
        QTest::newRow("ellipsis character") << "so we waited…  " << -1 << "Then" << "so we waited then" << -1;
        QTest::newRow("ellipsis keeps acronym") << "we use..." << -1 << "NASA data" << "we use NASA data" << -1;
        QTest::newRow("ellipsis keeps I") << "well..." << -1 << "I think" << "well I think" << -1;
        QTest::newRow("ellipsis after a sentence stays") << "Done. ..." << -1 << "Then" << "Done. ... Then" << -1;
        QTest::newRow("ellipsis on its own line keeps the break") << "so\n..." << -1 << "Then" << "so\n... Then"
                                                                  << -1;
        // Breaks
        QTest::newRow("only a line break") << "hello" << -1 << "\n" << "hello\n" << -1;
        QTest::newRow("second break kept once") << "hello\n" << -1 << "\n" << "hello\n\n" << -1;
        QTest::newRow("blanks around a break") << "hello \n " << -1 << " " << "hello\n" << -1;
        QTest::newRow("paragraph separator") << "hello" << -1 << " " + P + " " << "hello" + P << -1;
        QTest::newRow("blank chunk, empty box") << "" << -1 << "  " << "" << 0;
        QTest::newRow("break, empty box") << "" << -1 << "\n" << "" << 0;
        QTest::newRow("leading break") << "hello" << -1 << "\nworld" << "hello\nworld" << -1;
        QTest::newRow("trailing break kept for the next chunk") << "hello\n" << -1 << "world\n"
                                                                << "hello\nworld\n" << -1;
        QTest::newRow("breaks on both sides") << "a\n" << -1 << "\nb" << "a\n\nb" << -1;
        QTest::newRow("break behind a no-break space") << "hello\n\u00A0" << -1 << "\u00A0\nworld"
                                                       << "hello\n\nworld" << -1;
        // Markers that reach the box are word gaps
        QTest::newRow("only a marker") << "hello" << -1 << QString(kDictationBoundary) << "hello" << -1;
        QTest::newRow("marker inside") << "hello" << -1 << QString("a") + kTaskOpen + "b" << "hello a b" << -1;
        // The caret
        QTest::newRow("caret inside a word") << "say hello there" << 6 << "big" << "say hello big there" << 13;
        QTest::newRow("caret at the start") << "hello" << 0 << "big" << "big hello" << 4;
        QTest::newRow("caret before a space") << "one two" << 3 << "big" << "one big two" << 7;
        // A caret that has only blanks after it counts as being at the end, so the chunk is
        // appended and the caret follows the end.
        QTest::newRow("caret behind trailing blanks follows the end") << "hello " << 5 << "world"
                                                                       << "hello world" << -1;
        // A break chunk at the caret takes the place of the space there. In "one two", caret 3
        // gives "one\ntwo", with the caret at 4, after the break.
        QTest::newRow("break at the caret") << "one two" << 3 << "\n" << "one\ntwo" << 4;
        QTest::newRow("break inside a word") << "one two" << 1 << P << "one" + P + "two" << 4;
        QTest::newRow("chunk with a break at the caret") << "one two" << 3 << "\nbig" << "one\nbig two" << 7;
        // A blank chunk leaves both the text and the caret unchanged.
        QTest::newRow("blank chunk at the caret") << "one two" << 3 << "  " << "one two" << 3;
    }
    void finalChunk() {
        QFETCH(QString, box);
        QFETCH(int, caret);
        QFETCH(QString, chunk);
        QFETCH(QString, expected);
        QFETCH(int, expectedCaret);
        Fixture f;
        f.userSets(box, caret);
        f.editor.appendFinalChunk(chunk);
        QCOMPARE(f.editor.boxText(), expected);
        // An expected caret of -1 means the end of the expected text, given as the same start and
        // end.
        const int end = int(expected.size());
        QCOMPARE(f.editor.selection(), (TranscriptEditor::Selection{expectedCaret < 0 ? end : expectedCaret,
                                                                      expectedCaret < 0 ? end : expectedCaret}));
    }

    // After each insert the caret sits after the new words, so consecutive chunks keep their
    // order. Caret 11 gives "First part." (11 characters), then " Inserted here." (15) and " And
    // more" (9), for 35.
    void chunksFollowTheCaretInOrder() {
        Fixture f;
        f.editor.appendFinalChunk("First part.");
        f.editor.appendFinalChunk("Second part.");
        QCOMPARE(f.editor.boxText(), QString("First part. Second part."));
        f.editor.setSelection(11, 11); // the user clicks behind "First part."
        f.editor.appendFinalChunk("Inserted here.");
        f.editor.appendFinalChunk("And more");
        QCOMPARE(f.editor.boxText(), QString("First part. Inserted here. And more Second part."));
        QCOMPARE(f.editor.cursorPosition(), 35);
        // A selected range is not a caret: the engine appends and the range stays on the same words.
        f.editor.setSelection(0, 5);
        f.editor.appendFinalChunk("End.");
        QCOMPARE(f.editor.boxText(), QString("First part. Inserted here. And more Second part. End."));
        QCOMPARE(f.editor.selection(), (TranscriptEditor::Selection{0, 5}));
    }

    void staleCaretBeyondTheText() {
        Fixture f;
        f.editor.appendFinalChunk("hello");
        // Selection ends past the text are clamped to its length, both through `setSelection` and
        // through `onUserChanged`.
        f.editor.setSelection(40, 99);
        QCOMPARE(f.editor.selection(), (TranscriptEditor::Selection{5, 5}));
        f.editor.onUserChanged("hi", 50, 50);
        QCOMPARE(f.editor.selection(), (TranscriptEditor::Selection{2, 2}));
        f.editor.appendFinalChunk("there");
        QCOMPARE(f.editor.boxText(), QString("hi there"));
        // With no caret the cursor position reads -1, and chunks and breaks are appended at the
        // end.
        f.editor.setSelection(-1, -1); // no caret at all: the engine appends
        f.editor.appendFinalChunk("\n");
        f.editor.appendFinalChunk("you");
        QCOMPARE(f.editor.boxText(), QString("hi there\nyou"));
        QCOMPARE(f.editor.cursorPosition(), -1);
    }

    // The seam rewrite shortens the old text: a selection the user left inside the removed ellipsis goes to
    // its start instead of selecting the words that moved into its place.
    void selectionMappedThroughSeamRewrite() {
        // The last "..." spans 23 to 26 in the user's text. The seam drops it, so the selection
        // inside it maps to its start, 23.
        Fixture f;
        f.userSets("wait... ok so we waited...");
        f.editor.setSelection(24, 25); // inside the last "..."
        f.editor.appendFinalChunk("Then rain");
        QCOMPARE(f.editor.boxText(), QString("wait... ok so we waited then rain"));
        QCOMPARE(f.editor.selection(), (TranscriptEditor::Selection{23, 23}));
        // A reversed range is kept exactly as given; it is neither normalised nor treated as a
        // caret.
        f.editor.setSelection(4, 0);
        f.editor.appendFinalChunk("...");
        QCOMPARE(f.editor.selection(), (TranscriptEditor::Selection{4, 0}));
    }

    // Before the user types, each snapshot replaces the whole box and the caret goes to the end.
    // After typing, the editor compares each snapshot with the previous one and appends only the
    // new words.
    void snapshotsReplaceUntilTheUserTypes() {
        Fixture f;
        f.editor.onSttSnapshot("hello");
        f.editor.onSttSnapshot("Hello world.");
        QCOMPARE(f.editor.boxText(), QString("Hello world."));
        QCOMPARE(f.editor.cursorPosition(), 12);
        QCOMPARE(f.events(), QStringList({"EDITOR/replace", "EDITOR/replace"}));

        // The user adds words; the recognizer then rewrites an earlier word and keeps going.
        f.userSets("Hello world. My own words");
        // The flag reads true once and is then cleared. The engine's appends never raise it again.
        QVERIFY(f.editor.consumeUserEditFlag());
        QVERIFY(!f.editor.consumeUserEditFlag());
        // The engine rewrote "world" as "word", so " word. Again" is new relative to "Hello
        // world." and is appended after the user's words.
        f.editor.onSttSnapshot("Hello word. Again");
        QCOMPARE(f.editor.boxText(), QString("Hello world. My own words word. Again"));
        f.editor.onSttSnapshot("Hello word. Again today");
        f.editor.onSttSnapshot("Hello word. Again today");
        // The comma is punctuation, so "today," matches "today" and only " fine" is appended; the
        // comma never reaches the box. A repeated snapshot adds nothing.
        f.editor.onSttSnapshot("Hello word. Again today, fine");
        QCOMPARE(f.editor.boxText(), QString("Hello world. My own words word. Again today fine"));
        QVERIFY(!f.editor.consumeUserEditFlag());
        const TraceLine& last = f.trace.last();
        QCOMPARE(last.event, QString("append"));
        QCOMPARE(last.field("delta").toString(), QString(" fine"));
        QCOMPARE(last.field("result").toString(), f.editor.boxText());
    }

    // The user typed before any snapshot, so the first snapshot is appended whole to the user's
    // text instead of replacing it.
    void firstSnapshotAfterTheUserTyped() {
        Fixture f;
        f.userSets("mine");
        f.editor.onSttSnapshot("hello world");
        QCOMPARE(f.editor.boxText(), QString("mine hello world"));
        f.editor.onSttSnapshot("Hello world again");
        QCOMPARE(f.editor.boxText(), QString("mine hello world again"));
    }

    // Appending at the end leaves a caret earlier in the text where it is. A caret at the end
    // follows the new words: 19 plus " five" gives 24.
    void snapshotKeepsTheUsersCaret() {
        Fixture f;
        f.editor.onSttSnapshot("one two");
        f.editor.setSelection(3, 3);
        f.editor.onSttSnapshot("one two three");
        QCOMPARE(f.editor.cursorPosition(), 3);
        f.userSets("one two three!", 3);
        f.editor.onSttSnapshot("one two three four");
        QCOMPARE(f.editor.boxText(), QString("one two three! four"));
        QCOMPARE(f.editor.cursorPosition(), 3);
        f.editor.setSelection(19, 19);
        f.editor.onSttSnapshot("one two three four five");
        QCOMPARE(f.editor.cursorPosition(), 24);
    }

    // What a TextArea does when it is handed the engine's text: it reports the new text back and resets
    // its caret. The editor ignores both, so the engine's write never moves the user's caret or counts as
    // the user's edit.
    void boundTextFieldEchoIsIgnored() {
        Fixture f;
        QObject::connect(&f.editor, &TranscriptEditor::boxWritten, &f.editor, [&] {
            f.editor.onUserChanged(f.editor.boxText());
            f.editor.onUserChanged(f.editor.boxText(), 0, 0);
            f.editor.setSelection(0, 0);
        });
        f.editor.appendFinalChunk("one two");
        f.editor.setSelection(3, 3);
        f.editor.appendFinalChunk("big");
        QCOMPARE(f.editor.boxText(), QString("one big two"));
        // The echoed caret reset was ignored: the caret stays after "big", at 7.
        QCOMPARE(f.editor.cursorPosition(), 7);
        QVERIFY(!f.editor.consumeUserEditFlag());
        f.editor.onSttSnapshot("one big two three");
        QCOMPARE(f.editor.boxText(), QString("one big two three"));
        QCOMPARE(f.editor.cursorPosition(), 7);
    }

    // `revision` rises on the first words in an empty box and on every paragraph break. A break
    // moves the box text, trimmed, into the finished sections. The clock advances before those two
    // steps so that each new `sectionStart` can be checked against `time.now()`.
    void sectionsAndRevision() {
        Fixture f;
        QSignalSpy textChanged(&f.editor, &TranscriptEditor::textChanged);
        const int r0 = f.editor.revision();
        f.time.advance(1000);
        f.editor.appendFinalChunk("First note.  ");
        QCOMPARE(f.editor.revision(), r0 + 1); // words in an empty box start the section
        QCOMPARE(f.editor.sectionStart(), f.time.now());

        f.time.advance(1000);
        f.editor.appendParagraphBreak();
        QCOMPARE(f.editor.revision(), r0 + 2);
        QCOMPARE(f.editor.finishedSections(), QStringList{"First note."});
        QCOMPARE(f.editor.boxText(), QString());
        QCOMPARE(f.editor.text(), "First note." + P);
        QCOMPARE(f.editor.sectionStart(), f.time.now());

        // On a blank box a break adds no section, but it still raises the revision and restarts
        // the section clock.
        f.editor.appendParagraphBreak(); // blank box: only a new section start
        QCOMPARE(f.editor.finishedSections().size(), 1);
        QCOMPARE(f.editor.revision(), r0 + 3);

        f.editor.appendFinalChunk("Second");
        f.userSets("Second, typed");
        // Takes the box as the user left it, including their typing, and removes it from `text()`.
        // The finished sections stay.
        QCOMPARE(f.editor.takeCurrentSection(), QString("Second, typed"));
        QCOMPARE(f.editor.text(), "First note." + P);
        f.editor.appendFinalChunk("Third");
        QCOMPARE(f.editor.text(), "First note." + P + "Third");
        QVERIFY(textChanged.count() >= 5);

        textChanged.clear();
        // `reset` clears the sections, the box and the user-edit flag with one `textChanged`. It
        // also forgets the engine's last snapshot, so the next snapshot replaces again.
        f.editor.reset();
        QCOMPARE(f.editor.text(), QString());
        QVERIFY(f.editor.finishedSections().isEmpty());
        QVERIFY(!f.editor.consumeUserEditFlag());
        QCOMPARE(textChanged.count(), 1);
        f.editor.onSttSnapshot("Third"); // the engine text was forgotten: this replaces
        QCOMPARE(f.editor.text(), QString("Third"));
    }

    // The first chunk into an empty box logs nothing. The seam rewrite logs the last 40 characters
    // of the body and the first 40 of the chunk, shortened with an ellipsis. The insert logs where
    // it went: caret 2 inside the 50-character word moves to its end, 50, and the chunk is logged
    // trimmed, as "mid".
    void traceLines() {
        Fixture f;
        const QString longBody = QString(50, 'b');
        const QString longChunk = "The " + QString(50, 'c');
        f.editor.appendFinalChunk(longBody);
        f.editor.appendFinalChunk(longChunk);
        f.editor.setSelection(2, 2);
        f.editor.appendFinalChunk("  mid  ");
        QCOMPARE(f.events(), QStringList({"EDITOR/smooth_seam", "EDITOR/insert_at_caret"}));
        QCOMPARE(f.trace[0].field("bodyTail").toString(), "…" + QString(40, 'b'));
        QCOMPARE(f.trace[0].field("chunkHead").toString(), longChunk.left(40) + "…");
        QCOMPARE(f.trace[1].field("at").toLongLong(), 50LL);
        QCOMPARE(f.trace[1].field("chunk").toString(), QString("mid"));
    }
};

// The editor and the unit list need no GUI, so the tests run under a plain core application.
QTEST_GUILESS_MAIN(TestTranscriptEditor)
#include "tst_transcript_editor.moc"
