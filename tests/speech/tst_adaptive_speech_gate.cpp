#include "data/speech/ondevice/adaptive_speech_gate.h"

#include <QtTest>

using namespace quorlin;

class TestAdaptiveSpeechGate : public QObject {
    Q_OBJECT
private slots:
    // A steady 0.02 is speech at first (threshold 0.01); the floor creeps up 0.004 per second, and once it
    // passes 0.02 / 2.2 the same level is background. 20 ms frames: the switch comes after about 1.27 s.
    void steadyLevelFadesIntoBackground() {
        AdaptiveSpeechGate gate;
        QVERIFY(gate.isSpeech(0.02, 20));
        int speechFrames = 1;
        while (gate.isSpeech(0.02, 20)) ++speechFrames;
        QVERIFY2(gate.noiseFloor() > 0.02 / 2.2 - 0.0001, qPrintable(QString::number(gate.noiseFloor())));
        // frames until the floor passed 0.0091: (0.0091 - 0.004) / (0.004 * 0.02) = 63.6
        QCOMPARE(speechFrames, 64);
        QVERIFY(!gate.isSpeech(0.02, 20));
    }

    void levels_data() {
        QTest::addColumn<QList<double>>("levels");
        QTest::addColumn<double>("frameMs");
        QTest::addColumn<QList<bool>>("speech");
        QTest::addColumn<double>("floorAfter");
        QTest::newRow("silence") << QList<double>{0.0} << 20.0 << QList<bool>{false} << 0.004 * 0.65;
        QTest::newRow("at the threshold is not speech") << QList<double>{0.01} << 20.0 << QList<bool>{false}
                                                        << 0.004 + 0.02 * 0.004;
        QTest::newRow("just above") << QList<double>{0.0101} << 20.0 << QList<bool>{true} << 0.004 + 0.00008;
        // The rise is capped at the level itself.
        QTest::newRow("rise capped by level") << QList<double>{0.0041} << 1000.0 << QList<bool>{false} << 0.0041;
        // A fast fall: 35 % of the gap per frame, whatever the frame length.
        QTest::newRow("fall") << QList<double>{0.001, 0.001} << 20.0 << QList<bool>{false, false}
                              << 0.001 + 0.003 * 0.65 * 0.65;
        // A loud floor raises the threshold above the minimum: 2.2 x floor.
        QTest::newRow("loud background") << QList<double>{0.05, 0.05, 0.05} << 100000.0
                                         << QList<bool>{true, false, false} << 0.05;
    }
    void levels() {
        QFETCH(QList<double>, levels);
        QFETCH(double, frameMs);
        QFETCH(QList<bool>, speech);
        QFETCH(double, floorAfter);
        AdaptiveSpeechGate gate;
        for (qsizetype i = 0; i < levels.size(); ++i) QCOMPARE(gate.isSpeech(levels[i], frameMs), speech[i]);
        QVERIFY2(qAbs(gate.noiseFloor() - floorAfter) < 1e-12,
                 qPrintable(QString("floor %1, expected %2").arg(gate.noiseFloor()).arg(floorAfter)));
    }
};

QTEST_GUILESS_MAIN(TestAdaptiveSpeechGate)
#include "tst_adaptive_speech_gate.moc"
