#pragma once

#include "data/settings/preference_store.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

namespace quorlin {

// The user's manual order of top-level folders (folder ids), remembered across starts.
class RootFolderOrderNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by App")
    Q_PROPERTY(QStringList order READ order NOTIFY orderChanged)
public:
    static constexpr auto kPreferenceKey = "root_folder_order";

    explicit RootFolderOrderNotifier(PreferenceStore& preferences, QObject* parent = nullptr);

    QStringList order() const { return _order; }
    // Publishes at once, then stores; a failure to store is ignored.
    Q_INVOKABLE void setOrder(const QStringList& order);

signals:
    void orderChanged();

private:
    PreferenceStore& _preferences;
    QStringList _order;
};

} // namespace quorlin
