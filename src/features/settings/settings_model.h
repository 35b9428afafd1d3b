#pragma once

#include "features/shared/user_action.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>

#include <optional>

namespace quorlin {

class AppServices;
class ProtectedStore;
class SttSettingsNotifier;
class ThemeMode;
class TranscriptFontScaleNotifier;

// The Settings screen's state and actions. Every stored value lives with its owner (the speech settings, the
// text size, the theme, the protected store); this model holds what the screen itself decides: the minute
// fields' parsing and clamping, the key texts (which name honestly where keys are kept), the appearance
// choice, the library folder and the version footer. The page attaches it once with `app: App`.
class SettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(quorlin::AppServices* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(quorlin::SttSettingsNotifier* stt READ stt NOTIFY appChanged)
    Q_PROPERTY(quorlin::TranscriptFontScaleNotifier* fontScale READ fontScale NOTIFY appChanged)
    // The minute fields' text: the stored value, formatted; re-sent after every submit, even an unchanged one.
    Q_PROPERTY(QString autoMeetingText READ autoMeetingText NOTIFY autoMeetingTextChanged)
    Q_PROPERTY(QString segmentText READ segmentText NOTIFY segmentTextChanged)
    Q_PROPERTY(QString segmentHelp READ segmentHelp CONSTANT)
    Q_PROPERTY(QString appearance READ appearance NOTIFY appearanceChanged) // "system", "light", "dark"
    Q_PROPERTY(QString keyStatus READ keyStatus NOTIFY keysChanged)
    Q_PROPERTY(QString keyPlaceholder READ keyPlaceholder NOTIFY keysChanged)
    Q_PROPERTY(QString keyHelp READ keyHelp NOTIFY keysChanged)
    Q_PROPERTY(QString keyStore READ keyStore NOTIFY keysChanged)
    Q_PROPERTY(bool keyStoreIsFallback READ keyStoreIsFallback NOTIFY keysChanged)
    Q_PROPERTY(QString libraryFolder READ libraryFolder NOTIFY appChanged)
    Q_PROPERTY(QString versionLabel READ versionLabel CONSTANT)
public:
    explicit SettingsModel(QObject* parent = nullptr);
    explicit SettingsModel(AppServices& app, QObject* parent = nullptr);
    ~SettingsModel() override;

    AppServices* app() const { return _app; }
    void setApp(AppServices* app); // attaches once
    SttSettingsNotifier* stt() const;
    TranscriptFontScaleNotifier* fontScale() const;

    QString autoMeetingText() const;
    QString segmentText() const;
    QString segmentHelp() const;
    QString appearance() const;
    QString keyStatus() const;
    QString keyPlaceholder() const;
    QString keyHelp() const;
    QString keyStore() const;
    bool keyStoreIsFallback() const;
    QString libraryFolder() const;
    QString versionLabel() const;

    // A decimal typed by the user ("1.5", "1,5"), trimmed; nothing when it is not a finite number.
    static std::optional<double> parseMinutes(const QString& text);
    // "Quorlin 1.2.0 (45)"; without the build number when it is empty; "" without a version.
    static QString versionLabel(const QString& version, const QString& buildNumber);

    // The screen's actions; each awaitable form returns the text shown and never throws.
    Q_INVOKABLE void submitAutoMeeting(const QString& text) { _start(submitAutoMeetingNow(text)); }
    Q_INVOKABLE void submitSegment(const QString& text) { _start(submitSegmentNow(text)); }
    Q_INVOKABLE void saveOpenAiKey(const QString& text) { _start(saveOpenAiKeyNow(text)); }
    Q_INVOKABLE void removeOpenAiKey() { _start(removeOpenAiKeyNow()); }
    Q_INVOKABLE void submitWhisperModel(const QString& text) { _start(submitWhisperModelNow(text)); }
    Q_INVOKABLE void setAppearance(const QString& mode) { _start(setAppearanceNow(mode)); }
    Q_INVOKABLE void setStripPunctuation(bool on);
    Q_INVOKABLE void setAutoRecordOnOpen(bool on);
    Q_INVOKABLE void setSegmentation(const QString& modeId); // "custom" or "none"
    Q_INVOKABLE void openLibraryFolder();

    QCoro::Task<QString> submitAutoMeetingNow(QString text);
    QCoro::Task<QString> submitSegmentNow(QString text);
    QCoro::Task<QString> saveOpenAiKeyNow(QString text);
    QCoro::Task<QString> removeOpenAiKeyNow();
    QCoro::Task<QString> submitWhisperModelNow(QString text);
    QCoro::Task<QString> setAppearanceNow(QString mode);

signals:
    void appChanged();
    void autoMeetingTextChanged();
    void segmentTextChanged();
    void appearanceChanged();
    void keysChanged();
    void message(const QString& text);

private:
    static void _start(QCoro::Task<QString> action);
    ProtectedStore* _keyStoreObject() const;
    ThemeMode* _theme() const;

    QPointer<AppServices> _app;
    UserActions _actions;
};

} // namespace quorlin
