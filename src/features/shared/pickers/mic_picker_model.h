#pragma once

#include "data/audio/audio_recorder.h"
#include "data/database/keyed_list_model.h"

#include <QCoroTask>
#include <QPointer>
#include <QQmlEngine>

#include <functional>

namespace quorlin {

class AppServices;

// One row of the microphone picker: the system default first, then each input device.
struct MicPickerRow {
    QString key; // "default" or "device:" + id
    QString deviceId; // "" for the system default
    QString label;    // the device's label, or its id when it has none
    QString icon;     // Material icon name by the label (Bluetooth, headphones, USB, microphone)
    QString subtitle; // the default row: which device the system default is now
    bool isDefault = false;
    bool operator==(const MicPickerRow&) const = default;
};
inline const QString& listKey(const MicPickerRow& row) {
    return row.key;
}

// The microphone picker's list. `reload()` asks the microphone gateway for its input devices (a spinner
// while `loading`); "System default" always leads, with the device it stands for now as its second line. The
// choice itself belongs to whoever holds it (the recording's side states): the page binds `selectedId` and
// acts on `chosen`. A failed device query shows only the default row and is logged.
class MicPickerModel : public KeyedListModelOf<MicPickerRow> {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::AppServices* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString selectedId READ selectedId WRITE setSelectedId NOTIFY selectedIdChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    // True when the list holds no device besides the default (after loading).
    Q_PROPERTY(bool noDevices READ noDevices NOTIFY loadingChanged)
public:
    enum Role { DeviceIdRole = FirstRole, LabelRole, IconRole, IsDefaultRole, SelectedRole, SubtitleRole };
    using DeviceLister = std::function<QCoro::Task<QList<InputDevice>>()>;
    // The sound server's default input ("" when there is no server to ask).
    using DefaultSourceFinder = std::function<QCoro::Task<QString>()>;

    explicit MicPickerModel(QObject* parent = nullptr);
    // Tests hand in the device list and the sound server's answer.
    explicit MicPickerModel(DeviceLister lister, DefaultSourceFinder defaultSource = {}, QObject* parent = nullptr);

    AppServices* app() const { return _app; }
    void setApp(AppServices* app); // attaches once
    // Replaces where the devices come from (screen tests show a picker with devices of their own).
    void setDeviceSource(DeviceLister lister, DefaultSourceFinder defaultSource);
    QString selectedId() const { return _selectedId; }
    void setSelectedId(const QString& id);
    bool loading() const { return _loading; }
    bool noDevices() const { return !_loading && rowCount() <= 1; }

    Q_INVOKABLE void reload();
    QCoro::Task<> reloadNow();
    // Chooses the row: emits `chosen` with its device id ("" for the default) and label.
    Q_INVOKABLE void choose(int row);

    // `defaultSource`: the sound server's default input. The device the system default stands for is the
    // virtual microphone when one is configured (it is listed first), else that input when it is listed, else
    // the first listed input (which Qt opens when no server answers).
    static QList<MicPickerRow> rowsFor(const QList<InputDevice>& devices, const QString& defaultSource = {});
    static QString defaultSubtitle(const QList<InputDevice>& devices, const QString& defaultSource);

signals:
    void appChanged();
    void selectedIdChanged();
    void loadingChanged();
    void chosen(const QString& deviceId, const QString& label);

protected:
    QHash<int, QByteArray> _roles() const override;
    QVariant _rowData(const MicPickerRow& row, int role) const override;

private:
    QPointer<AppServices> _app;
    DeviceLister _lister;
    DefaultSourceFinder _defaultSource;
    QString _selectedId;
    bool _loading = false;
    int _generation = 0;
};

} // namespace quorlin
