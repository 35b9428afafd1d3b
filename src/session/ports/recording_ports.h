#pragma once

#include "data/repositories/project.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace quorlin {

// What the recording controller asks of services that live elsewhere (sync, cloud documents, titles, the
// assistant inbox, the platform). Each has a null implementation that does nothing, logs at debug level what
// it skipped and never fails, so a build without the service records exactly as before.

// Multi-device sync stays quiet while the microphone is open.
class RecordingSyncPause {
public:
    virtual ~RecordingSyncPause() = default;
    virtual QCoro::Task<> pauseForRecording() = 0;
    virtual void resumeAfterRecording() = 0;
};

// What the live append of a recording to a linked cloud document starts with.
struct LiveCloudStart {
    QDateTime sessionStart;
    bool writeHeader = true;
    QString openAiKey; // "" unless smart labels or snippet titles are on
    Project project;
    bool smartLabel = false;
    bool snipTitles = false;
};

// The live block in the project's cloud document: opened at start, extended as the text grows and at
// section breaks, finalised at the stop.
class LiveCloudDocument {
public:
    virtual ~LiveCloudDocument() = default;
    virtual QCoro::Task<> begin(LiveCloudStart start) = 0;
    virtual void enqueueTranscript(const QString& text, bool userEdit) = 0;
    virtual void newSection() = 0;
    // Both yield true when the text reached the document.
    virtual QCoro::Task<bool> finalize(QString polished) = 0;
    // For a recording whose live block a later recording already took over.
    virtual QCoro::Task<bool> finalizeSuperseded(QString polished) = 0;
    virtual bool hasLiveTarget() const = 0;
};

// The retried batch appends to a project's cloud document (the fallback when the live block failed).
class CloudBatchQueue {
public:
    virtual ~CloudBatchQueue() = default;
    virtual QCoro::Task<> enqueueAndDrain(QDateTime createdAt, Project project, QString recordingId,
                                          QString text) = 0;
};

// Appends a finished task to the user's tasks page. Handles its own failures.
class TaskPageSync {
public:
    virtual ~TaskPageSync() = default;
    virtual void sendTask(const QString& text) = 0;
};

// Short AI titles; nothing when there is no title (no key, no answer).
class TitleGenerator {
public:
    virtual ~TitleGenerator() = default;
    virtual QCoro::Task<std::optional<QString>> generateSnipTitle(QString key, QString text) = 0;
    virtual QCoro::Task<std::optional<QString>> generateMeetingTitle(QString key, QString text) = 0;
};

// The outcome of sending a transcript to the assistant's inbox, as the home screen shows it.
struct AssistantSendOutcome {
    bool ok = false;
    QString message;
};

class AssistantInbox {
public:
    virtual ~AssistantInbox() = default;
    virtual QCoro::Task<AssistantSendOutcome> send(QString text) = 0;
};

// Phone facilities; the desktop has none of them.
class RecordingPlatformHooks {
public:
    virtual ~RecordingPlatformHooks() = default;
    virtual void setWakeLock(bool on) = 0;
    // Whether the notification shows dictating (false) or listening for commands (true).
    virtual void showDictationNotification(bool commandListening) = 0;
    // Called when background finishing starts or ends; `finishing` is how many stopped recordings still run.
    virtual void backgroundWorkChanged(int finishing) = 0;
};

// ---- null implementations ----
class NullRecordingSyncPause final : public RecordingSyncPause {
public:
    QCoro::Task<> pauseForRecording() override;
    void resumeAfterRecording() override;
};

class NullLiveCloudDocument final : public LiveCloudDocument {
public:
    QCoro::Task<> begin(LiveCloudStart start) override;
    void enqueueTranscript(const QString& text, bool userEdit) override;
    void newSection() override;
    QCoro::Task<bool> finalize(QString polished) override;
    QCoro::Task<bool> finalizeSuperseded(QString polished) override;
    bool hasLiveTarget() const override { return false; }
};

class NullCloudBatchQueue final : public CloudBatchQueue {
public:
    QCoro::Task<> enqueueAndDrain(QDateTime createdAt, Project project, QString recordingId,
                                  QString text) override;
};

class NullTaskPageSync final : public TaskPageSync {
public:
    void sendTask(const QString& text) override;
};

class NullTitleGenerator final : public TitleGenerator {
public:
    QCoro::Task<std::optional<QString>> generateSnipTitle(QString key, QString text) override;
    QCoro::Task<std::optional<QString>> generateMeetingTitle(QString key, QString text) override;
};

class NullAssistantInbox final : public AssistantInbox {
public:
    QCoro::Task<AssistantSendOutcome> send(QString text) override;
};

class NullRecordingPlatformHooks final : public RecordingPlatformHooks {
public:
    void setWakeLock(bool) override {}
    void showDictationNotification(bool) override {}
    void backgroundWorkChanged(int) override {}
};

// The controller's outside services. Empty slots get the null implementations.
struct RecordingPorts {
    std::shared_ptr<RecordingSyncPause> syncPause;
    std::shared_ptr<LiveCloudDocument> liveCloud;
    std::shared_ptr<CloudBatchQueue> cloudQueue;
    std::shared_ptr<TaskPageSync> taskSync;
    std::shared_ptr<TitleGenerator> titles;
    std::shared_ptr<AssistantInbox> assistant;
    std::shared_ptr<RecordingPlatformHooks> platform;

    // Fills every empty slot with its null implementation.
    RecordingPorts withDefaults() const;
};

} // namespace quorlin
