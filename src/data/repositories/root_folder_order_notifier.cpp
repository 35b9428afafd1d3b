/*
 * Holds the manual order of top-level folders for QML and keeps it in the preference store. The
 * constructor loads the stored list, or an empty list when none is stored. setOrder publishes the
 * new order first, then writes it asynchronously.
 */
#include "data/repositories/root_folder_order_notifier.h"

#include "core/async.h"

#include <QPointer>

namespace quorlin {

namespace {

// The QPointer skips the write if the store is gone by the time the coroutine runs.
QCoro::Task<> store(QPointer<PreferenceStore> preferences, QStringList order) {
    if (!preferences)
        co_return;
    try {
        co_await preferences->setStringList(QString::fromLatin1(RootFolderOrderNotifier::kPreferenceKey),
                                            order);
    } catch (...) {
        // The order stays in effect for this run; it is only not remembered.
    }
}

} // namespace

RootFolderOrderNotifier::RootFolderOrderNotifier(PreferenceStore& preferences, QObject* parent)
    : QObject(parent), _preferences(preferences) {
    _order = _preferences.getStringList(QString::fromLatin1(kPreferenceKey)).value_or(QStringList());
}

void RootFolderOrderNotifier::setOrder(const QStringList& order) {
    if (order != _order) {
        _order = order;
        emit orderChanged();
    }
    // The order is stored even when it did not change.
    fireAndForget(store(&_preferences, order));
}

} // namespace quorlin
