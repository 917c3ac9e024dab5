// Reads the report libcallcount writes at a program's exit (see callcount.cpp).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace callcount {

struct ThreadCounts {
    int index = -1;  // order in which the thread was first seen
    long tid = 0;
    bool main = false;
    uint64_t allocs = 0;             // made by the program itself
    uint64_t allocs_after_read = 0;  // of those, after the thread's first monotonic clock read
    uint64_t callout_allocs = 0;     // made inside the sandbox's call-outs
    uint64_t sleeps = 0;
    uint64_t short_sleeps = 0;  // relative sleeps shorter than 1 ms
    uint64_t clock_reads = 0;
    int64_t first_ns = -1;  // first and last monotonic time the thread read
    int64_t last_ns = -1;
    int64_t cpu_ns = -1;  // the thread's CPU time at its end
};

struct Report {
    bool valid = false;
    int64_t process_cpu_ns = -1;
    long voluntary_switches = -1;
    uint64_t lost = 0;
    std::vector<ThreadCounts> threads;

    uint64_t program_allocs() const {
        uint64_t n = 0;
        for (const ThreadCounts& t : threads) n += t.allocs;
        return n;
    }
};

inline std::map<std::string, std::string> fields(std::istringstream& in) {
    std::map<std::string, std::string> f;
    std::string word;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq != std::string::npos) f[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return f;
}

inline Report parse(const std::string& text) {
    Report r;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "process") {
            auto f = fields(in);
            r.process_cpu_ns = std::stoll(f.at("cpu_ns"));
            r.voluntary_switches = std::stol(f.at("nvcsw"));
            r.lost = std::stoull(f.at("lost"));
            r.valid = true;
        } else if (kind == "thread") {
            ThreadCounts t;
            in >> t.index;
            auto f = fields(in);
            t.tid = std::stol(f.at("tid"));
            t.main = f.at("main") == "1";
            t.allocs = std::stoull(f.at("allocs"));
            t.allocs_after_read = std::stoull(f.at("allocs_after_read"));
            t.callout_allocs = std::stoull(f.at("callout_allocs"));
            t.sleeps = std::stoull(f.at("sleeps"));
            t.short_sleeps = std::stoull(f.at("short_sleeps"));
            t.clock_reads = std::stoull(f.at("clock_reads"));
            t.first_ns = std::stoll(f.at("first_ns"));
            t.last_ns = std::stoll(f.at("last_ns"));
            t.cpu_ns = std::stoll(f.at("cpu_ns"));
            r.threads.push_back(t);
        }
    }
    return r;
}

inline Report read(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return parse(s.str());
}

}  // namespace callcount
