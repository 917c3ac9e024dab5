// The QMI client calls, answered by the simulated modem: handles are checked
// as the vendor's library would, the NV item read is served from the store,
// the fault switches bend the answers, and every call goes into the record.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "qmi/qmi_client.h"
#include "qmi/sim.h"

namespace qmi_sim {
namespace {

constexpr const char* kPort = "rmnet0";  // the one port the modem offers

// The NV service's description; its address is the service object.
struct ServiceObject {
    // vs_get_service_object_internal_v01 hands out this object only for an exact match of all
    // three numbers. qmi_client_get_service_version reports major and minor from it.
    int32_t major, minor, tool_version;
};
// Every call recognises the service by this object's address alone, so any other pointer is an
// unknown object, even one pointing at an equal triple.
ServiceObject g_nv_service = {1, 5, 2};

struct State {
    // Guards every field below. Each entry point takes it for its whole call, so record lines come
    // out in call order.
    std::mutex mutex;
    // Loaded from QMI_SIM_STORE at load time and replaced by configure. The fault switches are
    // read from it afresh on every call.
    Store store;
    int qmi_init_calls = 0;              // qmi_init calls so far (the failure switch counts them)
    // Failing qmi_init calls use up no number, so with two failures the third call still gets
    // handle 1.
    int next_qmi = 1;                    // next qmi handle handed out
    std::set<int> open_qmi;              // qmi handles not yet released
    qmi_client_type next_client = 1001;  // next client handle handed out
    std::set<qmi_client_type> open_clients;
    std::vector<std::string> lines;  // the record
    int record_fd = -1;              // the record file, when one was asked for
};

// Never destroyed: the exit line is written after static destructors may run.
State& state() {
    static State* s = new State;
    return *s;
}

// Appends the line to the in-memory record and, when a record file is open, also writes it there
// with a newline. Writes interrupted by a signal are retried, and short writes continue from where
// they stopped. The caller must already hold the mutex.
void add_line(State& s, const std::string& line) {
    s.lines.push_back(line);
    if (s.record_fd < 0) return;
    const std::string text = line + "\n";
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(s.record_fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the record is best effort; the program's run goes on
        done += static_cast<std::size_t>(n);
    }
}

// Pointers show only as NULL or ptr, so the record reads the same from run to run.
std::string pointer(const void* p) {
    return p == nullptr ? "NULL" : "ptr";
}
// Keeps the quotes around the name, as in "rmnet0", so an empty name still shows in the record.
std::string port(const char* p) {
    if (p == nullptr) return "NULL";
    std::string quoted = "\"";
    quoted.append(p).push_back('"');
    return quoted;
}
std::string service(const void* p) {
    if (p == nullptr) return "NULL";
    return p == &g_nv_service ? "nv-service" : "unknown-object";
}

// Bytes are little-endian, low byte first; put_le32 below is the inverse.
uint32_t get_le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// What the request asks for, as the record shows it.
std::string request(const void* req, unsigned int len) {
    // A null request or one of the wrong size shows only as NULL or ptr. Otherwise the item prints
    // in decimal, with the first non-zero byte after it named. For example, item 0x01020304 with
    // byte 77 set gives "req(item 16909060, byte 77 set)".
    if (req == nullptr || len != kMessageSize) return pointer(req);
    const auto* b = static_cast<const uint8_t*>(req);
    std::string r = "req(item " + std::to_string(get_le32(b));
    for (unsigned i = 4; i < len; ++i) {
        if (b[i] != 0) {
            r += ", byte " + std::to_string(i) + " set";
            break;
        }
    }
    return r + ")";
}

bool port_ok(const char* dev_id) {
    return dev_id != nullptr && std::strcmp(dev_id, kPort) == 0;
}

// The modem's answer to an NV item read.
void answer_nv_read(const Store& store, const uint8_t* req, uint8_t* resp) {
    // Zeroing the whole response first means nothing the caller left there survives, and every
    // byte past the item's data reads as zero.
    std::memset(resp, 0, kMessageSize);
    put_le32(resp + kResultOffset, store.faults.result);
    // A non-zero result switch ends the answer here, so data_valid stays 0 and no data is copied,
    // even for a stored item.
    if (store.faults.result != 0) return;
    const auto item = store.items.find(get_le32(req));
    const bool stored = item != store.items.end();
    // The data_valid switch, when 0 or 1, wins over whether the item is stored. Forcing 1 on an
    // unstored item gives data_valid 1 with all-zero data.
    resp[kDataValidOffset] =
        static_cast<uint8_t>(store.faults.data_valid >= 0 ? store.faults.data_valid : stored);
    if (stored) std::memcpy(resp + kDataOffset, item->second.data(), item->second.size());
}

// Takes back a handle handed out earlier; any other gives QMI_INTERNAL_ERR.
template <typename Handle>
int release(const char* call, std::set<Handle> State::*open, Handle handle) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    // The pointer-to-member picks which set to search, so one body serves qmi and client handles.
    // erase returns 1 only for a handle still open, which makes a second release of the same
    // handle fail.
    const int rc = (s.*open).erase(handle) == 1 ? QMI_NO_ERR : QMI_INTERNAL_ERR;
    add_line(s, std::string(call) + "(" + std::to_string(handle) + ") -> " + std::to_string(rc));
    return rc;
}

// _exit runs neither atexit handlers nor static destructors, and it does not flush stdio, hence
// the explicit fflush. The process ends with status 125.
[[noreturn]] void refuse(const std::string& why) {
    std::fprintf(stderr, "qmi: %s\n", why.c_str());
    std::fflush(stderr);
    _exit(125);
}

// Registered only when a record file is opened, so its line goes after every call line.
void note_what_is_left_open() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    add_line(s, "at exit: clients open " + std::to_string(s.open_clients.size()) +
                    ", qmi handles open " + std::to_string(s.open_qmi.size()));
}

