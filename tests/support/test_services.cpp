/*
 * Builds AppServices for screen tests: in-memory preference and protected stores, `time` as both
 * clock and scheduler, and a config from a nonexistent file whose only environment entry is
 * QUORLIN_DOCUMENTS_DIR, present only when a folder is given.
 */
#include "support/test_services.h"

namespace quorlin::test {

std::unique_ptr<AppServices> makeScreenServices(const QString& documentsDir, ManualTime* time) {
    ServiceOverrides overrides;
    overrides.preferences = PreferenceStore::inMemory();
    overrides.protectedStore = std::make_unique<InMemoryProtectedStore>();
    overrides.clock = time;
    overrides.scheduler = time;
    QStringList env;
    if (!documentsDir.isEmpty()) env << "QUORLIN_DOCUMENTS_DIR=" + documentsDir;
    return std::make_unique<AppServices>(AppConfig::load("/nonexistent", env), std::move(overrides));
}

} // namespace quorlin::test
