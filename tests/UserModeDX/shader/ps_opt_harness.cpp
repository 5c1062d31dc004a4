/*
 * Runs small pixel shader programs on a software machine and judges whether a rewritten program
 * still gives the same results. Generate builds a random program from a seed, tracking which
 * register channels hold a value to keep its reads defined. Outcome runs that program over several
 * seeded inputs and keeps the results, and Equivalent runs the rewritten program over the same
 * inputs and describes the first difference. Between phases Run clears the temporaries and turns
 * the fetch slots into the next phase's texture registers. CheckStructure and CountFetches inspect
 * the encoding without running anything.
 */
#include "tests/UserModeDX/shader/ps_opt_harness.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "tests/support/native_ps_text.h"

namespace orx_test::opt {

namespace {

uint32_t Fld(const NATIVE_PS_INSTR& i, PS_FIELD f) {
    return GetPsField(i, f);
}

// Any two NaNs count as equal, since a rewrite may change the payload of an undefined value. Other
// values must match bit for bit, so 0.0 and -0.0 differ although == would accept them.
bool Same(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

bool SameVec(const Vec4& a, const Vec4& b) {
    for (uint32_t k = 0; k < 4; ++k)
        if (!Same(a[k], b[k]))
            return false;
    return true;
}

std::string VecText(const Vec4& v) {
    return "(" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + ", " +
           std::to_string(v[3]) + ")";
}

// Point sampling in a 4 by 4 texture that repeats. Only the first two components of the coordinate
// matter. A NaN, infinite or huge coordinate gives NaN in all four components.
Vec4 Sample(const Inputs& in, uint32_t texture, const Vec4& c) {
    const float nan = std::nanf("");
    // The limit of 1e6 keeps the scaled value near 4e6 at most, so the casts to int below cannot
    // overflow.
    if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || std::fabs(c[0]) > 1e6f || std::fabs(c[1]) > 1e6f)
        return {nan, nan, nan, nan};
    // The mask wraps negative coordinates too: -0.1 scales to -0.4, floors to -1, and -1 & 3 is 3,
    // the last texel. A plain cast without floor would give 0 there.
    const int u = static_cast<int>(std::floor(c[0] * 4.0f)) & 3, v = static_cast<int>(std::floor(c[1] * 4.0f)) & 3;
    return in.Texel[texture][v][u];
}

// The source slots the reductions read (opcodes 5 to 11, sources A, B, C; bit 0 slot B .. bit 3 slot A).
constexpr uint8_t kSlots[7][3] = {{7, 7, 0}, {5, 7, 1}, {15, 15, 0}, {5, 15, 5}, {5, 5, 1}, {5, 15, 5}, {15, 15, 5}};

// The channels of source k's register an instruction reads, as the format defines them.
uint32_t Reads(const NATIVE_PS_INSTR& i, uint32_t k) {
    const uint32_t op = Fld(i, PS_OPCODE);
    const uint32_t mask = Fld(i, PS_WRITE_MASK);
    const bool co = Fld(i, PS_ALPHA_COISSUE) != 0;
    uint32_t alpha = 0;
    // In a co-issued instruction the top two bits of each source's swizzle no longer pick a
    // channel for slot A. They name the source whose alpha is read, so source k may owe its alpha
    // read to another source's swizzle. The value 3 names no source.
    if (co && (mask & 8) != 0)
        for (uint32_t j = 0; j < 3; ++j)
            if ((Fld(i, PS_SRC_SWIZZLE[j]) >> 6 & 3) == k)
                alpha = 8;
    // The alpha read counts even when the opcode itself does not use source k.
    if ((NATIVE_OPCODE_OPERANDS[op] >> k & 1) == 0)
        return alpha;
    // Reductions read fixed slots whatever they write; the other opcodes read just the slots they
    // write.
    uint32_t slots = op >= NPS_DP3 && op <= NPS_DP2ADD ? kSlots[op - NPS_DP3][k] : mask;
    // Slot A's swizzle bits were already taken as a source number above, so they must not be read
    // again as a channel.
    if (co)
        slots &= 7;
    const uint32_t sw = Fld(i, PS_SRC_SWIZZLE[k]);
    uint32_t r = 0;
    // Maps slots to channels through the swizzle. With slots 5 (B and R), swizzle 0x55 sends both
    // slots to channel 1 and gives r = 2, while 0xE4 keeps each slot on its own channel and gives
    // r = 5.
    for (uint32_t s = 0; s < 4; ++s)
        if ((slots >> s & 1) != 0)
            r |= 1u << (sw >> (2 * s) & 3);
    return r | alpha;
}

// Opcodes whose arithmetic neither the instruction format nor Direct3D 9 defines: the pixel executor refuses
// them. A program holding one still shows whether a rewrite keeps what the instruction reads: the harness puts, in
// each channel the instruction writes, a digest of exactly the register channels the format says it reads (Reads
// above: the written slots, or the reductions' fixed slots, of each source the opcode reads, after the source
// modifiers), with its result shift, negation and saturation. A rewrite that drops, moves or changes one of those
// reads changes the digest and so the outputs that depend on it.
bool ReadCheckOpcode(uint32_t op) {
    return op == NPS_DP3_THREE || (op >= NPS_DP4_THREE && op <= NPS_DOT_THREE_B) || op == NPS_DRIVER_62 ||
           (op >= NPS_BINARY_21 && op <= NPS_DRIVER_64);
}

constexpr uint32_t kComponentOf[4] = {2, 1, 0, 3}; // native channel B G R A -> x y z w

// Decodes a source select by range, testing from the highest range down, so the order of the tests
// matters. Selects 3 to 7 name nothing here and read as NaN. The result is in x, y, z, w order,
// which is why callers index it through kComponentOf.
Vec4 RegisterOf(const psp::Machine& m, uint32_t sel, uint32_t high) {
    const float nan = std::nanf("");
    if (sel <= 2) {
        const float f = sel == 0 ? 0.0f : sel == 1 ? 1.0f : 0.5f;
        return {f, f, f, f};
    }
    // A slot counts only if all of its 16 bytes lie inside the constant image; a select beyond the
    // end gives NaN instead of reading past it.
    if (sel >= 0x40)
        return 16 * (sel - 0x40 + 1) <= m.ConstImageBytes
                   ? psp::DecodeConstSlot(m.ConstImage, sel - 0x40, m.SlotFormat[sel - 0x40])
                   : Vec4{nan, nan, nan, nan};
    if (sel >= 0x20)
        return m.Texture[sel - 0x20];
    // Temporaries need five bits and the select holds four, so `high` supplies the fifth: select
    // 0x13 with high 1 is temporary 19.
    if (sel >= 0x10)
        return m.Temp[(sel - 0x10) | high << 4];
    if (sel >= 0x08)
        return m.Input[sel - 0x08];
    return {nan, nan, nan, nan};
}

// The order is fixed: complement, then bias, then negation, then doubling. For x = 0.25 with mod 3
// and doubling, the bias gives -0.25, the negation 0.25 and the doubling 0.5.
float ModifiedValue(float x, uint32_t mod, bool doubled) {
    if (mod & 4)
        x = 1.0f - x;
    if (mod & 2)
        x -= 0.5f;
    if (mod & 1)
        x = -x;
    return doubled ? 2.0f * x : x;
}

// Writes the read digest of instruction `i` (an opcode ReadCheckOpcode accepts) into its destination.
bool RunReadCheck(const NATIVE_PS_INSTR& i, psp::Machine* m, std::string* error) {
    // Scale control has two forms. Below 8 it is one code applied to the whole result; with bit 3
    // set, its low three bits each double one source before it enters the sum.
    const uint32_t sc = Fld(i, PS_SCALE_CONTROL);
    float digest = 0.0f;
    const uint32_t op = Fld(i, PS_OPCODE);
    for (uint32_t k = 0; k < 3; ++k) {
        if ((NATIVE_OPCODE_OPERANDS[op] >> k & 1) == 0)
            continue;
        // The slots that matter, as Reads counts them; each is weighted by its source and slot, so the digest
        // stays when a rewrite reads the same values in the same slots from another register or channel.
        const uint32_t slots = op >= NPS_DP3 && op <= NPS_DP2ADD ? kSlots[op - NPS_DP3][k] : Fld(i, PS_WRITE_MASK);
        const uint32_t swz = Fld(i, PS_SRC_SWIZZLE[k]);
        const Vec4 r = RegisterOf(*m, Fld(i, PS_SRC_SEL[k]), Fld(i, PS_SRC_TEMP_HIGH[k]));
        const bool doubled = (sc & 8) != 0 && ((sc >> k) & 1) != 0;
        // The weight differs for each pair of source and slot, from 1 for source 0 slot B to 3.75
        // for source 2 slot A. Source 1 slot R, for example, has 1 + 0.25 * 6 = 2.5. Swapping two
        // unequal values between slots therefore shifts the digest.
        for (uint32_t slot = 0; slot < 4; ++slot)
            if ((slots >> slot) & 1)
                digest += (1.0f + 0.25f * static_cast<float>(4 * k + slot)) *
                          ModifiedValue(r[kComponentOf[(swz >> (2 * slot)) & 3]], Fld(i, PS_SRC_MOD[k]), doubled);
    }
    static constexpr float kScale[8] = {1, 2, 4, 8, 1, 0.125f, 0.25f, 0.5f};
    if (sc < 8)
        digest *= kScale[sc];
    digest *= kScale[Fld(i, PS_DST_SHIFT)];
    if (Fld(i, PS_NEGATE_RESULT) != 0)
        digest = -digest;
    // Clamping comes after scale, shift and negation. A NaN fails both comparisons and stays NaN,
    // so an undefined read is not hidden as 0.
    if (Fld(i, PS_SATURATE) == 3)
        digest = digest < 0.0f ? 0.0f : digest > 1.0f ? 1.0f : digest;
    const uint32_t dst = Fld(i, PS_DST_SEL), mask = Fld(i, PS_WRITE_MASK);
    // The export test uses the finished digest, so a saturated result cannot discard. The
    // instruction still goes on to write its destination below.
    if (Fld(i, PS_EXPORT) != 0) {
        ++m->Exports;
        if (mask != 0 && digest < 0.0f)
            m->Discarded = true;
    }
    Vec4* target = nullptr;
    if (dst < PS_DSTSEL_COLOR)
        target = &m->Temp[dst | Fld(i, PS_DST_TEMP_HIGH) << 4];
    else if (dst == PS_DSTSEL_COLOR)
        target = &m->Output;
    else if (dst == PS_DSTSEL_DEPTH) {
        // Depth is a single float taken from channel B, so this case finishes here and skips the
        // channel loop.
        if (mask & PS_MASK_B)
            m->Depth = digest;
        return true;
    } else if ((dst & PS_DSTSEL_FETCH) != 0)
        target = &m->Fetch[dst & 0x1F];
    else {
        *error = "read check: destination " + std::to_string(dst);
        return false;
    }
    for (uint32_t c = 0; c < 4; ++c)
        if ((mask >> c) & 1)
            (*target)[kComponentOf[c]] = digest;
    return true;
}

// Runs a phase's instructions: the executor's, and the read checks in order between them.
bool RunPhase(const std::vector<NATIVE_PS_INSTR>& code, psp::Machine* m, std::string* error) {
    size_t from = 0;
    // Goes one step past the end so that the last run of ordinary instructions is executed too.
    for (size_t j = 0; j <= code.size(); ++j) {
        if (j < code.size() && !ReadCheckOpcode(Fld(code[j], PS_OPCODE)))
            continue;
        // Two checks in a row, or a check at the end, leave an empty run, which is skipped. The
        // index in the message is where the run starts, counted in the list Run passes in, which
        // has no removed instructions.
        if (j > from && !psp::RunPsProgram(&code[from], static_cast<uint32_t>(j - from), m, error)) {
            *error = "instruction " + std::to_string(from) + " on: " + *error;
            return false;
        }
        if (j < code.size() && !RunReadCheck(code[j], m, error))
            return false;
        from = j + 1;
    }
    return true;
}

} // namespace

// Fills all inputs from a single random stream, so the order of the loops is part of the result:
// adding or moving a draw changes the values that follow it for every seed. The braced lists
// guarantee that the four draws of a vector happen from left to right.
Inputs MakeInputs(uint32_t seed) {
    std::mt19937 rng(seed * 2654435761u + 17);
    std::uniform_real_distribution<float> d(-1.5f, 1.5f);
    Inputs in;
    for (Vec4& v : in.Input)
        v = {d(rng), d(rng), d(rng), d(rng)};
    for (Vec4& v : in.Coord)
        v = {d(rng), d(rng), d(rng), d(rng)};
    for (uint32_t s = 0; s < kConstSlots; ++s) {
        // Constants go into the image as packed 24-bit floats, four words to a 16-byte slot, the
        // form DecodeConstSlot reads them from.
        const uint32_t w[4] = {FloatToPsFloat24(d(rng)), FloatToPsFloat24(d(rng)), FloatToPsFloat24(d(rng)),
                               FloatToPsFloat24(d(rng))};
        std::memcpy(in.Image + 16 * s, w, 16);
    }
    for (auto& t : in.Texel)
        for (auto& row : t)
            for (Vec4& v : row)
                v = {d(rng), d(rng), d(rng), d(rng)};
    return in;
}

// Executes the phases in order on a fresh machine. On failure it returns false with the phase
// number put before the error and leaves `out` untouched.
bool Run(const Program& program, const Inputs& in, Outputs* out, std::string* error) {
    const float nan = std::nanf("");
    auto m = std::make_unique<psp::Machine>();
    // The machine points at the caller's constant image, which therefore has to live until this
    // call ends.
    m->ConstImage = in.Image;
    m->ConstImageBytes = sizeof in.Image;
    m->SeparateFetchSlots = true;
    m->FormatOnePairs = program.FormatOnePairs;
    for (uint32_t i = 0; i < 8; ++i)
        m->Input[i] = in.Input[i];
    // Everything starts as NaN, and then the first eight registers get the interpolated
    // coordinates. A program that reads another texture register in phase 0 sees NaN.
    for (Vec4& t : m->Texture)
        t = {nan, nan, nan, nan};
    for (uint32_t i = 0; i < 8; ++i)
        m->Texture[i] = in.Coord[i];
    for (uint32_t p = 0; p < program.Phases; ++p) {
        // Temporaries do not survive a phase. Clearing them to NaN makes a rewrite that wrongly
        // relies on an old value show up in the results instead of passing by luck.
        for (Vec4& t : m->Temp)
            t = {nan, nan, nan, nan};
        for (Vec4& t : m->Fetch)
            t = {nan, nan, nan, nan};
        std::vector<NATIVE_PS_INSTR> code;
        // Instructions marked as removed are dropped here, so a program can be run before as well
        // as after compaction.
        for (uint32_t j = 0; j < program.Count[p]; ++j)
            if (Fld(program.Code[p][j], PS_OPCODE) != NPS_REMOVED)
                code.push_back(program.Code[p][j]);
        if (!RunPhase(code, m.get(), error)) {
            *error = "phase " + std::to_string(p) + ": " + *error;
            return false;
        }
        // Nothing follows the last phase, so its fetch slots are not resolved.
        if (p + 1 == program.Phases)
            break;
        Vec4 next[64];
        for (Vec4& t : next)
            t = {nan, nan, nan, nan};
        // Fetches are resolved after the whole phase has run, so each slot uses its final
        // contents. If several instructions write one slot, the last of them decides between
        // passing through and sampling.
        for (const NATIVE_PS_INSTR& i : code) {
            const uint32_t dst = Fld(i, PS_DST_SEL);
            if ((dst & PS_DSTSEL_FETCH) == 0)
                continue;
            const uint32_t n = dst & 0x1F;
            // The texture number depends on phase and slot: phase 1 slot 2 gives (7 + 6) % 5 = 3.
            // Moving a sampling fetch to a neighbouring slot therefore changes the texture it
            // reads, and a rewrite that does so by mistake is noticed.
            next[n] = Fld(i, PS_PASS_THROUGH) != 0 ? m->Fetch[n] : Sample(in, (7 * p + 3 * n) % 5, m->Fetch[n]);
        }
        // Replaces all the texture registers, so slots that nobody fetched turn to NaN and old
        // coordinates cannot leak into the next phase.
        std::memcpy(m->Texture, next, sizeof next);
    }
    // The colour is temporary 0 as the last phase leaves it. Output, depth and the discard flag
    // are not reset between phases, so an earlier phase can set them as well.
    out->Color = m->Temp[0];
    out->Output = m->Output;
    out->Depth = m->Depth;
    out->Discarded = m->Discarded;
    return true;
}

// Gives an empty string when everything agrees, otherwise one entry for each differing result. The
// comparison is exact while the text is rounded, so two values that print alike may still be
// reported as different.
std::string Compare(const Outputs& a, const Outputs& b) {
    std::string r;
    if (!SameVec(a.Color, b.Color))
        r += "colour " + VecText(a.Color) + " became " + VecText(b.Color) + "; ";
    if (!SameVec(a.Output, b.Output))
        r += "output " + VecText(a.Output) + " became " + VecText(b.Output) + "; ";
    if (!Same(a.Depth, b.Depth))
        r += "depth " + std::to_string(a.Depth) + " became " + std::to_string(b.Depth) + "; ";
    if (a.Discarded != b.Discarded)
        r += std::string("discard ") + (a.Discarded ? "lost" : "added") + "; ";
    return r;
}

// Returns the first broken rule as text, or an empty string. It looks at all PS_PHASES entries,
// not just the first program.Phases, so a leftover count in an unused phase is checked too.
std::string CheckStructure(const Program& program, bool compacted) {
    uint32_t total = 0;
    for (uint32_t p = 0; p < PS_PHASES; ++p) {
        // Must come before the loop below, which would otherwise index past the phase's
        // instruction array.
        if (program.Count[p] > kPhaseRoom)
            return "phase " + std::to_string(p) + " holds " + std::to_string(program.Count[p]);
        total += program.Count[p];
        for (uint32_t j = 0; j < program.Count[p]; ++j) {
            const NATIVE_PS_INSTR& i = program.Code[p][j];
            const uint32_t op = Fld(i, PS_OPCODE);
            const std::string at = "phase " + std::to_string(p) + " instruction " + std::to_string(j) + ": ";
            // A removed instruction is allowed until compaction has run. Its other fields are not
            // checked.
            if (op == NPS_REMOVED) {
                if (compacted)
                    return at + "removed instruction left after compaction";
                continue;
            }
            // All three selects are tested together, even those of sources the opcode does not
            // read, so an unused select can still make an instruction invalid.
            if (SourceSelectsAllowed(Fld(i, PS_SRC0_SEL), Fld(i, PS_SRC1_SEL), Fld(i, PS_SRC2_SEL)) == 0)
                return at + "selects the engine cannot read together";
            // Each table entry is a set of accepted formats with one bit per format: an entry of 5
            // accepts formats 0 and 2 and refuses 1. Sources the opcode does not read are skipped.
            for (uint32_t k = 0; k < 3; ++k)
                if ((NATIVE_OPCODE_OPERANDS[op] >> k & 1) != 0 &&
                    (NATIVE_SOURCE_FORMATS[op][k] >> Fld(i, PS_SRC_FORMAT[k]) & 1) == 0)
                    return at + "source " + std::to_string(k) + " format not accepted";
            const uint32_t sc = Fld(i, PS_SCALE_CONTROL);
            if (sc < 8 && sc == 4)
                return at + "scale code 4";
            if (Fld(i, PS_DST_SHIFT) == 4)
                return at + "shift code 4";
        }
    }
    (void)total;
    return {};
}

// Counts instructions that write a fetch slot, not distinct slots, so two writes to the same slot
// count twice.
std::array<uint32_t, PS_PHASES> CountFetches(const Program& program) {
    std::array<uint32_t, PS_PHASES> n{};
    for (uint32_t p = 0; p < PS_PHASES; ++p)
        for (uint32_t j = 0; j < program.Count[p]; ++j) {
            const NATIVE_PS_INSTR& i = program.Code[p][j];
            if (Fld(i, PS_OPCODE) != NPS_REMOVED && (Fld(i, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0)
                ++n[p];
        }
    return n;
}

std::string Listing(const Program& program) {
    std::string r;
    for (uint32_t p = 0; p < program.Phases; ++p) {
        r += "phase " + std::to_string(p) + ":\n";
        for (const std::string& line : NativePsListing(program.Code[p], program.Count[p], sizeof(NATIVE_PS_INSTR)))
            r += "  " + line + "\n";
    }
    return r;
}

namespace {

// The generator's source of chance. R gives 0 to n - 1 and needs a nonzero n; P is true in about
// `percent` of 100 draws. All choices share this one stream, so an added or reordered draw changes
// the programs that existing seeds produce.
struct Gen {
    std::mt19937 Rng;
    uint32_t R(uint32_t n) { return static_cast<uint32_t>(Rng() % n); }
    bool P(uint32_t percent) { return R(100) < percent; }
};

// Registers a phase may read: temporaries by defined channels, texture results by written channels.
struct Defined {
    uint8_t Temp[32]{};
    uint8_t Texture[32]{};
};

// Opcodes the generator draws, MOV most often. The component-wise opcodes without defined arithmetic (13, 21-27)
// read their sources channel by channel as these do, so multiply-add, multiply, linear interpolation,
// compare-select and the one-source opcodes stand in for them; the reductions 6 and 8-10, whose fixed source slots
// no defined opcode reads, run as read checks (ReadCheckOpcode).
constexpr uint8_t kOpcodes[] = {0,  0,  0,  0, 0,  0,  1,  1,  2,  2,  3,  3, 4, 5,  6, 7,  8, 9, 10,
                                11, 12, 12, 4, 14, 15, 16, 17, 18, 19, 20, 3, 3, 12, 3, 20, 1, 12};

// Picks a source for position k: register and swizzle whose read channels are defined.
bool PickSource(Gen& g, NATIVE_PS_INSTR& i, uint32_t k, const Defined& d) {
    for (uint32_t attempt = 0; attempt < 24; ++attempt) {
        uint32_t sel = 0, high = 0, avail = 0xF;
        const uint32_t kind = g.R(100);
        if (kind < 45) {
            // Mostly temporaries 0 to 7, now and then 16 or 17, which exercise the separate high
            // bit of the register number.
            const uint32_t t = g.P(10) ? 16 + g.R(2) : g.R(8);
            if (d.Temp[t] == 0)
                continue;
            sel = PS_SEL_TEMP | (t & 0xF);
            high = t >> 4;
            avail = d.Temp[t];
        } else if (kind < 70) {
            const uint32_t n = g.R(8);
            if (d.Texture[n] == 0)
                continue;
            sel = PS_SEL_TEXTURE | n;
            avail = d.Texture[n];
        } else if (kind < 85) {
            sel = PS_SEL_CONSTANT | g.R(kConstSlots);
        } else if (kind < 95) {
            sel = PS_SEL_INPUT | g.R(4);
        } else {
            sel = g.R(3);
        }
        uint32_t sw = PS_SWIZZLE_IDENTITY;
        if (g.P(50)) {
            sw = 0;
            for (uint32_t s = 0; s < 4; ++s) {
                uint32_t c = g.R(4);
                // Redraws a few times to favour defined channels, but may still end on an
                // undefined one. Only channels that are really read matter, and the Reads test
                // below settles that.
                for (uint32_t tries = 0; tries < 8 && (avail >> c & 1) == 0; ++tries)
                    c = g.R(4);
                sw |= c << (2 * s);
            }
        }
        // Works on a copy, so a rejected attempt leaves the caller's instruction unchanged.
        NATIVE_PS_INSTR t = i;
        SetPsField(t, PS_SRC_SEL[k], sel);
        SetPsField(t, PS_SRC_TEMP_HIGH[k], high);
        SetPsField(t, PS_SRC_SWIZZLE[k], sw);
        if ((Reads(t, k) & ~avail) != 0)
            continue;
        i = t;
        return true;
    }
    SetPsField(i, PS_SRC_SEL[k], PS_SEL_CONSTANT | g.R(kConstSlots));
    SetPsField(i, PS_SRC_TEMP_HIGH[k], 0);
    return true;
}

// Turns an encoded select back into the tracked register. Constants, inputs and the fixed values
// count as fully defined.
uint32_t AvailableOf(const Defined& d, const NATIVE_PS_INSTR& i, uint32_t k) {
    const uint32_t sel = Fld(i, PS_SRC_SEL[k]);
    if ((sel & 0x70) == PS_SEL_TEMP)
        return d.Temp[(sel & 0xF) | Fld(i, PS_SRC_TEMP_HIGH[k]) << 4];
    if ((sel & 0x60) == PS_SEL_TEXTURE)
        return d.Texture[sel & 0x1F];
    return 0xF;
}

// Has to be repeated after any change to the write mask, swizzles or co-issue flag, since each of
// these changes what Reads reports.
bool AllDefined(const Defined& d, const NATIVE_PS_INSTR& i) {
    for (uint32_t k = 0; k < 3; ++k)
        if ((Reads(i, k) & ~AvailableOf(d, i, k)) != 0)
            return false;
    return true;
}

// Picks an accepted format, preferring 2. When both 0 and 2 are accepted, as with a set of 5, it
// gives 2 in about 80 percent of cases and 0 otherwise; format 1 is left for sources that take
// neither.
uint32_t PickFormat(Gen& g, uint32_t op, uint32_t k) {
    const uint32_t ok = NATIVE_SOURCE_FORMATS[op][k];
    if ((ok & 4) != 0 && ((ok & 1) == 0 || !g.P(20)))
        return 2;
    if ((ok & 1) != 0)
        return 0;
    return 1;
}

// Draws whole instructions until one reads defined channels and has selects that are allowed
// together. `fetches` advances only when a fetch is accepted, so rejected attempts use up no slot.
NATIVE_PS_INSTR Instruction(Gen& g, const Defined& d, uint32_t phase, bool lastPhase, uint32_t* fetches) {
    for (;;) {
        NATIVE_PS_INSTR i{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
        // sizeof equals the number of entries only because they are single bytes; repeated entries
        // in the table act as weights.
        uint32_t op = kOpcodes[g.R(sizeof kOpcodes)];
        bool fetch = !lastPhase && *fetches < 8 && g.P(25);
        bool sampling = fetch && g.P(40);
        if (sampling)
            op = NPS_MOV;
        SetPsField(i, PS_OPCODE, op);
        uint32_t mask = 1 + g.R(15);
        if (g.P(35))
            mask = 0xF;
        if (sampling)
            mask = g.P(60) ? 0xF : 3 + g.R(13);
        if (fetch) {
            SetPsField(i, PS_DST_SEL, PS_DSTSEL_FETCH | *fetches);
            SetPsField(i, PS_PASS_THROUGH, sampling ? 0 : 1);
            if (sampling && g.P(10))
                SetPsField(i, PS_FIXED_SLOT_FETCH, 1);
        } else {
            // The last phase favours temporary 0, because Run reports that register as the colour
            // and writes elsewhere may never reach the result.
            const uint32_t t = g.P(8) ? 16 + g.R(2) : (lastPhase && g.P(25) ? 0 : g.R(8));
            SetPsField(i, PS_DST_SEL, t & 0xF);
            SetPsField(i, PS_DST_TEMP_HIGH, t >> 4);
        }
        SetPsField(i, PS_WRITE_MASK, mask);
        const bool coissue = !sampling && (NATIVE_OPCODE_TRAITS[op] & PS_TRAIT_COISSUE_FORM) != 0 && g.P(8);
        for (uint32_t k = 0; k < 3; ++k) {
            if ((NATIVE_OPCODE_OPERANDS[op] >> k & 1) == 0)
                continue;
            PickSource(g, i, k, d);
            SetPsField(i, PS_SRC_FORMAT[k], PickFormat(g, op, k));
            if (!sampling && g.P(20)) {
                static constexpr uint32_t kMods[] = {PS_MOD_NEGATE, PS_MOD_BIAS, PS_MOD_BIAS | PS_MOD_NEGATE,
                                                     PS_MOD_COMPLEMENT};
                SetPsField(i, PS_SRC_MOD[k], kMods[g.R(4)]);
            }
        }
        if (!sampling) {
            // A scale code has a defined place on multiply-add, add and the instructions without source C only.
            const bool scaleCode = (NATIVE_OPCODE_OPERANDS[op] & 4) == 0 || op == NPS_MAD || op == NPS_ADD;
            if (scaleCode && g.P(15)) {
                // Code 4 is left out here and in the shift codes below, as CheckStructure rejects
                // it.
                static constexpr uint32_t kCodes[] = {1, 2, 3, 5, 6, 7};
                SetPsField(i, PS_SCALE_CONTROL, kCodes[g.R(6)]);
            } else if (g.P(15)) {
                // The low three bits choose which sources are doubled; 5, for instance, doubles
                // sources 0 and 2.
                SetPsField(i, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | g.R(8));
            }
            if (g.P(12)) {
                static constexpr uint32_t kCodes[] = {1, 2, 3, 5, 6, 7};
                SetPsField(i, PS_DST_SHIFT, kCodes[g.R(6)]);
            }
            if (g.P(15))
                SetPsField(i, PS_SATURATE, 3);
            if (g.P(8))
                SetPsField(i, PS_NEGATE_RESULT, 1);
            if (!fetch && g.P(5))
                SetPsField(i, PS_EXPORT, 1);
        }
        // Done after the sources are chosen, because it overwrites the top two swizzle bits with a
        // random source number. That can add an alpha read PickSource never checked, which the
        // AllDefined test below catches.
        if (coissue) {
            SetPsField(i, PS_ALPHA_COISSUE, 1);
            for (uint32_t k = 0; k < 3; ++k) {
                uint32_t sw = Fld(i, PS_SRC_SWIZZLE[k]);
                sw = (sw & 0x3F) | g.R(4) << 6;
                SetPsField(i, PS_SRC_SWIZZLE[k], sw);
            }
        }
        if (!AllDefined(d, i))
            continue;
        if (SourceSelectsAllowed(Fld(i, PS_SRC0_SEL), Fld(i, PS_SRC1_SEL), Fld(i, PS_SRC2_SEL)) == 0)
            continue;
        (void)phase;
        if (fetch)
            ++*fetches;
        return i;
    }
}

// Records only writes to temporaries. A fetch result becomes readable in the next phase, so
// callers add those masks to `carried` themselves.
void Define(Defined& d, const NATIVE_PS_INSTR& i) {
    if (Fld(i, PS_DST_SEL) < PS_DSTSEL_COLOR)
        d.Temp[Fld(i, PS_DST_SEL) | Fld(i, PS_DST_TEMP_HIGH) << 4] |= static_cast<uint8_t>(Fld(i, PS_WRITE_MASK));
}

// ---- the phase cleanup's two-channel patterns

NATIVE_PS_INSTR Blank() {
    return {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
}

// A random instruction that computes all four channels of temporary `temp` from defined operands.
NATIVE_PS_INSTR Producer(Gen& g, const Defined& d, uint32_t temp) {
    for (;;) {
        // Pretending that all eight fetch slots are taken, together with the last-phase flag,
        // keeps Instruction from producing a fetch.
        uint32_t noFetch = 8;
        NATIVE_PS_INSTR i = Instruction(g, d, 0, true, &noFetch);
        SetPsField(i, PS_DST_SEL, temp & 0xF);
        SetPsField(i, PS_DST_TEMP_HIGH, temp >> 4);
        SetPsField(i, PS_WRITE_MASK, 0xF);
        SetPsField(i, PS_EXPORT, 0);
        if (AllDefined(d, i))
            return i;
    }
}

NATIVE_PS_INSTR PassThroughMove(uint32_t slot, uint32_t mask, uint32_t sel, uint32_t swizzle) {
    NATIVE_PS_INSTR i = Blank();
    SetPsField(i, PS_DST_SEL, PS_DSTSEL_FETCH | slot);
    SetPsField(i, PS_PASS_THROUGH, 1);
    SetPsField(i, PS_WRITE_MASK, mask);
    SetPsField(i, PS_SRC0_SEL, sel);
    SetPsField(i, PS_SRC0_SWIZZLE, swizzle);
    return i;
}

// The next phase's halves of a merged multiplication: MOVs of slots n and n + 1 into one temporary.
struct PendingHalves {
    bool Active = false;
    uint32_t Slot = 0;
    uint32_t Kind = 0; // 1: R, A then B, G; 2: R, A, B then B, G, R
    bool OtherReads = false;
};

// Packs one source channel for each slot, two bits apiece with slot B lowest. Sw(2, 3, 2, 3) is 2
// + 12 + 32 + 192 = 0xEE, which puts R and A into slots B and G.
constexpr uint32_t Sw(uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
    return b | g << 2 | r << 4 | a << 6;
}

// Emits one pattern block into `out` (producer and fetches of phase p); answers the instructions emitted.
uint32_t PatternBlock(Gen& g, Defined& d, uint32_t* fetches, uint8_t* carried, PendingHalves* next,
                      NATIVE_PS_INSTR* out) {
    uint32_t count = 0;
    auto emit = [&](const NATIVE_PS_INSTR& i) {
        Define(d, i);
        if ((Fld(i, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0)
            carried[Fld(i, PS_DST_SEL) & 0x1F] |= static_cast<uint8_t>(Fld(i, PS_WRITE_MASK));
        out[count++] = i;
    };
    // Temporary 0 is never chosen, which leaves the register Run reports as the colour out of
    // these patterns.
    const uint32_t t = 1 + g.R(7);
    const uint32_t f = *fetches;
    *fetches += 2;
    // Result modifiers alike on a pair (a fold combines them), a negated source sometimes.
    const uint32_t sat = g.P(15) ? 3 : 0, negate = g.P(15) ? PS_MOD_NEGATE : 0;
    auto dressed = [&](NATIVE_PS_INSTR i) {
        SetPsField(i, PS_SATURATE, sat);
        SetPsField(i, PS_SRC0_MOD, negate);
        return i;
    };
    switch (g.R(4)) {
        case 0: { // the high and low two-channel halves of T
            emit(Producer(g, d, t));
            emit(dressed(PassThroughMove(f, PS_MASK_B | PS_MASK_G, PS_SEL_TEMP | t, Sw(2, 3, 2, 3))));
            emit(dressed(PassThroughMove(f + 1, PS_MASK_B | PS_MASK_G, PS_SEL_TEMP | t, Sw(0, 1, 0, 1))));
            break;
        }
        case 1: { // B, R and A of T, the partner after it passing c0 or the rest of T
            emit(Producer(g, d, t));
            // A mask from 1 to 7 is never empty and never includes A, so the random fourth
            // selector is not read.
            const uint32_t mask = 1 + g.R(7);
            emit(dressed(PassThroughMove(f, mask, PS_SEL_TEMP | t, Sw(0, 2, 3, g.R(4)))));
            if (g.P(50))
                emit(PassThroughMove(f + 1, 1 + g.R(15), PS_SEL_CONSTANT, PS_SWIZZLE_IDENTITY));
            else
                emit(dressed(PassThroughMove(f + 1, mask, PS_SEL_TEMP | t, PS_SWIZZLE_IDENTITY)));
            break;
        }
        case 2: { // B, G and R of T, the partner before it
            emit(Producer(g, d, t));
            const uint32_t mask = 1 + g.R(7);
            if (g.P(60))
                emit(PassThroughMove(f, 1 + g.R(15), PS_SEL_CONSTANT, PS_SWIZZLE_IDENTITY));
            else
                emit(dressed(PassThroughMove(f, mask, PS_SEL_TEMP | t, PS_SWIZZLE_IDENTITY)));
            emit(dressed(PassThroughMove(f + 1, mask, PS_SEL_TEMP | t, Sw(0, 1, 2, g.R(4)))));
            break;
        }
        default: { // a multiplication passed on in two halves, joined again by the next phase
            const uint32_t kind = 1 + g.R(2);
            const uint32_t mask = kind == 1 ? (PS_MASK_B | PS_MASK_G) : (PS_MASK_B | PS_MASK_G | PS_MASK_R);
            uint32_t fullSel = PS_SEL_CONSTANT | g.R(kConstSlots);
            if (g.P(50)) {
                emit(Producer(g, d, t));
                fullSel = PS_SEL_TEMP | t;
            }
            // Puts the full operand at random in source 0 or 1, so that both operand orders of the
            // multiplication occur.
            const uint32_t full = g.R(2), other = 1 - full;
            const uint32_t xs = kind == 1 ? Sw(2, 3, g.R(4), g.R(4)) : Sw(0, 2, 3, g.R(4));
            const uint32_t ys = kind == 1 ? Sw(0, 1, g.R(4), g.R(4)) : Sw(0, 1, 2, g.R(4));
            uint32_t otherSel = 0, otherX = 0, otherY = 0;
            if (g.P(50)) { // one channel of a register, repeated
                otherSel = g.P(50) ? PS_SEL_CONSTANT | g.R(kConstSlots) : PS_SEL_INPUT | g.R(4);
                // Multiplying by 0x55 repeats a two-bit channel number in all four slots: channel
                // 2 gives 0xAA. With the same channel in both halves, they multiply by the same
                // scalar.
                otherX = otherY = g.R(4) * 0x55;
                // A random swizzle makes the two halves usually use different scalars, a case that
                // must not be joined as if they agreed.
                if (g.P(10))
                    otherY = g.R(256);
            } else { // a temporary its producer gave one value in every channel
                // Picks a neighbour within 1 to 7, so writing W does not overwrite T.
                const uint32_t w = t == 7 ? 1 : t + 1;
                NATIVE_PS_INSTR W = Blank();
                const uint32_t ops[] = {NPS_MOV, NPS_DP3, NPS_MUL, NPS_ADD, NPS_CMP};
                SetPsField(W, PS_OPCODE, ops[g.R(5)]);
                SetPsField(W, PS_DST_SEL, w);
                SetPsField(W, PS_WRITE_MASK, 0xF);
                for (uint32_t k = 0; k < 3; ++k) {
                    SetPsField(W, PS_SRC_SEL[k], PS_SEL_CONSTANT | g.R(kConstSlots));
                    // Single-channel swizzles give W the same value in each channel; the remaining
                    // 15 percent usually do not, so a rewrite has to verify this instead of
                    // assuming it.
                    SetPsField(W, PS_SRC_SWIZZLE[k], g.P(85) ? g.R(4) * 0x55 : g.R(256));
                }
                if (SourceSelectsAllowed(Fld(W, PS_SRC0_SEL), Fld(W, PS_SRC1_SEL), Fld(W, PS_SRC2_SEL)) == 0)
                    SetPsField(W, PS_SRC1_SEL, PS_SEL_ONE);
                emit(W);
                otherSel = PS_SEL_TEMP | w;
                // Flipping 0x40 changes only the selector of slot A, which the mask never writes.
                // The values read stay the same while the two swizzles no longer match as numbers.
                otherX = xs ^ (g.P(10) ? 0x40 : 0);
                otherY = ys;
            }
            NATIVE_PS_INSTR x = Blank();
            SetPsField(x, PS_OPCODE, NPS_MUL);
            SetPsField(x, PS_DST_SEL, PS_DSTSEL_FETCH | f);
            SetPsField(x, PS_PASS_THROUGH, 1);
            SetPsField(x, PS_WRITE_MASK, mask);
            SetPsField(x, PS_SRC_SEL[full], fullSel);
            SetPsField(x, PS_SRC_SEL[other], otherSel);
            SetPsField(x, PS_SRC_FORMAT[other], g.P(30) ? 0 : 2);
            if (SourceSelectsAllowed(Fld(x, PS_SRC0_SEL), Fld(x, PS_SRC1_SEL), Fld(x, PS_SRC2_SEL)) == 0)
                SetPsField(x, PS_SRC_SEL[other], PS_SEL_ONE);
            if (g.P(15))
                SetPsField(x, PS_SRC_MOD[full], PS_MOD_NEGATE);
            if (g.P(15))
                SetPsField(x, PS_SRC_MOD[other], PS_MOD_COMPLEMENT);
            // Copied at this point so that both halves share opcode, mask, operands and modifiers.
            // What is set on only one of them afterwards, such as the rare saturation of x, makes
            // the pair differ.
            NATIVE_PS_INSTR y = x;
            SetPsField(y, PS_DST_SEL, PS_DSTSEL_FETCH | (f + 1));
            SetPsField(x, PS_SRC_SWIZZLE[full], xs);
            SetPsField(y, PS_SRC_SWIZZLE[full], ys);
            SetPsField(x, PS_SRC_SWIZZLE[other], otherX);
            SetPsField(y, PS_SRC_SWIZZLE[other], otherY);
            if (g.P(8))
                SetPsField(x, PS_SATURATE, 3);
            emit(x);
            emit(y);
            // There is one record per phase, so a later multiplication in the same phase replaces
            // an earlier one, whose slots then stay ordinary texture results.
            next->Active = true;
            next->Slot = f;
            next->Kind = kind;
            next->OtherReads = g.P(15);
            break;
        }
    }
    // Sometimes T is read again, which keeps its producer.
    if (g.P(20)) {
        NATIVE_PS_INSTR r = Blank();
        SetPsField(r, PS_DST_SEL, 1 + g.R(7));
        SetPsField(r, PS_WRITE_MASK, 0xF);
        SetPsField(r, PS_SRC0_SEL, PS_SEL_TEMP | t);
        // A multiplication of a constant comes without a producer for T, so T may be partly
        // undefined here and the extra read is then left out.
        if (d.Temp[t] == 0xF)
            emit(r);
    }
    return count;
}

// The halves of the next phase: slot n's MOV, then slot n + 1's.
NATIVE_PS_INSTR FirstHalf(Gen& g, const PendingHalves& h, uint32_t dst) {
    NATIVE_PS_INSTR i = Blank();
    SetPsField(i, PS_DST_SEL, dst);
    SetPsField(i, PS_SRC0_SEL, PS_SEL_TEXTURE | h.Slot);
    SetPsField(i, PS_SRC0_FORMAT, 0);
    if (h.Kind == 1) {
        SetPsField(i, PS_WRITE_MASK, PS_MASK_R | PS_MASK_A);
        SetPsField(i, PS_SRC0_SWIZZLE, Sw(g.R(4), g.R(4), 0, 1));
    } else {
        SetPsField(i, PS_WRITE_MASK, PS_MASK_R | PS_MASK_A | PS_MASK_B);
        SetPsField(i, PS_SRC0_SWIZZLE, Sw(0, g.R(4), 1, 2));
    }
    return i;
}
NATIVE_PS_INSTR SecondHalf(Gen& g, const PendingHalves& h, uint32_t dst) {
    NATIVE_PS_INSTR i = Blank();
    SetPsField(i, PS_DST_SEL, dst);
    SetPsField(i, PS_SRC0_SEL, PS_SEL_TEXTURE | (h.Slot + 1));
    SetPsField(i, PS_SRC0_FORMAT, 0);
    const uint32_t written = h.Kind == 1 ? 2 : 3; // slot n + 1 holds B, G (and R)
    // Fills selectors of slots the write mask leaves out, so the result does not depend on them.
    // Most name a channel slot n + 1 really holds; a few name any channel.
    auto pick = [&] { return g.P(90) ? g.R(written) : g.R(4); };
    if (h.Kind == 1) {
        SetPsField(i, PS_WRITE_MASK, PS_MASK_B | PS_MASK_G);
        SetPsField(i, PS_SRC0_SWIZZLE, Sw(0, 1, pick(), pick()));
    } else {
        // For kind 2 this writes B and R again after FirstHalf. When both halves used the same
        // multiplier and modifiers these are the same values, so the overlap changes nothing.
        SetPsField(i, PS_WRITE_MASK, PS_MASK_B | PS_MASK_G | PS_MASK_R);
        SetPsField(i, PS_SRC0_SWIZZLE, Sw(0, 1, 2, pick()));
    }
    return i;
}

} // namespace

// Builds the phases in order, because what one phase passes on in its fetch slots decides what the
// next may read. Each of the 3 to 18 steps of a phase tries the special patterns first and
// otherwise adds a random instruction, so a phase can hold more instructions than steps.
Program Generate(uint32_t seed, const GenerateOptions& options) {
    Gen g{std::mt19937(seed)};
    Program prog;
    prog.Phases = 1 + g.R(4);
    uint8_t carried[32] = {};
    PendingHalves halves;
    for (uint32_t p = 0; p < prog.Phases; ++p) {
        // Phase 0 may read the eight coordinates Run loads; later phases may read just the
        // channels the phase before wrote. `carried` must be copied before it is cleared to
        // collect this phase's own writes.
        Defined d;
        if (p == 0)
            std::memset(d.Texture, 0xF, 8);
        else
            std::memcpy(d.Texture, carried, sizeof carried);
        std::memset(carried, 0, sizeof carried);
        const bool last = p + 1 == prog.Phases;
        uint32_t fetches = 0;
        const uint32_t n = 3 + g.R(16);
        uint32_t count = 0;
        // The halves a multiplication of the phase before was passed on in: the first here, the second a few
        // instructions on; the random instructions read those slots only sometimes.
        const PendingHalves pending = halves;
        halves = {};
        // Starting at n means the loop never inserts a second half unless one is pending.
        uint32_t secondAt = n, halfDst = 0;
        if (pending.Active) {
            // Hiding both slots keeps the other instructions from reading them, so that the two
            // halves are their only readers.
            if (!pending.OtherReads)
                d.Texture[pending.Slot] = d.Texture[pending.Slot + 1] = 0;
            halfDst = 1 + g.R(7);
            const NATIVE_PS_INSTR h1 = FirstHalf(g, pending, halfDst);
            Define(d, h1);
            prog.Code[p][count++] = h1;
            // Between the halves other instructions may read or overwrite halfDst, which gives
            // cases where joining them would be wrong as well as cases where it is right.
            secondAt = g.R(4);
        }
        for (uint32_t j = 0; j < n; ++j) {
            NATIVE_PS_INSTR i{};
            if (j == secondAt) {
                const NATIVE_PS_INSTR h2 = SecondHalf(g, pending, halfDst);
                Define(d, h2);
                prog.Code[p][count++] = h2;
            }
            // The random draw comes last, so with the option off or in the last phase this test
            // takes nothing from the random stream.
            if (options.TwoChannelPatterns && !last && fetches + 2 <= 8 && g.P(20)) {
                count += PatternBlock(g, d, &fetches, carried, &halves, &prog.Code[p][count]);
                continue;
            }
            // A plain export move of a temporary already written.
            if (g.P(6)) {
                uint32_t t = g.R(8);
                if (d.Temp[t] != 0) {
                    i = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
                    SetPsField(i, PS_DST_SEL, t);
                    SetPsField(i, PS_WRITE_MASK, d.Temp[t]);
                    SetPsField(i, PS_SRC0_SEL, PS_SEL_TEMP | t);
                    SetPsField(i, PS_EXPORT, 1);
                    prog.Code[p][count++] = i;
                    continue;
                }
            }
            // A plain copy of a texture result, the pattern the cross-phase and move passes look for.
            if (g.P(12)) {
                const uint32_t r = g.R(8);
                // Asks for all four channels, because the move reads up to four through the
                // default swizzle.
                if (d.Texture[r] == 0xF) {
                    i = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
                    const uint32_t t = g.R(8);
                    SetPsField(i, PS_DST_SEL, t);
                    SetPsField(i, PS_WRITE_MASK, g.P(70) ? 0xF : 7);
                    SetPsField(i, PS_SRC0_SEL, PS_SEL_TEXTURE | r);
                    Define(d, i);
                    prog.Code[p][count++] = i;
                    continue;
                }
            }
            // Two plain moves of texture results added (sources of format 0).
            if (g.P(5) && count + 3 <= n + 3) {
                const uint32_t r0 = g.R(8), r1 = g.R(8), a = g.R(8), b = g.R(8);
                // Different targets are required, or the second move would overwrite the first
                // before the addition reads it.
                if (d.Texture[r0] == 0xF && d.Texture[r1] == 0xF && a != b) {
                    NATIVE_PS_INSTR m0 = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
                    SetPsField(m0, PS_DST_SEL, a);
                    SetPsField(m0, PS_WRITE_MASK, 0xF);
                    SetPsField(m0, PS_SRC0_SEL, PS_SEL_TEXTURE | r0);
                    if (g.P(30))
                        SetPsField(m0, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 1);
                    // Copying m0 gives both moves the same optional doubling of their source.
                    NATIVE_PS_INSTR m1 = m0;
                    SetPsField(m1, PS_DST_SEL, b);
                    SetPsField(m1, PS_SRC0_SEL, PS_SEL_TEXTURE | r1);
                    NATIVE_PS_INSTR add = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
                    SetPsField(add, PS_OPCODE, NPS_ADD);
                    SetPsField(add, PS_DST_SEL, g.R(8));
                    SetPsField(add, PS_WRITE_MASK, 1 + g.R(15));
                    SetPsField(add, PS_SRC0_SEL, PS_SEL_TEMP | a);
                    SetPsField(add, PS_SRC0_FORMAT, 0);
                    SetPsField(add, PS_SRC2_SEL, PS_SEL_TEMP | b);
                    SetPsField(add, PS_SRC2_FORMAT, 0);
                    for (const NATIVE_PS_INSTR& x : {m0, m1, add}) {
                        Define(d, x);
                        prog.Code[p][count++] = x;
                    }
                    continue;
                }
            }
            // Twice the same pass-through of a texture result.
            if (!last && g.P(6) && fetches + 2 <= 8) {
                const uint32_t r = g.R(8);
                if (d.Texture[r] != 0) {
                    NATIVE_PS_INSTR f = {PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
                    SetPsField(f, PS_PASS_THROUGH, 1);
                    SetPsField(f, PS_WRITE_MASK, d.Texture[r]);
                    SetPsField(f, PS_SRC0_SEL, PS_SEL_TEXTURE | r);
                    // Both copies differ only in their slot, and both masks are recorded, so the
                    // next phase may read either one and a merge of the two must redirect those
                    // reads.
                    for (uint32_t twice = 0; twice < 2; ++twice) {
                        SetPsField(f, PS_DST_SEL, PS_DSTSEL_FETCH | fetches);
                        carried[fetches++] |= static_cast<uint8_t>(Fld(f, PS_WRITE_MASK));
                        prog.Code[p][count++] = f;
                    }
                    continue;
                }
            }
            i = Instruction(g, d, p, last, &fetches);
            Define(d, i);
            if ((Fld(i, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0)
                carried[Fld(i, PS_DST_SEL) & 0x1F] |= static_cast<uint8_t>(Fld(i, PS_WRITE_MASK));
            prog.Code[p][count++] = i;
        }
        // With n = 3 and secondAt = 3 the loop ends before reaching the insertion point, so the
        // second half is added here. Without this the first half would stay alone.
        if (pending.Active && secondAt >= n)
            prog.Code[p][count++] = SecondHalf(g, pending, halfDst);
        prog.Count[p] = static_cast<uint16_t>(count);
    }
    return prog;
}

// For seeds from 8 up the returned reference points to one object per thread, which the next such
// call on that thread overwrites. Use it before asking for another seed, and copy it to keep it.
const Inputs& SeededInputs(uint32_t seed) {
    // The equivalence checks ask for the same few seeds many thousand times.
    constexpr uint32_t kKept = 8;
    // Built once on first use; the language makes this initialisation thread-safe, and the vector
    // is not changed afterwards.
    static const std::vector<Inputs> kept = [] {
        std::vector<Inputs> v;
        for (uint32_t s = 0; s < kKept; ++s)
            v.push_back(MakeInputs(s));
        return v;
    }();
    if (seed < kKept)
        return kept[seed];
    thread_local Inputs other;
    other = MakeInputs(seed);
    return other;
}

// Runs the program for seeds 0 to seeds - 1 and stops at the first failure, which it records in
// Error. The entries of Out from that seed on hold no results then, so Error has to be checked
// first.
Reference Outcome(const Program& before, uint32_t seeds) {
    Reference r;
    r.Out.resize(seeds);
    for (uint32_t s = 0; s < seeds; ++s)
        if (!Run(before, SeededInputs(s), &r.Out[s], &r.Error)) {
            r.Error = "before: " + r.Error;
            break;
        }
    return r;
}

// An empty string means no difference was found. One Reference can serve many rewritten programs,
// which saves running the first program again for each.
std::string Equivalent(const Reference& before, const Program& after) {
    if (!before.Error.empty())
        return before.Error;
    // The size of Out carries the number of seeds, and index s must stand for the same input seed
    // as in Outcome. With no seeds at all the answer is empty, although nothing was compared.
    for (uint32_t s = 0; s < before.Out.size(); ++s) {
        Outputs b;
        std::string error;
        if (!Run(after, SeededInputs(s), &b, &error))
            return "after: " + error;
        const std::string diff = Compare(before.Out[s], b);
        if (!diff.empty())
            return "input seed " + std::to_string(s) + ": " + diff;
    }
    return {};
}

std::string Equivalent(const Program& before, const Program& after, uint32_t seeds) {
    return Equivalent(Outcome(before, seeds), after);
}

} // namespace orx_test::opt
