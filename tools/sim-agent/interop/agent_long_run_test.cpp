// sim-agent serving one supplicant for a long time: 10,000 request lines
// through --stdio. Through the real libsubscred.so and the simulated USIM
// every answer is checked against Milenage for the card's K and OPc; through
// the look-alike library (tests/fake_subscred.cpp) against its formulas.
// The agent's descriptors and resident memory after request 10,000 must be
// those after request 1,000, within a band: the look-alike keeps nothing,
// while the simulated modem records every request it receives
// (modem::requests()), which the band allows for.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "milenage/hex.h"
#include "milenage/milenage.h"
#include "modem/sim.h"
#include "testsupport/run_preloaded.h"

namespace {

namespace fs = std::filesystem;

// 3GPP TS 35.208 test set 4; the card starts at SQN 0 with GSM access on.
const std::string kK = "9e5944aea94b81165c82fbf9f32db751";
const std::string kOpc = "ce83dbc54ac0274a157c17f80d017bd6";
const milenage::Amf kAmf = {0x80, 0x00};

milenage::Block block(const std::string& hex) {
    milenage::Block b{};
    const auto bytes = milenage::from_hex(hex);
    std::copy(bytes->begin(), bytes->end(), b.begin());
    return b;
}

// What the agent's process holds at a moment.
struct Usage {
    size_t descriptors = 0;
    long rss_kb = 0;   // VmRSS
    long peak_kb = 0;  // VmHWM
};

Usage usage_of(int pid) {
    Usage u;
    const std::string proc = "/proc/" + std::to_string(pid);
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(proc + "/fd")) ++u.descriptors;
    std::ifstream status(proc + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) u.rss_kb = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) u.peak_kb = std::atol(line.c_str() + 6);
    }
    return u;
}

// The agent's output: its answer lines, between the library's log and the
// agent's own messages on the same pipe.
class AnswerReader {
public:
    explicit AnswerReader(int fd) : fd_(fd) {}
    // The next answer line; empty when the agent ended or stayed silent for
    // a minute (a hang guard, not a measure of speed).
    std::string next() {
        for (;;) {
            const size_t nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string line = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                if (line == "FAILURE" || line.rfind("GSM-AUTH:", 0) == 0 ||
                    line.rfind("UMTS-AUTH:", 0) == 0 || line.rfind("UMTS-AUTS:", 0) == 0) {
                    return line;
                }
                if (line.rfind("sim-agent: ", 0) == 0) messages_ += line + "\n";
                continue;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 60000) != 1) return "";
            char chunk[65536];
            const ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buf_.append(chunk, static_cast<size_t>(n));
        }
    }
    const std::string& messages() const { return messages_; }

private:
    int fd_;
    std::string buf_, messages_;
};

uint64_t g_state = 0x2545F4914F6CDD1Dull;
milenage::Block random_block() {
    milenage::Block b{};
    for (auto& x : b) {
        g_state ^= g_state << 13;
        g_state ^= g_state >> 7;
        g_state ^= g_state << 17;
        x = static_cast<uint8_t>(g_state >> 32);
    }
    return b;
}

// The card behind the agent, and the answers it must give.
struct Card {
    const char* name;
    std::string library;
    std::function<std::string(const milenage::Block& rand)> gsm;  // ":<Kc>:<SRES>"
    std::function<std::string(const milenage::Block& rand, const milenage::Block& autn, bool stale)>
        umts;
    bool records_requests;  // the simulated modem's record of every request
};

std::string milenage_gsm(const milenage::Subscriber& sub, const milenage::Block& rand) {
    const milenage::Vector v = milenage::f2345(sub, rand);
    return ":" + milenage::to_hex(milenage::c3(v.ck, v.ik)) + ":" +
           milenage::to_hex(milenage::c2(v.res.data(), v.res.size()));
}

