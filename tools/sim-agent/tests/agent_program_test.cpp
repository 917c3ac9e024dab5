// The sim-agent program as a harness or a peer meets it: --stdio, --identity
// and --ctrl against a control interface played by the test, with the
// look-alike library.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/run_preloaded.h"
#include "testsupport/terminal_text.h"

namespace {

using testsupport::PreloadedProgram;

// Each value is 32 hex digits, the length parse_block demands, so cutting one digit or replacing
// two with "xx" makes a malformed request.
const std::string kRand1 = "00112233445566778899aabbccddeeff";
const std::string kRand2 = "0123456789abcdef0011223344556677";
const std::string kAutn = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf";

struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/sim-agent-test.XXXXXX";
        // mkdtemp fills in the XXXXXX in place, and the folder is removed with everything in it at
        // destruction.
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

PreloadedProgram agent(std::vector<std::string> args, std::vector<std::string> env = {}) {
    PreloadedProgram p;
    p.program = SIM_AGENT;
    // The library path is args[1], which the library-error test overwrites.
    p.args = {"--library", FAKE_SUBSCRED};
    p.args.insert(p.args.end(), args.begin(), args.end());
    p.env = std::move(env);
    p.emulator = testsupport::BuildEmulator();
    return p;
}

// Splits the program's output into answer lines and its own messages.
struct Output {
    std::vector<std::string> answers, messages;
};
// Both standard output and standard error come back as one text, so lines starting with
// "sim-agent: " are taken as messages and all other lines as answers.
Output split_output(const std::string& text) {
    Output o;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        (line.rfind("sim-agent: ", 0) == 0 ? o.messages : o.answers).push_back(line);
    }
    return o;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every input line gives exactly one answer line, in order, including the empty line, the
// 5000-character line and the final line without a newline; the CRLF line gives the same answer as
// its LF twin.
TEST(AgentStdio, OneAnswerPerLineAndFailureForBadInput) {
    PreloadedProgram p = agent({"--stdio"});
    p.input = "GSM-AUTH:" + kRand1 + ":" + kRand2 + "\n" +              //
              "UMTS-AUTH:" + kRand1 + ":" + kAutn + "\r\n" +            //
              "GSM-AUTH:" + kRand1 + "\n" +                             // one RAND
              "UMTS-AUTH:" + kRand1 + ":" + kAutn.substr(1) + "\n" +    // short AUTN
              "GSM-AUTH:" + kRand1 + ":xx" + kRand2.substr(2) + "\n" +  // not hex
              "SIM-AUTH:" + kRand1 + "\n" +                             // unknown kind
              "\n" +                                                    // empty line
              std::string(5000, 'A') + "\n" +                           // far too long
              "UMTS-AUTH:" + kRand1 + ":" + kAutn;                      // last line without newline
    const auto run = testsupport::RunPreloaded(p);
    EXPECT_EQ(run.exit_code(), 0) << run.output;
    const Output o = split_output(run.output);
    // The expected UMTS answer reuses the AUTN and the first 16 hex digits of RAND1 exactly as the
    // look-alike library returns them.
    const std::string umts =
        "UMTS-AUTH:a0b08090e0f0c0d02030001060704050:" + kAutn + ":" + kRand1.substr(0, 16);
    const std::vector<std::string> expected = {
        "GSM-AUTH:8888888888888888:00112233:01326754cdfeab98:01234567",
        umts,
        "FAILURE",
        "FAILURE",
        "FAILURE",
        "FAILURE",
        "FAILURE",
        "FAILURE",
        umts};
    EXPECT_EQ(o.answers, expected) << run.output;
    // One message for each of the six FAILURE answers. The empty line has the kind "", and the
    // long line is reported without being parsed.
    const std::vector<std::string> messages = {
        "sim-agent: GSM-AUTH needs 2 or 3 RANDs, got 1; answered FAILURE",
        "sim-agent: AUTN must be 32 hex digits, got '" + kAutn.substr(1) + "'; answered FAILURE",
        "sim-agent: RAND2 must be 32 hex digits, got 'xx" + kRand2.substr(2) +
            "'; answered FAILURE",
        "sim-agent: unknown request kind 'SIM-AUTH'; answered FAILURE",
        "sim-agent: unknown request kind ''; answered FAILURE",
        "sim-agent: request longer than 1024 characters; answered FAILURE"};
    EXPECT_EQ(o.messages, messages);
}

TEST(AgentStdio, CardIsInitialisedFirstAndAFailedRandEndsTheRequest) {
    TempDir dir;
    const std::string log = dir.path + "/calls";
    // The environment makes the look-alike library log its calls, fail SIMAuth with -1 and answer
    // USIMAuth with a synchronisation failure.
    PreloadedProgram p = agent({"--stdio"}, {"FAKE_SUBSCRED_LOG=" + log, "FAKE_SUBSCRED_SIM=-1",
                                             "FAKE_SUBSCRED_USIM=sync"});
    p.input = "GSM-AUTH:" + kRand1 + ":" + kRand2 + "\nUMTS-AUTH:" + kRand1 + ":" + kAutn + "\n";
    const auto run = testsupport::RunPreloaded(p);
    const Output o = split_output(run.output);
    // The AUTS is 28 hex digits, which are the 14 bytes run_request requires.
    EXPECT_EQ(o.answers, (std::vector<std::string>{"FAILURE", "UMTS-AUTS:" + kAutn.substr(0, 28)}));
    EXPECT_EQ(o.messages,
              (std::vector<std::string>{"sim-agent: SIMAuth failed on RAND1 (result -1); "
                                        "answered FAILURE"}));
    // The log shows the card initialised before any request, and RAND1 alone reaching SIMAuth: the
    // first failure stops the request before RAND2.
    EXPECT_EQ(read_file(log),
              "UwCard_init\nSIMAuth " + kRand1 + "\nUSIMAuth " + kRand1 + " " + kAutn + "\n");
}

TEST(AgentIdentity, PrintsTheMethodDigitAndTheImsi) {
    struct Row {
        std::string kind, imsi, output;
        int exit_code;
    };
    // The method digit is 0 for aka and 1 for sim. A trailing "f" is dropped from the IMSI. "-"
    // makes the library report failure, and a non-digit IMSI is refused; both exit 1.
    const Row rows[] = {
        {"aka", "001010123456789", "0001010123456789\n", 0},
        {"sim", "001010123456789", "1001010123456789\n", 0},
        {"sim", "00101012345678f", "100101012345678\n", 0},
        {"aka", "-", "sim-agent: no IMSI: eap_get_imsi returned -1\n", 1},
        {"aka", "0010a",
         "sim-agent: no IMSI: the card's IMSI '0010a' is not 6 to 15 decimal "
         "digits\n",
         1},
    };
    for (const Row& row : rows) {
        const auto run = testsupport::RunPreloaded(
            agent({"--identity", row.kind}, {"FAKE_SUBSCRED_IMSI=" + row.imsi}));
        EXPECT_EQ(run.exit_code(), row.exit_code) << row.imsi;
        EXPECT_EQ(run.output, row.output);
    }
}

TEST(AgentCommandLine, UsageAndLibraryErrors) {
    // No mode, two modes, an unknown method, a non-numeric wait, an option without its value and
    // an unknown option must each exit 2 with the usage text.
    const std::vector<std::vector<std::string>> bad = {{},
                                                       {"--stdio", "--identity", "aka"},
                                                       {"--identity", "gsm"},
                                                       {"--wait", "x", "--ctrl", "/c"},
                                                       {"--ctrl"},
                                                       {"--frobnicate"}};
    for (const auto& args : bad) {
        const auto run = testsupport::RunPreloaded(agent(args));
        EXPECT_EQ(run.exit_code(), 2) << run.output;
        EXPECT_NE(run.output.find("usage: sim-agent"), std::string::npos);
    }
    PreloadedProgram p = agent({"--stdio"});
    p.args[1] = "/nonexistent/libsubscred.so";
    const auto run = testsupport::RunPreloaded(p);
    EXPECT_EQ(run.exit_code(), 1);
    // The prefix check leaves the loader's own reason after the colon unchecked.
    EXPECT_EQ(run.output.rfind("sim-agent: cannot load /nonexistent/libsubscred.so: ", 0), 0u)
        << run.output;
}

// The control interface of a peer, played by the test.
class FakePeer {
public:
    // Binds a datagram socket at path to stand for the peer's control interface; the agent sends
    // its commands there.
    explicit FakePeer(const std::string& path) : path_(path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        // Copies at most size-1 bytes into the zeroed address, so sun_path stays null-terminated.
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~FakePeer() { gone(); }
    // Next datagram within 20 s (empty on time-out); its sender is remembered.
    std::string receive() {
        pollfd p{fd_, POLLIN, 0};
        // Returns "" after 20 s, so a silent agent fails the test instead of hanging it.
        if (poll(&p, 1, 20000) != 1) return "";
        char buf[4096];
        // Reset on each call, because recvfrom shrinks it to the sender's address length.
        from_len_ = sizeof from_;
        const ssize_t n =
            recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from_), &from_len_);
        // Zero bytes and an error both give "", the same as a time-out.
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    }
    // Receives, answering PINGs, until something else arrives.
    std::string receive_skipping_pings() {
        for (;;) {
            std::string m = receive();
            if (m != "PING") return m;
            reply("PONG\n");
        }
    }
    void reply(const std::string& text) {
        // Goes to the sender of the last received datagram, so it answers the agent's command
        // socket.
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&from_), from_len_);
    }
    void send_to(const sockaddr_un& to, socklen_t len, const std::string& text) {
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), len);
    }
    // Closing and unlinking the socket is how the agent comes to see the peer as gone: its next
    // PING or command finds nothing to reach.
    void gone() {
        if (fd_ < 0) return;
        close(fd_);
        unlink(path_.c_str());
        fd_ = -1;
    }
    sockaddr_un from_{};
    socklen_t from_len_ = 0;

