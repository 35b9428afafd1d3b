/*
 * Asks the sound server for its source list and returns its default source's name, or an empty
 * array when no list arrives in time.
 */
#include "data/audio/pulse_default_source.h"

#include "data/audio/pulse_api.h"

namespace quorlin {

QByteArray pulseDefaultSourceName(int timeoutMs) {
    const std::optional<PulseSourceList> list = pulseSourceList(timeoutMs);
    return list ? list->defaultSource : QByteArray();
}

} // namespace quorlin
