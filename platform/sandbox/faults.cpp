// Injected file faults and the program's call counters.
//
// A fault belongs to a handset path; a descriptor opened on that path carries
// a copy of it and counts the bytes written through it, so that a write can
// fail midway through a file the way a full disk or a failing device does.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "paths.h"
#include "state.h"

namespace sandbox {
namespace {

// At most 32 paths can carry a fault, and descriptors at or above 1024 never carry one.
constexpr int kMaxFaults = 32;
constexpr int kMaxFds = 1024;

struct FaultEntry {
    char path[PATH_MAX];  // normalised handset path
    sandbox_file_fault fault;
    bool used;
};

struct FaultFd {
    sandbox_file_fault fault;
    long written;  // bytes that went through this descriptor so far
    long writes;   // write() calls made on it so far
};

std::mutex g_fault_lock;  // guards g_faults and g_fault_fds
FaultEntry g_faults[kMaxFaults];
FaultFd g_fault_fds[kMaxFds];
// Read without the lock as a fast check, then read again under the lock before the descriptor's
// state is used.
std::atomic<bool> g_fd_faulted[kMaxFds];  // fast check on every write and close
std::atomic<int> g_fault_count{0};        // entries in use; 0 skips the lookups

// One counter per CallKind, indexed by its value, and sandbox_get_call_counts reads six of them.
std::atomic<unsigned long> g_counts[6];

// Relative paths never match. The normalised path must equal a stored path exactly, and the caller
// gets a copy of the stored fault.
bool lookup_fault(const char* path, sandbox_file_fault* out) {
    if (g_fault_count.load(std::memory_order_acquire) == 0) return false;
    if (path == nullptr || path[0] != '/') return false;
    char norm[PATH_MAX];
    if (!normalize_path(path, norm, sizeof norm)) return false;
    std::lock_guard<std::mutex> hold(g_fault_lock);
    for (const FaultEntry& e : g_faults) {
        if (e.used && std::strcmp(e.path, norm) == 0) {
            *out = e.fault;
            return true;
        }
    }
    return false;
}

struct ErrnoName {
    const char* name;
    int value;
};

constexpr ErrnoName kErrnoNames[] = {
    {"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EACCES", EACCES}, {"EROFS", EROFS},   {"EFBIG", EFBIG},
    {"EPERM", EPERM}, {"ENOENT", ENOENT}, {"EBUSY", EBUSY},   {"EAGAIN", EAGAIN}, {"EINTR", EINTR},
    {"ENXIO", ENXIO}, {"ENODEV", ENODEV}, {"EINVAL", EINVAL},
};

// A number, or an errno name for the error keys. False for anything else.
bool parse_value(const char* text, bool is_error, long* out) {
    if (is_error) {
        for (const ErrnoName& e : kErrnoNames) {
            if (std::strcmp(text, e.name) == 0) {
                *out = e.value;
                return true;
            }
        }
    }
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || v < 0) return false;
    if (is_error && v > 4095) return false;
    *out = v;
    return true;
}

// One "key=value" of an entry.
bool apply_setting(char* setting, sandbox_file_fault* f) {
    char* eq = std::strchr(setting, '=');
    if (eq == nullptr) return false;
    *eq = '\0';
    const char* key = setting;
    long v = 0;
    if (std::strcmp(key, "open_error") == 0 && parse_value(eq + 1, true, &v)) {
        f->open_error = static_cast<int>(v);
    } else if (std::strcmp(key, "access_error") == 0 && parse_value(eq + 1, true, &v)) {
        f->access_error = static_cast<int>(v);
    } else if (std::strcmp(key, "write_error") == 0 && parse_value(eq + 1, true, &v)) {
        f->write_error = static_cast<int>(v);
    } else if (std::strcmp(key, "write_after") == 0 && parse_value(eq + 1, false, &v)) {
        f->write_after = v;
    } else if (std::strcmp(key, "short_write") == 0 && parse_value(eq + 1, false, &v)) {
        f->short_write = v;
    } else if (std::strcmp(key, "close_error") == 0 && parse_value(eq + 1, true, &v)) {
        f->close_error = static_cast<int>(v);
    } else if (std::strcmp(key, "kill_at_write") == 0 && parse_value(eq + 1, false, &v)) {
        f->kill_at_write = v;
    } else {
        return false;
    }
    return true;
}

// One "<path>:<key>=<value>,..." entry; false (with *why) when malformed.
bool parse_entry(char* entry, const char** why) {
    char* colon = std::strchr(entry, ':');
    if (colon == nullptr || entry[0] != '/') {
        *why = "expected <absolute path>:<key>=<value>,...";
        return false;
    }
    *colon = '\0';
    sandbox_file_fault f{};
    char* save = nullptr;
    for (char* s = strtok_r(colon + 1, ",", &save); s != nullptr;
         s = strtok_r(nullptr, ",", &save)) {
        if (!apply_setting(s, &f)) {
            *why = "unknown key or bad value";
            return false;
        }
    }
    const int rc = sandbox_set_file_fault(entry, &f);
    if (rc < 0) {
        *why = std::strerror(-rc);
        return false;
    }
    return true;
}

}  // namespace

