// A note's new title never brings back an older text: the title arrives a while after the text it was made
// from, and by then the user may have saved another edit.
#include "session/tst_recording_controller__fixture.h"
#include "support/test_env.h"

#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

class TestNoteRetitle : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { isolateHome(); }

    void aLateTitleKeepsTheNewerText() {
        ControllerFixture f;
        f.titles->snip = "Shopping";
        f.start();
        f.chunk("buy milk" + marker(kDictationBoundary) + "next");
        f.settle();
        const auto rows = f.liveRows();
        QCOMPARE(rows.size(), 1);
        const QString id = rows[0].id;

        // The user saved "Buy milk and eggs." after asking for a title of "Buy milk"; that title comes now.
        f.recordings.updateTranscript(id, "Buy milk and eggs", TranscriptUpdate{{}, {}, QString("Shopping")});
        f.titles->snip = "Groceries";
        runSync(f.ctrl->retitleNoteAsync(id, "Buy milk"));
        f.settle();
        const auto after = f.liveRows();
        QCOMPARE(after[0].transcript, QString("Buy milk and eggs."));
        QCOMPARE(after[0].title, QString("Groceries"));
        f.stop();
    }

    // The user types a title while a new one is being made: the user's title stays.
    void aTitleTheUserTypesMeanwhileStays() {
        ControllerFixture f;
        f.titles->snip = "Shopping";
        f.start();
        f.chunk("buy milk" + marker(kDictationBoundary) + "next");
        f.settle();
        const QString id = f.liveRows().value(0).id;
        f.titles->snip = "Groceries";
        f.titles->whileMaking = [&] { f.recordings.setTitle(id, "Milk run"); };
        runSync(f.ctrl->retitleNoteAsync(id, "Buy milk"));
        f.settle();
        QCOMPARE(f.liveRows().value(0).title, QString("Milk run"));
        f.stop();
    }
};

QTEST_MAIN(TestNoteRetitle)
#include "tst_note_retitle.moc"
