/*
 * Tests the host module loader against test_module.c built in several variants under MODULE_DIR,
 * plus a text file that only looks like a library. The helper load() turns each call into a Load
 * holding the return code, the module and the error text, so each case can check all three.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hwloader/hwloader.h"

namespace {

struct Load {
    int rc;
    const hw_module_t* module;
    std::string error;
};

// Starts from a value-initialised Load, so module stays null unless hwloader_load stores a record.
Load load(const char* variant, const char* id = "testhw", const char* dir = MODULE_DIR) {
    Load l{};
    char error[256] = "";
    l.rc = hwloader_load(dir, id, variant, &l.module, error, sizeof error);
    l.error = error;
    return l;
}

TEST(HwLoader, LoadsModuleByIdAndVariantAndOpensDevice) {
    const Load l = load("good");
    ASSERT_EQ(l.rc, 0) << l.error;
    ASSERT_NE(l.module, nullptr);
    // 0x48574D54 is HARDWARE_MODULE_TAG, that is 'H','W','M','T' packed with the first character
    // in the top byte.
    EXPECT_EQ(l.module->tag, 0x48574D54u);
    EXPECT_STREQ(l.module->id, "testhw");
    EXPECT_NE(l.module->dso, nullptr) << "the loader records its handle";

    hw_device_t* dev = nullptr;
    ASSERT_EQ(l.module->methods->open(l.module, "thing", &dev), 0);
    EXPECT_EQ(dev->tag, 0x48574454u);
    EXPECT_EQ(dev->module, l.module);
    EXPECT_EQ(dev->close(dev), 0);
    // The test module's open accepts only "thing" and returns -22 (-EINVAL) for any other name.
    EXPECT_EQ(l.module->methods->open(l.module, "other", &dev), -22);

    // Unloading at the end means a later load of the same variant opens the library afresh.
    EXPECT_EQ(hwloader_unload(l.module), 0);
}

TEST(HwLoader, RejectsWhatTheHandsetLoaderRejects) {
    const Load missing = load("absent");
    EXPECT_EQ(missing.rc, -ENOENT);
    EXPECT_NE(missing.error.find("testhw.absent.so"), std::string::npos) << missing.error;

    const Load badtag = load("badtag");
    EXPECT_EQ(badtag.rc, -EINVAL);
    // The error must show the tag the module actually carried; 0x48574454 is HARDWARE_DEVICE_TAG,
    // so the badtag variant exports a device tag where the module tag belongs.
    EXPECT_NE(badtag.error.find("tag 0x48574454"), std::string::npos) << badtag.error;

    const Load nohmi = load("nohmi");
    EXPECT_EQ(nohmi.rc, -EINVAL);
    EXPECT_NE(nohmi.error.find("no symbol HMI"), std::string::npos) << nohmi.error;

    const Load wrongid = load("wrongid");
    EXPECT_EQ(wrongid.rc, -EINVAL);
    for (const Load* l : {&missing, &badtag, &nohmi, &wrongid}) EXPECT_EQ(l->module, nullptr);
}

// The file exists and is readable, so it gets past the loader's access check and fails only in
// dlopen, which gives -ENOEXEC rather than -ENOENT.
TEST(HwLoader, FileThatIsNotALibraryFailsToLoad) {
    char dir[] = "/tmp/hwloader-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/testhw.text.so";
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not an ELF file\n", f);
    std::fclose(f);

    const Load l = load("text", "testhw", dir);
    EXPECT_EQ(l.rc, -ENOEXEC) << l.error;
    EXPECT_EQ(l.module, nullptr);
    std::remove(path.c_str());
    rmdir(dir);
}

}  // namespace
