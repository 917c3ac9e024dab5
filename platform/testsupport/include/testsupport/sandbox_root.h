// A fresh, empty sandbox root for one test: created under the system's
// temporary folder, made the active root, deactivated and removed again at
// the end (device nodes registered through it are unregistered and injected
// file faults cleared too).
#pragma once

#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace testsupport {

class SandboxRoot {
public:
    SandboxRoot();
    ~SandboxRoot();
    SandboxRoot(const SandboxRoot&) = delete;
    SandboxRoot& operator=(const SandboxRoot&) = delete;

    // The host folder that stands for "/".
    const std::string& dir() const { return dir_; }
    // Where a handset path (e.g. "/data/misc/x") lives on the host.
    std::string host_path(const std::string& handset_path) const;

    // Files by handset path, written and read through real host paths so
    // that they never depend on the code under test. Folders are created.
    void write_file(const std::string& handset_path, const std::string& content) const;
    std::string read_file(const std::string& handset_path) const;
    bool exists(const std::string& handset_path) const;
    void make_dir(const std::string& handset_path) const;

    // Registers a node for the life of this root.
    void add_node(const std::string& path, const sandbox_node_ops* ops, void* ctx);

private:
    std::string dir_;
    std::vector<std::string> nodes_;
};

}  // namespace testsupport
