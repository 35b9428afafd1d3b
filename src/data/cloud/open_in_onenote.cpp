/*
 * Carries out the "Open in OneNote" action. It checks that the project is linked, asks the client
 * for the page's web link while a spinner shows, and hands the link to the platform launcher. Any
 * failure is turned into an alert title and message.
 */
#include "data/cloud/open_in_onenote.h"

#include "data/cloud/onenote_client.h"
#include "data/diagnostics/error_log.h"

namespace quorlin {

bool canOpenProjectInOneNote(const std::optional<Project>& project) {
    return project && project->cloudProvider == CloudProvider::oneNote && !project->cloudPageId.isEmpty();
}

QCoro::Task<OpenInOneNoteOutcome> openProjectOneNotePage(OneNoteClient& client, OpenInOneNoteUi ui,
                                                         std::optional<Project> project) {
    OpenInOneNoteOutcome outcome;
    if (!canOpenProjectInOneNote(project)) {
        outcome.alertTitle = QStringLiteral("Not linked to OneNote");
        outcome.alertMessage = "The project \"" + (project ? project->name : QString()) +
                               "\" isn't linked to a OneNote page, so there's nothing to open.";
        co_return outcome;
    }
    // The spinner is turned off after the try/catch, so it is turned off whether or not the lookup
    // threw.
    if (ui.showSpinner) ui.showSpinner(true);
    std::optional<QString> link;
    std::optional<QString> error;
    try {
        // Any std::exception is caught and logged; its text is kept to choose the alert message
        // below.
        link = co_await client.resolvePageWebUrl(project->cloudPageId);
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
        ErrorLog::instance().warn("OpenInOneNote",
                                  "Could not resolve OneNote page URL for \"" + project->name + "\"", *error);
    }
    if (ui.showSpinner) ui.showSpinner(false);
    // An empty link is treated the same as no link.
    if (link && !link->isEmpty()) {
        // A missing launcher is treated the same as a launcher that could not open the link.
        if (ui.openExternal && ui.openExternal(QUrl(*link))) {
            outcome.opened = true;
            co_return outcome;
        }
        outcome.alertTitle = QStringLiteral("Couldn't open OneNote");
        outcome.alertMessage = QStringLiteral("No app on this device could open the OneNote link.");
        co_return outcome;
    }
    outcome.alertTitle = QStringLiteral("Couldn't open OneNote");
    // With no error, the page simply gave no link. An error text containing "401" or one of the
    // sign-in markers gets the expired sign-in message, and any other error gets the connection
    // message. The matching is a plain substring test on the exception text.
    if (!error) {
        outcome.alertMessage = QStringLiteral("OneNote didn't return a link for this page. Try recording "
                                              "into this project once, or re-link the page.");
    } else if (error->contains("401") || error->contains("CloudAuthException") ||
               error->contains("invalid_grant") || error->contains("Auth required")) {
        outcome.alertMessage =
            QStringLiteral("Your OneNote sign-in has expired. Re-link the page from the project "
                           "(the ⋯ menu) to sign in again.");
    } else {
        outcome.alertMessage =
            QStringLiteral("Could not get the page link right now. Check your connection and try again.");
    }
    co_return outcome;
}

} // namespace quorlin