// Runs when the library is loaded. An unset or empty variable leaves its default: an empty store
// and no record file. Any failure to read, parse or create ends the process through refuse.
__attribute__((constructor)) void load_from_environment() {
    State& s = state();
    if (const char* path = std::getenv("QMI_SIM_STORE"); path != nullptr && path[0] != '\0') {
        std::ifstream in(path, std::ios::binary);
        if (!in) refuse(std::string("cannot read the store ") + path);
        std::ostringstream text;
        text << in.rdbuf();
        std::string error;
        // parse_store's error starts with the line number, so the message reads as path:line:
        // text.
        if (!parse_store(text.str(), &s.store, &error)) refuse(std::string(path) + ":" + error);
    }
    if (const char* path = std::getenv("QMI_SIM_RECORD"); path != nullptr && path[0] != '\0') {
        // O_TRUNC starts each run with an empty record file, and O_APPEND puts each write at its
        // end.
        s.record_fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (s.record_fd < 0)
            refuse(std::string("cannot create the record ") + path + ": " + std::strerror(errno));
        std::atexit(note_what_is_left_open);
    }
}

}  // namespace

// Resets the handle numbering to 1 and 1001, the qmi_init count and the in-memory record. The
// record file stays open, and the lines already written to it stay.
void configure(const Store& store) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.store = store;
    s.qmi_init_calls = 0;
    s.next_qmi = 1;
    s.open_qmi.clear();
    s.next_client = 1001;
    s.open_clients.clear();
    s.lines.clear();
}

// Returns a copy taken under the lock, so later calls do not change what the caller holds.
std::vector<std::string> record() {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    return s.lines;
}

// Lets other code, such as the clock plugin's sleep lines, add a line to the record in order with
// the calls.
void note(const std::string& line) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    add_line(s, line);
}

}  // namespace qmi_sim

using namespace qmi_sim;

extern "C" {

int qmi_init(qmi_sys_event_handler handler, void* user_data) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    int handle = -1;
    // The count goes up on every call, failed or not. With qmi_init_failures 2, calls 0 and 1
    // return -1, and call 2 gets handle 1.
    if (s.qmi_init_calls++ >= s.store.faults.qmi_init_failures) {
        handle = s.next_qmi++;
        s.open_qmi.insert(handle);
    }
    add_line(s, "qmi_init(" + pointer(reinterpret_cast<const void*>(handler)) + ", " +
                    pointer(user_data) + ") -> " + std::to_string(handle));
    return handle;
}

int qmi_release(int qmi_handle) {
    return release("qmi_release", &State::open_qmi, qmi_handle);
}

