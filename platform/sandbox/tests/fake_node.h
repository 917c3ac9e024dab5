// A recording device node for the sandbox's tests: remembers every call and
// answers a small ioctl set the way a kernel driver would.
#pragma once

#include <sys/ioctl.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace fake {

// Request codes of the fake driver (type 0x5A).
constexpr unsigned long kWrite16 = _IOW(0x5A, 1, char[16]);  // driver reads 16 bytes
// The _IOR direction marks a request whose driver writes back to the caller, and its 8-byte size
// matches reply below, which this request copies out.
constexpr unsigned long kRead8 = _IOR(0x5A, 2, char[8]);     // driver writes 8 bytes
constexpr unsigned long kValue = _IO(0x5A, 3);               // argument is a plain number

// One recorded handler call. request holds the open flags for open and the byte count for read and
// write. bytes holds the 16 argument bytes of kWrite16, the low byte of a kValue argument, or the
// bytes passed to write.
struct Call {
    std::string op;
    int fd;
    unsigned long request;
    std::vector<unsigned char> bytes;
    int in_callout = sandbox_in_callout();  // as the handler saw it
};

// The ctx that every handler in kOps receives. record takes lock so that handlers called from
// several threads append safely; the tests read calls without the lock, after the descriptor is
// closed.
struct Node {
    std::mutex lock;
    std::vector<Call> calls;
    // The answer that kRead8 copies out; the tests expect exactly 1 to 8 back.
    unsigned char reply[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    void record(Call c) {
        std::lock_guard<std::mutex> hold(lock);
        calls.push_back(std::move(c));
    }

    static Node* of(void* ctx) { return static_cast<Node*>(ctx); }

    static int open(void* ctx, int fd, int flags) {
        of(ctx)->record({"open", fd, static_cast<unsigned long>(flags), {}});
        return 0;
    }
    static int close(void* ctx, int fd) {
        of(ctx)->record({"close", fd, 0, {}});
        return 0;
    }
    static int ioctl(void* ctx, int fd, unsigned long request, uintptr_t arg) {
        Node* n = of(ctx);
        if (request == kWrite16) {
            std::vector<unsigned char> b(16);
            // A non-zero result means the caller's argument could not be read. The call then fails
            // with -EFAULT before anything is recorded, so a bad pointer leaves no ioctl entry in
            // calls.
            if (sandbox_copy_from_user(b.data(), reinterpret_cast<const void*>(arg), b.size()) !=
                0) {
                return -EFAULT;
            }
            n->record({"ioctl", fd, request, b});
            return 0;
        }
        if (request == kRead8) {
            n->record({"ioctl", fd, request, {}});
            // Returns copy_to_user's own result: 0 when the 8 bytes arrive, which the caller sees
            // as ioctl returning 0.
            return sandbox_copy_to_user(reinterpret_cast<void*>(arg), n->reply, sizeof n->reply);
        }
        if (request == kValue) {
            n->record({"ioctl", fd, request, {static_cast<unsigned char>(arg)}});
            // Only the low byte comes back, so 0x42 gives 0x42 and 9 gives 9, but 0x142 would also
            // give 0x42.
            return static_cast<int>(arg & 0xFF);
        }
        // Any other request gets -ENOTTY, which the caller sees as errno ENOTTY, as from a kernel
        // driver that does not know the request.
        return -ENOTTY;
    }
    static ssize_t read(void* ctx, int fd, void* buf, size_t count) {
        of(ctx)->record({"read", fd, count, {}});
        // At most 3 bytes of "abc" are copied and no NUL is added: a count of 8 gives 3, a count
        // of 2 gives "ab".
        const size_t n = count < 3 ? count : 3;
        std::memcpy(buf, "abc", n);
        return static_cast<ssize_t>(n);
    }
    static ssize_t write(void* ctx, int fd, const void* buf, size_t count) {
        const auto* b = static_cast<const unsigned char*>(buf);
        of(ctx)->record({"write", fd, count, {b, b + count}});
        return static_cast<ssize_t>(count);
    }
};

// The initialisation is positional, so the handlers must stay in the field order of
// sandbox_node_ops: open, close, ioctl, read, write.
inline const sandbox_node_ops kOps = {Node::open, Node::close, Node::ioctl, Node::read,
                                      Node::write};

}  // namespace fake
