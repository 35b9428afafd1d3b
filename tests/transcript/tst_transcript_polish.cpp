/*
 * Table-driven checks for the transcript text helpers. They cover the spoken-command rewriter and
 * its detector, trailing command detection, the listening-command matcher, break flattening,
 * repeat collapsing, prompt-echo detection, punctuation and marker stripping, chunk appending and
 * the final polishing pass. Each _data slot lists inputs with expected results, and its paired
 * slot calls the function and compares. Many rows pin exact Unicode choices: which characters
 * count as blanks, breaks or word characters, and which case folds apply. The last two slots feed
 * megabyte-sized and malformed text, checking only output size bounds, that no markers remain, and
 * that matches are still found at the very end.
 */
#include "data/transcript/transcript_polish.h"

#include <QtTest>

using namespace quorlin;

namespace {

// A single paragraph-marker character, used to build inputs and expected outputs.
const QString PS(kParagraphSep);
// Unpaired UTF-16 surrogates: a high one with no low after it, and a low one alone. They check
// that the functions neither choke on nor merge broken pairs.
const QString LONE_HIGH(QChar(0xD800));
const QString LONE_LOW(QChar(0xDC00));

// Built from a QChar because a string literal would end at the NUL and lose it.
QString nul() {
    return QString(QChar(u'\0'));
}

} // namespace

class TestTranscriptPolish : public QObject {
    Q_OBJECT

private slots:
    void voiceCommands_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Local copies of the marker characters so rows can concatenate them into expected
        // strings.
        const QString task(kTaskOpen), endTask(kTaskClose), meeting(kMeetingOpen), endMeeting(kMeetingClose);
        const QString note(kDictationBoundary), endNote(kDictationClose), claude(kClaudeSend);

