// The command stream of the run through the loaded modules, packet by packet, against the list written by hand
// in tests/endtoend/loaded_run_packets.txt: the DMA buffers the engine received, as the miniport patched them,
// with every patched word named by the allocation it must hold. The run draws its shader triangle only
// (--one-triangle): the list is written for that stream.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/program_output.h"
#include "tools/lib/command_stream.h"

namespace {

using orx_tools::Packet;

// ---- the list as written

struct ExpectedWord {
    uint32_t value = 0;
    bool patched = false;
    std::string allocation; // patched: the allocation's name
    uint32_t offset = 0;    // patched: into the allocation
    uint32_t bits = 0;      // patched: ORed into the address
    bool unitForm = false;  // patched: a texture unit's address word, (address / 128) << 6 (format code below)
};

// The line number and text serve only the failure messages. What Compare checks is the whole
// header and the words, whose number must equal the packet's value count.
struct ExpectedPacket {
    int line = 0;
    std::string text;
    uint32_t header = 0;
    std::vector<ExpectedWord> words;
};

// ReadExpected fills this by brace initialisation, trailer first and an empty packet list second,
// so the order of the two fields matters.
struct ExpectedSubmission {
    std::string trailer;
    std::vector<ExpectedPacket> packets;
};

// Base 0 lets the prefix choose the radix: "0x10" is 16, "10" is 10 and "010" is octal 8, so a
// decimal number in the list must not be padded with zeros. A token that starts with no number
// throws from std::stoul.
uint32_t Number(const std::string& token) {
    return static_cast<uint32_t>(std::stoul(token, nullptr, 0));
}

// Copies the bits rather than converting the value, so 1.0f becomes 0x3F800000 and not 1.
uint32_t FloatBits(float f) {
    uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// One value token: a number, fX, V*N, @NAME[+OFFSET][|BITS]. Appends its words.
void ParseValue(const std::string& token, std::vector<ExpectedWord>* out) {
    // The suffixes are cut from the right: bits, then offset, then the unit mark, each cut leaving
    // a shorter rest for the next. "@tex/unit+0x80|2" gives bits 2, offset 0x80, unitForm set and
    // the name "tex". Cutting in another order would leave a suffix inside the name.
    if (token[0] == '@') {
        ExpectedWord w;
        w.patched = true;
        std::string rest = token.substr(1);
        if (const size_t bar = rest.find('|'); bar != std::string::npos) {
            w.bits = Number(rest.substr(bar + 1));
            rest.resize(bar);
        }
        if (const size_t plus = rest.find('+'); plus != std::string::npos) {
            w.offset = Number(rest.substr(plus + 1));
            rest.resize(plus);
        }
        // The mark counts only at the very end of what is left, 5 being its length; anywhere else
        // it stays part of the name.
        if (const size_t unit = rest.find("/unit"); unit != std::string::npos && unit + 5 == rest.size()) {
            w.unitForm = true;
            rest.resize(unit);
        }
        w.allocation = rest;
        out->push_back(w);
        return;
    }
    // "0*4" appends four zero words and "f1.0*2" two words of 0x3F800000; without a star the value
    // is appended once.
    size_t repeat = 1;
    std::string value = token;
    if (const size_t star = token.find('*'); star != std::string::npos) {
        repeat = Number(token.substr(star + 1));
        value = token.substr(0, star);
    }
    ExpectedWord w;
    // A leading f always means a float, so a hexadecimal number needs its 0x even when its first
    // digit is f.
    w.value = value[0] == 'f' ? FloatBits(std::stof(value.substr(1))) : Number(value);
    out->insert(out->end(), repeat, w);
}

std::vector<ExpectedSubmission> ReadExpected(const std::string& path) {
    std::ifstream in(path);
    // An EXPECT, because the fatal ASSERT form cannot be used in a function that returns a value.
    // If the file does not open, the loop reads nothing and the list comes back empty.
    EXPECT_TRUE(in) << path;
    std::vector<ExpectedSubmission> list;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        std::istringstream words(text);
        std::string kind;
        // Blank lines and comments are skipped, but the loop still counts them, so the reported
        // numbers match the file.
        if (!(words >> kind) || kind[0] == '#')
            continue;
        std::vector<std::string> tokens;
        for (std::string t; words >> t;)
            tokens.push_back(t);
        if (kind == "submission") {
            list.push_back({tokens.empty() ? "" : tokens[0], {}});
            continue;
        }
        // The packet is stored through list.back(), which is undefined on an empty vector, so
        // reading stops here after the failure is recorded.
        EXPECT_FALSE(list.empty()) << "line " << line << ": a packet before the first submission";
        if (list.empty())
            return list;
        ExpectedPacket p;
        p.line = line;
        p.text = text;
        if (kind == "sync") {
            EXPECT_GE(tokens.size(), 2u) << "line " << line;
            const uint32_t reg = tokens.size() > 2 ? Number(tokens[2]) : 0x2069;
            // Only the header is taken from the built packet, so the 0 is a filler. The real value
            // goes through ParseValue and can therefore be a patched word too.
            p.header = orx_tools::SyncPacket(Number(tokens[0]), 0, reg).header;
            ParseValue(tokens[1], &p.words);
        } else if (kind == "regs" || kind == "packet") {
            for (size_t i = 1; i < tokens.size(); ++i)
                ParseValue(tokens[i], &p.words);
            // Must follow the parsing of the words: for "regs" the header is built from their
            // number after repeats are expanded, so "1 0*3" counts as four. The vector of zeros
            // passes only that length. For "packet" the header is taken literally.
            p.header =
                kind == "packet"
                    ? Number(tokens[0])
                    : orx_tools::RegistersPacket(Number(tokens[0]), std::vector<uint32_t>(p.words.size())).header;
        } else {
            ADD_FAILURE() << "line " << line << ": unknown kind " << kind;
            continue;
        }
        list.back().packets.push_back(p);
    }
    return list;
}

// ---- the stream as the run printed it (orx_run --packets)

struct Patch {
    std::string allocation;
    // The address is the allocation's base without the offset; Compare adds the offset itself.
    uint32_t offset = 0, address = 0;
};

struct RunSubmission {
    std::string trailer;
    std::vector<uint32_t> dma;
    std::map<uint32_t, Patch> patches; // by dword offset in the DMA buffer
};

// Picks the packet lines out of the program's whole output. A submission line opens an entry and
// the dma and patch lines after it fill that entry; those that come before any submission are
// ignored.
std::vector<RunSubmission> ReadRun(const std::vector<std::string>& lines) {
    std::vector<RunSubmission> run;
    for (const std::string& line : lines) {
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test; the 9 below is the prefix's length.
        if (line.rfind("packets: ", 0) != 0)
            continue;
        std::istringstream words(line.substr(9));
        std::string kind;
        words >> kind;
        if (kind == "submission") {
            run.emplace_back();
            // Everything after the word is kept, up to the end of the line.
            const size_t at = line.rfind("trailer ");
            run.back().trailer = at == std::string::npos ? "" : line.substr(at + 8);
        } else if (!run.empty() && kind == "dma") {
            // Words are appended, so a buffer may be spread over several dma lines.
            for (std::string t; words >> t;)
                run.back().dma.push_back(Number(t));
        } else if (!run.empty() && kind == "patch") {
            std::string at, name, offset, address;
            words >> at >> name >> offset >> address;
            run.back().patches[Number(at)] = {name, Number(offset), Number(address)};
        }
    }
    return run;
}

// ---- the comparison

// Empty when the run's stream is the list; otherwise where and how they first differ.
std::string Compare(const std::vector<ExpectedSubmission>& expected, const std::vector<RunSubmission>& run) {
    if (expected.size() != run.size())
        return std::to_string(run.size()) + " submissions, the list has " + std::to_string(expected.size());
    for (size_t s = 0; s < run.size(); ++s) {
        const std::string where = "submission " + std::to_string(s + 1) + ": ";
        if (run[s].trailer != expected[s].trailer)
            return where + "trailer " + run[s].trailer + ", the list says " + expected[s].trailer;
        const std::vector<Packet> packets = orx_tools::DecodeCommandStream(run[s].dma, false);
        const std::vector<ExpectedPacket>& want = expected[s].packets;
        size_t patchedWords = 0;
        // Runs to the longer of the two lists, so that both a surplus packet and a missing one are
        // reached and reported.
        for (size_t i = 0; i < packets.size() || i < want.size(); ++i) {
            if (i >= want.size())
                return where + "more packets than the list, from " + orx_tools::FormatPacket(packets[i]);
            const ExpectedPacket& w = want[i];
            const std::string at = where + "line " + std::to_string(w.line) + " (" + w.text + "): ";
            if (i >= packets.size())
                return at + "missing";
            const Packet& p = packets[i];
            // The equal counts checked here keep both index uses of k in range below.
            if (p.header != w.header || p.values.size() != w.words.size())
                return at + "the stream has " + orx_tools::FormatPacket(p);
            for (size_t k = 0; k < p.values.size(); ++k) {
                // The patches are keyed by position in the whole buffer, and the 1 steps over the
                // header: for a packet at offset 10, value 2 is dword 13.
                const uint32_t offset = p.offset + 1 + static_cast<uint32_t>(k);
                const auto patch = run[s].patches.find(offset);
                const ExpectedWord& e = w.words[k];
                if (!e.patched) {
                    // Checked before the value, so a patched word fails against a plain number
                    // even if the two happen to be equal.
                    if (patch != run[s].patches.end())
                        return at + "word " + std::to_string(k) + " was patched with " + patch->second.allocation;
                    if (p.values[k] != e.value)
                        return at + "word " + std::to_string(k) + " differs: " + orx_tools::FormatPacket(p);
                    continue;
                }
                ++patchedWords;
                if (patch == run[s].patches.end())
                    return at + "word " + std::to_string(k) + " was not patched";
                const Patch& got = patch->second;
                if (got.allocation != e.allocation || got.offset != e.offset)
                    return at + "word " + std::to_string(k) + " holds " + got.allocation + "+" +
                           std::to_string(got.offset);
                const uint32_t address = got.address + e.offset;
                // For a unit word, address 0x12380 / 128 is 0x247, shifted left by 6 is 0x91C0,
                // and with bits 2 the stream must hold 0x91C2.
                if (p.values[k] != ((e.unitForm ? (address / 128) << 6 : address) | e.bits))
                    return at + "word " + std::to_string(k) + " is not the allocation's address";
            }
        }
        // The loop looks patches up only at packet values. One that landed elsewhere, such as on a
        // header, shows up only as this difference in count.
        if (patchedWords != run[s].patches.size())
            return where + std::to_string(run[s].patches.size()) + " patches, the list names " +
                   std::to_string(patchedWords);
    }
    return {};
}

// The program runs once for the suite, and both tests read the same output and list through the
// static pointers, so neither may modify them.
class LoadedRunPackets : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        output_ = new orx_test::ProgramOutput(orx_test::RunProgramOutput(std::string(ORX_RUN_COMMAND) +
                                                                         " --packets --one-triangle --png " +
                                                                         ::testing::TempDir() + "orx_run_packets.png"));
        expected_ = new std::vector<ExpectedSubmission>(ReadExpected(ORX_LOADED_RUN_PACKETS));
    }
    static void TearDownTestSuite() {
        delete output_;
        delete expected_;
        std::remove((::testing::TempDir() + "orx_run_packets.png").c_str());
    }
    static orx_test::ProgramOutput* output_;
    static std::vector<ExpectedSubmission>* expected_;
};
orx_test::ProgramOutput* LoadedRunPackets::output_ = nullptr;
std::vector<ExpectedSubmission>* LoadedRunPackets::expected_ = nullptr;