bool file_fault_of_path(const char* path, sandbox_file_fault* out) {
    return lookup_fault(path, out);
}

// The descriptor gets a fault only if it affects writes or close, so a fault with only open_error
// or access_error leaves it alone. Its byte and write counters start at 0.
void attach_fault_fd(int fd, const sandbox_file_fault& fault) {
    if (fd < 0 || fd >= kMaxFds) return;
    if (fault.write_error == 0 && fault.short_write <= 0 && fault.close_error == 0 &&
        fault.kill_at_write <= 0) {
        return;
    }
    std::lock_guard<std::mutex> hold(g_fault_lock);
    g_fault_fds[fd] = {fault, 0, 0};
    g_fd_faulted[fd].store(true, std::memory_order_release);
}

// Returns the descriptor's close_error and clears its fault. Returns 0 when it carried none.
int detach_fault_fd(int fd) {
    if (fd < 0 || fd >= kMaxFds) return 0;
    if (!g_fd_faulted[fd].load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> hold(g_fault_lock);
    if (!g_fd_faulted[fd].load(std::memory_order_relaxed)) return 0;
    g_fd_faulted[fd].store(false, std::memory_order_release);
    return g_fault_fds[fd].fault.close_error;
}

// Returns false when the descriptor carries no fault. Otherwise *allowed says how many bytes may
// go through and *error says what error to report.
bool faulted_write(int fd, std::size_t count, std::size_t* allowed, int* error) {
    if (fd < 0 || fd >= kMaxFds || !g_fd_faulted[fd].load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> hold(g_fault_lock);
    if (!g_fd_faulted[fd].load(std::memory_order_relaxed)) return false;
    FaultFd& s = g_fault_fds[fd];
    // Writes are counted only when kill_at_write is set, because the increment sits after the &&
    // check. With a value of 3, the third write kills the process.
    if (s.fault.kill_at_write > 0 && ++s.writes >= s.fault.kill_at_write) {
        kill(getpid(), SIGKILL);
    }
    std::size_t n = count;
    if (s.fault.short_write > 0 && n > static_cast<std::size_t>(s.fault.short_write)) {
        n = static_cast<std::size_t>(s.fault.short_write);
    }
    *error = 0;
    if (s.fault.write_error != 0) {
        // Bytes left before the failure point. For example, with write_after 100 and 90 bytes
        // already written, a 50-byte write is cut to 10. The next non-empty write fails with
        // write_error and lets no bytes through.
        const long room = s.fault.write_after > s.written ? s.fault.write_after - s.written : 0;
        // A write of zero bytes never fails here, even when no room is left.
        if (room == 0 && count > 0) {
            *error = s.fault.write_error;
            n = 0;
        } else if (n > static_cast<std::size_t>(room)) {
            n = static_cast<std::size_t>(room);
        }
    }
    // Only the bytes allowed through are counted, so the failure point is reached exactly after
    // write_after bytes.
    s.written += static_cast<long>(n);
    *allowed = n;
    return true;
}

void count_call(CallKind kind) {
    // Calls made while the sandbox is inside a callout are not counted.
    if (sandbox_in_callout()) return;
    g_counts[static_cast<int>(kind)].fetch_add(1, std::memory_order_relaxed);
}

// Entries are separated by ';'. A list of 8192 characters or more, or any malformed entry, prints
// a message and exits with code 125.
void file_faults_from_environment() {
    const char* spec = std::getenv("SANDBOX_FILE_FAULTS");
    if (spec == nullptr || spec[0] == '\0') return;
    char list[8192];
    if (std::strlen(spec) >= sizeof list) {
        std::fprintf(stderr, "sandbox: SANDBOX_FILE_FAULTS is too long\n");
        _exit(125);
    }
    std::strcpy(list, spec);
    char* save = nullptr;
    for (char* e = strtok_r(list, ";", &save); e != nullptr; e = strtok_r(nullptr, ";", &save)) {
        char entry[PATH_MAX + 256];
        // The entry is copied first, because parse_entry writes NULs over its ':', '=' and ',' and
        // the error message needs the original text.
        std::snprintf(entry, sizeof entry, "%s", e);
        const char* why = "";
        if (!parse_entry(e, &why)) {
            std::fprintf(stderr, "sandbox: SANDBOX_FILE_FAULTS entry \"%s\": %s\n", entry, why);
            _exit(125);
        }
    }
}

}  // namespace sandbox

using namespace sandbox;

extern "C" {

// Returns 0 or a negative errno. A null fault removes the path's entry, and removing a path that
// has none still returns 0. A new path takes the first free slot, and the result is -ENOSPC when
// all 32 slots are in use. Negative write_after, short_write or kill_at_write are refused with
// -EINVAL.
int sandbox_set_file_fault(const char* path, const sandbox_file_fault* fault) {
    if (path == nullptr || path[0] != '/') return -EINVAL;
    char norm[PATH_MAX];
    if (!normalize_path(path, norm, sizeof norm)) return -ENAMETOOLONG;
    if (fault != nullptr &&
        (fault->write_after < 0 || fault->short_write < 0 || fault->kill_at_write < 0)) {
        return -EINVAL;
    }
    std::lock_guard<std::mutex> hold(g_fault_lock);
    FaultEntry* free_slot = nullptr;
    for (FaultEntry& e : g_faults) {
        if (e.used && std::strcmp(e.path, norm) == 0) {
            if (fault == nullptr) {
                e.used = false;
                g_fault_count.fetch_sub(1, std::memory_order_release);
            } else {
                // A path that already has a fault keeps its slot, and only the fault is replaced.
                e.fault = *fault;
            }
            return 0;
        }
        if (!e.used && free_slot == nullptr) free_slot = &e;
    }
    if (fault == nullptr) return 0;
    if (free_slot == nullptr) return -ENOSPC;
    std::strcpy(free_slot->path, norm);
    free_slot->fault = *fault;
    free_slot->used = true;
    g_fault_count.fetch_add(1, std::memory_order_release);
    return 0;
}

// Removes every path entry. Descriptors that already carry a fault keep their copy, because
// g_fault_fds is not touched.
void sandbox_clear_file_faults(void) {
    std::lock_guard<std::mutex> hold(g_fault_lock);
    for (FaultEntry& e : g_faults) e.used = false;
    g_fault_count.store(0, std::memory_order_release);
}

// Each counter is loaded separately, so the six values are not taken at one instant.
void sandbox_get_call_counts(sandbox_call_counts* out) {
    out->open = g_counts[static_cast<int>(CallKind::kOpen)].load(std::memory_order_relaxed);
    out->close = g_counts[static_cast<int>(CallKind::kClose)].load(std::memory_order_relaxed);
    out->read = g_counts[static_cast<int>(CallKind::kRead)].load(std::memory_order_relaxed);
    out->write = g_counts[static_cast<int>(CallKind::kWrite)].load(std::memory_order_relaxed);
    out->ioctl = g_counts[static_cast<int>(CallKind::kIoctl)].load(std::memory_order_relaxed);
    out->access = g_counts[static_cast<int>(CallKind::kAccess)].load(std::memory_order_relaxed);
}

void sandbox_reset_call_counts(void) {
    for (auto& c : g_counts) c.store(0, std::memory_order_relaxed);
}

}  // extern "C"
