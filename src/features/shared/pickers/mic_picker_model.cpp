/*
 * Lists the microphones for a picker as a "System default" row followed by one row per input
 * device, with the selected id marked at read time. The lister and the default-source finder are
 * injected directly or built from the app services by setApp, and reloadNow runs both
 * asynchronously. A generation counter lets only the newest reload write rows, and choose turns a
 * row into the chosen signal.
 */
#include "features/shared/pickers/mic_picker_model.h"

#include "app/app_services.h"
#include "core/async.h"
#include "data/audio/pulse_default_source.h"
#include "data/diagnostics/error_log.h"
#include "features/home/screen/home_text.h"

#include <QCoroFuture>
#include <QtConcurrent>

namespace quorlin {

MicPickerModel::MicPickerModel(QObject* parent) : KeyedListModelOf(parent) {
    // Starts with only the default row, whose subtitle says no microphone is connected, so the
    // sheet has a row before the first reload.
    setRows(rowsFor({}));
}

MicPickerModel::MicPickerModel(DeviceLister lister, DefaultSourceFinder defaultSource, QObject* parent)
    : MicPickerModel(parent) {
    _lister = std::move(lister);
    _defaultSource = std::move(defaultSource);
}

void MicPickerModel::setApp(AppServices* app) {
    // Attaches once; later calls and null are ignored.
    if (_app || !app) return;
    _app = app;
    QPointer<AppServices> services(app);
    // The services are held weakly; once they are gone the lister yields an empty list instead of
    // touching them.
    _lister = [services]() -> QCoro::Task<QList<InputDevice>> {
        if (!services) return []() -> QCoro::Task<QList<InputDevice>> { co_return QList<InputDevice>(); }();
        return services->audioRecorder().listInputDevices();
    };
    // The sound server may take up to its half-second limit to answer: never on the event loop.
    _defaultSource = []() -> QCoro::Task<QString> {
        // The blocking sound-server query runs on the thread pool and the coroutine resumes when
        // it finishes.
        QFuture<QByteArray> asking = QtConcurrent::run([] { return pulseDefaultSourceName(); });
        const QByteArray name = co_await asking;
        co_return QString::fromUtf8(name);
    };
    emit appChanged();
}

void MicPickerModel::setDeviceSource(DeviceLister lister, DefaultSourceFinder defaultSource) {
    _lister = std::move(lister);
    _defaultSource = std::move(defaultSource);
}

void MicPickerModel::setSelectedId(const QString& id) {
    if (_selectedId == id) return;
    _selectedId = id;
    emit selectedIdChanged();
    // Every row's selected role is refreshed, since the old and new selected rows are not tracked.
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1), {SelectedRole});
}

namespace {
QString labelOf(const InputDevice& d) {
    // A blank or whitespace label falls back to the device id.
    return d.label.trimmed().isEmpty() ? d.id : d.label;
}
} // namespace

QString MicPickerModel::defaultSubtitle(const QList<InputDevice>& devices, const QString& defaultSource) {
    if (devices.isEmpty()) return QStringLiteral("No microphone is connected");
    const InputDevice* current = &devices.first();
    // When the first device is the virtual microphone it stays current; otherwise the last device
    // whose id equals the default source replaces it, so devices A and B with default source B
    // show B's label.
    if (current->id != QLatin1String(AppAudioRecorder::kVirtualMicId) && !defaultSource.isEmpty())
        for (const InputDevice& d : devices)
            if (d.id == defaultSource) current = &d;
    return QStringLiteral("Follows your system's sound settings · now: ") + labelOf(*current);
}

QList<MicPickerRow> MicPickerModel::rowsFor(const QList<InputDevice>& devices, const QString& defaultSource) {
    // The default row has an empty device id and key "default"; device rows are keyed "device:"
    // plus the id.
    QList<MicPickerRow> rows{{QStringLiteral("default"), {}, QStringLiteral("System default"), QStringLiteral("mic"),
                              defaultSubtitle(devices, defaultSource), true}};
    for (const InputDevice& d : devices) {
        const QString label = labelOf(d);
        rows.append({QStringLiteral("device:") + d.id, d.id, label, hometext::inputDeviceIcon(label), {}, false});
    }
    return rows;
}

void MicPickerModel::reload() {
    fireAndForget(reloadNow());
}

QCoro::Task<> MicPickerModel::reloadNow() {
    if (!_lister) co_return;
    // Each reload takes a new number, so an older reload that finishes later sees it is stale.
    const int generation = ++_generation;
    QPointer<MicPickerModel> self(this);
    _loading = true;
    emit loadingChanged();
    QList<InputDevice> devices;
    QString defaultSource;
    try {
        QCoro::Task<QList<InputDevice>> listing = _lister();
        devices = co_await std::move(listing);
        // The model may be destroyed during the await; then the default source is not asked.
        if (self && _defaultSource) {
            QCoro::Task<QString> asking = _defaultSource();
            defaultSource = co_await std::move(asking);
        }
    } catch (const std::exception& e) {
        ErrorLog::instance().warn(QStringLiteral("MicPicker"), QStringLiteral("Could not list the microphones"),
                                  QString::fromUtf8(e.what()));
    }
    // A newer reload, or a closed sheet, owns the list now.
    if (!self || generation != _generation) co_return;
    setRows(rowsFor(devices, defaultSource));
    _loading = false;
    emit loadingChanged();
}

void MicPickerModel::choose(int row) {
    if (row < 0 || row >= rowCount()) return;
    const MicPickerRow& r = rowAt(row);
    // The default row reports an empty label, so only a device choice carries one.
    emit chosen(r.deviceId, r.isDefault ? QString() : r.label);
}

QHash<int, QByteArray> MicPickerModel::_roles() const {
    return {{DeviceIdRole, "deviceId"},
            {LabelRole, "label"},
            {IconRole, "icon"},
            {IsDefaultRole, "isDefault"},
            {SelectedRole, "selected"},
            {SubtitleRole, "subtitle"}};
}

QVariant MicPickerModel::_rowData(const MicPickerRow& row, int role) const {
    switch (role) {
    case DeviceIdRole: return row.deviceId;
    case Qt::DisplayRole:
    case LabelRole: return row.label;
    case IconRole: return row.icon;
    case IsDefaultRole: return row.isDefault;
    case SubtitleRole: return row.subtitle;
    case SelectedRole: return row.deviceId == _selectedId;
    }
    return {};
}

} // namespace quorlin
