/*
 * Translates cloud providers to and from their stored text ids, and builds a Project from a
 * ProjectRow plus a recording count that the caller supplies.
 */
#include "data/repositories/project.h"

namespace quorlin {

QString cloudProviderId(CloudProvider provider) {
    switch (provider) {
    case CloudProvider::oneNote:
        return QStringLiteral("onenote");
    case CloudProvider::googleDocs:
        return QStringLiteral("google_docs");
    // `none` breaks out of the switch so that it, and any value not listed, reaches the single
    // "none" return below.
    case CloudProvider::none:
        break;
    }
    return QStringLiteral("none");
}

CloudProvider cloudProviderFromId(const QString& id) {
    if (id == QLatin1String("onenote"))
        return CloudProvider::oneNote;
    if (id == QLatin1String("google_docs"))
        return CloudProvider::googleDocs;
    return CloudProvider::none;
}

Project Project::fromRow(const ProjectRow& row, int recordingCount) {
    Project p;
    p.id = row.id;
    p.name = row.name;
    p.isDefault = row.isDefault;
    p.recordingCount = recordingCount;
    // Only the provider is decoded; every other field is copied as stored.
    p.cloudProvider = cloudProviderFromId(row.cloudProvider);
    p.cloudShareUrl = row.cloudShareUrl;
    p.cloudPageId = row.cloudPageId;
    p.cloudPageLabel = row.cloudPageLabel;
    return p;
}

} // namespace quorlin
