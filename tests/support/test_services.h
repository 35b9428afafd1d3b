#pragma once

#include "app/app_services.h"
#include "core/scheduler.h"

#include <QString>

#include <memory>

namespace quorlin::test {

// The registry the screen tests run on: in-memory preference and key stores, the library in `documentsDir`
// (none when empty), and `time` as clock and scheduler when given.
std::unique_ptr<AppServices> makeScreenServices(const QString& documentsDir = {}, ManualTime* time = nullptr);

} // namespace quorlin::test
