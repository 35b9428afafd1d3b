// The home screen's texts and small rules: what a card, the level meter, the record switch and the
// microphone picker show for a given state.
#include "features/home/screen/home_text.h"
#include "support/test_env.h"

#include <QtTest>

using namespace quorlin;
using namespace quorlin::hometext;

// Checks the pure text helpers behind the home screen, each against fixed inputs: note and task
// texts, date and duration stamps, destination labels, word counts, title visibility, body tiers,
// record and microphone states, the level meter and input-device icons. QtTest runs each slot once
// for every row that its matching _data slot adds, and QFETCH reads that row's columns by name.
// initTestCase runs once before every other slot, so test::isolateHome is called before any helper
// is tested.
class TestHomeText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { test::isolateHome(); }

    void displayText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("paragraphs become blank lines") << QString("One.\u2029Two.") << "One.\n\nTwo.";
        QTest::newRow("spaces around breaks go") << QString("a  \t\n \tb \u2029 c") << "a\nb\n\nc";
        QTest::newRow("trimmed") << QString("  \n hello \n ") << "hello";
        QTest::newRow("inner spaces stay") << QString("a  b") << "a  b";
        QTest::newRow("empty") << QString() << QString();
    }
    void displayText() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(hometext::displayText(text), expected);
    }

    // The stamp uses a 12-hour clock with an unpadded hour: hour 0 reads 12 AM and hour 12 reads
    // 12 PM.
    void creationStampAndDuration_data() {
        QTest::addColumn<QDateTime>("at");
        QTest::addColumn<QString>("expected");
        QTest::newRow("morning") << QDateTime(QDate(2026, 3, 4), QTime(9, 5)) << "Mar 4 · 9:05 AM";
        QTest::newRow("midnight is 12") << QDateTime(QDate(2026, 1, 31), QTime(0, 0)) << "Jan 31 · 12:00 AM";
        QTest::newRow("noon is 12 PM") << QDateTime(QDate(2026, 12, 1), QTime(12, 30)) << "Dec 1 · 12:30 PM";
        QTest::newRow("evening") << QDateTime(QDate(2026, 7, 14), QTime(23, 59)) << "Jul 14 · 11:59 PM";
    }
    void creationStampAndDuration() {
        QFETCH(QDateTime, at);
        QFETCH(QString, expected);
        QCOMPARE(creationStamp(at), expected);
        // These checks do not use the row, so they repeat for every row. Input is milliseconds,
        // negatives clamp to zero and partial seconds are dropped (59,999 gives 0:59). Minutes
        // never roll over into hours: 3,725,000 ms is 3725 s, which is 62 min 5 s.
        QCOMPARE(duration(0), QString("0:00"));
        QCOMPARE(duration(-5000), QString("0:00"));
        QCOMPARE(duration(59'999), QString("0:59"));
        QCOMPARE(duration(61'000), QString("1:01"));
        QCOMPARE(duration(3'725'000), QString("62:05"));
    }

    void destinationLabels() {
        // Only the text after the last › separator is kept, trimmed. A label with no separator
        // comes back whole.
        QCOMPARE(shortDestinationLabel("Work › Notebook › Daily notes "), QString("Daily notes"));
        QCOMPARE(shortDestinationLabel("Plain"), QString("Plain"));

        // For this project type the last segment of the page label wins. Once that label is
        // cleared, the project name is used instead.
        Project oneNote{"p1", "Work", false, 0, CloudProvider::oneNote, {}, "page", "Work › Notes"};
        QCOMPARE(noteDestinationLabel(&oneNote), QString("Notes"));
        QVERIFY(usesPageLook(&oneNote));
        oneNote.cloudPageLabel.clear();
        QCOMPARE(noteDestinationLabel(&oneNote), QString("Work"));
        // For the other provider types the page label is ignored and the name is shown. A name
        // that is all spaces, or a null project, falls back to "This device".
        Project local{"p2", "Garden", false, 0, CloudProvider::none, {}, {}, "ignored › label"};
        QCOMPARE(noteDestinationLabel(&local), QString("Garden"));
        QVERIFY(!usesPageLook(&local));
        Project google{"p3", "Docs", false, 0, CloudProvider::googleDocs, {}, {}, "A › B"};
        QCOMPARE(noteDestinationLabel(&google), QString("Docs"));
        QVERIFY(!usesPageLook(&google));
        Project unnamed{"p4", "  ", false, 0, CloudProvider::none, {}, {}, {}};
        QCOMPARE(noteDestinationLabel(&unnamed), QString("This device"));
        QCOMPARE(noteDestinationLabel(nullptr), QString("This device"));

        // Meetings ignore both labels. Tasks take the last segment of the task label, or "Tasks"
        // when it is empty, and dictation takes the note label.
        QCOMPARE(tasksDestinationLabel("Planner › To do"), QString("To do"));
        QCOMPARE(tasksDestinationLabel(""), QString("Tasks"));
        QCOMPARE(destinationLabel(SessionUnitType::meeting, "Notes", "To do"), QString("Meetings"));
        QCOMPARE(destinationLabel(SessionUnitType::task, "Notes", "To do"), QString("To do"));
        QCOMPARE(destinationLabel(SessionUnitType::dictation, "Notes", "To do"), QString("Notes"));
    }

    // Besides tab, newline and U+2029, the no-break, ideographic, zero-width no-break and
    // line-separator characters also split words. Counts get comma grouping, and 1 takes the
    // singular.
    void wordCount_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << QString("  \n ") << "0 words";
        QTest::newRow("one") << QString("hello") << "1 word";
        QTest::newRow("breaks and paragraphs split") << QString("a\nb\u2029c\td") << "4 words";
        QTest::newRow("no-break, ideographic and zero-width no-break spaces split")
            << QString("a\u00A0b\u3000c\uFEFFd\u2028e") << "5 words";
        QTest::newRow("thousands") << QString("w ").repeated(1234) << "1,234 words";
        QTest::newRow("millions") << QString("w ").repeated(1'000'001) << "1,000,001 words";
    }
    void wordCount() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(wordCountText(text), expected);
    }

    // The rows treat type 1 as tasks and type 2 as segments, and neither ever shows a title. For
    // notes, the title is hidden when the body begins with it, ignoring case, repeated spaces and
    // a trailing ellipsis or full stop.
    void titleLine_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("shown");
        QTest::newRow("distinct title") << 0 << "Shopping list" << "Buy milk and eggs" << true;
        QTest::newRow("body begins with it") << 0 << "Buy milk…" << "buy   MILK and eggs" << false;
        QTest::newRow("the whole note with its full stop")
            << 0 << "Call the dentist tomorrow." << "call the dentist tomorrow" << false;
        QTest::newRow("segment titles never") << 2 << "Segment 3" << "Anything" << false;
        QTest::newRow("tasks never") << 1 << "Call Anna" << "Something else" << false;
        QTest::newRow("blank") << 0 << "   " << "Body" << false;
        // Only 200 body characters are compared, so a 210-character title can never match them and
        // stays shown.
        QTest::newRow("only the first 200 characters of the body count")
            << 0 << QString("a").repeated(210) << QString("a").repeated(300) << true;
    }
    void titleLine() {
        QFETCH(int, type);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(bool, shown);
        QCOMPARE(showsTitleLine(SessionUnitType(type), title, body), shown);
    }

    // Blank text with an audio path is pending. Text with a row is collapsed once it is long (130
    // words, or 16 lines), unless an editor is engaged. Without a row it is plain.
    void bodyTiers() {
        const QString large = QString("word ").repeated(130);
        const QString manyLines = QString("line\n").repeated(15) + "end";
        QCOMPARE(bodyTier("", "row", "/a.wav", false), BodyTier::pending);
        QCOMPARE(bodyTier("   ", "", "/a.wav", false), BodyTier::pending);
        QCOMPARE(bodyTier(large, "row", "", false), BodyTier::collapsed);
        QCOMPARE(bodyTier(manyLines, "row", "", false), BodyTier::collapsed);
        QCOMPARE(bodyTier(large, "row", "", true), BodyTier::editor); // an engaged editor stays open
        QCOMPARE(bodyTier("short", "row", "", false), BodyTier::editor);
        QCOMPARE(bodyTier(large, "", "", false), BodyTier::plain);
        // The 16-line text comes back as its first 15 lines, so it has 14 newlines.
        QCOMPARE(firstLines(manyLines).count('\n'), 14);
    }

    void recordModeAndMicStatus() {
        // When the first flag is false the mode is off. Otherwise the second flag picks commands
        // over dictation.
        QCOMPARE(recordMode(false, true), QString("off"));
        QCOMPARE(recordMode(true, true), QString("commands"));
        QCOMPARE(recordMode(true, false), QString("dictate"));
        // Only the first flag set alone means waiting for sound. Both flags set means the mic is
        // lost, and any case with the first flag false reads as active.
        QCOMPARE(micStatusText(micStatus(true, false)), QString("Listening — waiting for sound"));
        QCOMPARE(micStatusText(micStatus(false, false)), QString("Mic active"));
        QCOMPARE(micStatusText(micStatus(false, true)), QString("Mic active"));
        QCOMPARE(micStatusText(micStatus(true, true)), QString("Mic lost — check other apps"));
    }

    void levelMeterKeepsTheLast28() {
        // An empty list is padded to kLevelBars entries. Each push drops the oldest bar and
        // appends the level times 2.2, clamped to 0..1: 0.25 gives 0.55, and 0.9 gives 1.98, which
        // clamps to 1.0.
        QList<qreal> bars = pushLevel({}, 0.0);
        QCOMPARE(bars.size(), kLevelBars);
        bars = pushLevel(bars, 0.25);
        QCOMPARE(bars.last(), 0.55); // scaled by 2.2
        bars = pushLevel(bars, 0.9);
        QCOMPARE(bars.last(), 1.0); // clamped
        bars = pushLevel(bars, -1.0);
        QCOMPARE(bars.last(), 0.0);
        bars = pushLevel(bars, std::nan(""));
        QCOMPARE(bars.last(), 0.0);
        // Forty pushes outnumber the 28 bars the slot name refers to, so every earlier value is
        // shifted out. qFuzzyCompare is used because 0.1 × 2.2 is not exact in binary.
        for (int i = 0; i < 40; ++i) bars = pushLevel(bars, 0.1);
        QCOMPARE(bars.size(), kLevelBars);
        QVERIFY(std::all_of(bars.begin(), bars.end(), [](qreal v) { return qFuzzyCompare(v, 0.22); }));
    }

    void deviceIcons_data() {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        // This row requires a label that contains both headset and usb words to get the bluetooth
        // icon, so headset words are checked before usb words. Matching ignores case, as the
        // BT-500 row shows.
        QTest::newRow("USB headset is Bluetooth: headset comes first") << "USB headset" << "bluetooth";
        QTest::newRow("bluetooth") << "Bluetooth Speaker Mic" << "bluetooth";
        QTest::newRow("airpods") << "Anna's AirPods" << "bluetooth";
        QTest::newRow("bt") << "BT-500" << "bluetooth";
        QTest::newRow("wired") << "Wired Headphones" << "headphones";
        QTest::newRow("3.5 jack") << "3.5 mm jack" << "headphones";
        QTest::newRow("usb") << "USB Audio Device" << "usb";
        QTest::newRow("anything else") << "Built-in Audio Analog Stereo" << "mic";
        QTest::newRow("empty") << "" << "mic";
    }
    void deviceIcons() {
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QCOMPARE(inputDeviceIcon(label), icon);
    }
};

// QTEST_MAIN generates main(), which runs every private slot in order. The moc include is needed
// because the Q_OBJECT class is declared inside this .cpp file.
QTEST_MAIN(TestHomeText)
#include "tst_home_text.moc"
