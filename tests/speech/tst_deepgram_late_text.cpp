// Text of audio the live socket missed: gaps joined in file order, pieces put after their chunks and into
// their note's words, and Deepgram's file endpoint refusing a key without retrying.

#include "core/scheduler.h"
#include "data/speech/streaming/deepgram_file_client.h"
#include "data/speech/streaming/late_transcription.h"
#include "fakes/deepgram_server.h"
#include "session/late_text.h"
#include "support/run_sync.h"
#include "support/test_env.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

Q_DECLARE_METATYPE(QList<quorlin::AudioGap>)

class TestDeepgramLateText : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    void gapsAreJoinedInFileOrder_data() {
        QTest::addColumn<QList<AudioGap>>("gaps");
        QTest::addColumn<QList<AudioGap>>("expected");
        QTest::newRow("empty ones dropped")
            << QList<AudioGap>{{500, 500, 0}, {900, 800, 1}} << QList<AudioGap>{};
        QTest::newRow("sorted") << QList<AudioGap>{{5000, 6000, 2}, {0, 1000, 0}}
                                << QList<AudioGap>{{0, 1000, 0}, {5000, 6000, 2}};
        QTest::newRow("touching joined, first kept")
            << QList<AudioGap>{{0, 1000, 0}, {1000, 3000, 4}, {2500, 2800, 5}}
            << QList<AudioGap>{{0, 3000, 0}};
    }
    void gapsAreJoinedInFileOrder() {
        QFETCH(QList<AudioGap>, gaps);
        QFETCH(QList<AudioGap>, expected);
        QCOMPARE(normalizeGaps(gaps), expected);
    }

    // Pieces go after the chunks delivered before them; several may follow the same chunk, and pieces after
    // every chunk come last.
    void piecesGoAfterTheirChunks() {
        const QStringList chunks{"a b", "c", "d e"};
        const QList<LatePiece> pieces{
            {{0, 1, 0}, "x"}, {{2, 3, 1}, "y"}, {{4, 5, 1}, "z"}, {{6, 7, 3}, "end"}};
        QCOMPARE(mergeLateText(chunks, pieces), QString("x a b y z c d e end"));
        QCOMPARE(mergeLateText({}, {{{0, 1, 0}, "only"}}), QString("only"));
    }

    void insertAfterWords_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("after");
        QTest::addColumn<QString>("expected");
        QTest::newRow("start") << "Buy milk." << 0 << "late Buy milk.";
        QTest::newRow("middle") << "Buy milk. Call mum." << 2 << "Buy milk. late Call mum.";
        QTest::newRow("end") << "Buy milk." << 2 << "Buy milk. late";
        QTest::newRow("past the end") << "Buy milk." << 9 << "Buy milk. late";
        // Words are separated by any JavaScript white space, not only ASCII blanks.
        QTest::newRow("no-break and ideographic spaces")
            << QString("one\u00A0two\u3000three") << 2 << QString("one\u00A0two late three");
        QTest::newRow("empty note") << "" << 0 << "late";
    }
    void insertAfterWords() {
        QFETCH(QString, text);
        QFETCH(int, after);
        QFETCH(QString, expected);
        QCOMPARE(quorlin::insertAfterWords(text, after, "late"), expected);
    }

    // The trail sends a piece to the note open at its chunk, after the words that note then held.
    void trailFindsTheNoteAndItsWords() {
        LateTextTrail trail;
        trail.chunkReceived();
        trail.dictated(2); // chunk 1: two words into note 0
        const int first = trail.noteClosing();
        trail.chunkReceived();
        trail.dictated(3); // chunk 2: note 1
        trail.chunkReceived();
        trail.dictated(5); // chunk 3: note 1
        QCOMPARE(first, 0);
        QCOMPARE(trail.targetFor(0).note, 0);
        QCOMPARE(trail.targetFor(0).afterWords, 0);
        QCOMPARE(trail.targetFor(1).note, 0);
        QCOMPARE(trail.targetFor(1).afterWords, 2);
        QCOMPARE(trail.targetFor(2).note, 1);
        QCOMPARE(trail.targetFor(2).afterWords, 3);
        QCOMPARE(trail.targetFor(7).afterWords, 5);
    }

    // A rejected key is the user's to fix: one request, an auth error, and the key in no message.
    void fileEndpointRejectsAWrongKeyAtOnce() {
        QTemporaryDir dir;
        const QString wav = dir.filePath("a.wav");
        QVERIFY(writeSyntheticSpeechWav(wav, 2000, {{500, 400, 3000}}));
        DeepgramFakeServer fake("dg-right");
        ManualTime time;
        QNetworkAccessManager network;
        DeepgramFileClient client(network, time, fake.baseUrl());
        try {
            runSync(client.transcribe("dg-wrong", wav));
            QFAIL("a wrong key was accepted");
        } catch (const DeepgramFileException& e) {
            QVERIFY(e.isAuth());
            QVERIFY(!e.message().contains("dg-wrong"));
        }
        QCOMPARE(fake.connectAttempts(), 1);
        // The right key gets the burst as one word.
        QCOMPARE(runSync(client.transcribe("dg-right", wav)), QString("word"));
    }
};

QTEST_GUILESS_MAIN(TestDeepgramLateText)
#include "tst_deepgram_late_text.moc"
