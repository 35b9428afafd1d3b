#pragma once

#include "data/speech/settings/stt_settings.h"

#include <QString>

#include <exception>
#include <optional>
#include <stdexcept>

namespace quorlin::recording_errors {

// A cloud engine was chosen but its key is not set: the recording runs on the on-device engine, and the user
// is told which key is missing and where to add it.
class MissingKeyError : public std::runtime_error {
public:
    explicit MissingKeyError(SttEngine engine);
    const QString& notice() const { return _notice; }

private:
    QString _notice;
};

// The notice shown while the on-device engine records in place of `engine`.
QString missingKeyNotice(SttEngine engine);
// The notice, when `error` is a MissingKeyError.
std::optional<QString> missingKeyNoticeOf(const std::exception_ptr& error);

} // namespace quorlin::recording_errors
