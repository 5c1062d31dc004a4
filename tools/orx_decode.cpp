// Prints captured command buffers (the files the end-to-end program records, raw little-endian dwords)
// one packet per line, with register names where the drivers give one.
//   orx_decode [--no-trailer] FILE...
// --no-trailer: the files hold DMA buffers or engine streams, without the check trailer.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/lib/command_stream.h"

namespace {

bool ReadWords(const char* path, std::vector<uint32_t>* words) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    uint8_t b[4];
    size_t n;
    while ((n = std::fread(b, 1, 4, f)) == 4)
        words->push_back(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
    std::fclose(f);
    if (n != 0)
        std::fprintf(stderr, "%s: %zu bytes after the last whole dword ignored\n", path, n);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool trailer = true;
    int files = 0, failures = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-trailer") == 0) {
            trailer = false;
            continue;
        }
        ++files;
        std::vector<uint32_t> words;
        if (!ReadWords(argv[i], &words)) {
            std::fprintf(stderr, "%s: cannot be read\n", argv[i]);
            ++failures;
            continue;
        }
        std::printf("%s: %zu dwords\n", argv[i], words.size());
        for (const std::string& line : orx_tools::FormatStream(words, trailer))
            std::printf("  %s\n", line.c_str());
    }
    if (files == 0) {
        std::fprintf(stderr, "usage: %s [--no-trailer] FILE...\n", argv[0]);
        return 2;
    }
    return failures ? 1 : 0;
}
