// Runs a fuzz target without libFuzzer, so that a host build keeps it from
// rotting: every file of the given corpus folders, then a fixed number of
// inputs made from them by a seeded generator (byte flips, overwrites,
// truncations and extensions), the same inputs on every run. The targets'
// temporary folders go into one of the replay's own (TMPDIR), removed with
// everything in it at the end.
//
//   <target>_replay [--runs N] DIR...
#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional, as under libFuzzer: a target's one-time set-up, called first.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

std::vector<std::vector<uint8_t>> read_corpus(const char* dir) {
    std::vector<std::vector<uint8_t>> out;
    DIR* d = opendir(dir);
    if (d == nullptr) {
        std::fprintf(stderr, "replay: cannot open %s\n", dir);
        std::exit(2);
    }
    for (;;) {
        errno = 0;  // readdir's end and its failure differ only in errno
        const dirent* e = readdir(d);
        if (e == nullptr) break;
        if (e->d_name[0] == '.') continue;
        std::ifstream f(std::string(dir) + "/" + e->d_name, std::ios::binary);
        out.emplace_back(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    if (errno != 0) {
        std::fprintf(stderr, "replay: cannot read %s: %s\n", dir, std::strerror(errno));
        std::exit(2);
    }
    closedir(d);
    return out;
}

std::string g_scratch;

int remove_entry(const char* path, const struct stat*, int, FTW*) {
    return remove(path);
}

void remove_scratch() {
    nftw(g_scratch.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// A folder of the replay's own as the targets' TMPDIR, removed at exit.
void make_scratch() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir =
        std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/fuzz-replay.XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        std::fprintf(stderr, "replay: cannot make %s: %s\n", dir.c_str(), std::strerror(errno));
        std::exit(2);
    }
    g_scratch = dir;
    std::atexit(remove_scratch);
    setenv("TMPDIR", g_scratch.c_str(), 1);
}

uint64_t g_state = 0x9E3779B97F4A7C15ull;
uint64_t next() {  // xorshift64
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    return g_state;
}

std::vector<uint8_t> mutate(std::vector<uint8_t> v) {
    const int edits = 1 + static_cast<int>(next() % 4);
    for (int i = 0; i < edits; ++i) {
        switch (next() % 5) {
            case 0:  // flip a bit
                if (!v.empty()) v[next() % v.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
                break;
            case 1:  // a byte at its edges
                if (!v.empty())
                    v[next() % v.size()] =
                        "\x00\x01\x04\x08\x0e\x0f\x10\x11\x7f\x80\xdb\xdc\xff"[next() % 13];
                break;
            case 2:  // any byte
                if (!v.empty()) v[next() % v.size()] = static_cast<uint8_t>(next());
                break;
            case 3:  // cut
                if (!v.empty()) v.resize(next() % v.size());
                break;
            default:  // grow
                for (int n = static_cast<int>(next() % 16); n > 0; --n)
                    v.push_back(static_cast<uint8_t>(next()));
        }
    }
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    make_scratch();
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    long runs = 0;
    std::vector<std::vector<uint8_t>> corpus;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::strtol(argv[++i], nullptr, 10);
            continue;
        }
        auto files = read_corpus(argv[i]);
        corpus.insert(corpus.end(), files.begin(), files.end());
    }
    if (corpus.empty()) {
        std::fprintf(stderr, "replay: no corpus files\n");
        return 2;
    }
    for (const auto& input : corpus) LLVMFuzzerTestOneInput(input.data(), input.size());
    for (long i = 0; i < runs; ++i) {
        const auto input = mutate(corpus[next() % corpus.size()]);
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    std::printf("replay: %zu corpus files, %ld generated inputs\n", corpus.size(), runs);
    return 0;
}
