// Expected sequences (writes, log lines, printed lines) built from named
// parts: a + b is a's entries followed by b's.
#pragma once

#include <vector>

namespace testsupport {

template <typename T>
std::vector<T> operator+(std::vector<T> a, const std::vector<T>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace testsupport
