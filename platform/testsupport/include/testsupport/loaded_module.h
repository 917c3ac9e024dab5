// A hardware module loaded from the build for one test, the way the handset
// loads it (platform/hwloader), and unloaded again at the end so that the
// next test starts from a fresh module state.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "hwloader/hwloader.h"

namespace testsupport {

class LoadedModule {
public:
    LoadedModule(const std::string& dir, const std::string& id, const std::string& variant) {
        char error[512] = "";
        const int rc =
            hwloader_load(dir.c_str(), id.c_str(), variant.c_str(), &module_, error, sizeof error);
        if (rc != 0) throw std::runtime_error("hwloader_load " + id + "." + variant + ": " + error);
    }
    ~LoadedModule() { hwloader_unload(module_); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    const hw_module_t* get() const { return module_; }
    const hw_module_t* operator->() const { return module_; }

    // A symbol the module exports, or null.
    void* symbol(const char* name) const { return dlsym(module_->dso, name); }

private:
    const hw_module_t* module_ = nullptr;
};

}  // namespace testsupport
