// The user's own words for the on-device dictionary: which words are taken from names and notes, their
// pronunciations from flite's letter-to-sound rules, and the library they are read from.

#include "data/database/app_database.h"
#include "data/repositories/folder_repository.h"
#include "data/repositories/project_repository.h"
#include "data/repositories/recording_repository.h"
#include "data/speech/ondevice/user_vocabulary.h"
#include "support/run_sync.h"
#include "support/test_env.h"
#include "support/test_services.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;
using namespace quorlin::test;

class TestUserVocabulary : public QObject {
    Q_OBJECT
private slots:
    // Each row gives name strings, note strings and the list userVocabulary returns for them at
    // its default limits. The first row's order shows name words sorted by how often they occur:
    // "kestrelwood" occurs twice and leads, and the three single words follow alphabetically. "Q3"
    // splits into "q" and "3", and neither part survives.
    void words_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("notes");
        QTest::addColumn<QStringList>("expected");
        // Names count once; notes only from three uses on. Ties go alphabetically.
        QTest::newRow("names split into words, lower case, each once")
            << QStringList{"Kestrelwood Invoices", "kestrelwood", "Q3-Brannigan_plan"} << QStringList{}
            << QStringList{"kestrelwood", "brannigan", "invoices", "plan"};
        // "zorblatt" and "tessaly" each occur three times across the notes, so both reach the
        // threshold and tie, and "tessaly" sorts first. "met", "again" and "and" occur once and
        // drop.
        QTest::newRow("notes: recurring words only, most frequent first")
            << QStringList{} << QStringList{"zorblatt met tessaly", "zorblatt again", "zorblatt and tessaly, tessaly"}
            << QStringList{"tessaly", "zorblatt"};
        QTest::newRow("a name word is not repeated from the notes")
            << QStringList{"Zorblatt"} << QStringList{"zorblatt zorblatt zorblatt"} << QStringList{"zorblatt"};
        // All three words occur once, so they come out in alphabetical order. "o'neill's" sorts
        // after "notes".
        QTest::newRow("apostrophes inside a word stay, at its edges they go")
            << QStringList{"O'Neill's 'quoted' notes"} << QStringList{} << QStringList{"notes", "o'neill's", "quoted"};
        // "café" and "Åsa" vanish whole rather than leaving an ASCII remainder such as "caf". "x"
        // is one letter. "42" is digits. The punctuation in "$(id)" and "-rf" only separates
        // words.
        QTest::newRow("digits and symbols split, one-letter and non-ASCII words drop")
            << QStringList{"x 42 café;rm -rf $(id) Åsa"} << QStringList{} << QStringList{"id", "rf", "rm"};
        // The row shows that a 33-letter word is too long, so 32 letters is the longest kept.
        QTest::newRow("words longer than 32 letters are dropped")
            << QStringList{QString(33, u'a') + " ok"} << QStringList{} << QStringList{"ok"};
    }
    // Calls the two-argument form, so the limits are the function's defaults.
    void words() {
        QFETCH(QStringList, names);
        QFETCH(QStringList, notes);
        QFETCH(QStringList, expected);
        QCOMPARE(userVocabulary(names, notes), expected);
    }

    // Each note word occurs five times and so qualifies. With the last two arguments at 3, both
    // name words come first, and the one slot left goes to "alpha", the alphabetical first of the
    // three tied note words.
    void limitKeepsTheNamesFirst() {
        const QStringList notes(5, "alpha beta gamma");
        QCOMPARE(userVocabulary({"Zeta Project"}, notes, 3, 3), (QStringList{"project", "zeta", "alpha"}));
    }

    // modelPhonesOf drops "pau" and stress digits, upper-cases each phone and renames "ax" and
    // "axr". One phone it cannot map, such as "q", empties the whole result.
    void phoneMapping_data() {
        QTest::addColumn<QString>("flite");
        QTest::addColumn<QString>("model");
        QTest::newRow("stress marks and pauses go") << "pau k eh1 s t r eh1 l w uh1 d pau" << "K EH S T R EH L W UH D";
        QTest::newRow("schwa is the model's AH") << "pau b r ae1 n ih g ax n pau" << "B R AE N IH G AH N";
        QTest::newRow("r-coloured schwa is ER") << "pau b ah1 t axr pau" << "B AH T ER";
        QTest::newRow("a phone the model lacks rejects the word") << "pau k q aa1 pau" << "";
        QTest::newRow("nothing but pauses") << "pau pau" << "";
    }
    void phoneMapping() {
        QFETCH(QString, flite);
        QFETCH(QString, model);
        QCOMPARE(modelPhonesOf(flite), model);
    }

    // Needs the t2p tool on PATH. "rm -rf" and "bad;word" hold characters other than letters and
    // apostrophes, so only three of the five words get entries.
    void pronouncesWithFlite() {
        QVERIFY2(!QStandardPaths::findExecutable("t2p").isEmpty(),
                 "t2p is missing (Debian package flite, installed by scripts/install-deps.sh)");
        const QHash<QString, QString> p = pronounceWords({"kestrelwood", "brannigan", "o'neill", "rm -rf", "bad;word"});
        QCOMPARE(p.value("kestrelwood"), QString("K EH S T R EH L W UH D"));
        QCOMPARE(p.value("brannigan"), QString("B R AE N IH G AH N"));
        QVERIFY(!p.value("o'neill").isEmpty());
        // Only letters and apostrophes reach the tool.
        QCOMPARE(p.size(), 3);
        QVERIFY(pronounceWords({}).isEmpty());
    }

    // Builds real repositories over a temporary documents directory with an isolated home. It then
    // checks which project, folder and note words libraryVocabulary reads back from the database.
    void readsTheLibrary() {
        test::isolateHome();
        QTemporaryDir documents;
        auto services = test::makeScreenServices(documents.path());
        const Project project = runSync(services->projects().create("Brannigan Launch"));
        const QString folder = runSync(services->folders().createFolder("Kestrelwood"));
        const QString gone = runSync(services->folders().createFolder("Marrowfen"));
        runSync(services->folders().deleteFolder(gone));
        // Three recordings carry the same note, so each note word reaches the three uses that
        // notes need.
        for (int i = 0; i < 3; ++i)
            services->recordings().insert(documents.filePath(QString("a%1.wav").arg(i)), 1000, project.id,
                                          "Tessaly called about the quillby plan");
        const QStringList words = libraryVocabulary(services->database());
        for (const char* w : {"brannigan", "launch", "kestrelwood", "tessaly", "quillby", "plan"})
            QVERIFY2(words.contains(w), w);
        QVERIFY(!words.contains("marrowfen")); // deleted folders teach nothing
        // The folder is only created for its name; its id is not needed.
        Q_UNUSED(folder);
    }
};

// Runs the tests with a core application only, with no GUI.
QTEST_GUILESS_MAIN(TestUserVocabulary)
#include "tst_user_vocabulary.moc"
