// The fixture of the hardware modules' tests: a fresh sandbox root, the log
// and the writes to files below the root recorded, and one built module
// loaded through the handset's loader (platform/hwloader), unloaded before
// another is loaded and at the end, so that every load starts from a fresh
// module state. A family's harness derives from it, naming the folder and
// the module id, and adds its own files and calls.
#pragma once

#include <gtest/gtest.h>
#include <hardware/hardware.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/lines.h"
#include "testsupport/loaded_module.h"
#include "testsupport/log_capture.h"
#include "testsupport/sandbox_root.h"
#include "testsupport/write_tap.h"

namespace testsupport {

// (path, data) of each recorded write.
using Writes = std::vector<std::pair<std::string, std::string>>;

class ModuleFixture : public ::testing::Test {
protected:
    // Modules are loaded from dir as <id>.<variant>.so.
    ModuleFixture(std::string dir, std::string id) : dir_(std::move(dir)), id_(std::move(id)) {}

    // Unloads the module in use, if any, then loads the variant.
    void load(const std::string& variant) {
        unload();
        module_ = std::make_unique<LoadedModule>(dir_, id_, variant);
    }

    // Releases the module (a harness first releases what it opened of it).
    virtual void unload() { module_.reset(); }

    void TearDown() override { unload(); }

    const hw_module_t* module() const { return module_->get(); }

    // The writes since the last call.
    Writes take_writes() {
        Writes w = tap_.lines();
        tap_.clear();
        return w;
    }
    // The log since the last call: every line, or the texts under one tag.
    std::vector<LogLine> take_log() {
        std::vector<LogLine> l = log_.lines();
        log_.clear();
        return l;
    }
    std::vector<std::string> take_log(const std::string& tag) {
        std::vector<std::string> t = log_.texts(tag);
        log_.clear();
        return t;
    }

    SandboxRoot root_;
    LogCapture log_;
    WriteTap tap_;

private:
    std::string dir_;
    std::string id_;
    std::unique_ptr<LoadedModule> module_;
};

}  // namespace testsupport
