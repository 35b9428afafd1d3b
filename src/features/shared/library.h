#pragma once

#include "core/clock.h"

#include <QObject>
#include <QQmlEngine>

#include <functional>

namespace quorlin {

class FolderRepository;
class FolderState;
class PreferenceStore;
class ProjectRepository;
class RecordingRepository;

// What the library's view models are handed: the repositories and shared library state, behind one small
// typed façade. A page passes it on (`TrashModel { library: App.library }`); a test builds one over its own
// database. Each getter opens the library database on first use and throws DatabaseException (with a
// user-facing message) when it cannot, so a page that never asks never opens it.
class Library : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Library comes from App")
public:
    struct Sources {
        std::function<RecordingRepository&()> recordings;
        std::function<FolderRepository&()> folders;
        std::function<FolderState&()> folderState;
        std::function<const Clock&()> clock;
        std::function<ProjectRepository&()> projects;
        std::function<PreferenceStore&()> preferences; // what a screen remembers (a list's sort order)
    };
    explicit Library(Sources sources, QObject* parent = nullptr);

    RecordingRepository& recordings() const { return _sources.recordings(); }
    FolderRepository& folders() const { return _sources.folders(); }
    FolderState& folderState() const { return _sources.folderState(); }
    const Clock& clock() const { return _sources.clock(); }
    ProjectRepository& projects() const { return _sources.projects(); }
    PreferenceStore& preferences() const { return _sources.preferences(); }

private:
    Sources _sources;
};

} // namespace quorlin
