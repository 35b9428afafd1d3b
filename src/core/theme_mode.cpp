#include "core/theme_mode.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace quorlin {

ThemeMode::ThemeMode(QString forced, QObject* parent) : QObject(parent), _forced(std::move(forced)) {
    _lastDark = dark();
    if (qApp) qApp->installEventFilter(this);
}

bool ThemeMode::_systemIsDark() {
    // Qt 6.4 has no colour-scheme hint; the platform palette tells: a dark window background means dark mode.
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    const QColor text = QGuiApplication::palette().color(QPalette::WindowText);
    return window.lightness() < text.lightness();
}

bool ThemeMode::dark() const {
    if (_forced == "dark") return true;
    if (_forced == "light") return false;
    return _systemIsDark();
}

void ThemeMode::setForced(const QString& mode) {
    _forced = mode;
    _lastDark = dark();
    emit darkChanged();
}

QString ThemeMode::fontFamily() const {
    // Asked by name without looking it up: asking the font database whether Inter is installed sets up
    // fontconfig (about 35 ms) before the first frame. Where Inter is missing, font matching falls back to
    // the system's sans-serif font, as looking it up did.
    return QStringLiteral("Inter");
}

bool ThemeMode::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && dark() != _lastDark) {
        _lastDark = dark();
        emit darkChanged();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace quorlin
