// Shared state of the sandbox: root, device nodes, descriptors on nodes and
// the clock hook and the thread observer. Used by the interposed libc entry points.
#pragma once

#include "sandbox/sandbox.h"

namespace sandbox {

// A node as one descriptor sees it.
struct NodeRef {
    const sandbox_node_ops* ops = nullptr;
    void* ctx = nullptr;
};

// Resolves like sandbox_resolve and, for a node, also returns its handlers.
int resolve(const char* path, char* out, std::size_t size, NodeRef* node);

// Descriptors on nodes. attach fails (false) for descriptors beyond the table.
bool attach_fd(int fd, NodeRef node);
bool node_of_fd(int fd, NodeRef* node);
bool detach_fd(int fd, NodeRef* node);

// The installed clock, if any.
bool clock_hook(const sandbox_clock_ops** ops, void** ctx);

// The installed thread observer, if any. The generation changes with every
// installation, so that a thread reports its end only to the observer that
// saw it start.
struct ThreadObserver {
    const sandbox_thread_ops* ops = nullptr;
    void* ctx = nullptr;
    unsigned long generation = 0;
};
bool thread_observer(ThreadObserver* out);

// Marks the calling thread as inside a call-out (sandbox_in_callout) for as
// long as it lives. Nests.
class CallOut {
public:
    CallOut();
    ~CallOut();
    CallOut(const CallOut&) = delete;
    CallOut& operator=(const CallOut&) = delete;
};

// Takes the calling thread out of its call-outs, returning how deep it was
// in, and puts it back: the program's signal handler runs outside even when
// it interrupts a call-out. Async-signal-safe.
int leave_callouts();
void reenter_callouts(int depth);

// Injected file faults (faults.cpp). file_fault_of_path looks a handset path
// up; attach_fault_fd gives a newly opened descriptor the path's write and
// close faults and detach_fault_fd forgets a descriptor (on close, and before
// a number is reused), returning the close error it carried (0: none).
// faulted_write decides a write on a faulted descriptor (and may end the
// process: kill_at_write): false when the descriptor has no fault, else
// *allowed bytes may go through, or the write fails with *error when that is
// non-zero.
bool file_fault_of_path(const char* path, sandbox_file_fault* out);
void attach_fault_fd(int fd, const sandbox_file_fault& fault);
int detach_fault_fd(int fd);
bool faulted_write(int fd, std::size_t count, std::size_t* allowed, int* error);

// The program's call counters (sandbox_get_call_counts).
enum class CallKind { kOpen, kClose, kRead, kWrite, kIoctl, kAccess };
void count_call(CallKind kind);

// Reads SANDBOX_FILE_FAULTS; runs once at load time, from init_from_environment.
void file_faults_from_environment();

// Reads SANDBOX_ROOT and loads SANDBOX_PLUGINS; runs once at load time.
void init_from_environment();

}  // namespace sandbox
