// Client of a wpa_supplicant / eapol_test control interface (a UNIX datagram
// socket "<ctrl_interface>/<ifname>"): one socket attached for events, one
// for commands and their replies, both bound (mode 0600) in a private folder
// (mode 0700) that the client makes for itself in a folder of the caller's,
// so that no other user can send it events or replies.
#pragma once

#include <optional>
#include <string>

namespace simagent {

class ControlClient {
public:
    // Connects both sockets to ctrl_path, retrying for up to wait_ms while the
    // peer has not created it yet, and attaches the event socket. Local
    // sockets are bound as "<local_dir>/sim-agent.XXXXXX/{ev,cmd}" in a
    // folder made with mkdtemp, removed with them.
    static std::optional<ControlClient> connect(const std::string& ctrl_path,
                                                const std::string& local_dir, int wait_ms,
                                                std::string* error);
    ControlClient(ControlClient&& other) noexcept;
    ControlClient& operator=(ControlClient&&) = delete;
    ~ControlClient();

    enum class Wait { kEvent, kIdle, kEmpty, kLost };
    // Waits up to timeout_ms for the next event. kEmpty for an empty
    // datagram (no event of the protocol); kLost with *error when the socket
    // failed.
    Wait next_event(int timeout_ms, std::string* event, std::string* error);

    // Sends a command and waits up to timeout_ms for its reply. False with
    // *error when the peer is gone or does not answer in time.
    bool command(const std::string& text, int timeout_ms, std::string* reply, std::string* error);

    // Sends DETACH, without waiting for a reply.
    void detach();

private:
    ControlClient() = default;
    int event_fd_ = -1;
    int command_fd_ = -1;
    std::string event_path_, command_path_;
    std::string folder_;  // the private folder both sockets are in
};

}  // namespace simagent
