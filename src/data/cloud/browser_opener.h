#pragma once

#include <QUrl>

namespace quorlin {

// Shows a web page to the user in the system browser. Sign-in goes through it so that tests can play the
// browser instead.
class BrowserOpener {
public:
    virtual ~BrowserOpener() = default;
    // False when no browser could be started.
    virtual bool open(const QUrl& url) = 0;
};

// QDesktopServices::openUrl: the user's default browser.
class SystemBrowserOpener final : public BrowserOpener {
public:
    bool open(const QUrl& url) override;
};

} // namespace quorlin
