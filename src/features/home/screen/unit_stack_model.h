#pragma once

#include "data/database/keyed_list_model.h"
#include "data/rows/recording.h"
#include "session/session_units.h"

#include <QHash>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>

#include <array>
#include <memory>

namespace quorlin {

// One entry of the home screen's unit stack: the unit and what the card shows of its stored row.
struct UnitCardRow {
    QString key; // the unit id
    SessionUnit unit;
    QString title;    // the stored row's title, or ""
    bool listen = false;
    bool operator==(const UnitCardRow&) const = default;
};
inline const QString& listKey(const UnitCardRow& row) {
    return row.key;
}

// The stack of unit cards under the live note box: the session's units of the chosen kind, newest start
// first, without the stored units that are filed into a folder and the ones being deleted, each with its row's
// title and listening-list flag. Open tasks and meetings are part of it (they show as editable boxes). The
// counts of the view chips cover every kind and leave out only the filed units.
class UnitStackModel : public KeyedListModelOf<UnitCardRow> {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the home screen's model")
    Q_PROPERTY(int countAll READ countAll NOTIFY countsChanged)
    Q_PROPERTY(int countNotes READ countNotes NOTIFY countsChanged)
    Q_PROPERTY(int countTasks READ countTasks NOTIFY countsChanged)
    Q_PROPERTY(int countMeetings READ countMeetings NOTIFY countsChanged)
    // Row ids of the stored units shown, newest first (the recording pager's list).
    Q_PROPERTY(QStringList storedRowIds READ storedRowIds NOTIFY countsChanged)
    // A task or meeting is being captured (whatever the filter shows).
    Q_PROPERTY(bool hasOpenUnit READ hasOpenUnit NOTIFY countsChanged)
public:
    enum Role {
        UnitIdRole = FirstRole,
        TypeRole,      // "dictation", "task", "meeting"
        KindLabelRole, // "Note", "Task", "Meeting"
        TextRole,      // as the unit holds it
        BodyRole,      // prepared for display
        StartedAtRole,
        EndedAtRole,
        StampRole, // creation stamp of the start
        OpenRole,
        RowIdRole,
        AudioPathRole,
        TitleRole,
        ShowTitleRole,
        ListenRole,
        PendingRole,
        LargeRole,   // long enough to be shown collapsed
        PartialRole, // the text is only the beginning of the stored one
    };

    explicit UnitStackModel(QObject* parent = nullptr);

    void setUnits(SessionUnitsNotifier* units);
    // The stored rows that give titles and listening flags, by row id.
    void setRecordings(const QList<Recording>& rows);
    void setFiledIds(const QSet<QString>& ids);
    // Units being deleted are left out until the delete settles.
    void setDeleting(int unitId, bool deleting);
    // Stored units not read yet (older pages), by kind: the chips count them too.
    void setUnreadCounts(const std::array<int, 3>& counts);
    // Stored units read with only the beginning of their text (by row id: that beginning). Such a card is
    // shown collapsed and its text is never saved back.
    void addPartialTexts(const QHash<QString, QString>& beginnings);
    bool isPartial(const QString& rowId) const;
    // True while a page of older stored units is being put in (the list does not jump to its top for them).
    Q_INVOKABLE bool readingPage() const { return _readingPage; }
    void setReadingPage(bool reading) { _readingPage = reading; }

    int countAll() const { return _counts[0] + _unread[0] + _unread[1] + _unread[2]; }
    int countNotes() const { return _counts[1] + _unread[0]; }
    int countTasks() const { return _counts[2] + _unread[1]; }
    int countMeetings() const { return _counts[3] + _unread[2]; }
    QStringList storedRowIds() const;
    // Every recording the units name (filed and hidden ones too): the rows whose titles the cards need.
    QStringList unitRowIds() const { return _unitRowIds; }
    // The last stored state seen of a unit's recording, if any.
    const Recording* knownRecording(const QString& rowId) const {
        const auto it = _rows.constFind(rowId);
        return it == _rows.constEnd() ? nullptr : &*it;
    }
    bool hasOpenUnit() const { return _hasOpen; }
    Q_INVOKABLE int rowOfUnit(int unitId) const { return indexOfKey(QString::number(unitId)); }
    Q_INVOKABLE int unitIdAt(int row) const { return row >= 0 && row < rowCount() ? rowAt(row).unit.id : -1; }

signals:
    void countsChanged();
    void unitRowIdsChanged();

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const UnitCardRow& row, int role) const override;

private:
    void _rebuild();
    bool _isPartialText(const SessionUnit& unit) const;

    QPointer<SessionUnitsNotifier> _units;
    QHash<QString, Recording> _rows;
    QSet<QString> _filed;
    QSet<int> _deleting;
    int _counts[4] = {0, 0, 0, 0};
    std::array<int, 3> _unread{0, 0, 0};
    QHash<QString, QString> _partial;
    bool _readingPage = false;
    bool _hasOpen = false;
    QStringList _unitRowIds;
};

} // namespace quorlin