// The card's answer to an AUTN of a fresh SQN, or of a stale one when the
// card's highest is sqn.
std::string milenage_umts(const milenage::Subscriber& sub, const milenage::Block& rand, bool stale,
                          uint64_t sqn) {
    if (stale) {
        return "UMTS-AUTS:" +
               milenage::to_hex(milenage::make_auts(sub, rand, milenage::sqn_from_value(sqn)));
    }
    const milenage::Vector v = milenage::f2345(sub, rand);
    return "UMTS-AUTH:" + milenage::to_hex(v.ik) + ":" + milenage::to_hex(v.ck) + ":" +
           milenage::to_hex(v.res);
}

TEST(AgentLongRun, TenThousandRequestsAnsweredRightWithoutGrowing) {
    char tmpl[] = "/tmp/agent-long-run.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string card_file = dir + "/usim.card";
    std::ofstream(card_file) << "kind usim\nimsi 001010123456789\nk " << kK << "\nopc " << kOpc
                             << "\namf 8000\nsqn 000000000000\nservice27 on\n";
    const milenage::Block k = block(kK), opc = block(kOpc);
    const milenage::Subscriber sub = milenage::make_subscriber(k.data(), opc.data());
    uint64_t sqn = 0;  // the highest the card has accepted

    const Card cards[] = {
        {"libsubscred.so on the simulated USIM", SUBSCRED_LIBRARY,
         [&](const milenage::Block& r) { return milenage_gsm(sub, r); },
         [&](const milenage::Block& r, const milenage::Block&, bool stale) {
             return milenage_umts(sub, r, stale, sqn);
         },
         true},
        // Kc = RAND[0..7] xor RAND[8..15], SRES = RAND[0..3]; IK = RAND xor
        // AUTN, CK = AUTN, RES = RAND[0..7]; it never asks to resynchronise.
        {"the look-alike library", FAKE_SUBSCRED,
         [](const milenage::Block& r) {
             std::array<uint8_t, 8> kc{};
             for (size_t i = 0; i < 8; ++i) kc[i] = r[i] ^ r[i + 8];
             return ":" + milenage::to_hex(kc) + ":" + milenage::to_hex(r.data(), 4);
         },
         [](const milenage::Block& r, const milenage::Block& a, bool) {
             milenage::Block ik{};
             for (size_t i = 0; i < 16; ++i) ik[i] = r[i] ^ a[i];
             return "UMTS-AUTH:" + milenage::to_hex(ik) + ":" + milenage::to_hex(a) + ":" +
                    milenage::to_hex(r.data(), 8);
         },
         false},
    };
    for (const Card& card : cards) {
        SCOPED_TRACE(card.name);
        testsupport::PreloadedProgram p;
        p.program = SIM_AGENT;
        p.args = {"--library", card.library, "--stdio"};
        // AddressSanitizer keeps freed memory out of use (256 MB by default),
        // so resident memory would grow with every allocation ever made;
        // without that quarantine it shows what is held. Leaks are looked
        // for at the end.
        p.env = {"MODEM_CARD_FILE=" + card_file,
                 "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:quarantine_size_mb=0"};
        p.emulator = testsupport::BuildEmulator();
        const testsupport::PreloadedChild child = testsupport::StartPreloaded(p);
        AnswerReader reader(child.output);

        constexpr int kRequests = 10000;
        int gsm = 0, umts = 0, resync = 0, malformed = 0, wrong = 0;
        long calls = 0, calls_at_1000 = 0;  // card calls made
        Usage at_1000, at_10000;
        for (int i = 1; i <= kRequests && wrong < 5; ++i) {
            std::string line, want;
            if (i % 97 == 0) {  // malformed: one RAND short of a GSM request
                line = "GSM-AUTH:" + milenage::to_hex(random_block());
                want = "FAILURE";
                ++malformed;
            } else if (i % 4 == 0) {  // GSM context, two or three RANDs
                line = want = "GSM-AUTH";
                for (int r = 0; r < (i % 8 == 0 ? 3 : 2); ++r) {
                    const milenage::Block rand = random_block();
                    // Appended piece by piece: GCC 12 at -O3 warns wrongly
                    // (-Wrestrict) about ":" + a temporary here.
                    line.append(":").append(milenage::to_hex(rand));
                    want += card.gsm(rand);
                    ++calls;
                }
                ++gsm;
            } else {
                const milenage::Block rand = random_block();
                // Now and then a replayed SQN: the card asks to resynchronise.
                const bool stale = card.records_requests && i % 50 == 1 && sqn > 0;
                const uint64_t use = stale ? sqn : sqn + 1;
                const milenage::Block autn =
                    milenage::make_autn(sub, rand, milenage::sqn_from_value(use), kAmf);
                line = "UMTS-AUTH:" + milenage::to_hex(rand) + ":" + milenage::to_hex(autn);
                want = card.umts(rand, autn, stale);
                ++calls;
                if (stale) {
                    ++resync;
                } else {
                    sqn = use;
                    ++umts;
                }
            }
            line += "\n";
            ASSERT_EQ(write(child.input, line.data(), line.size()),
                      static_cast<ssize_t>(line.size()));
            const std::string got = reader.next();
            ASSERT_FALSE(got.empty()) << "no answer to request " << i << ": " << reader.messages();
            if (got != want) {
                ADD_FAILURE() << "request " << i << " " << line << "answered " << got
                              << "\nexpected " << want;
                ++wrong;
            }
            if (i == 1000) {
                at_1000 = usage_of(child.pid);
                calls_at_1000 = calls;
            }
            if (i == kRequests) at_10000 = usage_of(child.pid);
        }
        close(child.input);
        while (!reader.next().empty()) {
        }
        close(child.output);
        int status = 0;
        waitpid(child.pid, &status, 0);

        EXPECT_EQ(wrong, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // The only messages are the malformed lines' refusals.
        size_t refusals = 0;
        for (size_t at = 0;
             (at = reader.messages().find("answered FAILURE", at)) != std::string::npos; ++at) {
            ++refusals;
        }
        EXPECT_EQ(refusals, static_cast<size_t>(malformed)) << reader.messages();
        EXPECT_GT(gsm, 2000);
        EXPECT_GT(umts, 5000);
        if (card.records_requests) {
            EXPECT_GT(resync, 100);
        }

        // Nothing held per request: no descriptor more, and resident memory
        // within a band: 512 kB for the allocator's own moves (the
        // sanitizer's settles after about 2,000 requests) and, on the
        // simulated modem, its record: at most two modem requests per card
        // call (an AKA run also reads the service table), in a vector whose
        // outgrown buffers the sanitizer's allocator may keep resident
        // (twice that).
        constexpr long kAllocatorKb = 512;
        const long record_kb =
            card.records_requests
                ? 4 * (calls - calls_at_1000) * static_cast<long>(sizeof(modem::Request)) / 1024
                : 0;
        std::printf(
            "%s: %d requests (GSM %d, UMTS %d, resynchronisations %d, malformed %d), "
            "%ld card calls\n"
            "  at 1,000: %zu descriptors, RSS %ld kB; at 10,000: %zu descriptors, "
            "RSS %ld kB (band %ld kB), peak RSS %ld kB\n",
            card.name, kRequests, gsm, umts, resync, malformed, calls, at_1000.descriptors,
            at_1000.rss_kb, at_10000.descriptors, at_10000.rss_kb, kAllocatorKb + record_kb,
            at_10000.peak_kb);
        EXPECT_GT(at_1000.descriptors, 0u);
        EXPECT_LE(at_10000.descriptors, at_1000.descriptors);
        EXPECT_GT(at_1000.rss_kb, 0);
        EXPECT_LE(at_10000.rss_kb, at_1000.rss_kb + kAllocatorKb + record_kb);
    }
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

}  // namespace