private:
    std::string path_;
    int fd_ = -1;
};

// Reads the rest of the agent's output and waits for it to end.
std::string FinishAgent(const testsupport::PreloadedChild& child, int* status) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(child.output, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(child.output);
    waitpid(child.pid, status, 0);
    return out;
}

// The agent on a control interface at dir/test that the test plays.
class AgentControl : public ::testing::Test {
protected:
    // Starts the agent and accepts its ATTACH. open_folder: the folder given
    // to the agent is one anyone may enter, and the agent starts under umask 0.
    void start(bool open_folder = false) {
        mode_t old_mask = 0;
        // A world-readable folder and umask 0 leave the agent no protection from its surroundings,
        // so any private modes must come from the agent itself.
        if (open_folder) {
            chmod(dir.path.c_str(), 0755);
            old_mask = umask(0);
        }
        child = testsupport::StartPreloaded(agent({"--ctrl", dir.path + "/test"}));
        // umask is process-wide, so it is restored right after the start and the test's own files
        // are not affected.
        if (open_folder) umask(old_mask);
        close(child.input);
        // The agent's first datagram must be ATTACH, and its sender is the socket that receives
        // events from then on.
        ASSERT_EQ(peer.receive(), "ATTACH");
        peer.reply("OK\n");
        events = peer.from_;
        events_len = peer.from_len_;
    }
    void send(const std::string& event) { peer.send_to(events, events_len, event); }
    // The peer goes away; the agent's whole output once it has ended.
    std::string finish(int* status) {
        peer.gone();
        return FinishAgent(child, status);
    }
    TempDir dir;
    // Declared after dir, so the folder exists when the socket binds, and the socket is closed
    // before the folder is removed.
    FakePeer peer{dir.path + "/test"};
    testsupport::PreloadedChild child;
    sockaddr_un events{};
    socklen_t events_len = 0;
};

