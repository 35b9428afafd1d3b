#include "data/repositories/selected_project_notifier.h"

#include "core/async.h"

#include <QPointer>

namespace quorlin {

namespace {

QCoro::Task<> store(QPointer<PreferenceStore> preferences, QString id) {
    if (!preferences) co_return;
    try {
        if (id.isEmpty())
            co_await preferences->remove(QString::fromLatin1(SelectedProjectNotifier::kPreferenceKey));
        else
            co_await preferences->setString(QString::fromLatin1(SelectedProjectNotifier::kPreferenceKey), id);
    } catch (...) {
        // The choice stays in effect for this run; it is only not remembered.
    }
}

} // namespace

SelectedProjectNotifier::SelectedProjectNotifier(PreferenceStore& preferences, ProjectRepository& projects,
                                                 QObject* parent)
    : QObject(parent), _preferences(preferences), _projects(projects),
      // Inline: the result is current whenever it is read, so a project created and selected in the same
      // turn is never judged by a list from before it existed.
      _projectIds(projects.watchIds(WatchedQueryBase::Mode::Inline)) {
    const auto stored = _preferences.getString(QString::fromLatin1(kPreferenceKey));
    if (stored && !stored->isEmpty()) _selected = *stored;
    connect(_projectIds.get(), &WatchedQueryBase::resultChanged, this,
            &SelectedProjectNotifier::_dropSelectionIfGone);
    _dropSelectionIfGone(); // a project deleted while the app was closed
}

SelectedProjectNotifier::~SelectedProjectNotifier() = default;

bool SelectedProjectNotifier::_projectExists(const QString& id) const {
    if (_projectIds->hasResult() && _projectIds->result().contains(id)) return true;
    try {
        return _projects.exists(id);
    } catch (const std::exception&) {
        return true; // cannot tell (database closed): keep the choice rather than lose it
    }
}

void SelectedProjectNotifier::_dropSelectionIfGone() {
    if (_selected && !_projectExists(*_selected)) select(QString());
}

void SelectedProjectNotifier::select(const QString& id) {
    const std::optional<QString> next =
        id.isEmpty() || !_projectExists(id) ? std::nullopt : std::optional<QString>(id);
    if (next != _selected) {
        _selected = next;
        emit selectedIdChanged();
    }
    fireAndForget(store(&_preferences, next.value_or(QString())));
}

} // namespace quorlin
