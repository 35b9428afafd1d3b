#pragma once

#include <QJsonValue>
#include <QString>

namespace quorlin {

// A JSON value from a speech service as message text: strings as they are, whole numbers without a
// fraction, everything else in its compact JSON form; null and undefined as "".
QString jsonTextForm(const QJsonValue& v);

} // namespace quorlin
