/*
 * Checks how AppConfig::load merges a setting from three sources: a defaults file, a config file
 * and a list of NAME=value environment strings. Each later source overrides the one before it. A
 * malformed config file must give exactly one warning that names the file and the problem, while
 * the defaults and the environment still apply. Values of secret environment keys must come back
 * from secretValues for redaction.
 */
#include "core/app_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;

class TestAppConfig : public QObject {
    Q_OBJECT

    static QString write(QTemporaryDir& dir, const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(content);
        return f.fileName();
    }

private slots:
    // Each row gives the defaults contents, the config file contents, the environment entries and
    // the URL expected after merging. An empty byte array means that source is not given at all.
    void precedence_data() {
        QTest::addColumn<QByteArray>("defaults");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("expected");
        QTest::newRow("nothing") << QByteArray() << QByteArray() << QStringList() << "";
        QTest::newRow("defaults only") << QByteArray("{\"supabase_url\":\"d\"}") << QByteArray() << QStringList() << "d";
        QTest::newRow("file over defaults") << QByteArray("{\"supabase_url\":\"d\"}") << QByteArray("{\"supabase_url\":\"f\"}")
                                            << QStringList() << "f";
        // The unrelated OTHER entry has to be ignored, and only the prefixed key overrides the
        // file.
        QTest::newRow("env over file") << QByteArray() << QByteArray("{\"supabase_url\":\"f\"}")
                                       << QStringList{"QUORLIN_SUPABASE_URL=e", "OTHER=x"} << "e";
        // An environment key set to an empty string must not count as set, so the file's value
        // survives.
        QTest::newRow("empty env keeps file") << QByteArray() << QByteArray("{\"supabase_url\":\"f\"}")
                                              << QStringList{"QUORLIN_SUPABASE_URL="} << "f";
    }
    void precedence() {
        QFETCH(QByteArray, defaults);
        QFETCH(QByteArray, file);
        QFETCH(QStringList, env);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        // Missing defaults are passed as a null path. A missing config file is passed as a path
        // that was never written, so load sees a nonexistent file rather than no path.
        const QString d = defaults.isEmpty() ? QString() : write(dir, "defaults.json", defaults);
        const QString f = file.isEmpty() ? dir.filePath("absent.json") : write(dir, "config.json", file);
        const AppConfig config = AppConfig::load(f, env, d);
        QCOMPARE(config.supabaseUrl(), expected);
        // No row here is malformed, so neither an absent file nor absent defaults may produce a
        // warning.
        QVERIFY(config.warnings().isEmpty());
    }

    // Each row breaks the config file differently and gives a phrase the single warning must
    // contain.
    void malformedFileWarnsAndUsesDefaults_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("problem");
        QTest::newRow("not json") << QByteArray("{supabase_url: ") << "not valid JSON";
        QTest::newRow("array") << QByteArray("[1,2]") << "must hold a JSON object";
        QTest::newRow("nested value") << QByteArray("{\"supabase_url\":{\"x\":1}}") << "must be a string";
    }
    void malformedFileWarnsAndUsesDefaults() {
        QFETCH(QByteArray, content);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = write(dir, "config.json", content);
        const QString defaults = write(dir, "defaults.json", "{\"openai_base_url\":\"https://d\"}");
        // The config file is rejected, yet the default for another key and the environment value
        // must still come through.
        const AppConfig config = AppConfig::load(path, {"QUORLIN_POWERSYNC_URL=https://ps"}, defaults);
        QCOMPARE(config.warnings().size(), 1);
        QVERIFY2(config.warnings().first().contains(path), qPrintable(config.warnings().first()));
        QVERIFY2(config.warnings().first().contains(problem), qPrintable(config.warnings().first()));
        QCOMPARE(config.value("openai_base_url"), QString("https://d"));
        QCOMPARE(config.powersyncUrl(), QString("https://ps"));
    }

    void secretsAreListedForRedaction() {
        // Uses the form of load without a defaults path. Only the key ending in DEFAULT_KEY is
        // expected in the redaction list; the plain URL value is not.
        const AppConfig config = AppConfig::load("/nonexistent", {"QUORLIN_OPENAI_DEFAULT_KEY=sk-abcdef", "QUORLIN_SUPABASE_URL=u"});
        QCOMPARE(config.secretValues(), QStringList{"sk-abcdef"});
    }
};

QTEST_GUILESS_MAIN(TestAppConfig)
#include "tst_app_config.moc"
