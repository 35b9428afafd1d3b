#pragma once

#include "data/repositories/project_repository.h"
#include "data/settings/preference_store.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <memory>
#include <optional>

namespace quorlin {

// The project new recordings go to, remembered across starts. Absent means the default project.
//
// The selection follows the projects table: when the selected project is
// deleted (here or on another device, through sync) or was already gone at start, the selection falls back to
// absent, so new recordings go to the default project instead of into a project no list shows.
class SelectedProjectNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by App")
    // The empty text when no project is chosen.
    Q_PROPERTY(QString selectedId READ selectedIdText NOTIFY selectedIdChanged)
public:
    static constexpr auto kPreferenceKey = "selected_project_id";

    SelectedProjectNotifier(PreferenceStore& preferences, ProjectRepository& projects,
                            QObject* parent = nullptr);
    ~SelectedProjectNotifier() override;

    std::optional<QString> selectedId() const { return _selected; }
    QString selectedIdText() const { return _selected.value_or(QString()); }

    // Publishes at once, then stores the choice; the empty text, or a project that does not exist, forgets
    // it. Storage errors are ignored.
    Q_INVOKABLE void select(const QString& id);

signals:
    void selectedIdChanged();

private:
    void _dropSelectionIfGone();
    bool _projectExists(const QString& id) const;

    PreferenceStore& _preferences;
    ProjectRepository& _projects;
    std::unique_ptr<ProjectRepository::WatchedIds> _projectIds;
    std::optional<QString> _selected;
};

} // namespace quorlin
