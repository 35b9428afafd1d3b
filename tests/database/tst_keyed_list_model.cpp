/*
 * Tests the keyed list model through two small subclasses. ItemModel is filled from short text
 * specs by parse and read back by describe, so each case compares before and after strings.
 * FolderNames is bound to a live database query. Each test attaches a fatal
 * QAbstractItemModelTester, so any signal that disagrees with the model's contents fails at once.
 * Signal spies are created only after the first setRows, so they count just the signals of the
 * change under test.
 */
#include "core/scheduler.h"
#include "data/database/app_database.h"
#include "data/database/keyed_list_model.h"
#include "data/database/sync_database.h"
#include "support/test_env.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quorlin;

namespace {

// A test row whose id is the key the model reads back as KeyRole. The defaulted equality compares
// both id and value, so the same key with a new value is a different row.
struct Item {
    QString id;
    QString value;
    bool operator==(const Item&) const = default;
};

class ItemModel : public KeyedListModelOf<Item> {
    Q_OBJECT
public:
    // Numbered from the base's FirstRole; the hidden-rows test checks that roleNames maps it to
    // "value" beside the base's "key".
    enum Role { ValueRole = FirstRole };
    using KeyedListModelOf::KeyedListModelOf;

protected:
    // Lists only this subclass's role, yet roleNames still reports KeyRole as "key", so the base
    // adds its own names to these.
    QHash<int, QByteArray> _roles() const override { return {{ValueRole, "value"}}; }
    // The value is the display role too: the model tester compares the neighbours of removed and inserted
    // rows by it.
    QVariant _rowData(const Item& row, int role) const override {
        // Any other role gets an invalid QVariant, which describe reads as an empty value.
        return role == ValueRole || role == Qt::DisplayRole ? QVariant(row.value) : QVariant();
    }
};

// Re-exports the protected follow so the test can bind the model to a watched query.
class FolderNames : public KeyedListModelOf<FolderRow> {
    Q_OBJECT
public:
    enum Role { NameRole = FirstRole };
    using KeyedListModelOf::follow;
    using KeyedListModelOf::KeyedListModelOf;

protected:
    QHash<int, QByteArray> _roles() const override { return {{NameRole, "name"}}; }
    QVariant _rowData(const FolderRow& row, int role) const override {
        // Only NameRole yields data, and the watched-query test reads the folder name through it.
        return role == NameRole ? QVariant(row.name) : QVariant();
    }
};

// "a b c:2" -> rows a, b, c with values "", "", "2".
QList<Item> parse(const QString& text) {
    // Splits on spaces and drops empty words, so "" and "  " both give no rows.
    QList<Item> items;
    for (const QString& word : text.split(' ', Qt::SkipEmptyParts)) {
        const int colon = int(word.indexOf(':'));
        // A word without a colon is a key with an empty value; otherwise the text before the first
        // colon is the key, e.g. "b:2" gives {"b", "2"}.
        items.append(colon < 0 ? Item{word, {}} : Item{word.left(colon), word.mid(colon + 1)});
    }
    return items;
}

// The inverse of parse, so a spec that parse accepts round-trips: a row with an empty value prints
// as its key alone.
QString describe(const QAbstractItemModel& model) {
    QStringList words;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QString key = model.data(model.index(i, 0), KeyedListModel::KeyRole).toString();
        const QString value = model.data(model.index(i, 0), ItemModel::ValueRole).toString();
        words << (value.isEmpty() ? key : key + ':' + value);
    }
    return words.join(' ');
}

// letters(3) gives "k0 k1 k2" and letters(3, true) gives "k2 k1 k0".
QString letters(int n, bool reversed = false) {
    QStringList out;
    for (int i = 0; i < n; ++i)
        out << QStringLiteral("k%1").arg(reversed ? n - 1 - i : i);
    return out.join(' ');
}

} // namespace

