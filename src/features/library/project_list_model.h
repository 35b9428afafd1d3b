#pragma once

#include "data/database/keyed_list_model.h"
#include "data/repositories/project.h"
#include "features/shared/library.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>

namespace quorlin {

// The Projects screen's list and the move-to sheet's choices: every project with its number of recordings,
// the default project first, then by name (the project repository's watched query). Creating, renaming and
// deleting run through the action helper; a deleted project's row is hidden at once and comes back if the
// delete fails.
class ProjectListModel : public KeyedListModelOf<Project> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::Library* library READ library WRITE setLibrary NOTIFY libraryChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // Grows with every change of the list, for bindings that read nameOf().
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
public:
    // SheetMessageRole: what the project's action sheet says under its title (the page label of a linked
    // project, else the provider and where it writes). CanDeleteRole: not the default project.
    enum Role {
        ProjectIdRole = FirstRole,
        NameRole,
        SubtitleRole,
        IsDefaultRole,
        LinkedRole,
        SheetMessageRole,
        CanDeleteRole
    };

    explicit ProjectListModel(QObject* parent = nullptr);
    explicit ProjectListModel(Library& library, QObject* parent = nullptr);
    ~ProjectListModel() override;

    Library* library() const { return _library; }
    void setLibrary(Library* library); // attaches once
    bool loading() const { return _loading; }
    QString error() const { return _error; }
    int revision() const { return _revision; }

    Q_INVOKABLE QString nameOf(const QString& projectId) const; // "" when unknown
    Q_INVOKABLE bool contains(const QString& projectId) const { return indexOfKey(projectId) >= 0; }
    static QString sheetMessage(const Project& project);
    // The name a rename or a new project keeps: trimmed; "" when blank (nothing is saved then).
    static QString cleanName(const QString& name) { return name.trimmed(); }

    Q_INVOKABLE void create(const QString& name);
    Q_INVOKABLE void rename(const QString& projectId, const QString& name);
    Q_INVOKABLE void remove(const QString& projectId);

    // Awaitable forms; each returns the text shown and never throws.
    QCoro::Task<QString> createNow(QString name);
    QCoro::Task<QString> renameNow(QString projectId, QString name);
    QCoro::Task<QString> removeNow(QString projectId);

signals:
    void libraryChanged();
    void loadingChanged();
    void errorChanged();
    void revisionChanged();
    void message(const QString& text);

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const Project& row, int role) const override;

private:
    void _onResult();
    void _setError(const QString& error);

    QPointer<Library> _library;
    UserActions _actions;
    QSet<QString> _inFlight;
    bool _loading = true;
    QString _error;
    int _revision = 0;
};

} // namespace quorlin
