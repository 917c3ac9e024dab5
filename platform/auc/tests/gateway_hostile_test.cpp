// The auc-gateway program against peers that misbehave: one that never reads
// its answers, datagrams over the size limit, text a terminal would act on,
// and another user trying to reach the socket.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "gateway_harness.h"
#include "testsupport/terminal_text.h"

namespace {

using namespace gateway_test;

const std::string kUnknownImsi = "001019999999999";
const std::string kUnknownAnswer = "AKA-RESP-AUTH " + kUnknownImsi + " FAILURE";

// A gateway serving on dir/gw.sock, for the cases that need one running.
class GatewayServing : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gw.started()) << gw.output(); }
    TempDir dir;
    const std::string sock = dir.path + "/gw.sock";
    Running gw{{"--socket", sock, "--subscribers", WriteSubscribers(dir.path)}};
};

TEST_F(GatewayServing, APeerThatNeverReadsHoldsUpNoOne) {
    Client stalled(dir.path + "/stalled", sock);
    Client other(dir.path + "/other", sock);
    ASSERT_TRUE(stalled.bound() && other.bound());
    // Far more answers than a datagram socket queues for a reader that never comes.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(stalled.ask("SIM-REQ-AUTH " + kImsi + " 3"), 0) << i;
    ASSERT_EQ(other.ask("AKA-REQ-AUTH " + kUnknownImsi), 0);
    EXPECT_EQ(other.answer(), kUnknownAnswer) << gw.output();
    EXPECT_NE(gw.output_holding("(the peer does not read its socket)")
                  .find("auc-gateway: answer not delivered: Resource temporarily unavailable "
                        "(the peer does not read its socket)\n"),
              std::string::npos)
        << gw.output();
}

// A datagram longer than the limit is dropped whole: served cut short, the
// rest of it would be lost or taken for something it is not.
TEST_F(GatewayServing, DatagramsOverTheLimitAreDroppedNeverCut) {
    Client client(dir.path + "/client", sock);
    ASSERT_TRUE(client.bound());
    const std::string request = "AKA-REQ-AUTH " + kUnknownImsi;
    const struct {
        size_t size;
        bool served;
    } rows[] = {{request.size(), true}, {1023, true},  {1024, true},
                {1025, false},          {4096, false}, {65000, false}};
    for (const auto& row : rows) {
        // The request, then blanks: what the first 1,024 bytes say is a good request.
        const std::string datagram = request + std::string(row.size - request.size(), ' ');
        ASSERT_EQ(client.ask(datagram), 0) << row.size;
        ASSERT_EQ(client.ask("AKA-REQ-AUTH " + kImsi), 0);
        if (row.served) {
            EXPECT_EQ(client.answer(), kUnknownAnswer) << row.size;
        }
        const std::string next = client.answer();
        EXPECT_EQ(next.rfind("AKA-RESP-AUTH " + kImsi + " ", 0), 0u) << row.size << ": " << next;
        if (!row.served) {
            const std::string line = "auc-gateway: a request of " + std::to_string(row.size) +
                                     " bytes (over 1024) dropped unanswered\n";
            EXPECT_NE(gw.output_holding(line).find(line), std::string::npos) << gw.output();
        }
    }
}

TEST_F(GatewayServing, RequestTextIsEscapedOnStandardError) {
    Client client(dir.path + "/client", sock);
    ASSERT_TRUE(client.bound());
    const struct {
        std::string request, shown;
    } rows[] = {
        {"\x1b]0;owned\x07", "auc-gateway: unknown request '\\x1b]0;owned\\x07' ignored\n"},
        {"\x1b[2J\x1b[31mRED", "auc-gateway: unknown request '\\x1b[2J\\x1b[31mRED' ignored\n"},
        {"X\x9b"
         "31m",
         "auc-gateway: unknown request 'X\\x9b31m' ignored\n"},
        {"BS\x08\x08\x7f", "auc-gateway: unknown request 'BS\\x08\\x08\\x7f' ignored\n"},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(client.ask(row.request), 0);
        EXPECT_NE(gw.output_holding(row.shown).find(row.shown), std::string::npos) << gw.output();
    }
    gw.stop();
    EXPECT_EQ(testsupport::BytesATerminalWouldActOn(gw.output()), "");
}

// Another user gets no answer: the socket is its owner's alone, whatever the
// umask, in a folder anyone may enter or in the gateway's own folder.
TEST(GatewayHostile, AnotherUserCannotReachTheSocket) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    TempDir dir;
    chmod(dir.path.c_str(), 0755);  // anyone may enter: only the socket's mode protects it
    const std::string list = WriteSubscribers(dir.path);
    chmod(list.c_str(), 0644);
    for (const bool private_folder : {false, true}) {
        const mode_t old_mask = umask(0);
        const std::string given = dir.path + "/gw.sock";
        std::vector<std::string> args = {"--subscribers", list};
        if (!private_folder) args.insert(args.begin(), {"--socket", given});
        Running gw(args);
        umask(old_mask);
        ASSERT_TRUE(gw.started()) << gw.output();
        std::string sock = given;
        if (private_folder) {
            const size_t at = gw.output().find("auc-gateway: ready ");
            ASSERT_NE(at, std::string::npos) << gw.output();
            const size_t start = at + std::string("auc-gateway: ready ").size();
            sock = gw.output().substr(start, gw.output().find('\n', start) - start);
            const std::string folder = sock.substr(0, sock.rfind('/'));
            struct stat f {};
            ASSERT_EQ(stat(folder.c_str(), &f), 0) << folder;
            EXPECT_EQ(f.st_mode & 0777, 0700u) << folder;
        }
        struct stat st {};
        ASSERT_EQ(stat(sock.c_str(), &st), 0) << sock;
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "under umask 0";

        // A child as nobody asks; 0: refused, 1: answered, 2: sent but unanswered.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(9);
            Client intruder("", sock);
            if (!intruder.bound()) _exit(8);
            if (intruder.ask("AKA-REQ-AUTH " + kImsi) != 0) _exit(0);
            _exit(intruder.answer(5) == "(none)" ? 2 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << (private_folder ? "private folder: " : "given path: ")
                                          << "1 = another user got a vector";

        Client owner(dir.path + "/owner", sock);
        ASSERT_EQ(owner.ask("AKA-REQ-AUTH " + kUnknownImsi), 0);
        EXPECT_EQ(owner.answer(), kUnknownAnswer) << "its owner is still served";
        gw.stop();
        EXPECT_NE(access(sock.c_str(), F_OK), 0) << "socket left behind";
        if (private_folder) {
            EXPECT_NE(access(sock.substr(0, sock.rfind('/')).c_str(), F_OK), 0)
                << "folder left behind";
        }
        unlink((dir.path + "/owner").c_str());
    }
}

TEST(GatewayHostile, WhatIsAtTheSocketPathIsNeverRemoved) {
    TempDir dir;
    const std::string sock = dir.path + "/gw.sock";
    std::ofstream(sock) << "somebody's file\n";
    const auto run = testsupport::RunPreloaded(
        gateway({"--socket", sock, "--subscribers", WriteSubscribers(dir.path)}));
    EXPECT_EQ(run.exit_code(), 1);
    EXPECT_EQ(run.output,
              "auc-gateway: bind " + sock +
                  ": Address already in use (something is there already; it is not removed)\n");
    std::ifstream in(sock);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "somebody's file");
}

}  // namespace
