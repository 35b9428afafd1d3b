/*
 * Opens a page in the user's default browser through QDesktopServices.
 */
#include "data/cloud/browser_opener.h"

#include <QDesktopServices>

namespace quorlin {

bool SystemBrowserOpener::open(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

} // namespace quorlin
