/*
 * Turns the units of a SessionUnitsNotifier into the rows of a keyed list model, each keyed by its
 * unit id as a string. Every unitsChanged from the notifier rebuilds the whole row list and hands
 * it to setRows. A filter change rebuilds it only while `filtered` is set. No rows appear until a
 * notifier is attached through setUnits or the second constructor.
 */
#include "session/session_units_model.h"

#include <algorithm>

namespace quorlin {

SessionUnitsModel::SessionUnitsModel(QObject* parent) : KeyedListModelOf(parent) {}

SessionUnitsModel::SessionUnitsModel(SessionUnitsNotifier& units, QObject* parent) : KeyedListModelOf(parent) {
    setUnits(&units);
}

void SessionUnitsModel::setUnits(SessionUnitsNotifier* units) {
    // Attaches once: a second call or a null notifier is ignored, so the connections are never
    // made twice.
    if (_units || !units) return;
    _units = units;
    connect(units, &SessionUnitsNotifier::unitsChanged, this, &SessionUnitsModel::_rebuild);
    connect(units, &SessionUnitsNotifier::unitFilterChanged, this, [this] {
        if (_filtered) _rebuild();
    });
    emit unitsChanged();
    _rebuild();
}

void SessionUnitsModel::setFiltered(bool filtered) {
    if (_filtered == filtered) return;
    _filtered = filtered;
    emit filteredChanged();
    _rebuild();
}

int SessionUnitsModel::rowOfUnit(int unitId) const {
    return indexOfKey(QString::number(unitId));
}

QString SessionUnitsModel::kindLabel(SessionUnitType type) {
    switch (type) {
    case SessionUnitType::task: return QStringLiteral("Task");
    case SessionUnitType::meeting: return QStringLiteral("Meeting");
    case SessionUnitType::dictation: break;
    }
    // Dictation units are labelled "Note".
    return QStringLiteral("Note");
}

void SessionUnitsModel::_rebuild() {
    if (!_units) return;
    // With `filtered` off, the notifier's kind filter is ignored and every unit becomes a row.
    const std::optional<SessionUnitType> filter = _filtered ? _units->unitFilter() : std::nullopt;
    QList<SessionUnitRow> rows;
    rows.reserve(_units->units().size());
    for (const SessionUnit& unit : _units->units())
        if (!filter || unit.type == *filter) rows.append({QString::number(unit.id), unit});
    // Newest start comes first, and the higher id wins a tie: units 3 and 5 with the same start
    // give 5 before 3.
    std::stable_sort(rows.begin(), rows.end(), [](const SessionUnitRow& a, const SessionUnitRow& b) {
        if (a.unit.startedAt != b.unit.startedAt) return a.unit.startedAt > b.unit.startedAt;
        return a.unit.id > b.unit.id;
    });
    setRows(std::move(rows));
}

QHash<int, QByteArray> SessionUnitsModel::_roles() const {
    return {{UnitIdRole, "unitId"},       {TypeRole, "type"},       {KindLabelRole, "kindLabel"},
            {TextRole, "text"},           {StartedAtRole, "startedAt"}, {EndedAtRole, "endedAt"},
            {OpenRole, "open"},           {ClosedRole, "closed"},   {RowIdRole, "rowId"},
            {AudioPathRole, "audioPath"}};
}

QVariant SessionUnitsModel::_rowData(const SessionUnitRow& row, int role) const {
    const SessionUnit& u = row.unit;
    switch (role) {
    case UnitIdRole: return u.id;
    case TypeRole: return sessionUnitTypeName(u.type);
    case KindLabelRole: return kindLabel(u.type);
    case TextRole: return u.text;
    case StartedAtRole: return u.startedAt;
    case EndedAtRole: return u.endedAt;
    case OpenRole: return u.isOpen();
    case ClosedRole: return u.closed;
    case RowIdRole: return u.rowId;
    case AudioPathRole: return u.audioPath;
    }
    // Any role outside the enum gives an empty QVariant.
    return {};
}

} // namespace quorlin
