#pragma once

#include "data/speech/settings/stt_settings.h"
#include "features/shared/user_action.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>

namespace quorlin {

class AppConfig;
class AppServices;
class SttSettingsNotifier;

// The on-device engine's model as the sheet names it: its name, and the first missing file when it is not
// installed (empty when complete); no folder at all when the setting is not configured.
struct OnDeviceModelInfo {
    QString name;
    QString missingPath;
    bool configured = true;
    static OnDeviceModelInfo fromConfig(const AppConfig& config);
};

// The speech-engine sheet's rows over the speech settings: one per engine this platform runs, with its title
// and subtitle, the selected one marked. Where the platform has no online recognizer there is one on-device
// row, which is also the selected one for a stored "phone_online" (that choice runs the on-device engine
// here). The key status is re-read before the sheet opens (`prepare`), so an OpenAI key added meanwhile counts
// at once.
class SttEnginePickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The app's services: their speech settings, the on-device model and the configured Deepgram key.
    Q_PROPERTY(quorlin::AppServices* app READ app WRITE setApp NOTIFY settingsChanged)
    Q_PROPERTY(quorlin::SttSettingsNotifier* settings READ settings WRITE setSettings NOTIFY settingsChanged)
    Q_PROPERTY(QString footnote READ footnote NOTIFY rowsRefreshed)
    Q_PROPERTY(QString onDeviceGuide READ onDeviceGuide CONSTANT)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY rowsRefreshed)
public:
    enum Role { EngineIdRole = Qt::UserRole + 1, TitleRole, SubtitleRole, SelectedRole };

    explicit SttEnginePickerModel(QObject* parent = nullptr);

    AppServices* app() const { return _app; }
    void setApp(AppServices* app); // attaches once, with its settings
    SttSettingsNotifier* settings() const { return _settings; }
    void setSettings(SttSettingsNotifier* settings); // attaches once
    void setOnDeviceModel(const OnDeviceModelInfo& model);

    // The engines offered, in order.
    static QList<SttEngine> engines();
    static QString title(SttEngine engine);
    static QString subtitle(SttEngine engine, bool hasUsableKey, const OnDeviceModelInfo& model = {},
                            bool hasDeepgramKey = true);
    static QString footnote(bool hasUsableKey);
    QString footnote() const;
    // What the on-device engine is good at and when a cloud engine does better, in plain words.
    static QString onDeviceGuide();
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
    bool _isSelected(SttEngine engine) const;
    void _refresh();

    QPointer<AppServices> _app;
    QPointer<SttSettingsNotifier> _settings;
    OnDeviceModelInfo _model;
    UserActions _actions;
};

} // namespace quorlin
