// Equivalence harness of the native pixel optimiser: linked programs as four phase buffers, run before and
// after a pass on seeded inputs by the program-mode interpreter, compared output by output (NaN equals NaN),
// with a structural check of what a pass leaves; and a generator of random valid programs.
//
// How phases meet: every phase starts with undefined temporaries; what a phase's fetch instructions write goes
// to the next phase's texture-result registers, passed on unchanged by a pass-through fetch and, for a
// sampling fetch, sampled (point sampling with wrap) from the fixture texture the slot's descriptor names
// (descriptor of slot n of phase p: texture (7p + 3n) mod 5), so a sampling fetch that changes slot or phase
// samples another texture. Phase 0 reads its texture registers as interpolated coordinates.
#pragma once

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "UserModeDX/shader/ps_link.h"
#include "tests/UserModeDX/shader/ps_program_mode.h"

namespace orx_test::opt {

using psp::Vec4;

inline constexpr uint32_t kPhaseRoom = PS_PHASE_BUFFER_INSTRS;
inline constexpr uint32_t kConstSlots = 8;

struct Program {
    NATIVE_PS_INSTR Code[PS_PHASES][kPhaseRoom]{};
    uint16_t Count[PS_PHASES]{};
    uint32_t Phases = 0; // phases the program runs (a pass may leave one empty)
    // Format 1 run as register pairs; the random programs draw formats without pairing registers, so they run
    // with every format holding one value per channel.
    bool FormatOnePairs = false;
    NATIVE_PS_INSTR* Base(uint32_t p) { return Code[p]; }
};

struct Inputs {
    Vec4 Input[8]{};
    Vec4 Coord[8]{};
    uint8_t Image[kConstSlots * 16]{};
    Vec4 Texel[5][4][4]{};
};

struct Outputs {
    Vec4 Color{};     // temporary 0 of the last phase
    Vec4 Output{};    // the colour-output destination, if written
    float Depth = 0;  //
    bool Discarded{}; //
};

Inputs MakeInputs(uint32_t seed);
bool Run(const Program& program, const Inputs& in, Outputs* out, std::string* error);
// Empty when equal, else what differs.
std::string Compare(const Outputs& a, const Outputs& b);
// Empty when the program keeps the operand rules, its phase limits and holds no removed instruction (when
// `compacted`); else what is wrong.
std::string CheckStructure(const Program& program, bool compacted);
// Fetch instructions per phase (removed ones not counted).
std::array<uint32_t, PS_PHASES> CountFetches(const Program& program);
std::string Listing(const Program& program);

// A random valid program: operand rules kept, no unwritten channel read, every field the passes test used.
// With `TwoChannelPatterns`, the program also holds what the phase cleanup's patterns look for: producers
// passed on through two-channel pairs and partner fetches, and multiplying pass-through halves that the next
// phase joins again (sometimes with what makes a pattern fail).
struct GenerateOptions {
    bool TwoChannelPatterns = false;
};
Program Generate(uint32_t seed, const GenerateOptions& options = {});

// The inputs of seed `seed` (MakeInputs), made once per process for the first seeds.
const Inputs& SeededInputs(uint32_t seed);

// The outputs of a program on the first seeded inputs, run once and compared with each of its rewrites.
struct Reference {
    std::vector<Outputs> Out; // one per input seed
    std::string Error;        // empty when every run succeeded
};
Reference Outcome(const Program& before, uint32_t seeds);
// Runs `after` on the reference's seeded inputs; empty when all outputs match the reference.
std::string Equivalent(const Reference& before, const Program& after);
// Runs `before` and `after` on `seeds` seeded inputs; empty when all outputs match.
std::string Equivalent(const Program& before, const Program& after, uint32_t seeds);

} // namespace orx_test::opt
