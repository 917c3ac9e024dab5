/*
 * Gives a test a private host folder that serves as the handset's file system. The constructor
 * makes a temporary folder with dev, sys, data and system areas and sets it as the sandbox root.
 * The file helpers map handset paths into it, and add_node registers nodes that the destructor
 * unregisters. The destructor also clears file faults, unsets the root and deletes the folder.
 */
#include "testsupport/sandbox_root.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

SandboxRoot::SandboxRoot() {
    // Created before the sandbox is active; the temporary folder is outside
    // the handset areas in any case.
    std::string pattern = (fs::temp_directory_path() / "handset-sandbox-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern then holds the created folder's name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    for (const char* area : {"dev", "sys", "data", "system"})
        fs::create_directory(dir_ + "/" + area);
    const int rc = sandbox_set_root(dir_.c_str());
    // sandbox_set_root reports failure as a negative errno, hence strerror(-rc).
    if (rc != 0) throw std::runtime_error("sandbox_set_root: " + std::string(std::strerror(-rc)));
}

SandboxRoot::~SandboxRoot() {
    for (const std::string& n : nodes_) sandbox_unregister_node(n.c_str());
    sandbox_clear_file_faults();
    sandbox_set_root(nullptr);
    std::error_code ignored;
    // Removal errors are ignored so that the destructor cannot throw.
    fs::remove_all(dir_, ignored);
}

std::string SandboxRoot::host_path(const std::string& handset_path) const {
    // Plain concatenation, so the handset path must begin with '/': with dir_ "/tmp/r", "/sys/x"
    // gives "/tmp/r/sys/x".
    return dir_ + handset_path;
}

void SandboxRoot::write_file(const std::string& handset_path, const std::string& content) const {
    const fs::path p = host_path(handset_path);
    // Missing parent folders are created, and any existing content is replaced.
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::string SandboxRoot::read_file(const std::string& handset_path) const {
    std::ifstream in(host_path(handset_path), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + host_path(handset_path));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool SandboxRoot::exists(const std::string& handset_path) const {
    return fs::exists(host_path(handset_path));
}

void SandboxRoot::make_dir(const std::string& handset_path) const {
    fs::create_directories(host_path(handset_path));
}

void SandboxRoot::add_node(const std::string& path, const sandbox_node_ops* ops, void* ctx) {
    const int rc = sandbox_register_node(path.c_str(), ops, ctx);
    if (rc != 0)
        throw std::runtime_error("sandbox_register_node " + path + ": " + std::strerror(-rc));
    // Recorded only after a successful registration, so the destructor unregisters just what was
    // added.
    nodes_.push_back(path);
}

}  // namespace testsupport