// The same fixture under another name, for tests where the input is hostile.
class AgentHostile : public AgentControl {};

TEST_F(AgentControl, AnswersRequestsAndNoticesALostPeer) {
    start();

    send("<3>CTRL-EVENT-EAP-STARTED EAP authentication started");
    // The EAP-STARTED event opens an exchange, so the later EAP-FAILURE makes the agent log its
    // timing.
    peer.send_to(events, events_len,
                 "<3>CTRL-REQ-SIM-0:GSM-AUTH:" + kRand1 + ":" + kRand2 + " needed for SSID ");
    EXPECT_EQ(peer.receive_skipping_pings(),
              "CTRL-RSP-SIM-0:GSM-AUTH:8888888888888888:00112233:01326754cdfeab98:01234567");
    peer.reply("OK\n");
    // A UMTS request without its AUTN is malformed, and the agent answers FAILURE.
    send("<3>CTRL-REQ-SIM-4:UMTS-AUTH:" + kRand1 + " needed for SSID ");
    EXPECT_EQ(peer.receive_skipping_pings(), "CTRL-RSP-SIM-4:FAILURE");
    peer.reply("OK\n");
    send("<3>CTRL-REQ-SIM-5:EAP-AUTH:" + kRand1 + " needed for SSID ");
    EXPECT_EQ(peer.receive_skipping_pings(), "CTRL-RSP-SIM-5:FAILURE");
    // A refusal is only logged, and the agent goes on serving.
    peer.reply("FAIL\n");
    send("<3>CTRL-EVENT-EAP-FAILURE EAP authentication failed");

    // The peer vanishes: the agent says so and ends.
    int status = 0;
    // With the peer gone, the agent's next PING fails and it exits with 3.
    const std::string out = finish(&status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 3) << out;
    EXPECT_NE(out.find("sim-agent: attached to " + dir.path + "/test\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sim-agent: network 0: answered GSM-AUTH\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sim-agent: network 4: UMTS-AUTH needs RAND and AUTN; answered FAILURE\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sim-agent: network 5: unknown request kind 'EAP-AUTH'; answered FAILURE\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sim-agent: the peer refused the answer: FAIL\n"), std::string::npos) << out;
    EXPECT_NE(out.find("sim-agent: EAP exchange failed after "), std::string::npos) << out;
    EXPECT_NE(out.find("sim-agent: lost the control interface " + dir.path + "/test: "),
              std::string::npos)
        << out;
}

