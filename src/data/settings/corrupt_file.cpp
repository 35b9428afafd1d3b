#include "data/settings/corrupt_file.h"

#include <QFile>

namespace quorlin {

QString moveCorruptFileAside(const QString& path, const QDateTime& now, QString* error) {
    const QString base = path + ".corrupt-" + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QFile file(path);
    for (int n = 1; n < 1000; ++n) {
        const QString target = n == 1 ? base : base + '-' + QString::number(n);
        if (QFile::exists(target)) continue;
        // rename() never replaces an existing file, so an earlier copy is never lost.
        if (file.rename(target)) return target;
        if (QFile::exists(target)) continue; // taken between the check and the rename
        if (error) *error = file.errorString();
        return {};
    }
    if (error) *error = QStringLiteral("too many earlier copies");
    return {};
}

} // namespace quorlin
