#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>

namespace quorlin {

// Light or dark, following the system unless the configuration forces one ("light"/"dark").
// Also picks the interface font: "Inter" when installed, else the system's default sans family.
class ThemeMode : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ThemeMode comes from App")
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(QString forced READ forced WRITE setForced NOTIFY darkChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
public:
    explicit ThemeMode(QString forced = {}, QObject* parent = nullptr);

    bool dark() const;
    QString forced() const { return _forced; }
    void setForced(const QString& mode);
    QString fontFamily() const;

signals:
    void darkChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static bool _systemIsDark();
    QString _forced;
    bool _lastDark = false;
};

} // namespace quorlin
