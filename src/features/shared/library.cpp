/*
 * Stores the sources that each getter calls on every access.
 */
#include "features/shared/library.h"

namespace quorlin {

Library::Library(Sources sources, QObject* parent) : QObject(parent), _sources(std::move(sources)) {}

} // namespace quorlin
