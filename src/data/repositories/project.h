#pragma once

#include "data/rows/project_row.h"

#include <QString>

namespace quorlin {

// The kind of cloud document a project appends to; stored in `cloud_provider` by its id.
enum class CloudProvider { none, oneNote, googleDocs };

// "none", "onenote", "google_docs".
QString cloudProviderId(CloudProvider provider);
// Any text that names no provider (the empty text included) means not linked.
CloudProvider cloudProviderFromId(const QString& id);

// A project as screens and services see it.
struct Project {
    QString id;
    QString name;
    bool isDefault = false;
    int recordingCount = 0; // 0 unless the query counted recordings
    CloudProvider cloudProvider = CloudProvider::none;
    QString cloudShareUrl;
    QString cloudPageId;
    QString cloudPageLabel;

    bool operator==(const Project&) const = default;
    static Project fromRow(const ProjectRow& row, int recordingCount = 0);
};

} // namespace quorlin
