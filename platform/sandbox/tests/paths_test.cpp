/*
 * Tests the sandbox's lexical path handling directly, with no root and no file system access.
 * normalize_path folds slashes, "." and ".." inside a caller-sized buffer, and classify sorts a
 * normalised path into /dev, a mapped handset area or the outside, by whole components.
 */
#include <gtest/gtest.h>

#include <string>

#include "../paths.h"

namespace {

// Gives "<fail>" when normalize_path refuses the path. cap is the size reported to normalize_path
// and must not exceed the 256 bytes of out.
std::string norm(const char* in, std::size_t cap = 256) {
    char out[256];
    if (!sandbox::normalize_path(in, out, cap)) return "<fail>";
    return out;
}

TEST(SandboxPaths, NormalisesLexically) {
    EXPECT_EQ(norm("/data/misc/qrnd_set.txt"), "/data/misc/qrnd_set.txt");
    EXPECT_EQ(norm("//data///misc/./x"), "/data/misc/x");
    EXPECT_EQ(norm("/data/misc/../x"), "/data/x");
    // A ".." at the top stays at "/" instead of failing.
    EXPECT_EQ(norm("/data/../../../tmp/x"), "/tmp/x") << "never above the top";
    EXPECT_EQ(norm("/.."), "/");
    EXPECT_EQ(norm("/"), "/");
    EXPECT_EQ(norm("/data/"), "/data/") << "a trailing slash is kept";
    EXPECT_EQ(norm("/data/x/.."), "/data");
    EXPECT_EQ(norm("/data/..."), "/data/...") << "three dots are a name";
    EXPECT_EQ(norm("relative/x"), "<fail>");
    // "/data/misc/x" has 12 characters, so with its NUL it needs 13 bytes: a cap of 8 fails and a
    // cap of 13 fits.
    EXPECT_EQ(norm("/data/misc/x", 8), "<fail>") << "too long for the buffer";
    EXPECT_EQ(norm("/data/misc/x", 13), "/data/misc/x") << "exactly fits with its NUL";
}

TEST(SandboxPaths, ClassifiesOnlyWholeComponents) {
    using sandbox::Area;
    EXPECT_EQ(sandbox::classify("/dev"), Area::kDev);
    EXPECT_EQ(sandbox::classify("/dev/qrn5310_dev"), Area::kDev);
    EXPECT_EQ(sandbox::classify("/sys/class/leds/red/brightness"), Area::kMapped);
    EXPECT_EQ(sandbox::classify("/data"), Area::kMapped);
    EXPECT_EQ(sandbox::classify("/system/etc/compass.conf"), Area::kMapped);
    // "/devices" shares the first four letters with "/dev" but is a different component, so it
    // lies outside.
    EXPECT_EQ(sandbox::classify("/devices"), Area::kOutside);
    EXPECT_EQ(sandbox::classify("/database"), Area::kOutside);
    EXPECT_EQ(sandbox::classify("/systemd/x"), Area::kOutside);
    // Only the first component decides, so "/tmp/data" lies outside even though it contains
    // "data".
    EXPECT_EQ(sandbox::classify("/tmp/data"), Area::kOutside);
    EXPECT_EQ(sandbox::classify("/proc/self/status"), Area::kOutside);
}

}  // namespace
