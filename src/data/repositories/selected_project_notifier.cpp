#include "data/repositories/selected_project_notifier.h"

#include "core/async.h"

#include <QPointer>

namespace quorlin {

namespace {

QCoro::Task<> store(QPointer<PreferenceStore> preferences, QString id) {
    if (!preferences)
        co_return;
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

SelectedProjectNotifier::SelectedProjectNotifier(PreferenceStore& preferences, QObject* parent)
    : QObject(parent), _preferences(preferences) {
    const auto stored = _preferences.getString(QString::fromLatin1(kPreferenceKey));
    if (stored && !stored->isEmpty())
        _selected = *stored;
}

void SelectedProjectNotifier::select(const QString& id) {
    const std::optional<QString> next = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    if (next != _selected) {
        _selected = next;
        emit selectedIdChanged();
    }
    fireAndForget(store(&_preferences, id));
}

} // namespace quorlin