qmi_idl_service_object_type vs_get_service_object_internal_v01(int32_t major, int32_t minor,
                                                               int32_t tool_version) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    void* object = nullptr;
    if (major == g_nv_service.major && minor == g_nv_service.minor &&
        tool_version == g_nv_service.tool_version) {
        object = &g_nv_service;
    }
    add_line(s, "vs_get_service_object_internal_v01(" + std::to_string(major) + ", " +
                    std::to_string(minor) + ", " + std::to_string(tool_version) + ") -> " +
                    service(object));
    return object;
}

int qmi_client_init(const char* dev_id, qmi_idl_service_object_type service_object,
                    qmi_client_ind_cb ind_cb, void* ind_cb_data, qmi_client_type* user_handle) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    int rc = QMI_NO_ERR;
    // The checks run in a fixed order: bad arguments first, then the port, then the fault switch.
    // So client_init_error only shows on an otherwise good call made while a qmi handle is open.
    if (user_handle == nullptr || service_object != &g_nv_service) {
        rc = QMI_INTERNAL_ERR;
    } else if (s.open_qmi.empty() || !port_ok(dev_id)) {
        rc = QMI_PORT_NOT_OPEN_ERR;
    } else if (s.store.faults.client_init_error != 0) {
        rc = s.store.faults.client_init_error;
    }
    std::string line = "qmi_client_init(" + port(dev_id) + ", " + service(service_object) + ", " +
                       pointer(reinterpret_cast<const void*>(ind_cb)) + ", " +
                       pointer(ind_cb_data) + ", " + pointer(user_handle) + ") -> " +
                       std::to_string(rc);
    // The handle is written only on success. On failure *user_handle keeps whatever the caller put
    // there.
    if (rc == QMI_NO_ERR) {
        *user_handle = s.next_client++;
        s.open_clients.insert(*user_handle);
        line += ", handle " + std::to_string(*user_handle);
    }
    add_line(s, line);
    return rc;
}

int qmi_client_get_service_version(const char* dev_id, qmi_idl_service_object_type service_object,
                                   qmi_service_version_info* version) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    int rc = QMI_NO_ERR;
    // *version is written only on success, and is left as it was for any error.
    if (version == nullptr || service_object != &g_nv_service) {
        rc = QMI_INTERNAL_ERR;
    } else if (s.open_qmi.empty() || !port_ok(dev_id)) {
        rc = QMI_PORT_NOT_OPEN_ERR;
    } else {
        version->major = static_cast<uint32_t>(g_nv_service.major);
        version->minor = static_cast<uint32_t>(g_nv_service.minor);
    }
    add_line(s, "qmi_client_get_service_version(" + port(dev_id) + ", " + service(service_object) +
                    ", " + pointer(version) + ") -> " + std::to_string(rc));
    return rc;
}

int qmi_client_send_msg_sync(qmi_client_type user_handle, unsigned int msg_id, void* req,
                             unsigned int req_len, void* resp, unsigned int resp_len,
                             unsigned int timeout_ms) {
    State& s = state();
    std::lock_guard<std::mutex> hold(s.mutex);
    const Faults& f = s.store.faults;
    int rc = QMI_NO_ERR;
    // Any argument that does not match an open client, the NV read message and exact message sizes
    // fails before any fault switch. The response is then left untouched.
    if (s.open_clients.count(user_handle) == 0 || msg_id != kNvReadMessage || req == nullptr ||
        req_len != kMessageSize || resp == nullptr || resp_len != kMessageSize) {
        rc = QMI_INTERNAL_ERR;
    } else if (f.send_error != 0) {
        rc = f.send_error;
    } else if (f.send_timeout) {
        rc = QMI_TIMEOUT_ERR;
    } else {
        answer_nv_read(s.store, static_cast<const uint8_t*>(req), static_cast<uint8_t*>(resp));
    }
    // timeout_ms is only recorded; the answer never waits.
    add_line(s, "qmi_client_send_msg_sync(" + std::to_string(user_handle) + ", " +
                    std::to_string(msg_id) + ", " + request(req, req_len) + ", " +
                    std::to_string(req_len) + ", " + pointer(resp) + ", " +
                    std::to_string(resp_len) + ", " + std::to_string(timeout_ms) + ") -> " +
                    std::to_string(rc));
    return rc;
}

int qmi_client_release(qmi_client_type user_handle) {
    return release("qmi_client_release", &State::open_clients, user_handle);
}

}  // extern "C"
