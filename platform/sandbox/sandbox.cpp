// Root, node registry, descriptor table, user copies and clock hook.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <dlfcn.h>

#include "paths.h"
#include "state.h"

namespace sandbox {
namespace {

// Capacity of the node registry; sandbox_register_node returns -ENOSPC once every slot is used.
constexpr int kMaxNodes = 16;
// Descriptors at or above this value are never tracked; attach_fd, node_of_fd and detach_fd reject
// them.
constexpr int kMaxFds = 1024;

// A simulated device registered at a normalised path strictly inside /dev. The used flag marks a
// live slot, so unregistering only clears it.
struct Node {
    char path[PATH_MAX];
    const sandbox_node_ops* ops;
    void* ctx;
    bool used;
};

// Links a descriptor, used as the index, to a node. ops acts as the publish flag: writers store
// ctx and then ops with release, and readers load ops with acquire, so a non-null ops comes with
// its matching ctx.
struct FdSlot {
    std::atomic<const sandbox_node_ops*> ops{nullptr};
    std::atomic<void*> ctx{nullptr};
};

std::mutex g_lock;  // guards g_root and g_nodes; never held across a call out
char g_root[PATH_MAX];
// resolve reads this without the lock as a fast exit, then rechecks g_root under the lock.
std::atomic<bool> g_active{false};
Node g_nodes[kMaxNodes];
FdSlot g_fds[kMaxFds];

// Published like FdSlot: ctx first, then ops with release.
std::atomic<const sandbox_clock_ops*> g_clock_ops{nullptr};
std::atomic<void*> g_clock_ctx{nullptr};

std::mutex g_observer_lock;  // guards g_observer; never held across a call out
ThreadObserver g_observer;

// The caller must hold g_lock. node may be null when only presence matters.
bool lookup_node(const char* normalized, NodeRef* node) {
    for (const Node& n : g_nodes) {
        if (n.used && std::strcmp(n.path, normalized) == 0) {
            if (node != nullptr) *node = {n.ops, n.ctx};
            return true;
        }
    }
    return false;
}

// a and b plus the NUL must fit, or out is left untouched. Example: "/tmp/r" (6) and "/data/x" (7)
// need 14 bytes.
int copy_out(char* out, std::size_t size, const char* a, const char* b) {
    const std::size_t la = std::strlen(a);
    const std::size_t lb = std::strlen(b);
    if (la + lb + 1 > size) return -ENAMETOOLONG;
    std::memcpy(out, a, la);
    std::memcpy(out + la, b, lb + 1);
    return 0;
}

}  // namespace

// Relative paths, an inactive sandbox and paths outside /dev, /sys, /data and /system are
// untouched. Registered nodes yield their normalised path, host devices pass through, and other
// /dev entries are missing except the folder. Everything else gets the root prefixed. Example:
// with root "/tmp/r", "/data//a/./b" yields "/tmp/r/data/a/b" and SANDBOX_REDIRECTED.
int resolve(const char* path, char* out, std::size_t size, NodeRef* node) {
    if (!g_active.load(std::memory_order_acquire) || path == nullptr || path[0] != '/') {
        return SANDBOX_UNTOUCHED;
    }
    char norm[PATH_MAX];
    if (!normalize_path(path, norm, sizeof norm)) return -ENAMETOOLONG;
    const Area area = classify(norm);
    if (area == Area::kOutside) return SANDBOX_UNTOUCHED;

    std::lock_guard<std::mutex> hold(g_lock);
    // The root may have been cleared between the unlocked g_active check and taking the lock.
    if (g_root[0] == '\0') return SANDBOX_UNTOUCHED;
    if (area == Area::kDev) {
        if (lookup_node(norm, node)) {
            const int rc = copy_out(out, size, norm, "");
            return rc < 0 ? rc : SANDBOX_NODE;
        }
        if (is_host_device(norm)) return SANDBOX_UNTOUCHED;
        // The folder itself exists, so that stat and listing behave.
        if (std::strcmp(norm, "/dev") != 0 && std::strcmp(norm, "/dev/") != 0) {
            return SANDBOX_MISSING;
        }
    }
    const int rc = copy_out(out, size, g_root, norm);
    return rc < 0 ? rc : SANDBOX_REDIRECTED;
}

// ops is stored after ctx, so node_of_fd never pairs the new ops with an old ctx.
bool attach_fd(int fd, NodeRef node) {
    if (fd < 0 || fd >= kMaxFds) return false;
    g_fds[fd].ctx.store(node.ctx, std::memory_order_relaxed);
    g_fds[fd].ops.store(node.ops, std::memory_order_release);
    return true;
}

bool node_of_fd(int fd, NodeRef* node) {
    if (fd < 0 || fd >= kMaxFds) return false;
    const sandbox_node_ops* ops = g_fds[fd].ops.load(std::memory_order_acquire);
    if (ops == nullptr) return false;
    *node = {ops, g_fds[fd].ctx.load(std::memory_order_relaxed)};
    return true;
}

bool detach_fd(int fd, NodeRef* node) {
    if (fd < 0 || fd >= kMaxFds) return false;
    // The exchange lets only one of several racing callers receive the ops and report the detach.
    const sandbox_node_ops* ops = g_fds[fd].ops.exchange(nullptr, std::memory_order_acq_rel);
    if (ops == nullptr) return false;
    *node = {ops, g_fds[fd].ctx.load(std::memory_order_relaxed)};
    return true;
}

// Returns false while no clock is set; sandbox_set_clock with null ops turns the hook off.
bool clock_hook(const sandbox_clock_ops** ops, void** ctx) {
    const sandbox_clock_ops* o = g_clock_ops.load(std::memory_order_acquire);
    if (o == nullptr) return false;
    *ops = o;
    *ctx = g_clock_ctx.load(std::memory_order_relaxed);
    return true;
}

namespace {
// Static TLS: reading it never allocates, so an allocator may ask.
__attribute__((tls_model("initial-exec"))) thread_local int t_callout_depth = 0;
}  // namespace

// Tracks the per-thread nesting depth of call-outs; sandbox_in_callout reports whether the depth
// is above zero.
CallOut::CallOut() {
    ++t_callout_depth;
}
CallOut::~CallOut() {
    --t_callout_depth;
}

// Zeroes the depth and returns the old value, so code can run as if outside every call-out and
// then restore the exact depth with reenter_callouts.
int leave_callouts() {
    const int depth = t_callout_depth;
    t_callout_depth = 0;
    return depth;
}

void reenter_callouts(int depth) {
    t_callout_depth = depth;
}

// Copies under the lock, so the caller gets ops, ctx and generation from the same update.
bool thread_observer(ThreadObserver* out) {
    std::lock_guard<std::mutex> hold(g_observer_lock);
    if (g_observer.ops == nullptr) return false;
    *out = g_observer;
    return true;
}

// SANDBOX_PROGRAM, when set, names the program under test: plugins (the
// simulators) start only in a process that runs that executable, not in
// wrappers (timeout, setpriv, env) that the preload reaches on the way.
bool is_program_under_test() {
    const char* wanted = std::getenv("SANDBOX_PROGRAM");
    if (wanted == nullptr || wanted[0] == '\0') return true;
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return true;  // cannot tell: every process, as without the setting
    self[n] = '\0';
    char want[PATH_MAX];
    // A name that cannot be resolved matches no process. realpath resolves relative names and
    // symlinks, so the result compares with the target of /proc/self/exe.
    if (::realpath(wanted, want) == nullptr) return false;
    return std::strcmp(self, want) == 0;
}

// The root is set first, then file faults, and plugins load last. Any failure ends the process
// with status 125.
void init_from_environment() {
    const char* root = std::getenv("SANDBOX_ROOT");
    if (root != nullptr && root[0] != '\0') {
        const int rc = sandbox_set_root(root);
        if (rc < 0) {
            std::fprintf(stderr, "sandbox: cannot use SANDBOX_ROOT %s: %s\n", root,
                         std::strerror(-rc));
            _exit(125);
        }
    }
    file_faults_from_environment();
    const char* plugins = std::getenv("SANDBOX_PLUGINS");
    // Without plugins, or in a process that is not the program, only the root and the file faults
    // apply.
    if (plugins == nullptr || !is_program_under_test()) return;
    char list[4096];
    // The list is copied because strtok_r writes into its string.
    if (std::strlen(plugins) >= sizeof list) {
        std::fprintf(stderr, "sandbox: SANDBOX_PLUGINS is too long\n");
        _exit(125);
    }
    std::strcpy(list, plugins);
    char* save = nullptr;
    // The list is colon-separated; strtok_r skips empty entries.
    for (char* lib = strtok_r(list, ":", &save); lib != nullptr;
         lib = strtok_r(nullptr, ":", &save)) {
        // RTLD_NOW resolves every symbol at load, so an unresolved one fails here instead of
        // later.
        void* handle = dlopen(lib, RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "sandbox: cannot load plugin %s: %s\n", lib, dlerror());
            _exit(125);
        }
        auto init = reinterpret_cast<void (*)()>(dlsym(handle, "sandbox_plugin_init"));
        if (init == nullptr) {
            std::fprintf(stderr, "sandbox: plugin %s has no sandbox_plugin_init\n", lib);
            _exit(125);
        }
        init();
    }
}

}  // namespace sandbox

