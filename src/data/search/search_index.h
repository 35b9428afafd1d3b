#pragma once

#include <QObject>
#include <QString>

namespace quorlin {

class SqliteConnection;

// The full-text index of every live recording's title and transcript: an FTS5 table local to this device
// ("recording_search", external content over the internal table behind `recordings`, unicode61 with
// diacritics removed), never replicated and never seen by the sync layer (no ps_ name, no queue entry).
//
// New rows are the rows above the highest rowid the index has taken in ("recording_search_state"); triggers on
// the internal table note, in "recording_search_pending", every change and removal of the others with what the
// index held for them. Both hold for every writer alike (the views' local writes, remote batches, repairs).
// Tokenizing a 2 KB transcript costs several times a plain insert, so the indexing itself is done after the
// write: drain steps on the event loop, each a few milliseconds of work in one transaction, until nothing is
// pending; an insert pays nothing for the index. Only live rows are indexed: trashing takes a row out,
// restoring puts it back, and a purged or removed row is gone from it.
//
// At open the index is checked (its schema objects as declared, and its row count against the live rows when
// nothing is pending) and rebuilt when missing or out of step: emptied and started again from rowid 0, so
// that even a big library is indexed in steps rather than in one long stall. A search that finds the index
// damaged asks for repair(): a full integrity check, and a rebuild when it fails.
//
// Use it on the thread of the connection (the GUI thread). Rowids of the internal table are the index's keys;
// nothing in the program vacuums the file (a VACUUM could renumber them; open() would then not notice).
class SearchIndex : public QObject {
    Q_OBJECT
public:
    static constexpr auto kTable = "recording_search";
    static constexpr auto kPendingTable = "recording_search_pending";
    static constexpr auto kStateTable = "recording_search_state";
    // Every table of the index starts with this (FTS5's own tables are "recording_search_<part>").
    static constexpr auto kNamePrefix = "recording_search";

    explicit SearchIndex(SqliteConnection& db, QObject* parent = nullptr);

    // Creates or checks the index (see above); returns false, with unavailableReason(), when the index could
    // not be made (the library works without search then).
    bool open();
    bool available() const { return _reason.isEmpty(); }
    QString unavailableReason() const { return _reason; }

    // Rows waiting to be indexed.
    qint64 pendingCount();
    // Indexes up to `maxRows` pending rows in one transaction; returns how many it did.
    int drain(int maxRows);
    // Indexes everything pending now (tests, benchmarks, and nothing on a screen's path).
    void catchUp();
    // Plans a drain step on a later turn of the event loop (called after every write that left rows pending).
    void scheduleDrain();
    // Runs FTS5's integrity check; rebuilds when it fails. Returns true when a rebuild was needed.
    bool repair();
    // Empties the index; every live row is pending again.
    void rebuild();

    // The CREATE statements, exactly as SQLite stores them (the open check compares them).
    struct Object {
        QString type;
        QString name;
        QString sql;
    };
    static QList<Object> schema();

signals:
    // A drain step indexed rows; `pending` are still waiting.
    void progressed(qint64 pending);

private:
    void _step();
    void _create();

    SqliteConnection& _db;
    QString _reason;
    bool _scheduled = false;
    int _batch = 16;
};

} // namespace quorlin
