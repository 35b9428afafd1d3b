/*
 * Builds the notice shown when a cloud engine's key is missing and carries it in MissingKeyError,
 * whose what() text and notice() hold the same message. missingKeyNoticeOf rethrows a stored
 * exception to get that notice back from it.
 */
#include "session/missing_key.h"

namespace quorlin::recording_errors {

QString missingKeyNotice(SttEngine engine) {
    // Deepgram gets its own wording, naming its configuration entry; every other engine gets the
    // text about the OpenAI key.
    if (engine == SttEngine::deepgram)
        return QStringLiteral(
            "No Deepgram API key is set, so this recording uses the on-device engine. Add a Deepgram key to "
            "the "
            "app's configuration (deepgram_default_key), or choose another engine in the speech-engine sheet "
            "(tap the engine name on the home screen).");
    return QStringLiteral("No OpenAI API key is set, so this recording uses the on-device engine. Add your "
                          "OpenAI key in the speech-engine sheet (tap the engine name on the home screen).");
}

MissingKeyError::MissingKeyError(SttEngine engine)
    : std::runtime_error(missingKeyNotice(engine).toStdString()), _notice(missingKeyNotice(engine)) {}

// A null pointer or an exception of any other type yields no notice; the catch-all keeps a foreign
// exception from escaping.
std::optional<QString> missingKeyNoticeOf(const std::exception_ptr& error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const MissingKeyError& e) {
        return e.notice();
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace quorlin::recording_errors
