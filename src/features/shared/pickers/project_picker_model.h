#pragma once

#include "data/database/keyed_list_model.h"
#include "data/repositories/project.h"
#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>

namespace quorlin {

class AppServices;
class SelectedProjectNotifier;

// The project picker's list: every project (the default first, then by name) from the project repository's
// watched list, the one new recordings go to marked. Choosing a row selects it through the selected-project
// notifier; "New Project" creates a project and selects it.
class ProjectPickerModel : public KeyedListModelOf<Project> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::AppServices* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY selectionChanged)
    // The selected project's name, or "Select a project".
    Q_PROPERTY(QString buttonLabel READ buttonLabel NOTIFY selectionChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
public:
    enum Role {
        ProjectIdRole = FirstRole,
        NameRole,
        IconRole,       // "folder" for local projects, "cloud" for linked ones
        CloudLabelRole, // linked: the page label, or the provider's name; local: ""
        LinkedRole,
        SelectedRole,
        ActionMessageRole, // the project action sheet's message
        ActionLabelRole,   // its action
    };

    explicit ProjectPickerModel(QObject* parent = nullptr);
    explicit ProjectPickerModel(AppServices& app, QObject* parent = nullptr);
    ~ProjectPickerModel() override;

    AppServices* app() const { return _app; }
    void setApp(AppServices* app); // attaches once
    QString selectedId() const;
    QString buttonLabel() const;
    bool loading() const { return _loading; }

    static QString cloudLabel(const Project& project);
    static QString actionMessage(const Project& project);
    static QString actionLabel(const Project& project);

    Q_INVOKABLE void select(const QString& projectId);
    // Creates a project with the trimmed name (a blank name does nothing) and selects it.
    Q_INVOKABLE void createProject(const QString& name);
    QCoro::Task<QString> createProjectNow(QString name);

signals:
    void appChanged();
    void selectionChanged();
    void loadingChanged();
    void message(const QString& text);

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const Project& row, int role) const override;

private:
    SelectedProjectNotifier* _selection() const;
    void _refreshSelection();

    QPointer<AppServices> _app;
    UserActions _actions;
    bool _loading = true;
};

} // namespace quorlin