using namespace sandbox;

extern "C" {

int sandbox_in_callout(void) {
    return t_callout_depth > 0 ? 1 : 0;
}

// A null root deactivates the sandbox. Otherwise the root is normalised, must be neither "/" nor
// inside a mapped area, loses its trailing slash and must be an existing directory. Example:
// "/tmp/r/" is stored as "/tmp/r".
int sandbox_set_root(const char* root) {
    if (root == nullptr) {
        std::lock_guard<std::mutex> hold(g_lock);
        g_active.store(false, std::memory_order_release);
        g_root[0] = '\0';
        return 0;
    }
    char norm[PATH_MAX];
    // normalize_path fails for a non-absolute path, giving -EINVAL; an absolute path can fail only
    // by being too long.
    if (!normalize_path(root, norm, sizeof norm)) return root[0] == '/' ? -ENAMETOOLONG : -EINVAL;
    // The root itself must be outside the areas it stands in for.
    if (classify(norm) != Area::kOutside || std::strcmp(norm, "/") == 0) return -EINVAL;
    std::size_t len = std::strlen(norm);
    while (len > 1 && norm[len - 1] == '/') norm[--len] = '\0';
    struct stat st;
    // stat runs before the lock is taken, keeping g_lock free of calls out.
    if (::stat(norm, &st) != 0) return -errno;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    std::lock_guard<std::mutex> hold(g_lock);
    std::memcpy(g_root, norm, len + 1);
    g_active.store(true, std::memory_order_release);
    return 0;
}

// Returns the root's length, 0 when inactive, or -ERANGE when buf is too small.
int sandbox_get_root(char* buf, std::size_t size) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_active.load(std::memory_order_relaxed)) return 0;
    const std::size_t len = std::strlen(g_root);
    if (len + 1 > size) return -ERANGE;
    std::memcpy(buf, g_root, len + 1);
    return static_cast<int>(len);
}

