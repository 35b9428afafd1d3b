/*
 * Tests for the speaker-turn helpers, each pinning one behaviour: appendWordsToTurns folding
 * recognised words into a turn list in place, sliceTurns clipping turns to a window and rebasing
 * their times, distinctSpeakers counting speakers, and the JSON sidecar encoder and decoder. Each
 * data-driven slot reads the rows of its matching _data slot through QFETCH by column name.
 * Decoding is checked both for exact round trips and for strict rejection of malformed input, with
 * std::nullopt as the only failure signal.
 */
#include "data/transcript/speaker_turns.h"

#include <QtTest>

using namespace quorlin;

namespace quorlin {
// Readable failure messages for QCOMPARE on turns.
char* toString(const SpeakerTurn& t) {
    // The returned buffer comes from QTest::toString, which QTest frees after printing. Defining
    // it in namespace quorlin lets QCOMPARE find it by argument-dependent lookup, so failures
    // print turns as {s=speaker start..end "text"}.
    return QTest::toString(
        QStringLiteral("{s=%1 %2..%3 \"%4\"}").arg(t.speaker).arg(t.start).arg(t.end).arg(t.text));
}
} // namespace quorlin

using Turns = QList<SpeakerTurn>;
using Words = QList<DeepgramWord>;
// Registering the list types lets them serve as QTest::addColumn columns and QFETCH targets.
Q_DECLARE_METATYPE(Turns)
Q_DECLARE_METATYPE(Words)

class TestSpeakerTurns : public QObject {
    Q_OBJECT

private slots:
    void appendWords_data() {
        QTest::addColumn<Turns>("before");
        QTest::addColumn<Words>("words");
        QTest::addColumn<Turns>("expected");
        // Words read as text, speaker, start, end; turns as speaker, start, end, text. The 100 ms
        // gap from 400 to 500 joins the words, and the turn's end grows to 900.
        QTest::newRow("same speaker joins") << Turns{} << Words{{"hello", 0, 0, 400}, {"there", 0, 500, 900}}
                                            << Turns{{0, 0, 900, "hello there"}};
        // The gap from 500 to 3000 is 2500 ms, over the limit, so a second turn opens.
        QTest::newRow("pause over 2 s opens a turn")
            << Turns{} << Words{{"one", 0, 0, 500}, {"two", 0, 3000, 3400}}
            << Turns{{0, 0, 500, "one"}, {0, 3000, 3400, "two"}};
        // The gap from 500 to 2500 is exactly 2000 ms and still joins, so only a strictly longer
        // pause splits.
        QTest::newRow("pause of exactly 2 s joins")
            << Turns{} << Words{{"one", 0, 0, 500}, {"two", 0, 2500, 2900}} << Turns{{0, 0, 2900, "one two"}};
        QTest::newRow("other speaker opens a turn")
            << Turns{} << Words{{"hi", 0, 0, 300}, {"yes", 1, 300, 600}, {"ok", 0, 600, 800}}
            << Turns{{0, 0, 300, "hi"}, {1, 300, 600, "yes"}, {0, 600, 800, "ok"}};
        // Speaker -1 and empty text are dropped, so the first kept word alone sets the turn's
        // start of 200.
        QTest::newRow("skips unknown speaker and empty text")
            << Turns{} << Words{{"lost", -1, 0, 100}, {"", 0, 100, 200}, {"kept", 2, 200, 300}}
            << Turns{{2, 200, 300, "kept"}};
        // A word ending at 400 inside a turn ending at 1000 leaves the end at 1000.
        QTest::newRow("end never moves back") << Turns{{0, 0, 1000, "long"}} << Words{{"short", 0, 200, 400}}
                                              << Turns{{0, 0, 1000, "long short"}};
        QTest::newRow("extends an existing list")
            << Turns{{1, 0, 100, "a"}} << Words{{"b", 1, 150, 200}} << Turns{{1, 0, 200, "a b"}};
    }
    void appendWords() {
        QFETCH(Turns, before);
        QFETCH(Words, words);
        QFETCH(Turns, expected);
        // The result must be the very list passed in, so callers can keep using the reference.
        Turns& result = appendWordsToTurns(before, words);
        QCOMPARE(&result, &before);
        QCOMPARE(before, expected);
    }

