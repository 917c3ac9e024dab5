// The auc-gateway program: its command line, a bad subscriber list, and
// request and answer datagrams over its socket, answered to the sender.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "gateway_harness.h"

namespace {

using namespace gateway_test;

// Each row runs the gateway and expects an exact exit code and an exact output. A missing
// --subscribers, a --triplets outside 2|3 or an unknown flag gives 2 and the usage line. A list
// the loader refuses, or a file that is not there, gives 1 and the loader's message prefixed by
// "auc-gateway: ".
TEST(GatewayProgram, CommandLineAndSubscriberListErrors) {
    TempDir dir;
    const std::string list = dir.path + "/subscribers";
    // K here is two hex digits, so the line fails at K before OPc, AMF or SQN are looked at.
    std::ofstream(list) << "001010123456789 00 00 0000 000000000000\n";
    struct Row {
        std::vector<std::string> args;
        int exit_code;
        std::string output;
    };
    const std::string usage =
        "usage: auc-gateway [--socket PATH] --subscribers FILE [--triplets 2|3] [--corrupt-autn]\n";
    const Row rows[] = {
        {{}, 2, usage},
        {{"--socket", dir.path + "/s"}, 2, usage},
        {{"--socket", dir.path + "/s", "--subscribers", list, "--triplets", "4"}, 2, usage},
        {{"--socket", dir.path + "/s", "--subscribers", list, "--verbose"}, 2, usage},
        {{"--socket", dir.path + "/s", "--subscribers", list},
         1,
         "auc-gateway: " + list + ": line 1: K must be 32 hex digits\n"},
        {{"--socket", dir.path + "/s", "--subscribers", dir.path + "/none"},
         1,
         "auc-gateway: cannot read " + dir.path + "/none\n"},
    };
    for (const Row& row : rows) {
        const auto run = testsupport::RunPreloaded(gateway(row.args));
        EXPECT_EQ(run.exit_code(), row.exit_code) << run.output;
        EXPECT_EQ(run.output, row.output);
    }
}

TEST(GatewayProgram, AnswersTheSenderAndEndsOnSigterm) {
    TempDir dir;
    const std::string list = dir.path + "/subscribers";
    std::ofstream(list) << "001010123456789 465b5ce8b199b49faa5f0a2ee238a6bc "
                           "cd63cb71954a9f4e48a5994e37a02baf b9b9 000000000000\n";
    const std::string sock = dir.path + "/gw.sock";
    const auto child =
        testsupport::StartPreloaded(gateway({"--socket", sock, "--subscribers", list}));
    close(child.input);
    std::string out;
    // Blocks until the ready line is read, since datagrams sent before the gateway has bound its
    // path would fail and be ignored by ask.
    ASSERT_TRUE(read_until(child.output, "auc-gateway: ready\n", &out)) << out;

    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    const sockaddr_un me = address(dir.path + "/client");
    // The client binds a path of its own because an unbound Unix datagram sender has no address
    // the gateway could answer to.
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&me), sizeof me), 0);
    const sockaddr_un gw = address(sock);
    const auto ask = [&](const std::string& request) {
        sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&gw),
               sizeof gw);
    };
    const auto answer = [&]() -> std::string {
        pollfd p{fd, POLLIN, 0};
        // Waits at most 20 s; "(none)" marks a timeout, so it is never confused with an answer.
        if (poll(&p, 1, 20000) != 1) return "(none)";
        char buf[1024];
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "(error)";
    };
    // Junk is ignored without an answer; the next request is served.
    ask(std::string("\0\xff junk", 7));
    ask("AKA-REQ-AUTH 001019999999999");
    // The junk got no answer, so the first datagram received belongs to the unknown IMSI.
    EXPECT_EQ(answer(), "AKA-RESP-AUTH 001019999999999 FAILURE");
    ask("AKA-REQ-AUTH 001010123456789");
    const std::string aka = answer();
    EXPECT_EQ(aka.rfind("AKA-RESP-AUTH 001010123456789 ", 0), 0u) << aka;
    // Only the total length is checked: 29 for the prefix plus 5 + 128 + 16 gives 178.
    EXPECT_EQ(aka.size(), std::string("AKA-RESP-AUTH 001010123456789").size() + 5 + 32 * 4 + 16);
    ask("SIM-REQ-AUTH 001010123456789 3");
    const std::string sim = answer();
    // Three triplets of 1 + 16 + 1 + 8 + 1 + 32 = 59 characters each, after the 29-character
    // prefix: 206 in all.
    EXPECT_EQ(sim.size(),
              std::string("SIM-RESP-AUTH 001010123456789").size() + 3 * (1 + 16 + 1 + 8 + 1 + 32));
    // Reading up to the triplet log line means the earlier lines, including the junk's "unknown
    // request", are already in out.
    ASSERT_TRUE(read_until(child.output, ": 3 triplets\n", &out)) << out;
    EXPECT_NE(out.find("auc-gateway: unknown request"), std::string::npos) << out;

    // SIGTERM must end the gateway with status 0 and leave no socket file at the path.
    kill(child.pid, SIGTERM);
    int status = 0;
    waitpid(child.pid, &status, 0);
    close(child.output);
    close(fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(access(sock.c_str(), F_OK), 0) << "socket left behind";
}

}  // namespace