int sandbox_resolve(const char* path, char* out, std::size_t size) {
    return resolve(path, out, size, nullptr);
}

// A relative or null path fails normalisation and gives -EINVAL. A duplicate path gives -EEXIST.
int sandbox_register_node(const char* path, const sandbox_node_ops* ops, void* ctx) {
    if (ops == nullptr) return -EINVAL;
    char norm[PATH_MAX];
    if (!normalize_path(path, norm, sizeof norm)) return -EINVAL;
    if (classify(norm) != Area::kDev || std::strcmp(norm, "/dev") == 0 || is_host_device(norm)) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> hold(g_lock);
    if (lookup_node(norm, nullptr)) return -EEXIST;
    for (Node& n : g_nodes) {
        if (!n.used) {
            std::strcpy(n.path, norm);
            n.ops = ops;
            n.ctx = ctx;
            n.used = true;
            return 0;
        }
    }
    return -ENOSPC;
}

// Only the registry slot is cleared; descriptors already attached keep their own ops and ctx in
// g_fds.
int sandbox_unregister_node(const char* path) {
    char norm[PATH_MAX];
    if (!normalize_path(path, norm, sizeof norm)) return -EINVAL;
    std::lock_guard<std::mutex> hold(g_lock);
    for (Node& n : g_nodes) {
        if (n.used && std::strcmp(n.path, norm) == 0) {
            n.used = false;
            return 0;
        }
    }
    return -ENOENT;
}

void sandbox_set_clock(const sandbox_clock_ops* ops, void* ctx) {
    g_clock_ctx.store(ctx, std::memory_order_relaxed);
    g_clock_ops.store(ops, std::memory_order_release);
}

void sandbox_set_thread_observer(const sandbox_thread_ops* ops, void* ctx) {
    std::lock_guard<std::mutex> hold(g_observer_lock);
    g_observer.ops = ops;
    // ctx is cleared together with null ops. generation grows on every call, so a holder of an
    // earlier copy can tell that it changed.
    g_observer.ctx = ops != nullptr ? ctx : nullptr;
    ++g_observer.generation;
}

}  // extern "C"
