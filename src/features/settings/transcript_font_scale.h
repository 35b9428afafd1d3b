#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace quorlin {

class PreferenceStore;

// How big the live transcript reads while recording: a scale from 85 % to 160 % in steps of 15 %, stored as
// the preference "transcript_font_scale". One instance per process (AppServices); the home screen's live box
// reads `scale`, the Settings screen changes it.
class TranscriptFontScaleNotifier : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by the application's services")
    Q_PROPERTY(double scale READ scale NOTIFY scaleChanged)
    Q_PROPERTY(QString percentLabel READ percentLabel NOTIFY scaleChanged)
    Q_PROPERTY(bool canDecrease READ canDecrease NOTIFY scaleChanged)
    Q_PROPERTY(bool canIncrease READ canIncrease NOTIFY scaleChanged)
public:
    static constexpr const char* kPreferenceKey = "transcript_font_scale";
    static constexpr double kMin = 0.85;
    static constexpr double kMax = 1.6;
    static constexpr double kStep = 0.15;

    // Loads the stored scale, clamped (a value that is not a number reads as 1.0).
    explicit TranscriptFontScaleNotifier(PreferenceStore& preferences, QObject* parent = nullptr);

    double scale() const { return _scale; }
    QString percentLabel() const; // "115%"
    bool canDecrease() const { return _scale > kMin + 0.001; }
    bool canIncrease() const { return _scale < kMax - 0.001; }

    Q_INVOKABLE void increase() { _set(_scale + kStep); }
    Q_INVOKABLE void decrease() { _set(_scale - kStep); }

    // Clamped to kMin..kMax and rounded to two decimals.
    static double normalized(double scale);

signals:
    void scaleChanged();

private:
    void _set(double scale);

    PreferenceStore& _preferences;
    double _scale = 1.0;
};

} // namespace quorlin
