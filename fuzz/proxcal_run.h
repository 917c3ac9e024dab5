// What the proxcal fuzzers share: a sandbox root with the threshold file's
// folder, and one in-process run of `proxcal -r` with its standard output
// caught, line by line.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "proxcal.h"
#include "testsupport/sandbox_root.h"

namespace proxcal_fuzz {

inline const std::string kThresholdFile = "/data/misc/prox/prox_threshold.txt";

inline testsupport::SandboxRoot& Root() {
    static testsupport::SandboxRoot* root = [] {
        auto* r = new testsupport::SandboxRoot();
        r->make_dir("/data/misc/prox");
        return r;
    }();
    return *root;
}

// The file's content, or "<absent>".
inline std::string ThresholdFile() {
    return Root().exists(kThresholdFile) ? Root().read_file(kThresholdFile) : "<absent>";
}

inline void SetThresholdFile(const std::string* content) {
    std::remove(Root().host_path(kThresholdFile).c_str());
    if (content != nullptr) Root().write_file(kThresholdFile, *content);
}

// Runs proxcal -r and returns what it printed, a line each.
inline std::vector<std::string> RunProxcal() {
    static const std::string out_file = Root().dir() + "/stdout";
    std::fflush(stdout);
    const int saved = dup(1);
    const int out = open(out_file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    if (saved < 0 || out < 0 || dup2(out, 1) < 0) std::abort();
    close(out);
    char arg0[] = "proxcal";
    char arg1[] = "-r";
    char* argv[] = {arg0, arg1, nullptr};
    if (proxcal::proxcal_main(2, argv) != 0) std::abort();
    std::fflush(stdout);
    if (dup2(saved, 1) < 0) std::abort();
    close(saved);

    std::vector<std::string> lines;
    FILE* f = std::fopen(out_file.c_str(), "r");
    if (f == nullptr) std::abort();
    std::string line;
    for (int c; (c = std::fgetc(f)) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    std::fclose(f);
    return lines;
}

// The threshold line for H, P and G, by the rule: "H<h>P<p>G<g>" when G is
// 32 or 96 and P is 1..29; otherwise "H<h>L<l>", l = P * 256 + G as 16 bits,
// replaced by 4h/5 (16 bits) when it exceeds h.
inline std::string ExpectedLine(unsigned h, unsigned p, unsigned g) {
    if ((g == 32 || g == 96) && p >= 1 && p <= 29) {
        return "H" + std::to_string(h) + "P" + std::to_string(p) + "G" + std::to_string(g);
    }
    unsigned low = (p * 256 + g) % 65536;
    if (low > h) low = (4 * h / 5) % 65536;
    return "H" + std::to_string(h) + "L" + std::to_string(low);
}

}  // namespace proxcal_fuzz
