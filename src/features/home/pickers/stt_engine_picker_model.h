#pragma once

#include "data/speech/settings/stt_settings.h"
#include "features/shared/user_action.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>

namespace quorlin {

class SttSettingsNotifier;

// The speech-engine sheet's rows over the speech settings: one per engine with its title and subtitle, the
// selected one marked. The key status is re-read before the sheet opens (`prepare`), so an OpenAI key added
// meanwhile counts at once.
class SttEnginePickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::SttSettingsNotifier* settings READ settings WRITE setSettings NOTIFY settingsChanged)
    Q_PROPERTY(QString footnote READ footnote NOTIFY rowsRefreshed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY rowsRefreshed)
public:
    enum Role { EngineIdRole = Qt::UserRole + 1, TitleRole, SubtitleRole, SelectedRole };

    explicit SttEnginePickerModel(QObject* parent = nullptr);

    SttSettingsNotifier* settings() const { return _settings; }
    void setSettings(SttSettingsNotifier* settings); // attaches once

    static QString title(SttEngine engine);
    static QString subtitle(SttEngine engine, bool hasUsableKey);
    static QString footnote(bool hasUsableKey);
    QString footnote() const;
    QString selectedId() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Re-reads the key status, then emits `ready`; the sheet opens on it.
    Q_INVOKABLE void prepare();
    QCoro::Task<> prepareNow();
    Q_INVOKABLE void choose(const QString& engineId);
    QCoro::Task<QString> chooseNow(QString engineId);

signals:
    void settingsChanged();
    void rowsRefreshed();
    void ready();
    void message(const QString& text);

private:
    bool _hasUsableKey() const;
    void _refresh();

    QPointer<SttSettingsNotifier> _settings;
    UserActions _actions;
};

} // namespace quorlin
