#pragma once

#include "data/repositories/project.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace quorlin {

class OneNoteClient;

// True when the project exists, is linked to OneNote and has a page id.
bool canOpenProjectInOneNote(const std::optional<Project>& project);

// How "Open in OneNote" ended: the page was opened, or an alert (title, message, a single "OK").
struct OpenInOneNoteOutcome {
    bool opened = false;
    QString alertTitle;
    QString alertMessage;
};

// The part of the screen the action needs: a modal spinner while the link is fetched, and the platform's
// URL launcher (false when nothing could open the link).
struct OpenInOneNoteUi {
    std::function<void(bool)> showSpinner;
    std::function<bool(const QUrl&)> openExternal;
};

// Resolves the project's page link through the OneNote client and opens it; never throws.
QCoro::Task<OpenInOneNoteOutcome> openProjectOneNotePage(OneNoteClient& client, OpenInOneNoteUi ui,
                                                         std::optional<Project> project);

} // namespace quorlin