TEST_F(LoadedRunPackets, TheStreamIsTheListWrittenForTheRun) {
    ASSERT_EQ(output_->exitCode, 0) << output_->All();
    // Without a fixed count, an empty list against a run with no submissions would compare as
    // equal and pass.
    ASSERT_EQ(expected_->size(), 3u);
    const std::vector<RunSubmission> run = ReadRun(output_->lines);
    EXPECT_EQ(Compare(*expected_, run), "");
}

// The comparison itself is sharp: a changed register value, a lost packet, two packets swapped and a word
// patched with the wrong allocation each show at the packet where they happen.
TEST_F(LoadedRunPackets, ADifferenceInTheStreamIsFound) {
    ASSERT_EQ(output_->exitCode, 0) << output_->All();
    const std::vector<RunSubmission> run = ReadRun(output_->lines);
    ASSERT_EQ(run.size(), 3u);
    // The unedited list must match first, or each inequality below would hold whatever its edit
    // did.
    ASSERT_EQ(Compare(*expected_, run), "");

    // Each edit works on a fresh copy, so edits do not add up. The indices below follow the order
    // of packets in the list file and must move with it, and flipping a value shows only on an
    // unpatched word, as Compare ignores the value of a patched one.
    const auto changed = [&](auto change) {
        std::vector<ExpectedSubmission> list = *expected_;
        change(list);
        return Compare(list, run);
    };
    // The clear colour register's value.
    EXPECT_NE(changed([](auto& l) { l[0].packets[2].words[0].value ^= 1; }), "");
    // The draw lost.
    EXPECT_NE(changed([](auto& l) { l[1].packets.pop_back(); }), "");
    // The blit's write mask and the blit swapped.
    EXPECT_NE(changed([](auto& l) { std::swap(l[1].packets[3], l[1].packets[4]); }), "");
    // The depth fill's value, and the depth surface's binding named as the target.
    EXPECT_NE(changed([](auto& l) { l[0].packets[17].words[0].value ^= 1; }), "");
    // Renames each such word in the second submission; Compare stops at the first.
    EXPECT_NE(changed([](auto& l) {
                  for (auto& p : l[1].packets)
                      for (auto& w : p.words)
                          if (w.allocation == "depth")
                              w.allocation = "target";
              }),
              "");
    // The present's source named as the primary.
    EXPECT_NE(changed([](auto& l) { l[2].packets[1].words[2].allocation = "primary"; }), "");
}

} // namespace
