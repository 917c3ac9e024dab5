// The fixed fields of a hardware module's record, checked the same way for
// every module a test loads.
#pragma once

#include <gtest/gtest.h>
#include <hardware/hardware.h>

#include <cstdint>

namespace testsupport {

struct ExpectedRecord {
    uint16_t module_api_version;
    uint16_t hal_api_version;
    const char* id;
    const char* name;
    const char* author;
    bool has_open;  // false: the module is never opened (a power module)
};

inline void ExpectModuleRecord(const hw_module_t* m, const ExpectedRecord& want) {
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->tag, 0x48574D54u);  // "HWMT"
    EXPECT_EQ(m->module_api_version, want.module_api_version);
    EXPECT_EQ(m->hal_api_version, want.hal_api_version);
    EXPECT_STREQ(m->id, want.id);
    EXPECT_STREQ(m->name, want.name);
    EXPECT_STREQ(m->author, want.author);
    ASSERT_NE(m->methods, nullptr);
    EXPECT_EQ(m->methods->open != nullptr, want.has_open);
    for (uint32_t word : m->reserved) EXPECT_EQ(word, 0u);
}

}  // namespace testsupport
