#include "data/sync/supabase_connector.h"

#include <QtTest>

using namespace quorlin;

namespace {
// One letter per op: P put, U patch, D delete; then the table: r recordings, p projects. "Pr Pr Ur" ...
QList<UploadOp> opsFrom(const QString& queue) {
    QList<UploadOp> ops;
    int n = 0;
    for (const QString& token : queue.split(' ', Qt::SkipEmptyParts)) {
        // "150Pr" repeats
        int repeat = 1, i = 0;
        while (token[i].isDigit()) ++i;
        if (i > 0) repeat = token.left(i).toInt();
        const QChar type = token[i], table = token[i + 1];
        for (int k = 0; k < repeat; ++k) {
            UploadOp op;
            op.id = QString::number(++n);
            op.table = table == 'r' ? "recordings" : "projects";
            op.type = type == 'P' ? UploadOp::Type::put : type == 'U' ? UploadOp::Type::patch : UploadOp::Type::remove;
            ops << op;
        }
    }
    return ops;
}

// Group sizes, and whether every group holds one table and one type in queue order.
QString shape(const QList<UploadGroup>& groups) {
    QStringList sizes;
    for (const UploadGroup& g : groups) sizes << QString::number(g.size());
    return sizes.join(',');
}
} // namespace

class TestUploadGrouping : public QObject {
    Q_OBJECT
private slots:
    void groups_data() {
        QTest::addColumn<QString>("queue");
        QTest::addColumn<QString>("groups");
        QTest::newRow("empty") << "" << "";
        QTest::newRow("mixed queue") << "Pr Pr Ur Pp Dp Dp" << "2,1,1,2";
        QTest::newRow("patches travel alone") << "Ur Ur" << "1,1";
        QTest::newRow("patch splits a run of puts") << "Pr Ur Pr" << "1,1,1";
        QTest::newRow("same type other table") << "Pr Pp Pr" << "1,1,1";
        QTest::newRow("same table other type") << "Pr Dr Pr" << "1,1,1";
        QTest::newRow("99 puts") << "99Pr" << "99";
        QTest::newRow("100 puts") << "100Pr" << "100";
        QTest::newRow("101 puts") << "101Pr" << "100,1";
        QTest::newRow("150 puts") << "150Pr" << "100,50";
        QTest::newRow("100 deletes") << "100Dp" << "100";
        QTest::newRow("201 deletes") << "201Dp" << "100,100,1";
        QTest::newRow("100 puts then a delete run") << "100Pr 3Dr" << "100,3";
    }
    void groups() {
        QFETCH(QString, queue);
        QFETCH(QString, groups);
        const QList<UploadOp> ops = opsFrom(queue);
        const QList<UploadGroup> result = groupUploadOps(ops);
        QCOMPARE(shape(result), groups);
        // Flattened, the groups are the queue in its order; each group is one table and one type.
        QList<UploadOp> flat;
        for (const UploadGroup& g : result) {
            for (const UploadOp& op : g) {
                QCOMPARE(op.table, g.first().table);
                QCOMPARE(op.type, g.first().type);
            }
            flat += g;
        }
        QCOMPARE(flat, ops);
    }
};

QTEST_GUILESS_MAIN(TestUploadGrouping)
#include "tst_upload_grouping.moc"