TEST_F(AgentControl, AnEmptyDatagramIsIgnoredAndSaidSo) {
    start();
    send("");
    // No SSID tail and no trailing newline: the payload is the rest of the event.
    send("<3>CTRL-REQ-SIM-0:GSM-AUTH:" + kRand1 + ":" + kRand2);
    EXPECT_EQ(peer.receive_skipping_pings(),
              "CTRL-RSP-SIM-0:GSM-AUTH:8888888888888888:00112233:01326754cdfeab98:01234567")
        << "still serving after the empty datagram";
    peer.reply("OK\n");
    int status = 0;
    const std::string out = finish(&status);
    EXPECT_NE(out.find("sim-agent: an empty datagram on the event socket ignored\n"),
              std::string::npos)
        << out;
    // An empty datagram is no failure, so no error text such as "Success" from a zero errno may
    // appear.
    EXPECT_EQ(out.find("Success"), std::string::npos)
        << "no error text of a call that did not fail";
}

// What the peer or the input sends reaches standard error with its
// non-printable bytes escaped: a terminal never sees a control sequence.
TEST_F(AgentHostile, InputIsEscapedOnStandardError) {
    PreloadedProgram p = agent({"--stdio"});
    // The first line has no colon, so all of it is the kind; ESC and BEL become '?' there, while
    // the later messages show ESC and 0x9b escaped as \x1b and \x9b.
    p.input =
        "\x1b]0;owned\x07\n"
        "GSM-AUTH:\x1b[2J" +
        kRand1.substr(4) + ":" + kRand2 +
        "\n"
        "UMTS-AUTH:" +
        kRand1 + ":\x9b" + "31m\n";
    const auto run = testsupport::RunPreloaded(p);
    EXPECT_EQ(run.exit_code(), 0) << run.output;
    const std::vector<std::string> messages = {
        "sim-agent: unknown request kind '?]0;owned?'; answered FAILURE",  // the kind is cut to a
                                                                           // name
        "sim-agent: RAND1 must be 32 hex digits, got '\\x1b[2J" + kRand1.substr(4) +
            "'; answered FAILURE",
        "sim-agent: AUTN must be 32 hex digits, got '\\x9b31m'; answered FAILURE"};
    EXPECT_EQ(split_output(run.output).messages, messages);

    // The fixture's control interface is only started after the stdio run, so both halves share
    // one folder.
    start();
    send("<3>CTRL-REQ-SIM-1:\x1b[31mRED:" + kRand1);
    EXPECT_EQ(peer.receive_skipping_pings(), "CTRL-RSP-SIM-1:FAILURE");
    // The peer's reply carries an escape sequence, which must reach the log escaped.
    peer.reply("FAIL\x1b[5m\n");
    int status = 0;
    const std::string out = finish(&status);
    EXPECT_NE(out.find("sim-agent: network 1: unknown request kind '?[31mRED'; answered FAILURE\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("sim-agent: the peer refused the answer: FAIL\\x1b[5m\n"), std::string::npos)
        << out;
    // Neither output contains a byte sequence a terminal would act on.
    EXPECT_EQ(testsupport::BytesATerminalWouldActOn(run.output), "");
    EXPECT_EQ(testsupport::BytesATerminalWouldActOn(out), "");
}

// The agent's own sockets are its owner's alone, whatever the umask and the
// folder they are in: another user can neither forge an event nor a reply.
TEST_F(AgentHostile, AnotherUserCannotReachItsSockets) {
    // Only root can switch to another user in the forked child.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    start(/*open_folder=*/true);
    const std::string event_path = events.sun_path;
    const std::string folder = event_path.substr(0, event_path.rfind('/'));
    EXPECT_EQ(folder.rfind(dir.path + "/sim-agent.", 0), 0u) << event_path;
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    // 0700 on the agent's folder and 0600 on its event socket, although the folder it was given is
    // 0755 and the umask is 0.
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    ASSERT_EQ(stat(event_path.c_str(), &st), 0) << event_path;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "under umask 0";

    // A child as nobody forges a request event; 0: refused, 1: delivered.
    const pid_t intruder = fork();
    ASSERT_GE(intruder, 0);
    if (intruder == 0) {
        // Exit 9 marks a failed switch of user, which the check below reports as neither refused
        // nor delivered.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(9);
        const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
        const std::string forged = "<3>CTRL-REQ-SIM-7:GSM-AUTH:" + kRand1 + ":" + kRand2;
        const bool sent = sendto(fd, forged.data(), forged.size(), 0,
                                 reinterpret_cast<const sockaddr*>(&events), sizeof events) >= 0;
        // The exit code tells the parent whether the forged event was accepted by the socket.
        _exit(sent ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(intruder, &status, 0), intruder);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1 = another user's event reached the agent";

    peer.gone();
    const std::string out = FinishAgent(child, &status);
    // No forged request for network 7 was answered or logged.
    EXPECT_EQ(out.find("network 7"), std::string::npos) << out;
    // The agent removes its private folder when it ends.
    EXPECT_NE(access(folder.c_str(), F_OK), 0) << "the private folder is removed at the end";
}

TEST_F(AgentControl, UnreachableInterfaceIsReported) {
    // With a wait of 0 the agent gives up at the first failure to connect and reports the system's
    // error text.
    const auto run =
        testsupport::RunPreloaded(agent({"--ctrl", dir.path + "/absent", "--wait", "0"}));
    EXPECT_EQ(run.exit_code(), 3);
    EXPECT_EQ(run.output, "sim-agent: cannot reach the control interface " + dir.path +
                              "/absent: No such file or directory\n");
}

}  // namespace