    void slice_data() {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<Turns>("expected");
        // Turns: [0,1000) [1000,3000) [3000,5000)
        QTest::newRow("whole") << qint64(0) << qint64(5000)
                               << Turns{{0, 0, 1000, "a"}, {1, 1000, 3000, "b"}, {0, 3000, 5000, "c"}};
        // Window 500..3500 clips "a" to 500..1000 and subtracts 500, giving 0..500. "b" becomes
        // 500..2500, and "c" clipped to 3000..3500 becomes 2500..3000.
        QTest::newRow("clipped, relative")
            << qint64(500) << qint64(3500)
            << Turns{{0, 0, 500, "a"}, {1, 500, 2500, "b"}, {0, 2500, 3000, "c"}};
        // Turns that only touch the window edges are left out, so just "b" remains, rebased to
        // 0..2000.
        QTest::newRow("touching ends excluded") << qint64(1000) << qint64(3000) << Turns{{1, 0, 2000, "b"}};
        QTest::newRow("inside one turn") << qint64(1500) << qint64(2000) << Turns{{1, 0, 500, "b"}};
        QTest::newRow("after all") << qint64(5000) << qint64(9000) << Turns{};
    }
    void slice() {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(Turns, expected);
        const Turns turns{{0, 0, 1000, "a"}, {1, 1000, 3000, "b"}, {0, 3000, 5000, "c"}};
        QCOMPARE(sliceTurns(turns, from, to), expected);
    }

    void distinct() {
        QCOMPARE(distinctSpeakers({}), 0);
        // Speakers 0, 1, 0 and 4 give three distinct values; repeats count once.
        QCOMPARE(distinctSpeakers({{0, 0, 1, "a"}, {1, 1, 2, "b"}, {0, 2, 3, "c"}, {4, 3, 4, "d"}}), 3);
    }

    void encodeKeepsKeyOrder() {
        QCOMPARE(encodeSpeakerSidecar({}),
                 QStringLiteral(R"({"v":1,"engine":"deepgram","speakers":0,"turns":[]})"));
        // The end time 99999999999 exceeds 32 bits, so times are written as 64-bit integers.
        // Quotes and the newline come out escaped.
        QCOMPARE(encodeSpeakerSidecar({{0, 0, 1200, "Hi \"you\"\n"}, {1, 1200, 99999999999, "ok"}}),
                 QStringLiteral(R"({"v":1,"engine":"deepgram","speakers":2,"turns":[)"
                                "{\"s\":0,\"startMs\":0,\"endMs\":1200,\"text\":\"Hi \\\"you\\\"\\n\"},"
                                R"({"s":1,"startMs":1200,"endMs":99999999999,"text":"ok"}]})"));
    }

    void roundTrip() {
        // 9007199254740993 is 2^53+1, which a double cannot hold exactly, so it survives only if
        // numbers never pass through double. A lone surrogate, NUL, control characters, a BOM and
        // U+2028 must also come back unchanged.
        const Turns turns{{0, 0, 1500, QStringLiteral("caf\u00E9 \U0001F600 \\ /")},
                          {3, -5, 9007199254740993, QString(QChar(0xD800)) + QChar(u'\0') + "\t\x01"},
                          {1, 7, 8, QString()},
                          {2, 8, 9, QStringLiteral("\uFEFFbom first, \u2028 line separator")}};
        const QString json = encodeSpeakerSidecar(turns);
        QCOMPARE(decodeSpeakerSidecar(json), std::optional<Turns>(turns));
        // Decoding the UTF-8 bytes must give the same turns as decoding the QString.
        QCOMPARE(decodeSpeakerSidecar(json.toUtf8()), std::optional<Turns>(turns));
    }

