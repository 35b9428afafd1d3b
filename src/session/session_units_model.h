#pragma once

#include "data/database/keyed_list_model.h"
#include "session/session_units.h"

#include <QPointer>
#include <QQmlEngine>

namespace quorlin {

// One unit as the stack shows it; keyed by the unit id.
struct SessionUnitRow {
    QString key;
    SessionUnit unit;
    bool operator==(const SessionUnitRow&) const = default;
};
inline const QString& listKey(const SessionUnitRow& row) {
    return row.key;
}

// The home screen's unit stack as a list model: the units of a SessionUnitsNotifier ordered by start time,
// newest first (a later unit first among equal starts), changing row by row as the session adds, closes,
// attaches and removes units and as a reseed rebuilds the list. With `filtered` set it shows only the kind
// the view chips chose. The page declares it: `SessionUnitsModel { units: App.sessionUnits; filtered: true }`.
class SessionUnitsModel : public KeyedListModelOf<SessionUnitRow> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::SessionUnitsNotifier* units READ units WRITE setUnits NOTIFY unitsChanged)
    Q_PROPERTY(bool filtered READ filtered WRITE setFiltered NOTIFY filteredChanged)
public:
    enum Role {
        UnitIdRole = FirstRole,
        TypeRole,      // "dictation", "task", "meeting"
        KindLabelRole, // "Note", "Task", "Meeting"
        TextRole,
        StartedAtRole,
        EndedAtRole, // invalid while open
        OpenRole,
        ClosedRole,
        RowIdRole,
        AudioPathRole,
    };

    explicit SessionUnitsModel(QObject* parent = nullptr);
    explicit SessionUnitsModel(SessionUnitsNotifier& units, QObject* parent = nullptr);

    SessionUnitsNotifier* units() const { return _units; }
    void setUnits(SessionUnitsNotifier* units); // attaches once
    bool filtered() const { return _filtered; }
    void setFiltered(bool filtered);

    Q_INVOKABLE int rowOfUnit(int unitId) const; // -1 when not shown

    static QString kindLabel(SessionUnitType type);

signals:
    void unitsChanged();
    void filteredChanged();

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const SessionUnitRow& row, int role) const override;

private:
    void _rebuild();

    QPointer<SessionUnitsNotifier> _units;
    bool _filtered = false;
};

} // namespace quorlin
