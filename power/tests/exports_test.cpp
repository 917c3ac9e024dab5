// What the built power module exports: its record only, with the module's own
// fields after the public layout that the framework reads.
#include <gtest/gtest.h>
#include <hardware/power.h>
#include <pthread.h>

#include <map>
#include <string>

#include "testsupport/elf_symbols.h"

namespace {

const std::string kFile = std::string(MODULE_DIR) + "/power.platform.so";

TEST(PowerExports, DynamicSymbolsAreTheRecordOnly) {
    const std::map<std::string, testsupport::SymbolKind> expected = {
        {"HMI", testsupport::SymbolKind::kObject}};
    EXPECT_EQ(testsupport::DefinedDynamicSymbolKinds(kFile), expected);
}

TEST(PowerExports, RecordHoldsThePublicLayoutThenTheLockAndTwoWords) {
    const unsigned long long size = testsupport::DefinedDynamicSymbols(kFile).at("HMI").size;
    EXPECT_GE(size, sizeof(power_module_t) + sizeof(pthread_mutex_t) + 2 * sizeof(int));
    EXPECT_LE(size, sizeof(power_module_t) + sizeof(pthread_mutex_t) + 2 * sizeof(int) +
                        alignof(pthread_mutex_t));
}

}  // namespace
