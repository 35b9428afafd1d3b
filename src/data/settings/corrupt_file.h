#pragma once

#include <QDateTime>
#include <QString>

namespace quorlin {

// Moves a settings file that cannot be read to <path>.corrupt-<yyyyMMdd-HHmmss> beside it (with -2, -3, ...
// when that name is taken), so that starting empty never deletes what the user had. Returns the new path,
// or an empty string with the reason in `error` when the file could not be moved.
QString moveCorruptFileAside(const QString& path, const QDateTime& now, QString* error = nullptr);

} // namespace quorlin
