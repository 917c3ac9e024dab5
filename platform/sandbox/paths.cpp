/*
 * Rewrites absolute paths lexically and sorts the result into sandbox areas without touching the
 * file system. normalize_path produces the canonical form that classify and is_host_device expect,
 * and those two compare only whole strings or prefixes.
 */
#include "paths.h"

#include <cstring>

namespace sandbox {

bool normalize_path(const char* path, char* out, std::size_t cap) {
    if (path == nullptr || path[0] != '/' || cap < 2) return false;
    // out holds "/" or "/a/b" (no trailing slash) while components are added.
    std::size_t len = 1;
    out[0] = '/';
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/') ++p;
        const char* start = p;
        while (*p != '\0' && *p != '/') ++p;
        const std::size_t n = static_cast<std::size_t>(p - start);
        // An empty component comes from trailing slashes: after they are skipped, p sits on the
        // NUL and n is 0.
        if (n == 0 || (n == 1 && start[0] == '.')) continue;
        if (n == 2 && start[0] == '.' && start[1] == '.') {
            while (len > 1 && out[len - 1] != '/') --len;
            if (len > 1) --len;  // the slash before the dropped component
            continue;
        }
        const std::size_t sep = len > 1 ? 1 : 0;
        // The ">=" leaves room for the NUL written at the end. Example: cap 4 with out "/" and
        // component "abc" gives 1+0+3 = 4, which fails.
        if (len + sep + n >= cap) return false;
        if (sep != 0) out[len++] = '/';
        std::memcpy(out + len, start, n);
        len += n;
    }
    const std::size_t in_len = std::strlen(path);
    // path[0] is '/', so in_len is at least 1. A result of plain "/" gets no second slash.
    if (len > 1 && path[in_len - 1] == '/') {
        if (len + 1 >= cap) return false;
        out[len++] = '/';
    }
    out[len] = '\0';
    return true;
}

namespace {

bool has_prefix(const char* path, const char* dir) {
    const std::size_t n = std::strlen(dir);
    // A boundary is required after the prefix, so "/devices" is not under "/dev" while "/dev",
    // "/dev/" and "/dev/x" are.
    return std::strncmp(path, dir, n) == 0 && (path[n] == '\0' || path[n] == '/');
}

}  // namespace

Area classify(const char* normalized) {
    if (has_prefix(normalized, "/dev")) return Area::kDev;
    if (has_prefix(normalized, "/sys") || has_prefix(normalized, "/data") ||
        has_prefix(normalized, "/system")) {
        return Area::kMapped;
    }
    return Area::kOutside;
}

bool is_host_device(const char* normalized) {
    static const char* const kExact[] = {"/dev/null",   "/dev/zero",    "/dev/full",
                                         "/dev/random", "/dev/urandom", "/dev/tty",
                                         "/dev/stdin",  "/dev/stdout",  "/dev/stderr"};
    for (const char* d : kExact) {
        if (std::strcmp(normalized, d) == 0) return true;
    }
    // Matches anything below "/dev/fd/", such as "/dev/fd/3", but not "/dev/fd" itself.
    return std::strncmp(normalized, "/dev/fd/", 8) == 0;
}

}  // namespace sandbox