    void decode_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<Turns>("expected");
        QTest::newRow("valid") << QByteArray(R"({"v":1,"engine":"deepgram","speakers":1,"turns":[)"
                                             R"({"s":0,"startMs":10,"endMs":20,"text":"hi"}]})")
                               << true << Turns{{0, 10, 20, "hi"}};
        // Key order is free, extra keys are ignored, and an unknown "v" value does not cause
        // rejection.
        QTest::newRow("only turns needed, extra keys ignored")
            << QByteArray(R"({"turns":[{"text":"x","endMs":2,"s":1,"startMs":1,"extra":[]}],"v":9})") << true
            << Turns{{1, 1, 2, "x"}};
        // 1.0 and 1e3 are accepted because their values are whole numbers.
        QTest::newRow("whole numbers in any notation")
            << QByteArray(R"({"turns":[{"s":1.0,"startMs":1e3,"endMs":2000,"text":""}]})") << true
            << Turns{{1, 1000, 2000, ""}};
        QTest::newRow("no turns yet") << QByteArray(R"({"turns":[]})") << true << Turns{};
        QTest::newRow("tabs and line feeds between tokens, escaped ones in texts")
            << QByteArray(
                   "{\n\t\"turns\": [\r\n\t{\"s\":0,\"startMs\":0,\"endMs\":1,\"text\":\"a\\tb\\n\\\"\"}\n]}")
            << true << Turns{{0, 0, 1, "a\tb\n\""}};
        // Rejection rows carry an empty expected list, because decode() never compares it when ok
        // is false.
        const auto bad = [](const char* name, const char* json) {
            QTest::newRow(name) << QByteArray(json) << false << Turns{};
        };
        bad("speaker as text",
            R"({"turns":[{"s":0,"startMs":0,"endMs":1,"text":"a"},{"s":"1","startMs":1,"endMs":2,"text":"b"}]})");
        bad("missing text", R"({"turns":[{"s":0,"startMs":0,"endMs":1}]})");
        bad("text not a string", R"({"turns":[{"s":0,"startMs":0,"endMs":1,"text":5}]})");
        bad("fractional time", R"({"turns":[{"s":0,"startMs":0.5,"endMs":1,"text":"a"}]})");
        bad("null time", R"({"turns":[{"s":0,"startMs":null,"endMs":1,"text":"a"}]})");
        // 4294967296 is 2^32, outside int range, so the speaker is rejected rather than wrapped.
        bad("speaker beyond int", R"({"turns":[{"s":4294967296,"startMs":0,"endMs":1,"text":"a"}]})");
        bad("time beyond 64 bits", R"({"turns":[{"s":0,"startMs":1e30,"endMs":1,"text":"a"}]})");
        bad("turn not an object", R"({"turns":[[0,0,1,"a"]]})");
        bad("turns not an array", R"({"turns":{"s":0}})");
        bad("no turns", R"({"v":1})");
        bad("top-level array", R"([{"s":0,"startMs":0,"endMs":1,"text":"a"}])");
        bad("trailing garbage", R"({"turns":[]} x)");
        bad("cut short", R"({"turns":[{"s":0,"startMs":0,)");
        // The byte 0xFF never occurs in valid UTF-8.
        bad("invalid utf-8", "{\"turns\":[{\"s\":0,\"startMs\":0,\"endMs\":1,\"text\":\"\xff\"}]}");
        bad("empty", "");
        // RFC 8259 section 7: control characters inside strings must be escaped.
        bad("raw tab in a text", "{\"turns\":[{\"s\":0,\"startMs\":0,\"endMs\":1,\"text\":\"a\tb\"}]}");
        bad("raw line feed in a text", "{\"turns\":[{\"s\":0,\"startMs\":0,\"endMs\":1,\"text\":\"a\nb\"}]}");
        bad("raw U+001F in a text", "{\"turns\":[{\"s\":0,\"startMs\":0,\"endMs\":1,\"text\":\"\x1f\"}]}");
        bad("raw tab in an extra key",
            "{\"turns\":[{\"s\":0,\"startMs\":0,\"endMs\":1,\"text\":\"a\",\"x\ty\":1}]}");
        // A backslash followed by a raw tab is neither a valid escape nor an allowed character.
        bad("raw tab after a backslash",
            "{\"turns\":[{\"s\":0,\"startMs\":0,\"endMs\":1,\"text\":\"\\\t\"}]}");
    }
    void decode() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(Turns, expected);
        const auto turns = decodeSpeakerSidecar(json);
        // Contents are compared only when decoding is expected to succeed.
        QCOMPARE(turns.has_value(), ok);
        if (ok) QCOMPARE(*turns, expected);
    }

    void deepNestingIsRejected() {
        // Nesting 200000 levels deep must come back empty rather than exhaust the stack.
        const QByteArray deep = R"({"turns":)" + QByteArray(200000, '[') + QByteArray(200000, ']') + "}";
        QVERIFY(!decodeSpeakerSidecar(deep).has_value());
    }
};

QTEST_GUILESS_MAIN(TestSpeakerTurns)
#include "tst_speaker_turns.moc"
