/*
 * The home screen's card list, rebuilt from the session units, the stored Recording rows and the
 * filed, deleting and partial-text state. Each setter stores its input and calls _rebuild when
 * something changed. _rebuild hides filed or deleting stored units (open units always stay),
 * applies the notifier's type filter and pairs each unit with its row's title and listening flag
 * by row id. It then sorts newest first and recomputes the per-type counts and the list of row
 * ids. _rowData turns a row into QML roles through the hometext rules.
 */
#include "features/home/screen/unit_stack_model.h"

#include "features/home/screen/home_text.h"
#include "session/session_units_model.h"

#include <algorithm>

namespace quorlin {

UnitStackModel::UnitStackModel(QObject* parent) : KeyedListModelOf(parent) {}

void UnitStackModel::setUnits(SessionUnitsNotifier* units) {
    if (_units == units) return;
    // Only this model's connections to the old notifier are dropped; the rebuild below also runs
    // when the units are set to null, which empties the list.
    if (_units) disconnect(_units, nullptr, this, nullptr);
    _units = units;
    if (units) {
        connect(units, &SessionUnitsNotifier::unitsChanged, this, &UnitStackModel::_rebuild);
        connect(units, &SessionUnitsNotifier::unitFilterChanged, this, &UnitStackModel::_rebuild);
    }
    _rebuild();
}

void UnitStackModel::setRecordings(const QList<Recording>& rows) {
    QHash<QString, Recording> byId;
    byId.reserve(rows.size());
    // A duplicated id keeps the last row given. An equal map skips the rebuild, so repeated query
    // results do not reset the list.
    for (const Recording& r : rows) byId.insert(r.id, r);
    if (byId == _rows) return;
    _rows = std::move(byId);
    _rebuild();
}

void UnitStackModel::setFiledIds(const QSet<QString>& ids) {
    if (ids == _filed) return;
    _filed = ids;
    _rebuild();
}

void UnitStackModel::setDeleting(int unitId, bool deleting) {
    // Only an actual change of state rebuilds; hiding a card that is already hidden does nothing.
    if (deleting ? !_deleting.contains(unitId) : _deleting.contains(unitId)) {
        if (deleting)
            _deleting.insert(unitId);
        else
            _deleting.remove(unitId);
        _rebuild();
    }
}

void UnitStackModel::setUnreadCounts(const std::array<int, 3>& counts) {
    // Unread counts are kept apart from the counts _rebuild computes, so they only raise
    // countsChanged.
    if (counts == _unread) return;
    _unread = counts;
    emit countsChanged();
}

void UnitStackModel::addPartialTexts(const QHash<QString, QString>& beginnings) {
    if (beginnings.isEmpty()) return;
    // A row id read again replaces its earlier beginning.
    _partial.insert(beginnings);
    _rebuild();
}

bool UnitStackModel::isPartial(const QString& rowId) const {
    const auto it = _partial.constFind(rowId);
    if (it == _partial.constEnd() || !_units) return false;
    // Partial while the unit still holds the beginning it was read with.
    for (const SessionUnit& unit : _units->units())
        if (unit.rowId == rowId) return unit.text == *it;
    return false;
}

QStringList UnitStackModel::storedRowIds() const {
    QStringList ids;
    for (const UnitCardRow& row : rows())
        if (!row.unit.rowId.isEmpty() && !row.unit.isOpen()) ids.append(row.unit.rowId);
    return ids;
}

bool UnitStackModel::_isPartialText(const SessionUnit& unit) const {
    if (unit.rowId.isEmpty()) return false;
    const auto it = _partial.constFind(unit.rowId);
    return it != _partial.constEnd() && unit.text == *it;
}

void UnitStackModel::_rebuild() {
    int counts[4] = {0, 0, 0, 0};
    QList<UnitCardRow> next;
    bool hasOpen = false;
    QStringList rowIds;
    if (_units) {
        for (const SessionUnit& unit : _units->units())
            if (!unit.rowId.isEmpty()) rowIds.append(unit.rowId);
        const std::optional<SessionUnitType> filter = _units->unitFilter();
        for (const SessionUnit& unit : _units->units()) {
            const bool filed = !unit.rowId.isEmpty() && _filed.contains(unit.rowId);
            hasOpen = hasOpen || unit.isOpen();
            if (!filed) {
                // Counts are taken before the filter and the deleting check, so a card being
                // deleted or filtered out still counts until it is filed or gone. Index 0 is the
                // total and 1 + the type's value is per type.
                ++counts[0];
                ++counts[1 + int(unit.type)];
            }
            if (filter && unit.type != *filter) continue;
            // An open unit stays listed even when its row is filed or being deleted.
            if (!unit.isOpen() && (filed || _deleting.contains(unit.id))) continue;
            const auto row = unit.rowId.isEmpty() ? _rows.constEnd() : _rows.constFind(unit.rowId);
            const bool known = row != _rows.constEnd();
            next.append({QString::number(unit.id), unit, known ? row->title : QString(), known && row->listen});
        }
    }
    std::stable_sort(next.begin(), next.end(), [](const UnitCardRow& a, const UnitCardRow& b) {
        // Newest start first; units that started at the same time go by the higher id first.
        if (a.unit.startedAt != b.unit.startedAt) return a.unit.startedAt > b.unit.startedAt;
        return a.unit.id > b.unit.id;
    });
    setRows(std::move(next));
    std::copy(std::begin(counts), std::end(counts), std::begin(_counts));
    _hasOpen = hasOpen;
    emit countsChanged(); // the stored ids may change without the counts
    if (rowIds != _unitRowIds) {
        _unitRowIds = std::move(rowIds);
        emit unitRowIdsChanged();
    }
}

QHash<int, QByteArray> UnitStackModel::_roles() const {
    return {{UnitIdRole, "unitId"},   {TypeRole, "type"},         {KindLabelRole, "kindLabel"},
            {TextRole, "text"},       {BodyRole, "body"},         {StartedAtRole, "startedAt"},
            {EndedAtRole, "endedAt"}, {StampRole, "stamp"},       {OpenRole, "open"},
            {RowIdRole, "rowId"},     {AudioPathRole, "audioPath"}, {TitleRole, "title"},
            {ShowTitleRole, "showTitle"}, {ListenRole, "listen"}, {PendingRole, "pending"},
            {LargeRole, "large"}, {PartialRole, "partial"}};
}

QVariant UnitStackModel::_rowData(const UnitCardRow& row, int role) const {
    const SessionUnit& u = row.unit;
    switch (role) {
    case UnitIdRole: return u.id;
    case TypeRole: return sessionUnitTypeName(u.type);
    case KindLabelRole: return SessionUnitsModel::kindLabel(u.type);
    case TextRole: return u.text;
    case Qt::DisplayRole:
    case BodyRole: return hometext::displayText(u.text);
    case StartedAtRole: return u.startedAt;
    case EndedAtRole: return u.endedAt;
    case StampRole: {
        // A stored unit is stamped with its row's creation, as every library list stamps it: the same time
        // before and after a restart, whatever the kind.
        const Recording* row = u.rowId.isEmpty() ? nullptr : knownRecording(u.rowId);
        // The row's creation time is used when a row with a valid one is known; otherwise the
        // unit's own start.
        return hometext::creationStamp(row && row->createdAt.isValid() ? row->createdAt : u.startedAt);
    }
    case OpenRole: return u.isOpen();
    case RowIdRole: return u.rowId;
    case AudioPathRole: return u.audioPath;
    case TitleRole: return row.title;
    case ShowTitleRole: return hometext::showsTitleLine(u.type, row.title, hometext::displayText(u.text));
    case ListenRole: return row.listen;
    case PendingRole: return hometext::isPending(u.text, u.audioPath);
    // A partially read text counts as large whatever its length, so its card is shown collapsed.
    case LargeRole: return _isPartialText(u) || hometext::isLargeText(hometext::displayText(u.text));
    case PartialRole: return _isPartialText(u);
    }
    return {};
}

} // namespace quorlin