class TestKeyedListModel : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { quorlin::test::isolateHome(); }

    // Every change reaches the views as row signals (the tester checks each against the model), never as a
    // reset, and no more of them than the change needs.
    void changes_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // Counted together, so one expected number covers any mix of insert, remove, move and
        // layout signals.
        QTest::addColumn<int>("structural"); // rows inserted/removed/moved signals and layout changes
        QTest::addColumn<int>("updates");    // dataChanged signals
        QTest::newRow("empty to full") << ""
                                       << "a b c" << 1 << 0;
        QTest::newRow("full to empty") << "a b c"
                                       << "" << 1 << 0;
        QTest::newRow("insert at front") << "a b c"
                                         << "x a b c" << 1 << 0;
        QTest::newRow("insert in the middle") << "a b c"
                                              << "a x b c" << 1 << 0;
        QTest::newRow("insert at end") << "a b c"
                                       << "a b c x" << 1 << 0;
        QTest::newRow("insert a run") << "a b c"
                                      << "a x y z b c" << 1 << 0;
        QTest::newRow("remove one") << "a b c d"
                                    << "a c d" << 1 << 0;
        // Two signals, because the removed rows a and d are not next to each other and cannot
        // share one range.
        QTest::newRow("remove first and last") << "a b c d"
                                               << "b c" << 2 << 0;
        QTest::newRow("update in place") << "a b c"
                                         << "a b:2 c" << 0 << 1;
        // One dataChanged, because b and c are adjacent and share a single range.
        QTest::newRow("update neighbours") << "a b c d"
                                           << "a b:2 c:2 d" << 0 << 1;
        QTest::newRow("move first to end") << "a b c d e"
                                           << "b c d e a" << 1 << 0;
        QTest::newRow("move last to front") << "a b c d e"
                                            << "e a b c d" << 1 << 0;
        // One move for b plus one dataChanged for its new value.
        QTest::newRow("move and update") << "a b c d"
                                         << "a c d b:2" << 1 << 1;
        // The neighbours of a removed or inserted row keep their values until their own dataChanged.
        QTest::newRow("remove beside an update") << "a b c d"
                                                 << "a:2 c d" << 1 << 1;
        QTest::newRow("insert beside an update") << "a b c"
                                                 << "a b:2 x c" << 1 << 1;
        QTest::newRow("swap two") << "a b c d"
                                  << "a c b d" << 1 << 0;
        // Reversing five rows is expected to take four structural signals.
        QTest::newRow("reverse") << "a b c d e"
                                 << "e d c b a" << 4 << 0;
        // Expects two dataChanged: the updated rows f and b end at rows 1 and 3, which are not
        // adjacent.
        QTest::newRow("many at once") << "a b c d e f"
                                      << "x f:1 c b:1 y" << 6 << 2;
        // One removal and one insertion: no key survives.
        QTest::newRow("all replaced") << "a b c"
                                      << "x y" << 2 << 0;
        QTest::newRow("no change") << "a b:1 c"
                                   << "a b:1 c" << 0 << 0;
        // A 200-row reversal is expected to take a single structural signal, unlike the four of
        // the five-row case.
        QTest::newRow("large reorder") << letters(200) << letters(200, true) << 1 << 0;
        // Only the first occurrence of b is kept, with its old empty value. So only c is inserted,
        // and nothing is updated.
        QTest::newRow("repeated key kept once") << "a b"
                                                << "a b c b:2" << 1 << 0;
    }
    void changes() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(int, structural);
        QFETCH(int, updates);
        ItemModel model;
        // Fatal mode aborts the test at the first inconsistency between the model's signals and
        // its data.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows(parse(before));
        QCOMPARE(describe(model), before);

        // The spies start after the first setRows, so they count only what the second one emits.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy relaid(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy count(&model, &KeyedListModel::countChanged);
        model.setRows(parse(after));

        QCOMPARE(describe(model),
                 QTest::currentDataTag() == QByteArray("repeated key kept once") ? "a b c" : after);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserted.size() + removed.size() + moved.size() + relaid.size(), structural);
        QCOMPARE(changed.size(), updates);
        // countChanged fires once only when the row count differs, e.g. none for "swap two" (4
        // rows to 4).
        QCOMPARE(count.size(), parse(before).size() == model.rowCount() ? 0 : 1);
    }

    // A view's current item follows its row through moves and reorders.
    void persistentIndexFollowsRow() {
        ItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows(parse(letters(100)));
        // Row 10 of k0..k99 holds k10.
        QPersistentModelIndex current(model.index(10));
        // The new list puts k10 first, followed by k0..k9, so the index must move to row 0 rather
        // than stay at 10.
        model.setRows(parse("k10 " + letters(10)));
        QCOMPARE(current.row(), 0);
        // In k99..k0, k10 sits at row 99 - 10 = 89.
        model.setRows(parse(letters(100, true)));
        QCOMPARE(current.row(), 89);
        QCOMPARE(current.data(KeyedListModel::KeyRole).toString(), "k10");
    }

    void hiddenRowsStayHiddenAcrossUpdates() {
        ItemModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setRows(parse("a b c"));
        // Hiding filters b out of the visible rows without removing it from the model's data.
        model.hideKey("b");
        QCOMPARE(describe(model), "a c");
        // The incoming b:2 stays hidden, but its new value is stored, as showKey later reveals.
        model.setRows(parse("a b:2 c d"));
        QCOMPARE(describe(model), "a c d");
        model.showKey("b");
        QCOMPARE(describe(model), "a b:2 c d");
        // indexOfKey counts visible rows: with b shown again, c is at row 2.
        QCOMPARE(model.indexOfKey("c"), 2);
        QCOMPARE(model.roleNames().value(KeyedListModel::KeyRole), "key");
        QCOMPARE(model.roleNames().value(ItemModel::ValueRole), "value");
    }

    // Bound to a watched query, the model follows its results with row signals.
    void followsWatchedQuery() {
        QTemporaryDir dir;
        // A fixed manual clock keeps the database's timestamps stable.
        ManualTime time{QDateTime(QDate(2026, 3, 4), QTime(10, 20, 30))};
        AppDatabase db(openSyncDatabase(dir.path()), time);
        // Alpha exists before the model follows, so the first result already holds one row.
        const QString a = db.insert(FoldersCompanion::insert("Alpha"));
        FolderNames model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        // The query skips soft-deleted folders and sorts by name; the table list names what the
        // watch reacts to.
        model.follow(
            db.watch<QList<FolderRow>>("SELECT * FROM folders WHERE deleted_at IS NULL ORDER BY name", {},
                                       {"folders"}, &FolderRow::fromRows));
        // Results arrive through the event loop, so QTRY waits for them instead of checking at
        // once.
        QTRY_COMPARE(model.count(), 1);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        db.insert(FoldersCompanion::insert("Beta"));
        QTRY_COMPARE(model.count(), 2);
        QCOMPARE(inserted.size(), 1);
        FoldersCompanion rename;
        rename.name = QStringLiteral("Aardvark");
        // Aardvark still sorts before Beta, so the row stays at index 0 and changes by a single
        // dataChanged, not a move.
        db.update(rename, a);
        QTRY_COMPARE(model.data(model.index(0), FolderNames::NameRole).toString(), "Aardvark");
        QCOMPARE(changed.size(), 1);
        QCOMPARE(resets.size(), 0);
    }
};

// Runs the tests without a GUI application; the moc include is needed because Q_OBJECT classes are
// declared in this source file.
QTEST_GUILESS_MAIN(TestKeyedListModel)
#include "tst_keyed_list_model.moc"
