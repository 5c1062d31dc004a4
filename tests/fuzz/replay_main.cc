// `fuzz_replay HARNESS PATH...`: runs every file of the corpus folders (or the files) named on the command line
// through the harness named first, once each, in name order: the deterministic replay CTest runs without
// libFuzzer. A harness ends the program on a finding; the replay then fails with the name of the file it was
// running.
//
// `fuzz_replay HARNESS --mutations SEED COUNT PATH...` runs the files, then COUNT inputs mutated from them by a
// generator started at SEED (a few bit flips, byte and dword changes, values at the edges, dwords taken from
// another file, dwords inserted or dropped): a short, repeatable fuzzing run without libFuzzer, which a CTest can
// hold to finding a fault planted in the driver. On a finding it names the input it was running and exits with
// status 3 (a harness's abort is caught for that), so that the same arguments give the same input again.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "tests/fuzz/replay_harnesses.h"

namespace replay_main {
namespace {

constexpr int kFindingStatus = 3;

// The input being run, named for the abort handler (which may only write), and a mutated one's bytes, which it
// writes to the file kFindingFile of the working folder.
char g_running[256] = "";
const uint8_t* g_mutated = nullptr;
size_t g_mutatedBytes = 0;
constexpr char kFindingFile[] = "fuzz-finding";

void OnAbort(int) {
    constexpr char kLead[] = "replay: finding on ";
    ssize_t ignored = write(STDERR_FILENO, kLead, sizeof kLead - 1);
    ignored = write(STDERR_FILENO, g_running, std::strlen(g_running));
    ignored = write(STDERR_FILENO, "\n", 1);
    if (g_mutated != nullptr) {
        const int file = open(kFindingFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file >= 0) {
            ignored = write(file, g_mutated, g_mutatedBytes);
            close(file);
            constexpr char kWritten[] = "replay: its bytes are in fuzz-finding\n";
            ignored = write(STDERR_FILENO, kWritten, sizeof kWritten - 1);
        }
    }
    (void)ignored;
    _exit(kFindingStatus);
}

void NameRunning(const std::string& name) {
    std::snprintf(g_running, sizeof g_running, "%s", name.c_str());
    std::fprintf(stderr, "replay: %s\n", g_running);
}

// xorshift64*: the same SEED gives the same inputs on every machine.
struct Generator {
    uint64_t state;
    uint64_t Next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1DULL;
    }
    uint32_t Below(uint64_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }
};

// Values at the edges of counts, sizes and offsets.
constexpr uint32_t kEdgeValues[] = {0,      1,       2,          3,          4,          0x7F,
                                    0x80,   0xFF,    0x100,      0x1000,     0x1FFC,     0x2000,
                                    0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFC};

void PutDword(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetDword(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && at + i < b.size(); ++i)
        v |= uint32_t{b[at + i]} << (8 * i);
    return v;
}

// One change of `b`, `other` being another input of the corpus.
void Mutate(Generator& g, std::vector<uint8_t>& b, const std::vector<uint8_t>& other) {
    if (b.empty()) {
        b.push_back(static_cast<uint8_t>(g.Next()));
        return;
    }
    const size_t at = g.Below(b.size());
    const size_t dwordAt = at & ~size_t{3};
    switch (g.Below(8)) {
        case 0: // flip a bit
            b[at] ^= static_cast<uint8_t>(1u << g.Below(8));
            break;
        case 1: // any byte
            b[at] = static_cast<uint8_t>(g.Next());
            break;
        case 2: // a byte a little up or down
            b[at] = static_cast<uint8_t>(b[at] + g.Below(33) - 16);
            break;
        case 3: // a dword a little up or down
            PutDword(b, dwordAt, GetDword(b, dwordAt) + g.Below(33) - 16);
            break;
        case 4: // a dword at an edge
            PutDword(b, dwordAt, kEdgeValues[g.Below(std::size(kEdgeValues))]);
            break;
        case 5: // a dword of the other input
            if (other.size() >= 4)
                PutDword(b, dwordAt, GetDword(other, g.Below(other.size() / 4) * 4));
            break;
        case 6: // a dword inserted
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(dwordAt), 4, static_cast<uint8_t>(g.Next()));
            break;
        default: // a dword dropped
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(dwordAt),
                    b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), dwordAt + 4)));
            break;
    }
}

} // namespace
} // namespace replay_main

// A harness ends the program with abort() on a finding. The replay takes abort itself rather than only its signal:
// under qemu-i386 the signal's frame cannot be set up in some of these programs and the finding would end as a
// crash without its name.
extern "C" [[noreturn]] void abort() noexcept {
    replay_main::OnAbort(SIGABRT);
    _exit(replay_main::kFindingStatus);
}

int main(int argc, char** argv) {
    using namespace replay_main;
    const ReplayHarness* harness = nullptr;
    for (size_t i = 0; argc > 1 && i < kReplayHarnessCount; ++i)
        if (std::string_view(argv[1]) == kReplayHarnesses[i].Name)
            harness = &kReplayHarnesses[i];
    if (harness == nullptr) {
        std::fprintf(stderr, "replay: the first argument names the harness, one of:");
        for (size_t i = 0; i < kReplayHarnessCount; ++i)
            std::fprintf(stderr, " %s", kReplayHarnesses[i].Name);
        std::fprintf(stderr, "\n");
        return 2;
    }
    int first = 2;
    uint64_t seed = 0, mutations = 0;
    if (argc > 2 && std::string_view(argv[2]) == "--mutations") {
        char* end = nullptr;
        if (argc < 5 || (seed = std::strtoull(argv[3], &end, 0), *end != '\0') ||
            (mutations = std::strtoull(argv[4], &end, 0), *end != '\0')) {
            std::fprintf(stderr, "replay: --mutations takes a seed and a count\n");
            return 2;
        }
        first = 5;
    }
    std::vector<std::filesystem::path> files;
    for (int i = first; i < argc; ++i) {
        const std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p))
                if (e.is_regular_file())
                    files.push_back(e.path());
        } else if (std::filesystem::is_regular_file(p)) {
            files.push_back(p);
        } else {
            std::fprintf(stderr, "replay: no such file or folder: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "replay: no corpus files\n");
        return 2;
    }
    std::signal(SIGABRT, OnAbort);
    std::vector<std::vector<uint8_t>> corpus;
    for (const auto& f : files) {
        NameRunning(f.string());
        std::ifstream s(f, std::ios::binary);
        corpus.emplace_back((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
        harness->Run(corpus.back().data(), corpus.back().size());
    }
    Generator g{seed * 0x9E3779B97F4A7C15ULL + 1};
    for (uint64_t m = 0; m < mutations; ++m) {
        const uint32_t from = g.Below(corpus.size());
        std::vector<uint8_t> input = corpus[from];
        const uint32_t changes = 1 + g.Below(4);
        for (uint32_t k = 0; k < changes; ++k)
            Mutate(g, input, corpus[g.Below(corpus.size())]);
        std::snprintf(g_running, sizeof g_running, "mutation %llu (seed %llu) of %s",
                      static_cast<unsigned long long>(m), static_cast<unsigned long long>(seed),
                      files[from].filename().string().c_str());
        g_mutated = input.data();
        g_mutatedBytes = input.size();
        harness->Run(input.data(), input.size());
        g_mutated = nullptr;
    }
    std::printf("replay: %s, %zu inputs and %llu mutations, no finding\n", harness->Name, files.size(),
                static_cast<unsigned long long>(mutations));
    return 0;
}