        // "new paragraph" becomes a paragraph marker, and the blanks on both sides of the command
        // are swallowed.
        QTest::newRow("paragraph mid-sentence") << "Buy milk new paragraph call mum"
                                                << "Buy milk" + PS + "call mum";
        // A preceding determiner (the, a, my, their, our in these rows) blocks the command,
        // case-insensitively and across a tab.
        QTest::newRow("determiner keeps words") << "I read the new paragraph"
                                                << "I read the new paragraph";
        QTest::newRow("determiner ignores case") << "The New Line"
                                                 << "The New Line";
        QTest::newRow("determiner after tab") << "the\tnew line"
                                              << "the\tnew line";
        // The guard only looks across a single blank; with two spaces "the" no longer guards, so
        // the command fires and the blanks before it are swallowed.
        QTest::newRow("determiner needs one blank") << "the  new line"
                                                    << "the\n";
        // "bathe" ends in "the" but is not the word "the", so the guard does not apply.
        QTest::newRow("determiner needs a word start") << "bathe new line"
                                                       << "bathe\n";
        QTest::newRow("press shift enter") << "press shift enter"
                                           << "\n";
        // Shift-return forms become a line feed, and the trailing full stop goes with the command.
        QTest::newRow("shift-return, stop swallowed") << "Shift-Return."
                                                      << "\n";
        QTest::newRow("shift blanks and dashes") << "shift - \treturn"
                                                 << "\n";
        QTest::newRow("upper case") << "one NEXT LINE two"
                                    << "one\ntwo";
        QTest::newRow("press enter is a paragraph") << "x press enter y"
                                                    << "x" + PS + "y";
        // Punctuation and blanks after the command are swallowed along with it.
        QTest::newRow("punctuation and blanks swallowed") << "a \t new line!?., b"
                                                          << "a\nb";
        // A command phrase inside a longer word, written as one word, or followed by more letters
        // is left alone.
        QTest::newRow("part of a word") << "renew line, newline, new lines"
                                        << "renew line, newline, new lines";
        // The send-to-Claude phrases become the send marker and take the surrounding blanks and
        // the full stop with them.
        QTest::newRow("claude mid-sentence") << "Please send this to Claude. thanks"
                                             << "Please" + claude + "thanks";
        QTest::newRow("claude forms") << "send it to claude send the message to Claude" << claude + claude;
        QTest::newRow("notes") << "new note x stop dictating: y resume dictation"
                               << note + "x" + endNote + "y" + note;
        QTest::newRow("my new note stays") << "my new note"
                                           << "my new note";
        // "create a task" opens and "end task" closes a task marker, so the task's words sit
        // between the two markers.
        QTest::newRow("spoken task") << "create a task buy milk end task. ok"
                                     << task + "buy milk" + endTask + "ok";
        QTest::newRow("create task colon") << "Create task: call Bob" << task + "call Bob";
        QTest::newRow("create after determiner") << "the create task"
                                                 << "the" + task;
        QTest::newRow("their new task stays") << "their new task"
                                              << "their new task";
        QTest::newRow("meeting") << "new meeting. talk end meeting!" << meeting + "talk" + endMeeting;
        QTest::newRow("our new meeting stays") << "our next meeting"
                                               << "our next meeting";
        QTest::newRow("several of one kind") << "x new line y new line z"
                                             << "x\ny\nz";
        QTest::newRow("article a guards too") << "a new line"
                                              << "a new line";
        QTest::newRow("empty") << ""
                               << "";
        // Differences between the engines' dialects.
        QTest::newRow("long s is not s") << "new ta\u017Fk"
                                         << "new ta\u017Fk";
        QTest::newRow("kelvin sign is not k") << "end tas\u212A"
                                              << "end tas\u212A";
        // Word boundaries count only ASCII letters, so "new line" right after "é" is treated as
        // starting a word and fires.
        QTest::newRow("ascii word boundary") << "caf\u00E9new line"
                                             << "caf\u00E9\n";
        // A no-break space between the words does not count as the blank a command needs.
        QTest::newRow("no-break space is no blank") << "new\u00A0line"
                                                    << "new\u00A0line";
        QTest::newRow("lone surrogates")
            << LONE_HIGH + " new line" + LONE_LOW + "next paragraph" << LONE_HIGH + "\n" + LONE_LOW + PS;
        QTest::newRow("nul") << "a" + nul() + " new line"
                             << "a" + nul() + "\n";
    }
    void voiceCommands() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(applyVoiceCommands(text), expected);
        // The detector must agree with the rewriter: it reports a command exactly when rewriting
        // changes the text.
        QCOMPARE(containsVoiceCommand(text), expected != text);
    }

    void trailingOpener_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("opener");
        // The split returns the trailing start of a possible command and, separately, the text
        // before it with the blanks at its end trimmed.
        QTest::newRow("word") << "call mum new"
                              << "call mum"
                              << "new";
        // Trailing white space after the opener is dropped, and the opener keeps its punctuation
        // and original case.
        QTest::newRow("trailing white space") << "call mum Next.\n "
                                              << "call mum"
                                              << "Next.";
        // A determiner before "new" becomes part of the opener rather than of the text before it.
        QTest::newRow("with determiner") << "I want a new"
                                         << "I want"
                                         << "a new";
        QTest::newRow("press shift") << "press  shift"
                                     << ""
                                     << "press  shift";
        QTest::newRow("create a") << "so Create a"
                                  << "so"
                                  << "Create a";
        // With no opener, before is the input unchanged, including its trailing blanks.
        QTest::newRow("none keeps input") << "hello  "
                                          << "hello  "
                                          << "";
        QTest::newRow("inside a word") << "renew"
                                       << "renew"
                                       << "";
        // Unlike the ASCII boundary in applyVoiceCommands, a non-ASCII letter right before "new"
        // blocks the split.
        QTest::newRow("start only at the real start") << "\u00FCnew"
                                                      << "\u00FCnew"
                                                      << "";
        QTest::newRow("after lone surrogate") << LONE_HIGH + " send" << LONE_HIGH << "send";
        QTest::newRow("empty") << ""
                               << ""
                               << "";
    }
    void trailingOpener() {
        QFETCH(QString, text);
        QFETCH(QString, before);
        QFETCH(QString, opener);
        const CommandOpenerSplit split = splitTrailingCommandOpener(text);
        QCOMPARE(split.before, before);
        QCOMPARE(split.opener, opener);
    }

    void trailingUnitCommand_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("marker"); // empty: no command
        QTest::addColumn<QString>("phrase");
        // A full command at the end of the text gives its marker and the phrase as spoken, in
        // original case, without the punctuation or blanks after it.
        QTest::newRow("new note") << "buy milk new note." << QString(kDictationBoundary) << "new note";
        QTest::newRow("stop dictation") << "Stop Dictation" << QString(kDictationClose) << "Stop Dictation";
        QTest::newRow("end task") << "end task!  " << QString(kTaskClose) << "end task";
        // "end task" still matches after "the", while the "new task" row below is blocked by a
        // determiner.
        QTest::newRow("end task after determiner") << "the end task" << QString(kTaskClose) << "end task";
        QTest::newRow("create a task") << "create a task:" << QString(kTaskOpen) << "create a task";
        QTest::newRow("new task guarded") << "this is the new task"
                                          << ""
                                          << "";
        QTest::newRow("new meeting") << "ok New Meeting" << QString(kMeetingOpen) << "New Meeting";
        // U+2028 is trimmed as trailing white space, but U+0085 is not, so the second row's
        // command is not at the end.
        QTest::newRow("end meeting, U+2028 trimmed")
            << "end meeting\u2028" << QString(kMeetingClose) << "end meeting";
        QTest::newRow("U+0085 is not white space") << "new note\u0085"
                                                   << ""
                                                   << "";
        QTest::newRow("not at the end") << "new note and more"
                                        << ""
                                        << "";
        QTest::newRow("blank") << " \t"
                               << ""
                               << "";
    }
    void trailingUnitCommand() {
        QFETCH(QString, text);
        QFETCH(QString, marker);
        QFETCH(QString, phrase);
        const auto hit = matchTrailingUnitCommand(text);
        // An empty marker column means no match is expected.
        QCOMPARE(hit.has_value(), !marker.isEmpty());
        if (hit) {
            QCOMPARE(QString(hit->marker), marker);
            QCOMPARE(hit->phrase, phrase);
        }
    }

    void playListening_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        // A play or start word followed, within a limited gap, by a word starting with "list" or
        // "listen" counts; case and blanks at the edges are ignored.
        QTest::newRow("play listening list") << "Play my listening list" << true;
        QTest::newRow("start listening") << "  START LISTENING  " << true;
        QTest::newRow("start the listening") << "start the listen" << true;
        QTest::newRow("play the list") << "play the list" << true;
        QTest::newRow("words between") << "play something to listen to" << true;
        // Twenty-five letters between the two words put them too far apart.
        QTest::newRow("too far apart") << "play " + QString(25, u'x') + " listen" << false;
        // Both words must begin at word starts, so "Playlist" and "display" do not count.
        QTest::newRow("playlist") << "Playlist" << false;
        QTest::newRow("display") << "display listening" << false;
        QTest::newRow("dotted capital I") << "play l\u0130sten" << false; // lower-cases to "i" + dot
        QTest::newRow("blank") << " " << false;
    }
    void playListening() {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(matchesPlayListeningCommand(text), expected);
    }

    void flattenModelBreaks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // A run of line breaks and the blanks beside it becomes one space.
        QTest::newRow("crlf with blanks") << "one \t\r\n two"
                                          << "one two";
        QTest::newRow("run of breaks") << "a\n\n\rb"
                                       << "a b";
        // A blank between two breaks splits them into two runs, giving two spaces.
        QTest::newRow("blank between breaks") << "a\n \nb"
                                              << "a  b";
        // Paragraph markers are not line breaks here and are kept.
        QTest::newRow("paragraph separator stays") << "a" + PS + "b"
                                                   << "a" + PS + "b";
        // Breaks at the edges become spaces too; no trimming is done.
        QTest::newRow("edges") << "\nx\n"
                               << " x ";
    }
    void flattenModelBreaks() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(quorlin::flattenModelBreaks(text), expected);
    }

    void collapseRepeats_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const QString thanks = "Thank you for watching. ";
        // Five identical sentences in a row collapse to one, the last, while the sentences around
        // the run stay.
        QTest::newRow("five collapse to the last") << "Intro. " + thanks.repeated(5) + "Bye."
                                                   << "Intro. " + thanks + "Bye.";
        // Four repeats are not enough to collapse.
        QTest::newRow("four stay") << thanks.repeated(4) << thanks.repeated(4);
        // A sentence whose key is too short, like "Ok.", is never collapsed.
        QTest::newRow("short key stays") << QString("Ok. ").repeated(5) << QString("Ok. ").repeated(5);
        // Sentences are compared after dropping case and punctuation, and the one kept is the last
        // exactly as written.
        QTest::newRow("case and punctuation ignored")
            << "Thank you! thank you. THANK YOU? Thank you. thank you!"
            << "thank you!";
        // A closing quote after the full stop stays with its sentence.
        QTest::newRow("closers belong to the sentence")
            << QString("He said \"stop it.\" ").repeated(6) << "He said \"stop it.\" ";
        // A line feed or paragraph marker also ends a sentence, so repeated lines collapse.
        QTest::newRow("line ends a sentence")
            << "x\n" + QString("same line here\n").repeated(5) << "x\nsame line here\n";
        QTest::newRow("paragraph ends a sentence")
            << QString("over and over" + PS).repeated(5) << "over and over" + PS;
        // The final sentence needs no full stop to count as a repeat, and it is the one kept.
        QTest::newRow("last without stop") << QString("Again and again. ").repeated(4) + "again and again"
                                           << "again and again";
        // "No." breaks the run into two runs of three, so nothing collapses.
        QTest::newRow("run interrupted")
            << QString("Again and again. ").repeated(3) + "No. " + QString("Again and again. ").repeated(3)
            << QString("Again and again. ").repeated(3) + "No. " + QString("Again and again. ").repeated(3);
        QTest::newRow("empty") << ""
                               << "";
    }
    void collapseRepeats() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(quorlin::collapseRepeats(text), expected);
    }

    void promptEcho_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<bool>("expected");
        // True when the text reduces to the prompt's word keys, compared without case or
        // punctuation.
        QTest::newRow("part of the prompt") << "Hello there friend"
                                            << "Say: hello there, friend, please" << true;
        QTest::newRow("same keys") << "Hello there friend!"
                                   << "hello, THERE friend" << true;
        // The prompt may appear more than once in the text.
        QTest::newRow("prompt repeated") << "Quarterly figures. Quarterly figures."
                                         << "quarterly figures" << true;
        // Per the row name, the prompt is removed in one pass, so "abc" and "def" left around it
        // are not matched.
        QTest::newRow("removal is one pass") << "abc abcdef def"
                                             << "abcdef" << false;
        // Very short texts and prompts with no words never count as echoes.
        QTest::newRow("short text") << "Hi"
                                    << "Hi" << false;
        QTest::newRow("empty prompt") << "Hello there friend"
                                      << "..." << false;
        QTest::newRow("other text") << "Something completely different"
                                    << "hello there" << false;
    }
    void promptEcho() {
        QFETCH(QString, text);
        QFETCH(QString, prompt);
        QFETCH(bool, expected);
        QCOMPARE(isPromptEcho(text, prompt), expected);
    }

    void keepDictationPart_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        // A part is kept if it has a visible character or a line or paragraph break.
        QTest::newRow("text") << " x " << true;
        QTest::newRow("line feed") << " \n " << true;
        QTest::newRow("paragraph") << PS << true;
        // No-break space and U+FEFF count as blanks, so a part holding only them is dropped.
        QTest::newRow("blanks") << " \t\u00A0\uFEFF" << false;
        QTest::newRow("empty") << "" << false;
    }
    void keepDictationPart() {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        QCOMPARE(quorlin::keepDictationPart(text), expected);
    }

    void stripPunctuation_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Marks are removed, while the curly apostrophe inside "don't" stays.
        QTest::newRow("sentence") << "Well, I don\u2019t know!"
                                  << "Well I don\u2019t know";
        QTest::newRow("all marks") << "a.,;:!?\"()[]{}\u2026\u2014\u2013\u201C\u201D\u00AB\u00BBb"
                                   << "ab";
        // Apostrophes standing alone between blanks go, and the blanks then collapse to one.
        QTest::newRow("free apostrophes go") << "rock ' roll, ' 5"
                                             << "rock roll 5";
        // Apostrophes touching a word stay, whether they lead, close or sit inside it.
        QTest::newRow("word apostrophes stay") << "'quoted' dogs' the 90\u2019s"
                                               << "'quoted' dogs' the 90\u2019s";
        // Removing the guillemets and the spaced dash leaves one space, and the hyphen in "dit-il"
        // stays.
        QTest::newRow("dash leaves one space") << "\u00ABBonjour\u00BB \u2014 dit-il"
                                               << "Bonjour dit-il";
        // Blanks before a break and at the end are dropped once the full stops go.
        QTest::newRow("blanks before breaks") << "one.  \nTwo. \t" + PS + "three. "
                                              << "one\nTwo" + PS + "three";
        QTest::newRow("single tab stays") << "a\tb"
                                          << "a\tb";
        // A leading run of blanks becomes one space instead of vanishing.
        QTest::newRow("leading blanks collapse but stay") << "  a"
                                                          << " a";
        QTest::newRow("empty") << ""
                               << "";
    }
    void stripPunctuation() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(quorlin::stripPunctuation(text), expected);
    }

    void markerGaps_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stripped");
        // A marker between two words becomes one space so the words stay apart.
        QTest::newRow("between words") << "buy" + QString(kTaskOpen) + "milk"
                                       << "buy milk";
        // Beside a break the marker and its blanks vanish with no space added.
        QTest::newRow("around breaks") << QString(kTaskOpen) + " task " + QString(kTaskClose) + "\n next"
                                       << "task\nnext";
        // All of U+E000 to U+E006 count as markers; a run of them is one gap.
        QTest::newRow("all seven") << "a\uE000\uE001\uE002\uE003\uE004\uE005\uE006b"
                                   << "a b";
        // Markers next to a paragraph marker are removed without adding a space.
        QTest::newRow("paragraph stays") << "a\uE004" + PS + "\uE004b"
                                         << "a" + PS + "b";
        // Without any marker the text is returned unchanged, blanks included.
        QTest::newRow("no marker: untouched") << "  keep  \n x"
                                              << "  keep  \n x";
    }
    void markerGaps() {
        QFETCH(QString, text);
        QFETCH(QString, stripped);
        QCOMPARE(stripTaskMarkers(text), stripped);
    }

    void tidyMarkerGaps_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Blank runs collapse to one space and the ends are trimmed.
        QTest::newRow("runs") << "\t a  \t b \t"
                              << "a b";
        // A single tab is kept as it is.
        QTest::newRow("single tab stays") << "a\tb"
                                          << "a\tb";
        // Blanks beside line and paragraph breaks are removed.
        QTest::newRow("breaks") << "a \t\n\t b " + PS + " c"
                                << "a\nb" + PS + "c";
    }
    void tidyMarkerGaps() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(quorlin::tidyMarkerGaps(text), expected);
    }

    void breakRuns_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("trailing");
        QTest::addColumn<QString>("leading");
        QTest::addColumn<QString>("all");
        // The trailing run of breaks and blanks at the end is scanned and only its line feeds and
        // paragraph markers are returned; blanks and carriage returns are dropped.
        QTest::newRow("trailing") << "a\n \r" + PS + " \t"
                                  << "\n" + PS << ""
                                  << "\n" + PS;
        // leadingBreakRun does the same at the start, and allBreaks collects every line feed and
        // paragraph marker anywhere.
        QTest::newRow("leading") << " \r\n\tb\nc"
                                 << ""
                                 << "\n"
                                 << "\n\n";
        QTest::newRow("only breaks") << "\n " + PS << "\n" + PS << "\n" + PS << "\n" + PS;
        // U+2028 is not a break, and since the text ends with it, the trailing walk finds nothing.
        QTest::newRow("U+2028 is no break and stops the walk") << "\n\u2028"
                                                               << ""
                                                               << "\n"
                                                               << "\n";
        QTest::newRow("none") << "abc"
                              << ""
                              << ""
                              << "";
    }
    void breakRuns() {
        QFETCH(QString, text);
        QFETCH(QString, trailing);
        QFETCH(QString, leading);
        QFETCH(QString, all);
        QCOMPARE(trailingBreakRun(text), trailing);
        QCOMPARE(leadingBreakRun(text), leading);
        QCOMPARE(allBreaks(text), all);
    }

    void appendChunk_data() {
        QTest::addColumn<QString>("transcript");
        QTest::addColumn<QString>("chunk");
        QTest::addColumn<QString>("expected");
        // Chunks join with one space, and a chunk's edges are trimmed.
        QTest::newRow("space between") << "Hello."
                                       << " world"
                                       << "Hello. world";
        // When the transcript already ends in a break, the chunk follows it with no space.
        QTest::newRow("paragraph kept") << "Hello." + PS << "world"
                                        << "Hello." + PS + "world";
        QTest::newRow("first chunk") << ""
                                     << "  hi  "
                                     << "hi";
        // A chunk of only a break appends that break.
        QTest::newRow("break-only chunk") << "Hello." << PS << "Hello." + PS;
        // Breaks on both sides of the joint are all kept, so two line feeds stand together.
        QTest::newRow("breaks on both sides") << "Hello.\n"
                                              << "\nworld"
                                              << "Hello.\n\nworld";
        // White space around breaks is dropped at the joint, and the chunk's trailing line feed is
        // kept.
        QTest::newRow("white space around breaks") << "Hello. " + PS + " "
                                                   << " " + PS + " world \n"
                                                   << "Hello." + PS + PS + "world\n";
        // A blank chunk adds nothing, so the paragraph marker is not doubled.
        QTest::newRow("no break doubled") << "Hello." + PS << " "
                                          << "Hello." + PS;
        // A break is not appended to an empty transcript.
        QTest::newRow("break into empty transcript") << "" << PS << "";
        // A blank chunk leaves the transcript as is, including its trailing blanks.
        QTest::newRow("blank chunk") << "Hello  "
                                     << " \t"
                                     << "Hello  ";
        // No-break space, U+FEFF and U+2028 all count as white space, so the three are trimmed at
        // the joint.
        QTest::newRow("no-break space is white space") << "Hello\u00A0"
                                                       << "\uFEFFworld\u2028"
                                                       << "Hello world";
        // U+0085 is not white space and stays before the joining space.
        QTest::newRow("U+0085 is not") << "Hello\u0085"
                                       << "world"
                                       << "Hello\u0085 world";
    }
    void appendChunk() {
        QFETCH(QString, transcript);
        QFETCH(QString, chunk);
        QFETCH(QString, expected);
        QCOMPARE(appendTranscriptChunk(transcript, chunk), expected);
    }

    void polish_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Polishing upper-cases sentence starts and a standalone "i", then adds a final full stop.
        QTest::newRow("pronoun and stop") << "i think so"
                                          << "I think so.";
        QTest::newRow("sentences") << "hello. world"
                                   << "Hello. World.";
        // Blanks after ?, ! and . collapse to one space and the next word gets a capital.
        QTest::newRow("questions") << "is it?  yes!\ti am"
                                   << "Is it? Yes! I am.";
        // "i" is capitalised in contractions but not inside words like iPhone or hi.
        QTest::newRow("i in words") << "it's i'm iPhone hi"
                                    << "It's I'm iPhone hi.";
        // Each paragraph gets its own capital and stop, and a double paragraph marker between them
        // is kept.
        QTest::newRow("paragraphs") << " first para " + PS + PS + "second para"
                                    << "First para." + PS + PS + "Second para.";
        // An empty leading paragraph is dropped along with its marker.
        QTest::newRow("empty paragraph") << " " + PS + "b"
                                         << "B.";
        // Trailing breaks are kept after the final stop, with the blanks among them dropped.
        QTest::newRow("trailing breaks kept") << "hello" + PS + " \n"
                                              << "Hello." + PS + "\n";
        QTest::newRow("markers removed") << "\uE000buy milk\uE001 done"
                                         << "Buy milk done.";
        // A line feed does not end a sentence: no stop before it and no capital after it.
        QTest::newRow("line feed stays inside") << "line one\nline two"
                                                << "Line one\nline two.";
        // A no-break space after a stop counts as a gap and the next word is capitalised; U+0085
        // does not count.
        QTest::newRow("no-break space after stop") << "ok.\u00A0next"
                                                   << "Ok.\u00A0Next.";
        QTest::newRow("U+0085 after stop") << "ok.\u0085next"
                                           << "Ok.\u0085next.";
        // Upper-casing is full, so "ß" becomes "SS" and the text grows.
        QTest::newRow("full upper-casing") << "\u00DFtra\u00DFe"
                                           << "SStra\u00DFe.";
        // The final stop goes after a closing quote.
        QTest::newRow("ends in quote") << "he said \"no\""
                                       << "He said \"no\".";
        QTest::newRow("empty") << ""
                               << "";
        // When only markers, blanks and breaks remain, the result is empty.
        QTest::newRow("markers only") << "\uE004 \uE000" + PS + "\uE001"
                                      << "";
    }
    void polish() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(polishTranscript(text), expected);
    }

    // Bad input: whatever comes in, every function returns a bounded, marker-free-where-promised result.
    void badInput_data() {
        QTest::addColumn<QString>("text");
        // Each row is malformed or huge: lone surrogates, NULs, only markers, or about a megabyte
        // of blanks, command starts, stops or repeated sentences.
        QTest::newRow("lone surrogates")
            << LONE_LOW + "new line " + LONE_HIGH + LONE_HIGH + " end task" + LONE_HIGH;
        QTest::newRow("nul") << nul() + "new" + nul() + "paragraph " + nul();
        QTest::newRow("markers only") << "\uE000\uE001\uE002\uE003\uE004\uE005\uE006" + PS + "\n";
        QTest::newRow("megabyte of blanks") << QString(1 << 20, u' ') + "x";
        // 2^18 copies of the four-character "new " make 2^20 characters.
        QTest::newRow("megabyte of command starts") << QString("new ").repeated(1 << 18) + "!";
        QTest::newRow("megabyte of stops") << QString(1 << 20, u'.') + "a";
        // 90000 copies of a twelve-character sentence make 1,080,000 characters.
        QTest::newRow("megabyte of one sentence") << QString("Same again. ").repeated(90000);
    }
    void badInput() {
        QFETCH(QString, text);
        const qsizetype n = text.size();
        QVERIFY(applyVoiceCommands(text).size() <= n);
        QVERIFY(quorlin::flattenModelBreaks(text).size() <= n);
        QVERIFY(quorlin::collapseRepeats(text).size() <= n);
        QVERIFY(quorlin::stripPunctuation(text).size() <= n);
        // Appending a text to itself can at most double it and add one joining space.
        QVERIFY(appendTranscriptChunk(text, text).size() <= 2 * n + 1);
        const QString stripped = stripTaskMarkers(text);
        QVERIFY(std::none_of(stripped.cbegin(), stripped.cend(), isTranscriptMarker));
        const QString polished = polishTranscript(text);
        QVERIFY(std::none_of(polished.cbegin(), polished.cend(), isTranscriptMarker));
        // Full upper-casing and added stops let polishing grow the text, so the bound is looser
        // here.
        QVERIFY(polished.size() <= 3 * n + 1);
        // These calls have no result check; they only have to return for every row.
        splitTrailingCommandOpener(text);
        matchTrailingUnitCommand(text);
        matchesPlayListeningCommand(text);
        isPromptEcho(text, text);
    }

    // The patterns must still find commands at the end of megabyte-long texts (no engine limits hit).
    void longTextKeepsMatching() {
        // The input has 2^18 "new" words before the real command, so the match must be found at
        // the far end of a megabyte.
        const QString words = QString("new ").repeated(1 << 18);
        // The final "new line" becomes a line feed, leaving the previous "new" word in front of
        // it.
        QVERIFY(applyVoiceCommands(words + "new line").endsWith("new\n"));
        // The last "new" and the added "note" form "new note", so the match is the dictation
        // boundary.
        QCOMPARE(matchTrailingUnitCommand(words + "note")->marker, kDictationBoundary);
        QCOMPARE(splitTrailingCommandOpener(QString(1 << 20, u'x') + " stop").opener, QStringLiteral("stop"));
        // 60000 copies of the sentence collapse to a single copy.
        const QString line = QString("Again and again. ").repeated(60000);
        QCOMPARE(quorlin::collapseRepeats(line), QStringLiteral("Again and again. "));
    }
};

QTEST_GUILESS_MAIN(TestTranscriptPolish)
#include "tst_transcript_polish.moc"
