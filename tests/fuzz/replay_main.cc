// `fuzz_replay HARNESS PATH...`: runs every file of the corpus folders (or the files) named on the command line
// through the harness named first, once each, in name order: the deterministic replay CTest runs without
// libFuzzer. A harness ends the program on a finding; the replay then fails with the name of the file it was
// running.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/fuzz/replay_harnesses.h"

int main(int argc, char** argv) {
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
    std::vector<std::filesystem::path> files;
    for (int i = 2; i < argc; ++i) {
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
    for (const auto& f : files) {
        std::fprintf(stderr, "replay: %s\n", f.string().c_str());
        std::ifstream s(f, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
        harness->Run(bytes.data(), bytes.size());
    }
    std::printf("replay: %s, %zu inputs, no finding\n", harness->Name, files.size());
    return 0;
}
