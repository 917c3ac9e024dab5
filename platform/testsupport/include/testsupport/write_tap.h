// Watches the write() calls that code under test makes, from inside the test
// executable: link the `testsupport_write_tap` object library into the test
// (not into a shared library) so that its write() comes first in the lookup
// order, ahead of the sandbox and libc, also for modules loaded later.
//
//   WriteTap  records, in the order they complete, the writes to files below
//             the active sandbox root, by handset path.
//   WriteGate parks one chosen thread's next write() until the test lets it
//             go, to put another thread's work in between deterministically.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct TappedWrite {
    std::string path;  // handset path ("/sys/class/leds/red/brightness")
    std::string data;  // the bytes the caller passed
    long result;       // what write() returned
    bool operator==(const TappedWrite&) const = default;
};

// Only one tap at a time; writes from every thread are recorded.
class WriteTap {
public:
    WriteTap();
    ~WriteTap();
    WriteTap(const WriteTap&) = delete;
    WriteTap& operator=(const WriteTap&) = delete;

    // While one is alive, the writes of the thread that made it (a test
    // preparing its files) are not recorded.
    struct Unrecorded {
        Unrecorded();
        ~Unrecorded();
        Unrecorded(const Unrecorded&) = delete;
        Unrecorded& operator=(const Unrecorded&) = delete;
    };

    std::vector<TappedWrite> writes() const;
    // (path, data) of each write, the common shape of an expectation.
    std::vector<std::pair<std::string, std::string>> lines() const;
    void clear();
};

// One gate at a time.
class WriteGate {
public:
    WriteGate();
    ~WriteGate();  // releases a parked thread
    WriteGate(const WriteGate&) = delete;
    WriteGate& operator=(const WriteGate&) = delete;

    // Called in the thread to hold: its next write() parks before it runs.
    void arm_this_thread();
    // Waits until the armed thread is parked.
    void wait_until_parked();
    // Lets the parked thread's write go on.
    void release();
};

void PrintTo(const TappedWrite& w, std::ostream* os);

}  // namespace testsupport
