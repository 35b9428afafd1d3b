#pragma once

#include "data/database/watched_query.h"
#include "data/rows/recording.h"
#include "session/session_units.h"
#include "features/shared/library.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QDateTime>
#include <QPointer>
#include <QQmlEngine>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace quorlin {

// The unit detail sheet's state. The sheet is opened for a unit id with the unit as the opener knew it
// (`given`, the card's fields); it shows the unit of the session's list with that id while there is one and
// the given unit otherwise, so it follows the unit while the session changes it (text growing, the row
// written, the unit closed) and still shows the last known state after the unit left the list.
//
//   UnitDetailModel { library: App.library; units: recording.units; unitId: card.unit.unitId; given: card.unit }
//
// A stored unit's row is watched: its audio file (when the unit's own path is not on disk) and the folders it
// is filed in come from it; a row that is gone (trashed elsewhere) takes the player away. Deleting moves the
// row to the trash, removes the unit and asks the sheet to close; a failure leaves everything as it was and
// says so.
class UnitDetailModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(quorlin::SessionUnitsNotifier* units READ units WRITE setUnits NOTIFY unitChanged)
    Q_PROPERTY(int unitId READ unitId WRITE setUnitId NOTIFY unitChanged)
    Q_PROPERTY(QVariantMap given READ given WRITE setGiven NOTIFY unitChanged)
    // The time the open unit's duration runs to; the page hands in its ticking clock. Unset: the library's.
    Q_PROPERTY(QDateTime now READ now WRITE setNow NOTIFY nowChanged)

    Q_PROPERTY(QString type READ type NOTIFY unitChanged)
    Q_PROPERTY(QString kindLabel READ kindLabel NOTIFY unitChanged)
    Q_PROPERTY(QString stamp READ stamp NOTIFY unitChanged)
    Q_PROPERTY(QString durationText READ durationText NOTIFY durationChanged)
    Q_PROPERTY(bool isOpen READ isOpen NOTIFY unitChanged)
    Q_PROPERTY(QString displayText READ displayText NOTIFY unitChanged)
    // The display text, or "Listening…" while there is none.
    Q_PROPERTY(QString bodyText READ bodyText NOTIFY unitChanged)
    Q_PROPERTY(QString rowId READ rowId NOTIFY unitChanged)
    // The audio file to play: the unit's own when it is on disk, else the stored row's; "" for no player.
    Q_PROPERTY(QString audioFile READ audioFile NOTIFY audioChanged)
    // The unit's length, for the player's length until the file has been read.
    Q_PROPERTY(qint64 durationMs READ durationMs NOTIFY durationChanged)
    Q_PROPERTY(QStringList folderNames READ folderNames NOTIFY foldersChanged)
    // A stored, closed unit may be deleted from the sheet.
    Q_PROPERTY(bool canDelete READ canDelete NOTIFY unitChanged)
    Q_PROPERTY(QString deleteTitle READ deleteTitle NOTIFY unitChanged)
    Q_PROPERTY(QString deleteMessage READ deleteMessage CONSTANT)
public:
    static constexpr auto kListening = "Listening…";

    explicit UnitDetailModel(QObject* parent = nullptr);
    ~UnitDetailModel() override;

    Library* library() const { return _library; }
    void setLibrary(Library* library); // attaches once
    SessionUnitsNotifier* units() const { return _units; }
    void setUnits(SessionUnitsNotifier* units);
    int unitId() const { return _unitId; }
    void setUnitId(int unitId);
    QVariantMap given() const { return _given; }
    void setGiven(const QVariantMap& given);
    void setGivenUnit(const SessionUnit& unit); // for C++ callers and tests
    QDateTime now() const;
    void setNow(const QDateTime& now);

    // The unit shown: the list's unit with the id, else the given one.
    SessionUnit unit() const;
    QString type() const;
    QString kindLabel() const;
    QString stamp() const;
    QString durationText() const;
    qint64 durationMs() const;
    bool isOpen() const;
    QString displayText() const;
    QString bodyText() const;
    QString rowId() const { return unit().rowId; }
    QString audioFile() const { return _audioFile; }
    QStringList folderNames() const { return _folderNames; }
    bool canDelete() const;
    QString deleteTitle() const;
    QString deleteMessage() const;

    // Copies the display text to the clipboard.
    Q_INVOKABLE void copyAll() const;
    // After the user confirmed: the row to the trash, the unit out of the list, then `closeRequested`.
    Q_INVOKABLE void deleteUnit();
    QCoro::Task<QString> deleteNow(); // returns the text shown; never throws

signals:
    void libraryChanged();
    void unitChanged();
    void nowChanged();
    void durationChanged();
    void audioChanged();
    void foldersChanged();
    void closeRequested();
    void message(const QString& text);

private:
    void _onUnitsChanged();
    void _followRow();
    void _updateAudio();
    void _updateFolders();

    QPointer<Library> _library;
    QPointer<SessionUnitsNotifier> _units;
    int _unitId = -1;
    QVariantMap _given;
    SessionUnit _givenUnit;
    std::optional<SessionUnit> _lastFromList; // the list's unit at its last change, while it had one
    QDateTime _now;
    UserActions _actions;
    QString _followedRowId;
    std::unique_ptr<WatchedQuery<std::optional<Recording>>> _row;
    QMetaObject::Connection _foldersConnection;
    QString _audioFile;
    QStringList _folderNames;
};

} // namespace quorlin
