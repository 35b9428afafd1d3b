#pragma once

#include "data/database/keyed_list_model.h"
#include "features/shared/library.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>

namespace quorlin {

class FolderState;

struct FolderPickerRow {
    QString id;
    QString name;
    bool disabled = false; // cannot be chosen or opened
    bool current = false;  // where the item already is
    bool operator==(const FolderPickerRow&) const = default;
};

// The folder picker: a drill-down through the live folder tree that every "move" and "add to folder" command
// uses. At the top it lists the live folders that sit in no live folder, in name order; inside a folder, its
// live sub-folders by name (case aside). `mode` is "move" (verb "Move") or "link" (verb "Add"). Disabled
// folders (the moved folder's own subtree) cannot be opened or chosen; current ones (where the item is) can
// be opened but not chosen. The bottom button chooses the open folder, or the top level when `allowRoot`.
class FolderPickerModel : public KeyedListModelOf<FolderPickerRow> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(QString mode READ mode WRITE setMode NOTIFY changed)
    Q_PROPERTY(QStringList disabledIds READ disabledIds WRITE setDisabledIds NOTIFY changed)
    Q_PROPERTY(QStringList currentIds READ currentIds WRITE setCurrentIds NOTIFY changed)
    Q_PROPERTY(bool allowRoot READ allowRoot WRITE setAllowRoot NOTIFY changed)
    Q_PROPERTY(QString folderId READ folderId NOTIFY changed) // the open folder; empty at the top
    Q_PROPERTY(bool atTop READ atTop NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
public:
    enum Role { FolderIdRole = FirstRole, NameRole, DisabledRole, CurrentRole };

    explicit FolderPickerModel(QObject* parent = nullptr);
    explicit FolderPickerModel(Library& library, QObject* parent = nullptr);
    ~FolderPickerModel() override;

    Library* library() const { return _library; }
    void setLibrary(Library* library); // attaches once

    QString mode() const { return _mode; }
    void setMode(const QString& mode);
    QStringList disabledIds() const { return QStringList(_disabled.cbegin(), _disabled.cend()); }
    void setDisabledIds(const QStringList& ids);
    QStringList currentIds() const { return QStringList(_current.cbegin(), _current.cend()); }
    void setCurrentIds(const QStringList& ids);
    bool allowRoot() const { return _allowRoot; }
    void setAllowRoot(bool allow);

    QString folderId() const { return _path.isEmpty() ? QString() : _path.constLast(); }
    bool atTop() const { return _path.isEmpty(); }
    QString title() const;
    QString buttonText() const;
    bool buttonEnabled() const;
    // What the bottom button returns: the open folder's id, or "" for the top level.
    Q_INVOKABLE QString choice() const { return folderId(); }

    // Opens a listed folder (not a disabled one); returns whether it did.
    Q_INVOKABLE bool open(const QString& folderId);
    Q_INVOKABLE void up();
    // Creates a folder in the open folder (or at the top).
    Q_INVOKABLE void createFolder(const QString& name);
    QCoro::Task<QString> createFolderNow(QString name);

signals:
    void libraryChanged();
    void changed();
    void message(const QString& text);

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const FolderPickerRow& row, int role) const override;

private:
    void _rebuild();
    QString _verb() const {
        return _mode == QLatin1String("link") ? QStringLiteral("Add") : QStringLiteral("Move");
    }
    QString _nameOf(const QString& folderId) const;

    QPointer<Library> _library;
    FolderState* _state = nullptr;
    QString _mode = QStringLiteral("move");
    QSet<QString> _disabled;
    QSet<QString> _current;
    bool _allowRoot = false;
    QStringList _path; // the folders opened, top first
    UserActions _actions;
};

} // namespace quorlin
