// The driver contract: request codes, the exact bytes each request moves,
// errors as a kernel driver gives them, the blocking waits, and the record
// of published results.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "client.h"

namespace qr5310::test {
namespace {

// n bytes that end right where an inaccessible page begins: a driver that
// touches one byte more than n faults.
class EdgeBuffer {
public:
    // Maps two adjacent pages, makes the second one inaccessible, and places data_ n bytes before
    // the boundary. With a 4096-byte page and n = 16, data_ is base_ + 4080 and its last byte is
    // base_ + 4095. This only works for n up to one page.
    explicit EdgeBuffer(std::size_t n) : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // EXPECT rather than ASSERT, because a constructor cannot return early through gtest's
        // fatal assertions.
        EXPECT_NE(base_, MAP_FAILED);
        EXPECT_EQ(mprotect(base_ + page_, page_, PROT_NONE), 0);
        data_ = base_ + page_ - n;
    }
    // Unmaps both pages, so any pointer from data() is dead once the buffer goes out of scope.
    ~EdgeBuffer() { munmap(base_, 2 * page_); }
    uint8_t* data() { return data_; }

private:
    std::size_t page_;
    uint8_t* base_;
    uint8_t* data_;
};

// Splits a fractional second count into whole seconds and nanoseconds. For example, 1.5 becomes
// tv_sec 1 and tv_nsec 500000000.
void sleep_s(double s) {
    const timespec ts{static_cast<time_t>(s),
                      static_cast<long>((s - static_cast<time_t>(s)) * 1e9)};
    nanosleep(&ts, nullptr);
}

// Virtual clock, no noise on either sensor, and the sensor already open at time 0, so every open
// wait returns at once and readings repeat exactly.
const char* kOpenAtOnce = "clock virtual\nnoise 0\naccel_noise 0\nat 0 open\nend 100\n";

// One row of the size table: the request code, the bytes the driver touches, and which scenario
// lets it return without blocking.
struct Request {
    unsigned long code;
    std::size_t bytes;  // what the driver really moves
    bool needs_closed;  // the close wait returns at once only while closed
};

// Fills a request's argument so that the driver accepts it.
void prepare(unsigned long code, uint8_t* arg) {
    if (code == kRxData) arg[0] = 15, arg[1] = 0x00;  // read 15 registers from WIA
    // The count includes the address byte, so 15 here means the address plus 14 data bytes,
    // filling bytes 2 to 15 of the 16-byte argument.
    if (code == kTxData) arg[0] = 15, arg[1] = 0x0C;  // 14 bytes from ASTC on
}

TEST(Contract, EachRequestMovesExactlyItsBytes) {
    // GetCloseStatus is the only row with needs_closed set. Every other row runs with the sensor
    // open from time 0.
    const Request requests[] = {{kRxData, 16, false},       {kTxData, 16, false},
                                {kSetMode, 1, false},       {kGetMagneticData, 8, false},
                                {kSetYPR, 48, false},       {kGetOpenStatus, 4, false},
                                {kGetCloseStatus, 4, true}, {kGetDelay, 24, false},
                                {kGetLayout, 1, false},     {kGetAcceleration, 6, false}};
    for (const Request& r : requests) {
        SCOPED_TRACE(request_name(r.code));
        // A scenario without an open event keeps the sensor closed, so the close wait returns at
        // once instead of blocking until the end.
        Rig rig(r.needs_closed ? "clock virtual\nend 100\n" : kOpenAtOnce);
        Client c;
        // The argument's last byte is the last accessible byte before the protected page.
        EdgeBuffer exact(r.bytes);
        prepare(r.code, exact.data());  // a mapped page starts zeroed: SetMode 0
        EXPECT_EQ(c.raw(r.code, exact.data()), 0) << "the whole argument fits";
        // A one-byte request has no shorter buffer to try.
        if (r.bytes > 1) {
            // Starting one byte later in the page pushes the driver's final byte into the
            // protected page.
            EdgeBuffer short_by_one(r.bytes - 1);
            prepare(r.code, short_by_one.data());
            EXPECT_EQ(c.raw(r.code, short_by_one.data()), EFAULT) << "one byte more is touched";
        }
    }
}

TEST(Contract, UnknownRequestsAndBadPointersFailLikeAKernelDriver) {
    Rig rig(kOpenAtOnce);
    Client c;
    uint8_t buf[64] = {};
    const unsigned long unknown[] = {0xC010A101,  // RxData declaring its real 16 bytes
                                     0x4001A103,  // SetMode declaring one byte
                                     0x0000A101,  // no direction, no size
                                     0xC004A201,  // another type
                                     0x8004A10A, 0x8006A131,
                                     0};  // numbers the driver does not have
    // The driver matches the whole code, so even a real request number with other direction or
    // size bits is refused, just like a number it does not know.
    for (unsigned long code : unknown) EXPECT_EQ(c.raw(code, buf), ENOTTY) << std::hex << code;

    // GetCloseStatus is not in this list: the sensor is open here, and that wait returns at once
    // only while closed.
    const unsigned long all[] = {kRxData,        kTxData,   kSetMode,   kGetMagneticData, kSetYPR,
                                 kGetOpenStatus, kGetDelay, kGetLayout, kGetAcceleration};
    for (unsigned long code : all) {
        EXPECT_EQ(c.raw(code, nullptr), EFAULT) << request_name(code);
        // A small nonzero address inside the lowest page of the address space, which a process
        // does not normally have mapped.
        EXPECT_EQ(c.raw(code, reinterpret_cast<void*>(uintptr_t{16})), EFAULT)
            << request_name(code);
    }
    // These checks come after all the faulting calls. Any partial effect from a null or bad
    // SetMode or SetYPR argument would show up here.
    EXPECT_EQ(rig.sim->chip().mode(), 0) << "a faulting SetMode changes nothing";
    EXPECT_TRUE(rig.sim->published().empty()) << "a faulting SetYPR publishes nothing";

    // The node speaks ioctl only.
    EXPECT_EQ(::read(c.fd(), buf, 8), -1);
    // errno is checked straight after each call, before the next call can overwrite it.
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(::write(c.fd(), buf, 8), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(Contract, TransferCountsAndModesAreChecked) {
    Rig rig(kOpenAtOnce);
    Client c;
    uint8_t buf[16];
    // Each value is refused: 0 reads nothing, and the 15 result bytes after the count already fill
    // the 16-byte argument, so 16 and 255 cannot fit.
    for (int count : {0, 16, 255}) {
        std::memset(buf, 0, sizeof buf);
        buf[0] = static_cast<uint8_t>(count);
        EXPECT_EQ(c.raw(kRxData, buf), EINVAL) << "RxData count " << count;
    }
    uint8_t regs[15];
    EXPECT_EQ(c.rx(0x00, regs, 15), 0) << "15 registers fit the buffer";
    // The count covers the address byte. So 0 and 1 carry no data, and 16 would need 15 data bytes
    // where only bytes 2 to 15 (14 bytes) exist.
    for (int count : {0, 1, 16}) {
        std::memset(buf, 0, sizeof buf);
        buf[0] = static_cast<uint8_t>(count);
        buf[1] = 0x0C;
        EXPECT_EQ(c.raw(kTxData, buf), EINVAL) << "TxData count " << count;
    }
    // Fourteen data bytes make a count of 15, the largest accepted.
    EXPECT_EQ(c.tx(0x0C, {0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), 0) << "14 data bytes fit";
    // Only modes 0, 1 and 15 are accepted (the next loop). Every other value tried here gets
    // EINVAL.
    for (uint8_t m : {2, 3, 7, 9, 14, 16, 255}) EXPECT_EQ(c.set_mode(m), EINVAL) << int{m};
    // Repeating a mode and going from 15 straight back to 0 are both accepted.
    for (uint8_t m : {0, 15, 0, 1}) EXPECT_EQ(c.set_mode(m), 0) << int{m};
}

TEST(Contract, RxDataAnswersOverTheAddressByteAndKeepsTheRest) {
    Rig rig(kOpenAtOnce);
    Client c;
    uint8_t buf[16];
    // Filling with 0xEE makes any byte the driver writes beyond the answer visible.
    std::memset(buf, 0xEE, sizeof buf);
    buf[0] = 2;
    buf[1] = 0x00;
    ASSERT_EQ(c.raw(kRxData, buf), 0);
    EXPECT_EQ(buf[0], 2) << "the count stays";
    // Results start at byte 1, so the first register value overwrites the address byte and the
    // second lands in byte 2.
    EXPECT_EQ(buf[1], 0x48) << "WIA over the address byte";
    EXPECT_EQ(buf[2], 0x01) << "INFO";
    for (int i = 3; i < 16; ++i) EXPECT_EQ(buf[i], 0xEE) << "byte " << i << " is not the driver's";
}

TEST(Contract, DelaysLayoutAndAccelerationComeFromTheScenario) {
    {
        // Delays are given in milliseconds and returned in nanoseconds: 5 becomes 5,000,000 and
        // 200 becomes 200,000,000, while -1 passes through unscaled.
        Rig rig("clock virtual\naccel_noise 0\nmounting 6\ndelays 5 200 -1\nat 0 open\nend 10\n");
        Client c;
        int64_t d[3];
        ASSERT_EQ(c.delays(d), 0);
        EXPECT_EQ(d[0], 5'000'000);
        EXPECT_EQ(d[1], 200'000'000);
        EXPECT_EQ(d[2], -1) << "not requested";
        uint8_t layout = 0;
        ASSERT_EQ(c.layout(&layout), 0);
        EXPECT_EQ(layout, 6) << "the mounting, unless the scenario says otherwise";
        int16_t a[3];
        ASSERT_EQ(c.accel(a), 0);
        EXPECT_EQ(a[0], 0);
        EXPECT_EQ(a[1], 0);
        // At 720 counts per g with accelerometer noise off, lying flat reads exactly (0, 0, 720).
        EXPECT_EQ(a[2], 720) << "lying flat, face up: +1 g on z";
    }
    // The layout byte overrides the mounting even at its extremes. layout starts at 7 so a missing
    // write would show.
    for (int byte : {0, 255}) {
        Rig rig("clock virtual\nmounting 3\nlayout_byte " + std::to_string(byte) + "\nend 1\n");
        Client c;
        uint8_t layout = 7;
        ASSERT_EQ(c.layout(&layout), 0);
        EXPECT_EQ(layout, byte);
    }
}

TEST(Contract, WaitsBlockUntilTheScenarioOpensAndCloses) {
    // Timeline: opened at 2.5 s, closed at 4 s, woken at 6 s, ended at 9 s. The virtual clock
    // jumps to each event because this thread is the only one waiting.
    Rig rig("clock virtual\nat 2.5 open\nat 4 close\nat 6 wake\nend 9\n");
    Client c;
    int32_t status = -7;
    ASSERT_EQ(c.open_status(&status), 0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(rig.sim->now_ns(), 2'500'000'000) << "returned when the sensor was opened";
    ASSERT_EQ(c.open_status(&status), 0) << "while open the wait returns at once";
    EXPECT_EQ(rig.sim->now_ns(), 2'500'000'000);

    status = -7;
    // Blocks from 2.5 s until the closing at 4 s, and reports 0 for closed.
    ASSERT_EQ(c.close_status(&status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(rig.sim->now_ns(), 4'000'000'000);

    status = -7;
    ASSERT_EQ(c.open_status(&status), 0);
    EXPECT_EQ(status, 0) << "a wake ends the wait without an opening";
    EXPECT_EQ(rig.sim->now_ns(), 6'000'000'000);

    // Nothing happens between 6 s and the end, so the wait runs the clock to 9 s and then fails.
    EXPECT_EQ(c.open_status(&status), ENODEV) << "after the end the device is gone";
    EXPECT_EQ(rig.sim->now_ns(), 9'000'000'000);
    // Once the device is gone, the close wait no longer blocks.
    EXPECT_EQ(c.close_status(&status), 0) << "closed for good";
}

TEST(Contract, TheOpenWaitBlocksAThreadWhileAnotherWorks) {
    // The daemon's shape: main blocked in the open wait, the open event
    // arrives while another thread sleeps through time.
    Rig rig("clock virtual\nat 1 open\nat 3 close\nend 5\n");
    // Written only by the waiter and read only after join(), which orders the accesses.
    int64_t opened_at = -1, closed_at = -1;
    std::thread waiter([&] {
        Client c;
        int32_t s;
        // The close wait runs only if the open wait succeeded. A value left at -1 tells which step
        // failed.
        if (c.open_status(&s) == 0) opened_at = rig.sim->now_ns();
        if (c.close_status(&s) == 0) closed_at = rig.sim->now_ns();
    });
    // The main thread's sleep runs past the end at 5 s, so the waiter's blocking waits can
    // complete.
    sleep_s(10);  // past the end: the sleeper keeps the clock moving
    waiter.join();
    EXPECT_EQ(opened_at, 1'000'000'000);
    EXPECT_EQ(closed_at, 3'000'000'000);
}

TEST(Contract, PublishedRecordsAreKeptWithTimeAndTruth) {
    // Flat, turned from north to east over 2 s: at 1 s the top edge points
    // north-east.
    Rig rig(
        "clock virtual\nhard_iron 6 -12 30\nfield 50000 0\nsensitivity 0.5\n"
        "at 0 open\nstart 0 0 0\nmove 2 90 0 0\nend 5\n");
    testsupport::SandboxRoot& root = rig.root;
    const std::string trace = root.dir() + "/trace.csv";
    std::string error;
    // The trace is opened before any request, so the published record below is the trace's only
    // data row.
    ASSERT_TRUE(rig.sim->open_trace(trace, &error)) << error;
    Client c;
    // Moves simulation time to 1 s, which becomes the record's time stamp.
    sleep_s(1.0);
    ResultRecord r{};
    // In the trace row below, these two flags together appear as 6.
    r.selector = kSelectorMagnetic | kSelectorOrientation;
    for (int i = 0; i < 3; ++i) r.accel[i] = 100 + i, r.mag[i] = -200 - i;
    r.accel_accuracy = 3;
    r.mag_level = 2;
    // The angle fields are opaque integers to the simulator, copied through unchanged into the
    // record and the trace.
    r.yaw = 2880;
    r.pitch = -64;
    r.roll = 5760;
    ASSERT_EQ(c.publish(r), 0);

    const std::vector<Published> p = rig.sim->published();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].t_ns, 1'000'000'000);
    // Compared byte for byte, so the kept record is the caller's structure as it was passed.
    EXPECT_EQ(std::memcmp(&p[0].record, &r, sizeof r), 0) << "kept exactly as published";
    EXPECT_NEAR(p[0].truth.azimuth, 45.0, 1e-9) << "eased half-way at half time";
    EXPECT_NEAR(p[0].truth.pitch, 0.0, 1e-9);
    EXPECT_NEAR(p[0].truth.roll, 0.0, 1e-9);
    // 6 uT at 0.5 uT per count is 12 counts, 120 adjusted units.
    EXPECT_NEAR(p[0].true_offset.x, 120.0, 1e-9);
    // -12 uT at 0.5 uT per count is -24 counts, or -240; likewise 30 uT gives 60 counts, or 600.
    EXPECT_NEAR(p[0].true_offset.y, -240.0, 1e-9);
    EXPECT_NEAR(p[0].true_offset.z, 600.0, 1e-9);

    // Flushed first, so the file holds the row before it is read back.
    rig.sim->flush_trace();
    std::ifstream in(trace);
    std::string line, row;
    // Keeps the last data line, skipping blank lines, "#" notes and the "time_s" header.
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#' && line.rfind("time_s", 0) != 0) row = line;
    }
    // Columns: time, selector, three acceleration values, accuracy, three magnetic values, level,
    // the three raw angles, the truth angles to three decimals, then the true offset to one
    // decimal.
    EXPECT_EQ(row,
              "1.000000,6,100,101,102,3,-200,-201,-202,2,2880,-64,5760,45.000,0.000,0.000,"
              "120.0,-240.0,600.0");
}

TEST(Contract, EveryRequestIsLoggedWithItsTimesArgumentAndOutcome) {
    // A 7 ms conversion and a failure on the second GetDelay call only, with the opening at 0.5 s.
    Rig rig("clock virtual\nconversion 7\nfail GetDelay call 2 EIO\nat 0.5 open\nend 5\n");
    const std::string path = rig.root.dir() + "/requests.log";
    std::string error;
    ASSERT_TRUE(rig.sim->open_request_log(path, &error)) << error;
    Client c;
    int32_t s;
    ASSERT_EQ(c.open_status(&s), 0);  // returns at the opening, 0.5 s
    ASSERT_EQ(c.set_mode(1), 0);
    uint8_t block[8];
    // Starts at 0.5 s and returns at 0.507 s, once the 7 ms conversion is done.
    ASSERT_EQ(c.measurement(block), 0);  // waits for the 7 ms conversion
    ASSERT_EQ(c.tx(0x0C, {0x40}), 0);
    uint8_t regs[3];
    ASSERT_EQ(c.rx(0x10, regs, 3), 0);
    int64_t d[3];
    ASSERT_EQ(c.delays(d), 0);
    ASSERT_EQ(c.delays(d), EIO);
    ResultRecord r{};
    r.selector = 6;
    ASSERT_EQ(c.publish(r), 0);

    const std::vector<RequestLog> log = rig.sim->requests();
    // One entry per request, failed ones included, in the order they were made.
    ASSERT_EQ(log.size(), 8u);
    const unsigned long codes[] = {kGetOpenStatus, kSetMode,  kGetMagneticData, kTxData,
                                   kRxData,        kGetDelay, kGetDelay,        kSetYPR};
    for (std::size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].request, codes[i]) << i;
    EXPECT_EQ(log[0].t_ns, 0);
    EXPECT_EQ(log[0].done_ns, 500'000'000) << "a wait returns later than it came in";
    EXPECT_EQ(log[1].detail, "1");
    EXPECT_EQ(log[2].t_ns, 500'000'000);
    EXPECT_EQ(log[2].done_ns, 507'000'000);
    // Address in hex, then the count (2: the address byte plus one data byte), then each data byte
    // in hex.
    EXPECT_EQ(log[3].detail, "0C 2 40");
    // A read logs only its start address and count.
    EXPECT_EQ(log[4].detail, "10 3");
    EXPECT_EQ(log[5].error, 0);
    EXPECT_EQ(log[6].error, EIO);
    EXPECT_EQ(log[7].detail, "6");
    // The whole argument as the caller passed it, for the requests that take one.
    EXPECT_EQ(log[1].in, std::vector<uint8_t>{1});
    // TxData keeps its whole 16-byte argument: count at index 0, address at 1, the first data byte
    // at 2.
    ASSERT_EQ(log[3].in.size(), 16u);
    EXPECT_EQ(log[3].in[2], 0x40);
    ASSERT_EQ(log[7].in.size(), 48u);
    EXPECT_EQ(log[7].in[0], 6);
    EXPECT_TRUE(log[2].in.empty()) << "the data read takes nothing from the caller";

    rig.sim->flush_trace();
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 8u);
    // Each line holds start and end times in seconds to six decimals, the request name, "ok" or
    // the error name, and a detail that is empty for this request.
    EXPECT_EQ(lines[0], "0.000000 0.500000 GetOpenStatus ok ");
    EXPECT_EQ(lines[2], "0.500000 0.507000 GetMagneticData ok ");
    EXPECT_EQ(lines[6], "0.507000 0.507000 GetDelay EIO ");
}

TEST(Contract, WithoutRecordsNothingIsKeptButTheFilesAreStillWritten) {
    // The magnet event at 1 s produces a note in the trace.
    Rig rig("clock virtual\nat 0.5 open\nat 1 magnet 10 0 0\nend 5\n");
    const std::string log_path = rig.root.dir() + "/requests.log";
    const std::string trace = rig.root.dir() + "/trace.csv";
    std::string error;
    ASSERT_TRUE(rig.sim->open_request_log(log_path, &error)) << error;
    ASSERT_TRUE(rig.sim->open_trace(trace, &error)) << error;
    // Switched off before the first request. The in-memory lists stay empty, but the log and trace
    // files still receive every line.
    rig.sim->keep_records(false);
    Client c;
    int32_t s;
    ASSERT_EQ(c.open_status(&s), 0);
    sleep_s(1.0);
    ResultRecord r{};
    r.selector = 6;
    ASSERT_EQ(c.publish(r), 0);

    EXPECT_TRUE(rig.sim->requests().empty());
    EXPECT_TRUE(rig.sim->published().empty());
    EXPECT_TRUE(rig.sim->happenings().empty());
    rig.sim->flush_trace();
    int requests = 0, rows = 0, notes = 0;
    for (const std::string& path : {log_path, trace}) {
        std::ifstream in(path);
        for (std::string line; std::getline(in, line);) {
            if (path == log_path) {
                ++requests;
            } else if (line.rfind("# ", 0) == 0) {
                ++notes;
            } else if (line.rfind("time_s", 0) != 0) {
                ++rows;
            }
        }
    }
    // The only two requests made are the open wait and the publish.
    EXPECT_EQ(requests, 2) << "the open wait and the published record";
    EXPECT_EQ(rows, 1);
    EXPECT_GE(notes, 1) << "the magnet";
}

}  // namespace
}  // namespace qr5310::test
