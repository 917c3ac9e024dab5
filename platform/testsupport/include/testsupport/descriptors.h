// The test process's open descriptors, to show that code under test leaves
// none behind.
#pragma once

#include <cstddef>
#include <filesystem>

namespace testsupport {

inline std::size_t OpenDescriptorCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

}  // namespace testsupport
