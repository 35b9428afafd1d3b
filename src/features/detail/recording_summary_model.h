/*
 * Exposes one recording's stored summary to QML and carries the state of a Summarize run. The
 * getters for the summary, key ideas, action items and the two availability flags all read the
 * cached _row. They fall back to empty or false while no row is held, and they are announced
 * together by rowChanged. The summarizing flag, progress and error form a second group, announced
 * by stateChanged.
 */
#pragma once

#include "data/database/watched_query.h"
#include "data/rows/recording.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorlin {

class AppServices;

// The summary section of a recording's page: the stored summary (followed through the watched row) and the
// Summarize action on the local language model. Connecting may scan the local network (when the saved
// address does not answer and discovery is on); nothing is stored on failure.
//
//   RecordingSummaryModel { app: App; recordingId: page.recordingId }
class RecordingSummaryModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("app/app_services.h")
    Q_PROPERTY(quorlin::AppServices* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString recordingId READ recordingId WRITE setRecordingId NOTIFY appChanged)
    Q_PROPERTY(bool hasSummary READ hasSummary NOTIFY rowChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY rowChanged)
    Q_PROPERTY(QStringList keyIdeas READ keyIdeas NOTIFY rowChanged)
    Q_PROPERTY(QStringList actionItems READ actionItems NOTIFY rowChanged)
    Q_PROPERTY(QString generatedBy READ generatedBy NOTIFY rowChanged)
    Q_PROPERTY(bool canSummarize READ canSummarize NOTIFY rowChanged)
    Q_PROPERTY(bool summarizing READ summarizing NOTIFY stateChanged)
    Q_PROPERTY(QString progress READ progress NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
public:
    // Both messages are constexpr auto string literals, so their type is const char*, and code
    // that shows them converts them to QString.
    static constexpr auto kNotFound =
        "Couldn't find an Ollama server on your WiFi. Make sure the laptop is on, the setup script has been run, "
        "and the phone is on the same network. You can also enter the server address manually in Settings.";
    static constexpr auto kLost =
        "Lost connection to the LLM server mid-request. Make sure the laptop stayed awake and on the same WiFi.";

    explicit RecordingSummaryModel(QObject* parent = nullptr);
    ~RecordingSummaryModel() override;

    AppServices* app() const { return _app; }
    void setApp(AppServices* app);
    QString recordingId() const { return _id; }
    // Shares appChanged with app, so a binding on either property is re-read when the other one
    // changes.
    void setRecordingId(const QString& id);

    // This and canSummarize both trim first, so a summary or transcript of only whitespace counts
    // as absent, while summary() still returns the stored text unchanged.
    bool hasSummary() const { return _row && !_row->summary.trimmed().isEmpty(); }
    QString summary() const { return _row ? _row->summary : QString(); }
    QStringList keyIdeas() const { return _row ? _row->summaryKeyIdeas : QStringList(); }
    QStringList actionItems() const { return _row ? _row->summaryActions : QStringList(); }
    QString generatedBy() const;
    // Looks only at the transcript, not at _summarizing, so it stays true while a run is in
    // progress.
    bool canSummarize() const { return _row && !_row->transcript.trimmed().isEmpty(); }
    bool summarizing() const { return _summarizing; }
    QString progress() const { return _progress; }
    QString error() const { return _error; }

    Q_INVOKABLE void summarize();
    QCoro::Task<> summarizeNow();

signals:
    void appChanged();
    void rowChanged();
    void stateChanged();

private:
    void _attach();
    QPointer<AppServices> _app;
    QString _id;
    std::unique_ptr<WatchedQuery<std::optional<Recording>>> _watch;
    // The latest copy of the watched row; every row-derived getter reads this instead of querying
    // again.
    std::optional<Recording> _row;
    bool _summarizing = false;
    QString _progress, _error;
};

} // namespace quorlin
