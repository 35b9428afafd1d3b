#pragma once

#include "data/settings/preference_store.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <optional>

namespace quorlin {

// The project new recordings go to, remembered across starts. Absent means the default project.
class SelectedProjectNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by App")
    // The empty text when no project is chosen.
    Q_PROPERTY(QString selectedId READ selectedIdText NOTIFY selectedIdChanged)
public:
    static constexpr auto kPreferenceKey = "selected_project_id";

    explicit SelectedProjectNotifier(PreferenceStore& preferences, QObject* parent = nullptr);

    std::optional<QString> selectedId() const { return _selected; }
    QString selectedIdText() const { return _selected.value_or(QString()); }

    // Publishes at once, then stores the choice; the empty text forgets it. Storage errors are ignored.
    Q_INVOKABLE void select(const QString& id);

signals:
    void selectedIdChanged();

private:
    PreferenceStore& _preferences;
    std::optional<QString> _selected;
};

} // namespace quorlin
