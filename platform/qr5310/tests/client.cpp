/*
 * Each request fills a buffer the way the daemon does and goes through one ioctl on the node
 * opened when the Client is built; every call returns 0 or errno. A Rig parses scenario text,
 * builds the simulator from it and attaches it, so a Client is made after its Rig, while the
 * simulator serves the node. axis_counts decodes one axis of an eight-byte measurement block.
 */
#include "client.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <gtest/gtest.h>

namespace qr5310::test {

// A failed open leaves fd_ negative, and the destructor then closes nothing.
Client::Client() : fd_(::open(kNodePath, O_RDWR)) {}
Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

// ioctl's -1 becomes errno, so callers compare against 0 or an error constant.
int Client::raw(unsigned long request, void* arg) {
    return ::ioctl(fd_, request, arg) < 0 ? errno : 0;
}

// Byte 0 carries the count and byte 1 the address; the driver returns the data from byte 1 on, and
// out is written only on success.
int Client::rx(uint8_t address, uint8_t* out, int count) {
    uint8_t buf[kTransferBytes] = {};
    buf[0] = static_cast<uint8_t>(count);
    buf[1] = address;
    const int rc = raw(kRxData, buf);
    if (rc == 0) std::memcpy(out, buf + 1, static_cast<std::size_t>(count));
    return rc;
}

int Client::tx(uint8_t address, std::initializer_list<uint8_t> data) {
    uint8_t buf[kTransferBytes] = {};
    // The length byte counts the address with the data: tx(0x00, {0x11, 0x22}) sends 3, 0x00,
    // 0x11, 0x22.
    buf[0] = static_cast<uint8_t>(data.size() + 1);
    buf[1] = address;
    std::size_t i = 2;
    for (uint8_t b : data) buf[i++] = b;
    return raw(kTxData, buf);
}

int Client::set_mode(uint8_t mode) {
    return raw(kSetMode, &mode);
}
int Client::measurement(uint8_t block[8]) {
    return raw(kGetMagneticData, block);
}
int Client::publish(const ResultRecord& record) {
    // The const_cast is there only because ioctl takes a void pointer.
    return raw(kSetYPR, const_cast<ResultRecord*>(&record));
}
int Client::open_status(int32_t* status) {
    return raw(kGetOpenStatus, status);
}
int Client::close_status(int32_t* status) {
    return raw(kGetCloseStatus, status);
}
int Client::delays(int64_t out[3]) {
    return raw(kGetDelay, out);
}
int Client::layout(uint8_t* byte) {
    return raw(kGetLayout, byte);
}
int Client::accel(int16_t out[3]) {
    return raw(kGetAcceleration, out);
}

int Client::single(uint8_t block[8]) {
    const int rc = set_mode(1);
    // No wait is needed between the mode write and the read, because the data read blocks until
    // the conversion ends.
    return rc != 0 ? rc : measurement(block);
}

int16_t axis_counts(const uint8_t block[8], int axis) {
    // Axis n is the little-endian pair after ST1; the int16 cast restores the sign, e.g. bytes
    // 0x02, 0xE0 give -8190.
    return static_cast<int16_t>(block[1 + 2 * axis] | (block[2 + 2 * axis] << 8));
}

Scenario scenario(const std::string& text) {
    Scenario s;
    std::string error;
    EXPECT_TRUE(parse_scenario(text, "test", &s, &error)) << error;
    return s;
}

Rig::Rig(const std::string& text) : Rig(scenario(text)) {}

Rig::Rig(const Scenario& s) : sim(std::make_unique<Simulator>(s)) {
    // A failed attach fails the test but still leaves a constructed Rig.
    EXPECT_EQ(sim->attach(), 0);
}

Rig::~Rig() {
    sim.reset();
}

double seconds(int64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

}  // namespace qr5310::test
