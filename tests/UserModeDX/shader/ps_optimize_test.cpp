// The native pixel optimiser, proved on the program-mode interpreter: every pass alone and the whole optimiser
// keep the outputs of random valid programs and of the hand-written cases, and each pass's rules are shown by
// a table of cases it must and must not rewrite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "UserModeDX/state/state_services.h"
#include "tests/UserModeDX/shader/ps_opt_harness.h"
#include "tests/support/native_ps_text.h"

namespace orx_test::ps_optimize_test {
namespace {

using opt::Program;

// ---- building instructions

NATIVE_PS_INSTR Instr(uint32_t op) {
    NATIVE_PS_INSTR i{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(i, PS_OPCODE, op);
    return i;
}
// Takes 0 to 15 only, as nothing masks the number. A register from 16 up is built with With() on a
// temp-high field: r17 as source 0 is T(1) plus PS_SRC0_TEMP_HIGH = 1.
constexpr uint32_t T(uint32_t n) {
    return PS_SEL_TEMP | n;
}
constexpr uint32_t Tex(uint32_t n) {
    return PS_SEL_TEXTURE | n;
}
constexpr uint32_t C(uint32_t n) {
    return PS_SEL_CONSTANT | n;
}
// Channel masks in Direct3D letters: x = R, y = G, z = B, w = A.
constexpr uint32_t kX = PS_MASK_R, kY = PS_MASK_G, kZ = PS_MASK_B, kW = PS_MASK_A, kAll = 0xF;
// A swizzle from the Direct3D selector of x, y, z and w.
constexpr uint32_t Swz(uint32_t x, uint32_t y, uint32_t z, uint32_t w) {
    // The word holds two bits per slot in the order B, G, R, A, while the arguments come as x, y,
    // z, w with 0 for x, so slots and codes are both reordered. Swz(1, 0, 2, 3) puts G (1) into
    // the R slot and R (2) into the G slot: 0 | 8 | 16 | 192 = 0xD8.
    constexpr uint32_t ch[4] = {2, 1, 0, 3};
    return ch[z] | ch[y] << 2 | ch[x] << 4 | ch[w] << 6;
}

// One operand; given the select alone it is read in place and unmodified. The swizzle is the
// packed byte that Swz() or Slots() returns.
struct Src {
    uint32_t Sel;
    uint32_t Swizzle = PS_SWIZZLE_IDENTITY;
    uint32_t Mod = 0;
};

// Fills the operand positions in list order from 0 and leaves formats, shift, saturation and scale
// at their defaults. Three sources fit, but only two for an ADD, whose second one is stored at
// position 2; a longer list would index past the last position.
NATIVE_PS_INSTR Op(uint32_t op, uint32_t dst, uint32_t mask, std::initializer_list<Src> sources) {
    NATIVE_PS_INSTR i = Instr(op);
    SetPsField(i, PS_DST_SEL, dst);
    SetPsField(i, PS_WRITE_MASK, mask);
    uint32_t k = 0;
    for (const Src& s : sources) {
        if (op == NPS_ADD && k == 1)
            k = 2; // ADD reads sources 0 and 2
        SetPsField(i, PS_SRC_SEL[k], s.Sel);
        SetPsField(i, PS_SRC_SWIZZLE[k], s.Swizzle);
        SetPsField(i, PS_SRC_MOD[k], s.Mod);
        ++k;
    }
    return i;
}
// A fetch is a MOV whose destination names a slot behind PS_DSTSEL_FETCH. With `passThrough` the
// source itself arrives in the next phase's texture result of that slot; without it the source is
// a coordinate and the sampled texel arrives.
[[maybe_unused]] NATIVE_PS_INSTR Fetch(uint32_t slot, bool passThrough, uint32_t mask, Src src) {
    NATIVE_PS_INSTR i = Op(NPS_MOV, PS_DSTSEL_FETCH | slot, mask, {src});
    SetPsField(i, PS_PASS_THROUGH, passThrough ? 1 : 0);
    return i;
}
// Takes the instruction by value and returns the changed copy, so calls can be nested and a shared
// instruction such as `mul` or `movX` keeps its words from case to case.
[[maybe_unused]] NATIVE_PS_INSTR With(NATIVE_PS_INSTR i, PS_FIELD f, uint32_t v) {
    SetPsField(i, f, v);
    return i;
}

// Every inner list is one phase, in order. The caller keeps to PS_PHASES lists and kPhaseRoom
// instructions per list, as nothing here checks it. Phases counts the lists, so an empty list
// still counts as a phase.
[[maybe_unused]] Program Make(std::initializer_list<std::initializer_list<NATIVE_PS_INSTR>> phases) {
    Program p;
    uint32_t n = 0;
    for (const auto& phase : phases) {
        uint32_t j = 0;
        for (const NATIVE_PS_INSTR& i : phase)
            p.Code[n][j++] = i;
        p.Count[n] = static_cast<uint16_t>(j);
        ++n;
    }
    p.Phases = n;
    return p;
}

// A single pass leaves removed instructions in their places, so Count alone does not show how much
// code is left; this leaves out what is marked NPS_REMOVED.
uint32_t Live(const Program& p, uint32_t phase) {
    uint32_t n = 0;
    for (uint32_t j = 0; j < p.Count[phase]; ++j)
        n += GetPsField(p.Code[phase][j], PS_OPCODE) != NPS_REMOVED ? 1 : 0;
    return n;
}

// ---- running the optimiser and its passes on a program

class Optimiser {
public:
    // The context points at settings owned by this object: the vector gets its size here and later
    // writes change elements only, so hal_->Settings stays valid. The tests make a new object for
    // each run, which keeps the variant's counters of one program out of the next.
    Optimiser() {
        settings_.assign(DRIVER_SETTINGS_WORDS, 0);
        hal_ = std::make_unique<HAL_CONTEXT>();
        c_ = std::make_unique<CONTEXT_3D>();
        state_ = std::make_unique<PS_COMPILE_STATE>();
        variant_ = std::make_unique<PS_VARIANT>();
        hal_->Settings = settings_.data();
        c_->owner = hal_.get();
    }
    // The whole optimiser; its result, with the variant's boundary corrections in `corrections`.
    uint32_t Run(Program& p, uint32_t post, uint32_t* corrections = nullptr) {
        settings_[DS_VKTDW_PPS_PostOptimization] = post;
        PS_LINK_CURSORS cur{};
        // Cursor stands behind the last instruction of a phase, End behind its last place, and
        // Instructions repeats the count. The three have to agree on the way in, and the check
        // after the call asks the same of cursor and count on the way out.
        for (uint32_t k = 0; k < PS_PHASES; ++k) {
            cur.Cursor[k] = p.Code[k] + p.Count[k];
            cur.End[k] = p.Code[k] + opt::kPhaseRoom;
            cur.Instructions[k] = p.Count[k];
        }
        cur.Variant = variant_.get();
        const uint32_t r = OptimizeNativePixelProgram(c_.get(), state_.get(), &cur);
        for (uint32_t k = 0; k < PS_PHASES; ++k) {
            EXPECT_EQ(cur.Cursor[k], p.Code[k] + cur.Instructions[k]) << "phase " << k;
            p.Count[k] = cur.Instructions[k];
        }
        // Three entries, one for each boundary between the four phases: entry k belongs to the
        // fetches of phase k that phase k + 1 reads.
        if (corrections != nullptr)
            std::copy(variant_->CarryCorrection, variant_->CarryCorrection + 3, corrections);
        return r;
    }

private:
    std::vector<uint32_t> settings_;
    std::unique_ptr<HAL_CONTEXT> hal_;
    std::unique_ptr<CONTEXT_3D> c_;
    std::unique_ptr<PS_COMPILE_STATE> state_;
    std::unique_ptr<PS_VARIANT> variant_;
};

// The number of phases up to the last one that holds code. An empty phase before that still
// counts. A program without any code gives 0, for which the loops over phases and boundaries below
// do nothing.
uint32_t Phases(const Program& p) {
    uint32_t a = 0;
    for (uint32_t k = 0; k < PS_PHASES; ++k)
        if (p.Count[k] != 0)
            a = k + 1;
    return a;
}

// The pass needs a boundary to work on, so a program of one phase is left as it is.
void PassAcross(Program& p, uint32_t*) {
    NATIVE_PS_INSTR* code[PS_PHASES] = {p.Code[0], p.Code[1], p.Code[2], p.Code[3]};
    if (Phases(p) > 1)
        OptimizeAcrossPhases(code, p.Count, Phases(p));
}
// Walks the phases in order and offers each live MOV to RenameInstructionRegisters. `map` starts
// as the identity and takes up the registers renumbered for the next phase; once a phase is done,
// the next phase's reads are put through the map before that phase is walked itself.
void PassRename(Program& p, uint32_t*) {
    const uint32_t a = Phases(p);
    for (uint32_t i = 0; i < a; ++i) {
        uint8_t map[PS_OPT_SLOT_MAP_ENTRIES];
        for (uint32_t e = 0; e < PS_OPT_SLOT_MAP_ENTRIES; ++e)
            map[e] = static_cast<uint8_t>(e);
        int32_t fetches = -1;
        for (uint32_t j = 0; j < p.Count[i]; ++j) {
            const NATIVE_PS_INSTR& x = p.Code[i][j];
            if (GetPsField(x, PS_OPCODE) == NPS_REMOVED)
                continue;
            // `fetches` is the number of the latest fetch, -1 before the first. It is raised
            // before the call below, so a MOV that is itself a fetch is already counted when it is
            // handed on.
            if ((GetPsField(x, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0)
                ++fetches;
            // The flag after the count is 1 in the last phase, where temporary 0 is the colour and
            // stays live to the end. In an earlier phase a value left in r0 has no reader once the
            // phase is over.
            if (GetPsField(x, PS_OPCODE) == NPS_MOV)
                RenameInstructionRegisters(p.Code[i], j, p.Count[i], i + 1 == a ? 1 : 0, map, fetches);
        }
        if (i + 1 < a)
            RemapNativeTemps(p.Code[i + 1], p.Count[i + 1], map);
    }
}
// Works inside one phase at a time and passes no slot map. The flag again marks the last phase,
// whose r0 is read after its end.
void PassFoldAdd(Program& p, uint32_t*) {
    const uint32_t a = Phases(p);
    for (uint32_t i = 0; i < a; ++i)
        FoldAddOfTextureMoves(p.Code[i], p.Count[i], i + 1 == a ? 1 : 0);
}
// Stops one boundary early: with k + 2 < a, a program of three phases is merged at boundary 0-1
// only, and one of two phases not at all. `map` is left unset here and is read just when something
// was merged; phase k + 1 then has its texture reads renumbered.
void PassMerge(Program& p, uint32_t* freed) {
    const uint32_t a = Phases(p);
    for (uint32_t k = 0; k + 2 < a; ++k) {
        uint8_t map[PS_OPT_SLOT_MAP_ENTRIES];
        const uint32_t n = MergePassThroughFetches(p.Code[k], p.Count[k], p.Code[k + 1], p.Count[k + 1], map);
        freed[k] += n;
        if (n != 0)
            RemapNativeTemps(p.Code[k + 1], p.Count[k + 1], map);
    }
}
// Goes over every boundary, the last included. The next phase is read first, because its uses
// decide which channels of a slot matter. The same table goes through the packing and then steers
// the renaming of those reads, so the three calls belong in this order.
void PassPack(Program& p, uint32_t* freed) {
    const uint32_t a = Phases(p);
    for (uint32_t k = 0; k + 1 < a; ++k) {
        uint32_t table[2 * PS_OPT_SLOT_MAP_ENTRIES] = {};
        CollectFetchUses(p.Code[k + 1], p.Count[k + 1], table);
        const uint32_t r = PackPassThroughFetches(p.Code[k], p.Count[k], opt::kPhaseRoom, table);
        // The result holds two counts: the slots freed in the upper half and the instructions
        // appended in the low byte. Two pass-throughs joined in one new fetch give 0x10001: one
        // slot fewer in use and one more place taken in the phase.
        if (r != 0) {
            freed[k] += r >> 16;
            p.Count[k] = static_cast<uint16_t>(p.Count[k] + (r & 0xFF));
            RemapPackedFetchReads(p.Code[k + 1], p.Count[k + 1], table);
        }
    }
}

using PassFn = void (*)(Program&, uint32_t*);

// Checks one rewrite of `before` into `after`: same outputs, structure kept, and (when the pass reports freed
// slots) the fetch counts fell by exactly the slots freed.
// Input seeds each rewrite is run on.
constexpr uint32_t kInputSeeds = 6;

// `reference` holds the outputs of `before`, run once for all of its rewrites.
void ExpectKept(const Program& before, const opt::Reference& reference, const Program& after, const char* what,
                uint32_t seed, bool compacted, const uint32_t* freed) {
    // Outputs come first, on the inputs the reference was run on. The structure check comes on
    // top, because a program can compute the right colour and still break an operand rule or a
    // phase limit.
    const std::string diff = opt::Equivalent(reference, after);
    EXPECT_TRUE(diff.empty()) << what << ", program seed " << seed << ": " << diff << "\nbefore:\n"
                              << opt::Listing(before) << "after:\n"
                              << opt::Listing(after);
    const std::string bad = opt::CheckStructure(after, compacted);
    EXPECT_TRUE(bad.empty()) << what << ", program seed " << seed << ": " << bad << "\n" << opt::Listing(after);
    if (freed != nullptr) {
        // The difference is unsigned, so a phase that gained fetches gives a huge number and fails
        // as well. The loop covers the three boundaries only: `freed` may be the optimiser's array
        // of three corrections, and a fourth read would run past it.
        const auto a = opt::CountFetches(before), b = opt::CountFetches(after);
        for (uint32_t k = 0; k + 1 < PS_PHASES; ++k)
            EXPECT_EQ(a[k] - b[k], freed[k]) << what << ", program seed " << seed << ", boundary " << k << "\n"
                                             << opt::Listing(before) << opt::Listing(after);
    }
}
void ExpectKept(const Program& before, const Program& after, const char* what, uint32_t seed, bool compacted,
                const uint32_t* freed) {
    // Runs `before` itself on every call. A test that checks several rewrites of one program calls
    // the other form with a shared reference.
    ExpectKept(before, opt::Outcome(before, kInputSeeds), after, what, seed, compacted, freed);
}

// Programs per run; ORX_OPT_PROGRAMS asks for a longer run.
uint32_t ProgramCount() {
    // Text that is not a number reads as 0. A loop from 1 to the count then runs nothing, and in
    // the tests that loop over this count alone the closing checks for rewritten programs fail, so
    // such a setting does not pass unnoticed.
    const char* env = std::getenv("ORX_OPT_PROGRAMS");
    return env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 1500;
}
// Program seeds that once failed, run on every run: a pass-through packed into a shared slot by an operation
// that treats alpha apart (the sRGB conversion).
constexpr uint32_t kFoundSeeds[] = {5952};

// The main test: each pass alone, then the whole optimiser at both settings, over random valid programs.
TEST(NativeOptimiserEquivalence, EveryPassKeepsTheResultsOfRandomPrograms) {
    // CountsFetches marks the two passes that fill `freed`. The others leave the array at 0, and
    // it is not compared with their fetch counts.
    struct Row {
        const char* Name;
        PassFn Fn;
        bool CountsFetches;
    };
    const Row rows[] = {{"cross-phase pass", PassAcross, false},
                        {"move elimination", PassRename, false},
                        {"texture-move addition", PassFoldAdd, false},
                        {"pass-through merging", PassMerge, true},
                        {"pass-through packing", PassPack, true}};
    // How many programs each pass changed at all. Equal outputs would also hold for a pass that
    // does nothing, so the test ends by asking for more than 0 in every entry.
    uint32_t changed[5] = {};
    std::vector<uint32_t> seeds(std::begin(kFoundSeeds), std::end(kFoundSeeds));
    for (uint32_t seed = 1; seed <= ProgramCount(); ++seed)
        seeds.push_back(seed);
    for (uint32_t seed : seeds) {
        const Program base = opt::Generate(seed);
        // The generated program runs; its outputs are computed once for all seven rewrites.
        const opt::Reference reference = opt::Outcome(base, kInputSeeds);
        ASSERT_TRUE(reference.Error.empty()) << reference.Error << "\n" << opt::Listing(base);
        // Each pass starts from its own copy of the base, so a difference points at that pass and
        // not at one that ran before it.
        for (uint32_t r = 0; r < 5; ++r) {
            auto after = std::make_unique<Program>(base);
            uint32_t freed[PS_PHASES] = {};
            rows[r].Fn(*after, freed);
            changed[r] += std::memcmp(after.get(), &base, sizeof base) != 0 ? 1 : 0;
            // A single pass may leave removed instructions behind, hence `compacted` is false
            // here. It is true for the whole optimiser below, which closes the gaps.
            ExpectKept(base, reference, *after, rows[r].Name, seed, false, rows[r].CountsFetches ? freed : nullptr);
        }
        for (uint32_t post = 0; post < 2; ++post) {
            auto after = std::make_unique<Program>(base);
            Optimiser o;
            uint32_t corrections[3] = {};
            EXPECT_EQ(o.Run(*after, post, corrections), 0u);
            ExpectKept(base, reference, *after,
                       post != 0 ? "optimiser, post-optimisation on" : "optimiser, post-optimisation off", seed, true,
                       corrections);
            // total[0] leaves out removed instructions, so the limit is set by live code. The
            // optimiser's result is compacted, so its counts can be added as they are.
            uint32_t total[2] = {};
            for (uint32_t k = 0; k < PS_PHASES; ++k) {
                total[0] += Live(base, k);
                total[1] += after->Count[k];
            }
            EXPECT_LE(total[1], total[0]) << "seed " << seed;
        }
        // Leaves the whole test at the first program that fails, so the listings printed belong to
        // one seed.
        if (HasFailure())
            return;
    }
    // The generator reaches every pass: each rewrites some of the programs.
    for (uint32_t r = 0; r < 5; ++r)
        EXPECT_GT(changed[r], 0u) << rows[r].Name;
}

} // namespace
} // namespace orx_test::ps_optimize_test

namespace orx_test::ps_optimize_test {
namespace {

// ---- the edge cases, one table per part of the optimiser; every case also goes through the harness

using Check = std::function<void(const Program& after, uint32_t result)>;
// `Pass` is null for the whole optimiser, and `Post` counts in that case only. `Expect` gets the
// optimiser's result, or 0 after a single pass. It names instructions by index; note that the
// whole optimiser and the phase cleanup close gaps, so their indices are the new ones.
struct Case {
    const char* Name;
    Program Before;
    PassFn Pass;   // null: the whole optimiser
    uint32_t Post; // the post-optimisation setting for the whole optimiser
    Check Expect;
};

uint32_t Fld(const Program& p, uint32_t phase, uint32_t j, PS_FIELD f) {
    return GetPsField(p.Code[phase][j], f);
}
[[maybe_unused]] bool IsRemoved(const Program& p, uint32_t phase, uint32_t j) {
    return Fld(p, phase, j, PS_OPCODE) == NPS_REMOVED;
}

// Runs the rewrite, then the case's own checks, then the harness with six seeded inputs and the
// structure check. Refused cases take the same path. An ASSERT in `Expect` leaves the lambda only,
// so the harness still runs after it.
void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto after = std::make_unique<Program>(c.Before);
        uint32_t result = 0;
        uint32_t freed[PS_PHASES] = {};
        if (c.Pass != nullptr) {
            c.Pass(*after, freed);
        } else {
            Optimiser o;
            result = o.Run(*after, c.Post, freed);
        }
        c.Expect(*after, result);
        const std::string diff = opt::Equivalent(c.Before, *after, 6);
        EXPECT_TRUE(diff.empty()) << diff << "\n" << opt::Listing(c.Before) << opt::Listing(*after);
        const std::string bad = opt::CheckStructure(*after, c.Pass == nullptr);
        EXPECT_TRUE(bad.empty()) << bad;
    }
}

NATIVE_PS_INSTR Mov(uint32_t dst, uint32_t mask, Src s) {
    return Op(NPS_MOV, dst, mask, {s});
}

// The harness itself: a reference run once tells a program that computes another colour apart from the original,
// and a run sees the constant image it is given, also when the same image is changed between runs.
TEST(NativeOptimiserHarness, TheReferenceTellsAChangedProgramApart) {
    // Three colours: c0, c1, and c0 with the w of c1. The third differs from the first in alpha
    // alone, so a comparison of RGB would not tell them apart.
    const Program a = Make({{Mov(0, kAll, {C(0)})}});
    const Program b = Make({{Mov(0, kAll, {C(1)})}});
    const Program alphaOnly = Make({{Mov(0, kAll, {C(0)}), Mov(0, kW, {C(1)})}});
    const opt::Reference reference = opt::Outcome(a, kInputSeeds);
    ASSERT_TRUE(reference.Error.empty()) << reference.Error;
    ASSERT_EQ(reference.Out.size(), kInputSeeds);
    EXPECT_TRUE(opt::Equivalent(reference, a).empty());
    EXPECT_FALSE(opt::Equivalent(reference, b).empty());
    EXPECT_FALSE(opt::Equivalent(reference, alphaOnly).empty());
    EXPECT_FALSE(opt::Equivalent(a, b, kInputSeeds).empty());
    // Constant 0's x changed in place (format 0 holds z, y, x, w): the colour's x follows.
    opt::Inputs in = opt::MakeInputs(3);
    opt::Outputs first, second;
    std::string error;
    ASSERT_TRUE(opt::Run(a, in, &first, &error)) << error;
    const uint32_t x = FloatToPsFloat24(0.75f);
    // Byte 8 is word 2 of slot 0, its x. 0.75 is 0.5 + 0.25, so the conversion keeps it exactly
    // and the check below can ask for equality; y, from word 1, must not move.
    std::memcpy(in.Image + 8, &x, 4);
    ASSERT_TRUE(opt::Run(a, in, &second, &error)) << error;
    EXPECT_EQ(second.Color[0], 0.75f);
    EXPECT_EQ(second.Color[1], first.Color[1]);
}

// Program of `total` instructions over two phases that no pass can shorten: a chain of additions sent on.
Program Chain(uint32_t total) {
    // Phase 0 gets one MOV, total - 3 additions and the fetch, phase 1 one MOV: 192 splits into
    // 191 + 1. Every ADD reads the r1 before it, so none is dead, and the constants stay within
    // slots 1 to 7. `total` must be at least 3, and 193 fills phase 0 to its last place.
    Program p;
    p.Phases = 2;
    uint32_t j = 0;
    p.Code[0][j++] = Mov(1, kAll, {C(0)});
    while (j + 2 < total)
        p.Code[0][j++] = Op(NPS_ADD, 1, kAll, {{T(1)}, {C(1 + j % 7)}});
    p.Code[0][j++] = Fetch(0, true, kAll, {T(1)});
    p.Count[0] = static_cast<uint16_t>(j);
    p.Code[1][0] = Mov(0, kAll, {Tex(0)});
    p.Count[1] = 1;
    return p;
}

TEST(NativeOptimiserCases, DriverLivenessAndMerging) {
    std::vector<Case> cases;
    cases.push_back({"an empty program is left alone", Program{}, nullptr, 1, [](const Program& a, uint32_t r) {
                         EXPECT_EQ(r, 0u);
                         for (uint32_t p = 0; p < PS_PHASES; ++p)
                             EXPECT_EQ(a.Count[p], 0u);
                     }});
    // MOV r1, t0; MUL r0, r1, c3: only the post-optimisation passes remove the move.
    const Program copy = Make({{Mov(1, kAll, {Tex(0)}), Op(NPS_MUL, 0, kAll, {{T(1)}, {C(3)}})}});
    cases.push_back({"setting 0: the move stays", copy, nullptr, 0, [](const Program& a, uint32_t r) {
                         EXPECT_EQ(r, 0u);
                         EXPECT_EQ(a.Count[0], 2u);
                     }});
    // With setting 1 the MUL reads t0 itself, r1 has no reader left, and one instruction remains
    // of the two that setting 0 keeps.
    cases.push_back({"setting 1: the move is propagated", copy, nullptr, 1, [](const Program& a, uint32_t) {
                         ASSERT_EQ(a.Count[0], 1u);
                         EXPECT_EQ(Fld(a, 0, 0, PS_SRC0_SEL), Tex(0));
                     }});
    cases.push_back(
        {"MUL r1.x and MUL r1.y become MUL r1.xy",
         Make({{Op(NPS_MUL, 1, kX, {{T(2), Swz(0, 0, 0, 0)}, {C(3), Swz(1, 1, 1, 1)}}),
                Op(NPS_MUL, 1, kY, {{T(2), Swz(2, 2, 2, 2)}, {C(3), Swz(3, 3, 3, 3)}}), Mov(0, kX | kY, {T(1)})}}),
         nullptr, 0, [](const Program& a, uint32_t) {
             ASSERT_EQ(a.Count[0], 2u);
             EXPECT_EQ(Fld(a, 0, 0, PS_WRITE_MASK), kX | kY);
             // Slots are two bits wide with B lowest: a shift by 4 gives the R slot (x), a shift
             // by 2 the G slot (y). The two MULs read the same registers and write different
             // channels of r1, so one MUL can carry both, each written channel keeping its own
             // selector.
             EXPECT_EQ(Fld(a, 0, 0, PS_SRC0_SWIZZLE) >> 4 & 3, PS_CHANNEL_R) << "x from r2.x";
             EXPECT_EQ(Fld(a, 0, 0, PS_SRC0_SWIZZLE) >> 2 & 3, PS_CHANNEL_B) << "y from r2.z";
             EXPECT_EQ(Fld(a, 0, 0, PS_SRC1_SWIZZLE) >> 2 & 3, PS_CHANNEL_A) << "y from c3.w";
         }});
    cases.push_back({"temporary 0 is dead at the end of an earlier phase, live at the end of the last",
                     Make({{Op(NPS_MUL, 0, kAll, {{Tex(1)}, {C(2)}}), Fetch(0, true, kAll, {Tex(0)})},
                           {Op(NPS_MUL, 0, kX, {{Tex(0)}, {C(2)}})}}),
                     nullptr, 0, [](const Program& a, uint32_t) {
                         // The MUL of phase 0 writes r0, which nothing in that phase reads later,
                         // so only the fetch is left. In phase 1 the MUL into r0 is the colour and
                         // has to stay.
                         EXPECT_EQ(a.Count[0], 1u);
                         EXPECT_EQ(a.Count[1], 1u);
                     }});
    // Duplicate pass-throughs at boundaries 0-1 and 2-3 of a four-phase program: only the first merges.
    {
        // Phases 0 and 2 hold the same duplicate pair, so the two boundaries differ in little but
        // their place. After the run phase 0 has one fetch and phase 2 still has both.
        Program four = Make({{Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(0)})},
                             {Op(NPS_ADD, 1, kAll, {{Tex(0)}, {Tex(1)}}), Fetch(0, true, kAll, {T(1)})},
                             {Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(0)})},
                             {Op(NPS_ADD, 0, kAll, {{Tex(0)}, {Tex(1)}})}});
        cases.push_back({"boundary 2-3 is never merged", four, nullptr, 1, [](const Program& a, uint32_t) {
                             EXPECT_EQ(opt::CountFetches(a)[0], 1u);
                             EXPECT_EQ(opt::CountFetches(a)[2], 2u);
                         }});
    }
    cases.push_back({"192 instructions fit", Chain(192), nullptr, 0, [](const Program& a, uint32_t r) {
                         // The limit counts both phases together, 191 + 1 here, and the result 0
                         // says that the program fits.
                         EXPECT_EQ(r, 0u);
                         EXPECT_EQ(a.Count[0] + a.Count[1], 192u);
                     }});
    cases.push_back({"193 instructions ask for a retry", Chain(193), nullptr, 0, [](const Program& a, uint32_t r) {
                         // One instruction more gives PS_LINK_TOO_LARGE. The program is left
                         // whole: its 193 instructions are still there, and RunCases compares its
                         // outputs as it does for the other cases.
                         EXPECT_EQ(r, PS_LINK_TOO_LARGE);
                         EXPECT_EQ(a.Count[0] + a.Count[1], 193u);
                     }});
    // Exports: a plain export move goes onto its producer; a negated one must not.
    cases.push_back({"a plain export move is folded into its producer",
                     Make({{Op(NPS_ADD, 1, kAll, {{Tex(0)}, {C(1)}}), With(Mov(1, kAll, {T(1)}), PS_EXPORT, 1),
                            Mov(0, kAll, {T(1)})}}),
                     nullptr, 0, [](const Program& a, uint32_t) {
                         // The MOV of r1 onto itself carried the export flag. The ADD that
                         // computes r1 takes the flag over and the MOV goes, so three instructions
                         // become two.
                         ASSERT_EQ(a.Count[0], 2u);
                         EXPECT_EQ(Fld(a, 0, 0, PS_EXPORT), 1u);
                     }});
    cases.push_back(
        {"an export move with a modifier stays",
         Make({{Op(NPS_ADD, 1, kAll, {{Tex(0)}, {C(1)}}),
                With(Mov(1, kAll, {T(1), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}), PS_EXPORT, 1), Mov(0, kAll, {T(1)})}}),
         nullptr, 0, [](const Program& a, uint32_t) {
             // The ADD computes r1 and not -r1, so it cannot do the export for the MOV. All three
             // instructions stay and the ADD has no flag.
             ASSERT_EQ(a.Count[0], 3u);
             EXPECT_EQ(Fld(a, 0, 0, PS_EXPORT), 0u);
         }});
    cases.push_back(
        {"a repeated export is removed only when identical",
         Make({{With(Mov(3, kAll, {Tex(0)}), PS_EXPORT, 1), With(Mov(4, kAll, {Tex(0)}), PS_EXPORT, 1),
                With(Mov(5, kAll, {Tex(0), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}), PS_EXPORT, 1), Mov(0, kAll, {C(0)})}}),
         nullptr, 0, [](const Program& a, uint32_t) {
             // The second export sends the same t0 as the first and differs in its destination
             // temporary alone, so it goes. The third names the same register with a negation,
             // which is another value, and moves up to index 1.
             ASSERT_EQ(a.Count[0], 3u);
             EXPECT_EQ(Fld(a, 0, 1, PS_SRC0_MOD), PS_MOD_NEGATE) << "the export of -t0 stays";
         }});
    RunCases(cases);
}

TEST(NativeOptimiserCases, AcrossPhases) {
    std::vector<Case> cases;
    // Phase 0 hands its own t0 on in slot 0, so phase 1 finds the same value under Tex(0).
    const NATIVE_PS_INSTR send = Fetch(0, true, kAll, {Tex(0)});
    cases.push_back({"a reader of a texture copy reads the texture result",
                     Make({{send}, {Mov(1, kAll, {Tex(0)}), Op(NPS_MUL, 0, kAll, {{T(1)}, {C(3)}})}}), PassAcross, 0,
                     [](const Program& a, uint32_t) {
                         // Index 0 of phase 1 is the copy, index 1 its reader. The MUL now names
                         // t0, and with no other reader of r1 the copy is removed in place.
                         EXPECT_TRUE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), Tex(0));
                     }});
    cases.push_back(
        {"a copy of x, y and z stays when w is read",
         Make({{send}, {Mov(1, kAll, {C(2)}), Mov(1, kX | kY | kZ, {Tex(0)}), Op(NPS_MUL, 0, kAll, {{T(1)}, {C(3)}})}}),
         PassAcross, 0, [](const Program& a, uint32_t) {
             // r1 holds x, y and z from t0 and w from c2. One operand names one register, so the
             // MUL cannot take both origins and stays on r1.
             EXPECT_FALSE(IsRemoved(a, 1, 1));
             EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), T(1));
         }});
    // Literally the copy into r0 would go once its only reader is rewritten, and the colour with it.
    cases.push_back({"a copy into r0 whose channels reach the end of the last phase stays",
                     Make({{send}, {Mov(0, kAll, {Tex(0)}), Op(NPS_MUL, 0, kW, {{T(0)}, {C(0)}})}}), PassAcross, 0,
                     [](const Program& a, uint32_t) { EXPECT_FALSE(IsRemoved(a, 1, 0)); }});
    // The shifted form: r1.z = t0.z, r1.x = t0.y, r1.w = t0.x, then r1.xyz = t1; r1.w still holds t0.x.
    {
        const NATIVE_PS_INSTR shifted = Mov(1, kZ | kX | kW, {Tex(0), Swz(1, 0, 2, 0)});
        const NATIVE_PS_INSTR next = Mov(1, kX | kY | kZ, {Tex(1)});
        const NATIVE_PS_INSTR sends[2] = {Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(1)})};
        cases.push_back(
            {"shifted copy: a reader of w alone reads t0.x",
             Make({{sends[0], sends[1]}, {shifted, next, Op(NPS_MUL, 0, kAll, {{T(1), Swz(3, 3, 3, 3)}, {C(3)}})}}),
             PassAcross, 0, [](const Program& a, uint32_t) {
                 // r1.w is the one channel of the copy still live after the second MOV, so the
                 // copy can go as soon as the MUL reads t0.x in its place.
                 EXPECT_TRUE(IsRemoved(a, 1, 0));
                 EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), Tex(0));
                 EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SWIZZLE), 0xAAu) << "every slot reads R (x)";
             }});
        cases.push_back(
            {"shifted copy: a reader of x and w stops the scan",
             Make({{sends[0], sends[1]}, {shifted, next, Op(NPS_MUL, 0, kAll, {{T(1), Swz(0, 3, 0, 3)}, {C(3)}})}}),
             PassAcross, 0, [](const Program& a, uint32_t) {
                 // By now r1.x comes from t1 and r1.w from t0. No single register gives both, so
                 // the reader and the copy stay.
                 EXPECT_FALSE(IsRemoved(a, 1, 0));
                 EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), T(1));
             }});
    }
    // Two-channel copies: physical B and R of a format-1 register hold the pairs B, G and R, A, so a copy of B
    // and R in place copies all four logical channels. Run with the interpreter reading pairs.
    {
        const NATIVE_PS_INSTR pair =
            With(With(Mov(1, kZ | kX, {Tex(0)}), PS_DST_FORMAT, 1), PS_SRC0_FORMAT, 1); // r1.zx = t0 (pairs)
        // `format` is how the MUL views r1. The copy wrote r1 in format 1, and the cases below
        // show that a reader has to use the same format to be forwarded.
        auto reader = [](uint32_t swizzle, uint32_t format) {
            return With(Op(NPS_MUL, 0, kAll, {{T(1), swizzle}, {C(3)}}), PS_SRC0_FORMAT, format);
        };
        auto pairs = [&](std::initializer_list<NATIVE_PS_INSTR> last) {
            // Without FormatOnePairs the interpreter would take format 1 as one value per channel,
            // and the pairs that these cases rely on would not be there.
            Program p = Make({{send}, last});
            p.FormatOnePairs = true;
            return p;
        };
        cases.push_back({"two-channel copy: a reader of its pairs reads the texture result",
                         pairs({pair, reader(Swz(3, 0, 1, 2), 1)}), PassAcross, 0, [](const Program& a, uint32_t) {
                             // The reader's order w, x, y, z does not matter: the copy left each
                             // of the four logical channels in its place, so t0 can stand for r1
                             // under the same swizzle and format.
                             EXPECT_TRUE(IsRemoved(a, 1, 0));
                             EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), Tex(0));
                             EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_FORMAT), 1u);
                         }});
        cases.push_back({"two-channel copy: a reader of another format stops the scan",
                         pairs({pair, reader(PS_SWIZZLE_IDENTITY, 2)}), PassAcross, 0, [](const Program& a, uint32_t) {
                             // The MUL views r1 in format 2 while the copy wrote it in format 1.
                             // The scan stops there, so both instructions stay as they were.
                             EXPECT_FALSE(IsRemoved(a, 1, 0));
                             EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), T(1));
                         }});
        const NATIVE_PS_INSTR pairWrite = With(Mov(1, kZ, {C(2)}), PS_DST_FORMAT, 1); // replaces the pair z, y
        cases.push_back({"two-channel copy: the pair left after a two-channel write is still forwarded",
                         pairs({pair, pairWrite, reader(Swz(0, 3, 0, 3), 1)}), PassAcross, 0,
                         [](const Program& a, uint32_t) {
                             // The write in between replaces B and G, that is z and y. The MUL
                             // takes x and w, the other pair, which still comes from the copy, so
                             // it can be pointed at t0.
                             EXPECT_TRUE(IsRemoved(a, 1, 0));
                             EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), Tex(0));
                         }});
        cases.push_back({"two-channel copy: a reader of a replaced pair stops the scan",
                         pairs({pair, pairWrite, reader(Swz(0, 1, 2, 3), 1)}), PassAcross, 0,
                         [](const Program& a, uint32_t) {
                             // This MUL also reads y and z, which come from c2 by now, so one
                             // operand would mix two origins.
                             EXPECT_FALSE(IsRemoved(a, 1, 0));
                             EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), T(1));
                         }});
        cases.push_back({"two-channel copy: a write of another format keeps the copy",
                         pairs({pair, Mov(1, kZ, {C(2)}), reader(Swz(0, 3, 0, 3), 1)}), PassAcross, 0,
                         [](const Program& a, uint32_t) {
                             // The same mask as the write above but in the default format: the
                             // copy is kept although the reader takes x and w alone.
                             EXPECT_FALSE(IsRemoved(a, 1, 0));
                             EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), T(1));
                         }});
        cases.push_back({"two-channel copy: a copy that widens the format is not forwarded",
                         pairs({With(pair, PS_DST_FORMAT, 0), reader(PS_SWIZZLE_IDENTITY, 1)}), PassAcross, 0,
                         [](const Program& a, uint32_t) { EXPECT_FALSE(IsRemoved(a, 1, 0)); }});
        // A two-channel read of x reads the pair x, w: trimming the pass-through to x alone would lose w.
        cases.push_back({"a two-channel read keeps both channels of its pair in the previous phase",
                         pairs({With(Op(NPS_MUL, 0, kAll, {{Tex(0), Swz(0, 0, 0, 0)}, {C(3)}}), PS_SRC0_FORMAT, 1)}),
                         PassAcross, 0,
                         [](const Program& a, uint32_t) { EXPECT_EQ(Fld(a, 0, 0, PS_WRITE_MASK), kX | kW); }});
    }
    // The MUL writes x and y, so through the identity swizzle it needs x and y of t0 only; z and w
    // of the slot do not have to be passed on.
    cases.push_back({"a pass-through read in x and y only is trimmed to them",
                     Make({{Fetch(0, true, kAll, {Tex(2)})}, {Op(NPS_MUL, 0, kX | kY, {{Tex(0)}, {C(3)}})}}),
                     PassAcross, 0,
                     [](const Program& a, uint32_t) { EXPECT_EQ(Fld(a, 0, 0, PS_WRITE_MASK), kX | kY); }});
    cases.push_back({"a pass-through never read becomes a move of constant slot 0",
                     Make({{Fetch(0, true, kAll, {Tex(2)}), Fetch(1, true, kAll, {Tex(3)})},
                           {Op(NPS_MUL, 0, kAll, {{Tex(1)}, {C(3)}})}}),
                     PassAcross, 0, [](const Program& a, uint32_t) {
                         // Only the source changes: the fetch still writes slot 0, so slot 1 and
                         // its reader keep their numbers, while t2 has no reader left in phase 0.
                         EXPECT_EQ(Fld(a, 0, 0, PS_SRC0_SEL), C(0));
                         EXPECT_EQ(Fld(a, 0, 0, PS_DST_SEL), PS_DSTSEL_FETCH | 0);
                     }});
    cases.push_back({"a dead write of a sampling fetch's coordinate is removed",
                     Make({{Mov(1, kAll, {C(1)}), Mov(1, kZ | kW, {C(3)}),
                            With(Fetch(0, false, kX | kY, {T(1)}), PS_SRC0_FORMAT, 0)},
                           {Mov(0, kAll, {Tex(0)})}}),
                     PassAcross, 0, [](const Program& a, uint32_t) {
                         // The fetch samples with x and y of r1, so the write of z and w has no
                         // reader. The first MOV supplies x and y and has to stay.
                         EXPECT_TRUE(IsRemoved(a, 0, 1));
                         EXPECT_FALSE(IsRemoved(a, 0, 0));
                     }});
    cases.push_back(
        {"an addition feeding a fetch of all four channels becomes the fetch",
         Make({{Op(NPS_ADD, 1, kAll, {{Tex(2)}, {C(0)}}), Fetch(0, false, kAll, {T(1)})}, {Mov(0, kAll, {Tex(0)})}}),
         PassAcross, 0, [](const Program& a, uint32_t) {
             // The ADD stays at index 0 and computes the coordinate straight into slot 0; the
             // fetch at index 1, which carried r1 over, is then superfluous.
             EXPECT_EQ(Fld(a, 0, 0, PS_OPCODE), NPS_ADD);
             EXPECT_EQ(Fld(a, 0, 0, PS_DST_SEL), PS_DSTSEL_FETCH | 0);
             EXPECT_TRUE(IsRemoved(a, 0, 1));
         }});
    cases.push_back(
        {"an addition of x, y and z does not become a fetch of four channels",
         Make({{Mov(1, kAll, {C(2)}), Op(NPS_ADD, 1, kX | kY | kZ, {{Tex(2)}, {C(0)}}), Fetch(0, false, kAll, {T(1)})},
               {Mov(0, kAll, {Tex(0)})}}),
         PassAcross, 0, [](const Program& a, uint32_t) {
             // The w of the coordinate comes from the MOV of c2 and not from the ADD, so the ADD
             // alone cannot stand in for a fetch that reads four channels.
             EXPECT_FALSE(IsRemoved(a, 0, 1));
             EXPECT_FALSE(IsRemoved(a, 0, 2));
         }});
    RunCases(cases);
}

TEST(NativeOptimiserCases, MoveElimination) {
    std::vector<Case> cases;
    auto two = [](std::initializer_list<NATIVE_PS_INSTR> last) {
        // Phase 0 passes its t0 and t1 on unchanged, so both texture results are defined in
        // `last`, which is phase 1 and also the last phase: what it leaves in r0 is the colour.
        return Make({{Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(1)})}, last});
    };
    cases.push_back({"MOV r2, r1 after MAD r1: the MAD writes r2",
                     two({Op(NPS_MAD, 1, kAll, {{Tex(0)}, {C(1)}, {Tex(1)}}), Mov(2, kAll, {T(1)}),
                          Op(NPS_ADD, 0, kAll, {{T(2)}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         // The producer is written into the place of the MOV, index 1, and its old
                         // place becomes the removed one. Its destination is then r2, the register
                         // the reader already names, so the reader needs no change.
                         EXPECT_TRUE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 1, PS_OPCODE), NPS_MAD);
                         EXPECT_EQ(Fld(a, 1, 1, PS_DST_SEL), 2u);
                     }});
    cases.push_back({"MOV r2.xy, r1.yx after ADD r1.xy: the ADD's swizzles are permuted",
                     two({Op(NPS_ADD, 1, kX | kY, {{Tex(0), Swz(0, 1, 2, 3)}, {Tex(1), Swz(2, 3, 0, 1)}}),
                          Mov(2, kX | kY, {T(1), Swz(1, 0, 1, 0)}), Mov(0, kAll, {C(0)}),
                          Op(NPS_ADD, 0, kX | kY, {{T(2)}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         // The ADD computes r1.y = t0.y + t1.w, and the MOV sends r1.y to r2.x.
                         // The folded ADD therefore needs t0.y and t1.w in its x slots, which are
                         // the R slots at bit 4. The second operand of an ADD lies at position 2.
                         EXPECT_TRUE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SWIZZLE) >> 4 & 3, PS_CHANNEL_G) << "x from t0.y";
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC2_SWIZZLE) >> 4 & 3, PS_CHANNEL_A) << "x from t1.w";
                     }});
    cases.push_back({"a DP3 producer is never folded backwards",
                     two({Op(NPS_DP3, 1, kAll, {{Tex(0)}, {Tex(1)}}), Mov(2, kAll, {T(1)}),
                          Op(NPS_ADD, 0, kAll, {{T(2)}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         // A DP3 gives every channel the same sum of three products, so its source
                         // swizzles do not belong to single destination channels and cannot be
                         // permuted by the MOV. It keeps its place and its r1.
                         EXPECT_EQ(Fld(a, 1, 0, PS_OPCODE), NPS_DP3);
                         EXPECT_EQ(Fld(a, 1, 0, PS_DST_SEL), 1u);
                     }});
    // A reader pointed at t0 would lose the clamp: t0 = 2 would reach the ADD as 2 instead of 1.
    cases.push_back({"a saturated move is not propagated",
                     two({With(Mov(2, kAll, {Tex(0)}), PS_SATURATE, 3), Op(NPS_ADD, 0, kAll, {{T(2)}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) { EXPECT_FALSE(IsRemoved(a, 1, 0)); }});
    cases.push_back({"MOV r2, r1_x2 read by MUL r3, r2_x2, c0 becomes MUL r3, r1_x2, c0_x2",
                     two({Op(NPS_DP3, 1, kAll, {{Tex(0)}, {Tex(1)}}), Mov(0, kAll, {C(1)}),
                          With(Mov(2, kAll, {T(1)}), PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 1),
                          With(Op(NPS_MUL, 3, kAll, {{T(2)}, {C(0)}}), PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 1),
                          Op(NPS_ADD, 0, kAll, {{T(3)}, {T(0)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         // The low bits of the scale control double one source each. r2 is 2 * r1
                         // and the MUL reads 2 * r2, so the product is 4 * r1 * c0. It becomes (2
                         // * r1) * (2 * c0), bits 0 and 1 together, since one source cannot be
                         // doubled twice. With r1 = 0.5 and c0 = 3 both forms give 6.
                         EXPECT_TRUE(IsRemoved(a, 1, 2));
                         EXPECT_EQ(Fld(a, 1, 3, PS_SRC0_SEL), T(1));
                         EXPECT_EQ(Fld(a, 1, 3, PS_SCALE_CONTROL), PS_SCALE_PER_SOURCE | 3u);
                     }});
    cases.push_back({"three different constants are never created",
                     two({Mov(2, kAll, {C(1)}), Op(NPS_MAD, 0, kAll, {{T(2)}, {C(2)}, {C(3)}})}), PassRename, 0,
                     [](const Program& a, uint32_t) {
                         // Forwarding c1 would make the MAD read c1, c2 and c3.
                         // SourceSelectsAllowed refuses three different constants, so the detour
                         // through r2 has to stay.
                         EXPECT_FALSE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), T(2));
                     }});
    // Codes add modulo 8: ÷8 with ÷8 would come out as ×4.
    cases.push_back({"a shift of ÷8 is not folded into a producer's ÷8",
                     two({With(Op(NPS_ADD, 1, kAll, {{Tex(0)}, {Tex(1)}}), PS_DST_SHIFT, 5),
                          With(Mov(2, kAll, {T(1)}), PS_DST_SHIFT, 5), Op(NPS_ADD, 0, kAll, {{T(2)}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         // Dividing by 8 twice is -3 - 3 = -6 as a power of two, below the -4 that
                         // the codes reach, so both shifts are needed.
                         EXPECT_FALSE(IsRemoved(a, 1, 0));
                         EXPECT_FALSE(IsRemoved(a, 1, 1));
                     }});
    // One word cannot stand for -sat(x) and sat(-x).
    cases.push_back({"a negating move is not folded into a saturating producer",
                     two({With(Op(NPS_ADD, 1, kAll, {{Tex(0)}, {Tex(1)}}), PS_SATURATE, 3),
                          Mov(2, kAll, {T(1), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}), Mov(0, kAll, {T(2)})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         // For a sum of 2 the pair gives -sat(2) = -1, while saturating the
                         // negated sum would give sat(-2) = 0.
                         EXPECT_FALSE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 0, PS_SATURATE), 3u);
                     }});
    // MOV r2, -r1 read as r2_bias is -x - 0.5; the bits combined would give -(x - 0.5).
    cases.push_back({"a negated move is not propagated into a biased reader",
                     two({Mov(2, kAll, {Tex(0), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}),
                          Op(NPS_ADD, 0, kAll, {{T(2), PS_SWIZZLE_IDENTITY, PS_MOD_BIAS}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         // For t0 = 1 the reader sees -1 - 0.5 = -1.5; t0 with both modifiers
                         // would give -(1 - 0.5) = -0.5.
                         EXPECT_FALSE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), T(2));
                     }});
    // A reader of r1.y between the producer and the move would lose its value.
    cases.push_back(
        {"a producer read between it and the move is not folded",
         two({Op(NPS_ADD, 1, kX | kY, {{Tex(0)}, {Tex(1)}}), Op(NPS_ADD, 3, kAll, {{T(1), Swz(1, 1, 1, 1)}, {C(2)}}),
              Mov(2, kX, {T(1)}), Op(NPS_MAD, 0, kAll, {{T(2), Swz(0, 0, 0, 0)}, {C(1)}, {T(3)}})}),
         PassRename, 0, [](const Program& a, uint32_t) { EXPECT_EQ(Fld(a, 1, 0, PS_DST_SEL), 1u); }});
    // The MUL rewrites r0.w only, so x, y and z of the colour still come from the MOV, even if the
    // MUL reads t0 directly.
    cases.push_back({"a move into r0 whose value reaches the end of the last phase stays",
                     two({Mov(0, kAll, {Tex(0)}), Op(NPS_MUL, 0, kW, {{T(0)}, {C(0)}})}), PassRename, 0,
                     [](const Program& a, uint32_t) { EXPECT_FALSE(IsRemoved(a, 1, 0)); }});
    RunCases(cases);
}

TEST(NativeOptimiserCases, FetchSlots) {
    std::vector<Case> cases;
    // Three phases: the boundary 0-1 is the one merged. The third fetch reads the result of the first phase.
    auto dup = [](bool sampling) {
        // Slots 0 and 1 carry the same t0, slot 2 carries t1, and phase 1 reads all three, so
        // dropping slot 1 has to show up as renamed reads. The third phase is needed because
        // PassMerge leaves the last boundary alone.
        return Make(
            {{Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(0)}), Fetch(2, !sampling, kAll, {Tex(1)})},
             {Op(NPS_ADD, 1, kAll, {{Tex(0)}, {Tex(2)}}), Op(NPS_MAD, 1, kAll, {{Tex(1)}, {C(1)}, {T(1)}}),
              Fetch(0, true, kAll, {T(1)})},
             {Mov(0, kAll, {Tex(0)})}});
    };
    cases.push_back({"two identical pass-throughs leave one fetch read for both", dup(false), PassMerge, 0,
                     [](const Program& a, uint32_t) {
                         // Slot 1 goes and what was slot 2 moves down to 1. The reads in phase 1
                         // follow: t1 becomes t0, and t2 becomes t1.
                         EXPECT_TRUE(IsRemoved(a, 0, 1));
                         EXPECT_EQ(Fld(a, 0, 2, PS_DST_SEL), PS_DSTSEL_FETCH | 1);
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC0_SEL), Tex(0));
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC2_SEL), Tex(1));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), Tex(0));
                     }});
    // The duplicate lies before a sampling fetch, which would move to slot 1 and sample another texture.
    cases.push_back({"no merge that would move a sampling fetch to another slot", dup(true), PassMerge, 0,
                     [](const Program& a, uint32_t) {
                         // A sampling fetch takes the texture that belongs to its slot, so it
                         // cannot be renumbered; the duplicate stays, because dropping it would
                         // move slot 2 to slot 1.
                         EXPECT_FALSE(IsRemoved(a, 0, 1));
                         EXPECT_EQ(Fld(a, 0, 2, PS_DST_SEL), PS_DSTSEL_FETCH | 2);
                     }});
    {
        // Phase 0 passes t1 * c2 on and phase 1 passes that result on again, so the product is not
        // needed before phase 2.
        NATIVE_PS_INSTR scaled = Op(NPS_MUL, PS_DSTSEL_FETCH | 0, kAll, {{Tex(1)}, {C(2)}});
        SetPsField(scaled, PS_PASS_THROUGH, 1);
        cases.push_back({"a scaled coordinate moves one phase later",
                         Make({{scaled}, {Fetch(0, true, kAll, {Tex(0)})}, {Mov(0, kAll, {Tex(0)})}}), PassMerge, 0,
                         [](const Program& a, uint32_t) {
                             // The multiply changes places: phase 0 passes the bare t1 on and
                             // phase 1 computes t0 * c2 in its own pass-through. Phase 2 receives
                             // the same value as before.
                             EXPECT_EQ(Fld(a, 0, 0, PS_OPCODE), NPS_MOV);
                             EXPECT_EQ(Fld(a, 0, 0, PS_SRC0_SEL), Tex(1));
                             EXPECT_EQ(Fld(a, 1, 0, PS_OPCODE), NPS_MUL);
                             EXPECT_EQ(Fld(a, 1, 0, PS_SRC0_SEL), Tex(0));
                             EXPECT_EQ(Fld(a, 1, 0, PS_SRC1_SEL), C(2));
                         }});
    }
    cases.push_back(
        {"the link's fixed-slot fetch keeps its slot",
         Make({{Fetch(0, true, kAll, {Tex(3)}), With(Fetch(1, false, kAll, {Tex(5)}), PS_FIXED_SLOT_FETCH, 1)},
               {Mov(0, kAll, {Tex(1)})}}),
         PassPack, 0, [](const Program& a, uint32_t) {
             // Nothing reads slot 0, but dropping it would renumber slot 1, whose fetch carries
             // PS_FIXED_SLOT_FETCH.
             EXPECT_FALSE(IsRemoved(a, 0, 0));
             EXPECT_EQ(Fld(a, 0, 1, PS_DST_SEL), PS_DSTSEL_FETCH | 1);
         }});
    cases.push_back({"two pass-throughs read in two channels share one slot",
                     Make({{Fetch(0, true, kAll, {Tex(3)}), Fetch(1, true, kAll, {Tex(5)})},
                           {Op(NPS_ADD, 0, kAll, {{Tex(0), Swz(0, 1, 0, 1)}, {Tex(1), Swz(2, 3, 3, 2)}})}}),
                     PassPack, 0, [](const Program& a, uint32_t) {
                         // Phase 1 reads x and y of slot 0 and z and w of slot 1, 2 + 2 channels,
                         // which just fill one register. Both old fetches are marked removed and
                         // the joint one is appended at index 2, so the count grows to 3 while one
                         // fetch is live.
                         EXPECT_EQ(opt::CountFetches(a)[0], 1u);
                         ASSERT_EQ(a.Count[0], 3u);
                         EXPECT_EQ(Fld(a, 0, 2, PS_WRITE_MASK), kAll) << "positions 0-1 and 2-3";
                         EXPECT_EQ(Fld(a, 0, 2, PS_PASS_THROUGH), 1u);
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC0_SEL), Tex(0));
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC2_SEL), Tex(0));
                     }});
    cases.push_back({"a pass-through the next phase never reads disappears",
                     Make({{Fetch(0, true, kAll, {Tex(3)}), Fetch(1, true, kAll, {Tex(5)})}, {Mov(0, kAll, {Tex(1)})}}),
                     PassPack, 0, [](const Program& a, uint32_t) {
                         // Slot 0 has no reader and is removed. Slot 1 becomes slot 0, and the MOV
                         // in phase 1 is renamed with it.
                         EXPECT_TRUE(IsRemoved(a, 0, 0));
                         EXPECT_EQ(Fld(a, 0, 1, PS_DST_SEL), PS_DSTSEL_FETCH | 0);
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC0_SEL), Tex(0));
                     }});
    {
        // Every temporary 0 to 15 is used, so no shared slot can be collected.
        Program full = Make({{Fetch(0, true, kAll, {Tex(3)}), Fetch(1, true, kAll, {Tex(5)})},
                             {Op(NPS_ADD, 0, kAll, {{Tex(0), Swz(0, 1, 0, 1)}, {Tex(1), Swz(2, 3, 3, 2)}})}});
        // The pass looks for unused register numbers and not for dead values: these moves have no
        // reader, yet they block r0 to r15.
        for (uint32_t t = 0; t < 16; ++t)
            full.Code[0][full.Count[0]++] = Mov(t, kAll, {C(t % 8)});
        cases.push_back({"no packing without a free temporary", full, PassPack, 0,
                         [](const Program& a, uint32_t) { EXPECT_EQ(opt::CountFetches(a)[0], 2u); }});
    }
    {
        Program crowded = Make({{Fetch(0, true, kAll, {Tex(3)}), Fetch(1, true, kAll, {Tex(5)})},
                                {Op(NPS_ADD, 0, kAll, {{Tex(0), Swz(0, 1, 0, 1)}, {Tex(1), Swz(2, 3, 3, 2)}})}});
        // Fills the phase to its last place with writes of r17. Temporaries 0 to 15 stay free, so
        // it is the missing room alone that refuses the packing.
        while (crowded.Count[0] < opt::kPhaseRoom)
            crowded.Code[0][crowded.Count[0]++] = With(Op(NPS_ADD, 1, kAll, {{C(1)}, {C(2)}}), PS_DST_TEMP_HIGH, 1);
        cases.push_back({"no packing when the appended fetch would not fit the phase", crowded, PassPack, 0,
                         [](const Program& a, uint32_t) {
                             EXPECT_EQ(a.Count[0], opt::kPhaseRoom);
                             EXPECT_EQ(opt::CountFetches(a)[0], 2u);
                         }});
    }
    // The same value sent twice: the second pass-through takes the first one's result when nothing between
    // them changes what it reads.
    {
        // `between` stands at index 2 and `second` at index 3 of phase 0. Phase 1 reads t0 through
        // `firstRead`, which decides how many channels slot 0 has to deliver, and of t1 it reads x
        // and y only.
        auto twice = [](NATIVE_PS_INSTR between, NATIVE_PS_INSTR second, uint32_t firstRead) {
            return Make({{Mov(1, kAll, {C(1)}), Fetch(0, true, kAll, {T(1), Swz(1, 2, 3, 0)}), between, second},
                         {Op(NPS_ADD, 0, kAll, {{Tex(0), firstRead}, {Tex(1), Swz(1, 1, 0, 1)}})}});
        };
        const NATIVE_PS_INSTR same = Fetch(1, true, kX | kY, {T(1), Swz(1, 2, 3, 0)});
        const NATIVE_PS_INSTR unrelated = Mov(2, kAll, {C(2)});
        cases.push_back({"a pass-through of a value already sent reads the earlier slot",
                         twice(unrelated, same, PS_SWIZZLE_IDENTITY), PassPack, 0, [](const Program& a, uint32_t) {
                             // Slot 0 already carries r1 through the same swizzle in four
                             // channels, so x and y of slot 1 are there as well. The write in
                             // between goes to r2, which neither fetch reads.
                             EXPECT_TRUE(IsRemoved(a, 0, 3));
                             EXPECT_EQ(opt::CountFetches(a)[0], 1u);
                             EXPECT_EQ(Fld(a, 1, 0, PS_SRC2_SEL), Tex(0));
                         }});
        // The swizzle sends r1.y as x, so after this write the second fetch would pass c2.y on
        // where the first one passed c1.y.
        cases.push_back({"no reuse when the source is written between the two",
                         twice(Mov(1, kY, {C(2)}), same, PS_SWIZZLE_IDENTITY), PassPack, 0,
                         [](const Program& a, uint32_t) { EXPECT_EQ(opt::CountFetches(a)[0], 2u); }});
        cases.push_back({"no reuse of a value computed otherwise",
                         twice(unrelated, With(same, PS_SRC0_MOD, PS_MOD_NEGATE), PS_SWIZZLE_IDENTITY), PassPack, 0,
                         [](const Program& a, uint32_t) { EXPECT_EQ(opt::CountFetches(a)[0], 2u); }});
        cases.push_back({"no reuse of channels the earlier slot does not deliver",
                         twice(unrelated, same, Swz(0, 0, 0, 0)), PassPack, 0, [](const Program& a, uint32_t) {
                             // Phase 1 takes only x of t0 here, so slot 0 counts for x, while the
                             // second pass-through needs x and y. The two are joined in one shared
                             // slot instead, which is why both sources of the ADD end up with the
                             // same register.
                             EXPECT_FALSE(IsRemoved(a, 0, 3));
                             EXPECT_EQ(Fld(a, 1, 0, PS_SRC2_SEL), Fld(a, 1, 0, PS_SRC0_SEL)) << "packed instead";
                         }});
    }
    const NATIVE_PS_INSTR sends[2] = {Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(1)})};
    // Sets both operands of the ADD to format 0. Position 1 is not read by an ADD and keeps its
    // default.
    auto addOf = [](uint32_t a, uint32_t b) {
        NATIVE_PS_INSTR add = Op(NPS_ADD, 0, kAll, {{T(a)}, {T(b)}});
        SetPsField(add, PS_SRC0_FORMAT, 0);
        SetPsField(add, PS_SRC2_FORMAT, 0);
        return add;
    };
    cases.push_back({"ADD r0, r1, r2 of two texture moves becomes ADD r0, t0, t1",
                     Make({{sends[0], sends[1]}, {Mov(1, kAll, {Tex(0)}), Mov(2, kAll, {Tex(1)}), addOf(1, 2)}}),
                     PassFoldAdd, 0, [](const Program& a, uint32_t) {
                         // Each move loses its only reader when the ADD names t0 and t1 itself, so
                         // both go and the ADD stays at index 2.
                         EXPECT_TRUE(IsRemoved(a, 1, 0));
                         EXPECT_TRUE(IsRemoved(a, 1, 1));
                         EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), Tex(0));
                         EXPECT_EQ(Fld(a, 1, 2, PS_SRC2_SEL), Tex(1));
                     }});
    // A reader after the ADD would lose the moved value.
    cases.push_back({"the moves stay when their value is read after the ADD",
                     Make({{sends[0], sends[1]},
                           {Mov(1, kAll, {Tex(0)}), Mov(2, kAll, {Tex(1)}), addOf(1, 2),
                            Op(NPS_MAD, 0, kAll, {{T(0)}, {C(1)}, {T(2)}})}}),
                     PassFoldAdd, 0, [](const Program& a, uint32_t) {
                         // The MAD reads r2 after the ADD, so without the MOV of t1 it would read
                         // an undefined register.
                         EXPECT_FALSE(IsRemoved(a, 1, 1));
                         EXPECT_EQ(Fld(a, 1, 2, PS_SRC2_SEL), T(2));
                     }});
    cases.push_back({"a move that writes only part of what the ADD reads stays",
                     Make({{sends[0], sends[1]},
                           {Mov(1, kAll, {C(2)}), Mov(1, kX | kY, {Tex(0)}), Mov(2, kAll, {Tex(1)}), addOf(1, 2)}}),
                     PassFoldAdd, 0, [](const Program& a, uint32_t) {
                         // r1.z and r1.w still hold c2, so the r1 that the ADD reads is not t0 as
                         // a whole.
                         EXPECT_FALSE(IsRemoved(a, 1, 1));
                         EXPECT_EQ(Fld(a, 1, 3, PS_SRC0_SEL), T(1));
                     }});
    RunCases(cases);
}
} // namespace
} // namespace orx_test::ps_optimize_test

// ---- the colour-output co-issue at the end of the last phase
namespace orx_test::ps_optimize_test {
namespace {

// Works on the last phase that holds code. The return value is how many instructions fall off its
// end, at most two: an RGB instruction, an alpha instruction and a final move can shrink to one.
void PassTail(Program& p, uint32_t*) {
    const uint32_t a = Phases(p);
    if (a == 0)
        return;
    const uint32_t dropped = RewritePhaseTail(p.Code[a - 1], p.Count[a - 1]);
    ASSERT_LE(dropped, 2u);
    p.Count[a - 1] = static_cast<uint16_t>(p.Count[a - 1] - dropped);
}

constexpr uint32_t kRgb = kX | kY | kZ;
constexpr uint32_t kAAAA = 0xFF; // every slot A

NATIVE_PS_INSTR Sat(NATIVE_PS_INSTR i) {
    return With(i, PS_SATURATE, 3);
}
// The colour's final move, MOV_sat r0, r0.
NATIVE_PS_INSTR FinalMove() {
    // Copies r0 onto itself, so its effect is the clamp to 0 to 1. Destination format 2 is also
    // what marks the last instruction of a colour tail that has no final move.
    return With(Sat(Mov(0, kAll, {T(0)})), PS_DST_FORMAT, 2);
}
// The flag alone is not enough: an instruction that carries both halves also has to write all four
// channels.
bool CoIssuedAt(const Program& p, uint32_t phase, uint32_t j) {
    return Fld(p, phase, j, PS_ALPHA_COISSUE) != 0 && Fld(p, phase, j, PS_WRITE_MASK) == kAll;
}

// A tail of random colour work behind a random program: an RGB and an alpha instruction of the multiply-add
// family in either order, with or without the final move, over registers every program defines.
Program WithRandomTail(uint32_t seed) {
    Program p = opt::Generate(seed);
    // The generator starts from the program's seed mixed with a constant, so the same seed gives
    // the same tail on every run.
    std::mt19937 rng(seed ^ 0x5bd1e995u);
    auto r = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    const uint32_t last = p.Phases - 1;
    static constexpr uint32_t kOps[] = {NPS_MOV, NPS_MAD, NPS_ADD, NPS_MUL, NPS_LRP, NPS_DP3};
    auto source = [&](bool alpha) -> Src {
        // Of ten kinds, four give a constant, three an input and one r0; 8 and 9 use the number
        // drawn by r(3) as the select. In a program of one phase, kind 9 reads t0 to t3 instead:
        // phase 0 finds interpolated coordinates there, while a later phase could name a slot that
        // no fetch has filled.
        const uint32_t kind = r(10);
        uint32_t sel = kind < 4 ? C(r(opt::kConstSlots)) : kind < 7 ? PS_SEL_INPUT | r(4) : kind < 8 ? T(0) : r(3);
        if (last == 0 && kind == 9)
            sel = Tex(r(4));
        // One source in three gets an arbitrary swizzle byte. For the alpha half five in six are
        // then set to AAAA, the form in which it takes the alpha channel of a register.
        uint32_t swz = r(3) == 0 ? r(256) : PS_SWIZZLE_IDENTITY;
        if (alpha && r(6) != 0)
            swz = kAAAA;
        // Half of the entries are 0 and only one source in four draws from them, so about one
        // source in eight ends up modified.
        const uint32_t mods[] = {0, 0, 0, PS_MOD_NEGATE, PS_MOD_BIAS, PS_MOD_COMPLEMENT};
        return {sel, swz, r(4) == 0 ? mods[r(6)] : 0u};
    };
    auto make = [&](bool alpha) {
        // The alpha half draws from the first four opcodes; LRP and DP3 come up in the RGB half
        // only.
        const uint32_t op = kOps[r(alpha ? 4 : 6)];
        const Src s0 = source(alpha), s1 = source(alpha), s2 = source(alpha);
        NATIVE_PS_INSTR i =
            op == NPS_ADD ? Op(op, 0, alpha ? kW : kRgb, {s0, s2}) : Op(op, 0, alpha ? kW : kRgb, {s0, s1, s2});
        SetPsField(i, PS_DST_FORMAT, 2);
        if (r(4) == 0)
            SetPsField(i, PS_SATURATE, 3);
        // Draws the codes 1 to 3, that is times 2, 4 or 8.
        if (r(5) == 0)
            SetPsField(i, PS_DST_SHIFT, r(3) + 1);
        if (r(5) == 0)
            // A scale code has no defined place on a linear interpolation: it gets per-source doubling only.
            SetPsField(i, PS_SCALE_CONTROL, r(2) == 0 && op != NPS_LRP ? r(4) : PS_SCALE_PER_SOURCE | r(8));
        for (uint32_t k = 0; k < 3; ++k)
            if (r(5) == 0)
                SetPsField(i, PS_SRC_FORMAT[k], 0);
        // Random selects can break the rule on three different constants, inputs or texture
        // results. Sources 1 and 2 then both become r0, which leaves one such register at most.
        if (SourceSelectsAllowed(GetPsField(i, PS_SRC0_SEL), GetPsField(i, PS_SRC1_SEL), GetPsField(i, PS_SRC2_SEL)) ==
            0) {
            SetPsField(i, PS_SRC1_SEL, T(0));
            SetPsField(i, PS_SRC2_SEL, T(0));
        }
        return i;
    };
    const bool alphaFirst = r(2) == 0;
    // The second instruction is the opposite kind of the first, one writing r0.rgb and the other
    // r0.a, so together they cover the colour once in either order.
    const NATIVE_PS_INSTR first = make(alphaFirst), second = make(!alphaFirst);
    uint16_t& n = p.Count[last];
    // At most three instructions follow. A phase with more than kPhaseRoom - 3 loses its last ones
    // to make room for them.
    n = static_cast<uint16_t>(std::min<uint32_t>(n, opt::kPhaseRoom - 3));
    p.Code[last][n++] = first;
    p.Code[last][n++] = second;
    // Two tails in three end with the final move, and one in three of those moves does not
    // saturate.
    if (r(3) != 0) {
        NATIVE_PS_INSTR f = FinalMove();
        if (r(3) == 0)
            SetPsField(f, PS_SATURATE, 0);
        p.Code[last][n++] = f;
    }
    return p;
}

// The co-issue alone and the whole optimiser over random programs with random colour tails.
TEST(NativeOptimiserEquivalence, TheColourCoIssueKeepsTheResultsOfRandomTails) {
    // Counts the programs the co-issue alone changed. With 1500 programs more than 150 are asked
    // for at the end: a pass that began to refuse most tails would keep all outputs equal and be
    // noticed only by this number.
    uint32_t rewritten = 0;
    const uint32_t programs = ProgramCount();
    for (uint32_t seed = 1; seed <= programs; ++seed) {
        const Program base = WithRandomTail(seed);
        const opt::Reference reference = opt::Outcome(base, kInputSeeds);
        ASSERT_TRUE(reference.Error.empty()) << reference.Error << "\n" << opt::Listing(base);
        auto after = std::make_unique<Program>(base);
        PassTail(*after, nullptr);
        rewritten += std::memcmp(after.get(), &base, sizeof base) != 0 ? 1 : 0;
        ExpectKept(base, reference, *after, "colour co-issue", seed, false, nullptr);
        // The whole optimiser gets its own copy of the same program, so the co-issue is also tried
        // together with the other passes.
        auto whole = std::make_unique<Program>(base);
        Optimiser o;
        uint32_t corrections[3] = {};
        EXPECT_EQ(o.Run(*whole, 1, corrections), 0u);
        ExpectKept(base, reference, *whole, "optimiser on a colour tail", seed, true, corrections);
        if (HasFailure())
            return;
    }
    // A good share of the tails can be co-issued.
    EXPECT_GT(rewritten, programs / 10);
}

TEST(NativeOptimiserCases, ColourCoIssue) {
    std::vector<Case> cases;
    const NATIVE_PS_INSTR mulRgb = Op(NPS_MUL, 0, kRgb, {{T(1)}, {T(2)}});
    // The alpha reads r1 (which the MUL reads too) and r4 (into the MUL's free third position).
    const NATIVE_PS_INSTR addA = Op(NPS_ADD, 0, kW, {{T(1), kAAAA}, {T(4), kAAAA}});
    auto setup = [](std::initializer_list<NATIVE_PS_INSTR> tail) {
        // Five moves define r1 to r5 at indices 0 to 4, from constants and inputs. The tail starts
        // at index 5, so a tail merged into one instruction leaves a count of 6.
        Program p = Make({{Mov(1, kAll, {C(1)}), Mov(2, kAll, {C(2)}), Mov(3, kAll, {PS_SEL_INPUT | 1}),
                           Mov(4, kAll, {C(4)}), Mov(5, kAll, {PS_SEL_INPUT | 2})}});
        for (const NATIVE_PS_INSTR& i : tail)
            p.Code[0][p.Count[0]++] = i;
        return p;
    };
    cases.push_back({"MUL r0.rgb; ADD r0.a; MOV_sat r0 become one saturated co-issued MUL",
                     setup({mulRgb, addA, FinalMove()}), PassTail, 0, [](const Program& a, uint32_t) {
                         ASSERT_EQ(a.Count[0], 6u) << "two instructions fewer";
                         EXPECT_TRUE(CoIssuedAt(a, 0, 5));
                         EXPECT_EQ(Fld(a, 0, 5, PS_OPCODE), NPS_MUL);
                         EXPECT_EQ(Fld(a, 0, 5, PS_SATURATE), 3u);
                         EXPECT_EQ(Fld(a, 0, 5, PS_SRC2_SEL), T(4)) << "the addend in the free position";
                         // In a co-issued instruction the A slot does not pick a channel. It names
                         // the position, 0 to 2, whose alpha is read, and 3 means none. The alpha
                         // sum r1.a + r4.a becomes r1.a from position 0, no second factor, and
                         // r4.a as addend from position 2, where r4 was put in.
                         EXPECT_EQ(Fld(a, 0, 5, PS_SRC0_SWIZZLE) >> 6, 0u) << "alpha operand 0: position 0";
                         EXPECT_EQ(Fld(a, 0, 5, PS_SRC1_SWIZZLE) >> 6, 3u) << "alpha operand 1: no register";
                         EXPECT_EQ(Fld(a, 0, 5, PS_SRC2_SWIZZLE) >> 6, 2u) << "alpha addend: position 2";
                     }});
    cases.push_back({"the alpha first: the RGB instruction takes it and moves up", setup({addA, mulRgb, FinalMove()}),
                     PassTail, 0, [](const Program& a, uint32_t) {
                         // The alpha ADD comes first here, but the MUL neither reads nor writes
                         // r0.a, so the order of the two does not matter and they can share one
                         // instruction.
                         ASSERT_EQ(a.Count[0], 6u);
                         EXPECT_TRUE(CoIssuedAt(a, 0, 5));
                     }});
    // r3, r4 and r5: the MUL has one free position only.
    cases.push_back({"an alpha reading registers the RGB instruction cannot take changes nothing",
                     setup({mulRgb, Op(NPS_MAD, 0, kW, {{T(3), kAAAA}, {T(4), kAAAA}, {T(5), kAAAA}}), FinalMove()}),
                     PassTail, 0, [](const Program& a, uint32_t) {
                         // The alpha needs three registers, and r1 and r2 already hold two of the
                         // three positions. A failed attempt must not leave a half-filled MUL
                         // behind, so its selects are checked as well.
                         ASSERT_EQ(a.Count[0], 8u);
                         EXPECT_EQ(Fld(a, 0, 5, PS_ALPHA_COISSUE), 0u);
                         EXPECT_EQ(Fld(a, 0, 5, PS_SRC1_SEL), T(2)) << "the MUL's words are unchanged";
                     }});
    cases.push_back({"an RGB instruction that reads the alpha's result is not paired with it",
                     setup({Op(NPS_ADD, 0, kW, {{T(3), kAAAA}, {C(4), kAAAA}}),
                            Op(NPS_MUL, 0, kRgb, {{T(0), kAAAA}, {T(2)}}), FinalMove()}),
                     PassTail, 0, [](const Program& a, uint32_t) {
                         // The MUL reads r0.a, the result of the ADD, so the ADD has to stay
                         // before it. Five moves, the ADD, and the MUL with the final move's alpha
                         // make 7.
                         ASSERT_EQ(a.Count[0], 7u) << "only the final move's alpha joins the MUL";
                         EXPECT_TRUE(CoIssuedAt(a, 0, 6));
                         EXPECT_EQ(Fld(a, 0, 5, PS_OPCODE), NPS_ADD);
                     }});
    // The RGB is a DP3 (not a multiply-add): the final move takes the alpha, its saturation included.
    cases.push_back({"the final move takes an unsaturated alpha and saturates it",
                     setup({Op(NPS_DP3, 0, kRgb, {{T(1)}, {T(2)}}), addA, FinalMove()}), PassTail, 0,
                     [](const Program& a, uint32_t) {
                         // Index 5 is the DP3 and index 6 the MOV with both halves; the alpha ADD
                         // is the instruction that disappears.
                         ASSERT_EQ(a.Count[0], 7u);
                         EXPECT_TRUE(CoIssuedAt(a, 0, 6));
                         EXPECT_EQ(Fld(a, 0, 6, PS_OPCODE), NPS_MOV);
                         EXPECT_EQ(Fld(a, 0, 6, PS_SATURATE), 3u) << "alpha and colour saturated";
                     }});
    // Without a final move the last instruction of format 2 stands for one; it adds no saturation.
    cases.push_back({"no final move: the pair co-issues unsaturated",
                     setup({With(mulRgb, PS_DST_FORMAT, 2), With(addA, PS_DST_FORMAT, 2)}), PassTail, 0,
                     [](const Program& a, uint32_t) {
                         // Five moves and one instruction are left: the alpha ADD, the last of the
                         // two, has joined the MUL before it.
                         ASSERT_EQ(a.Count[0], 6u);
                         EXPECT_TRUE(CoIssuedAt(a, 0, 5));
                         EXPECT_EQ(Fld(a, 0, 5, PS_SATURATE), 0u);
                     }});
    // The doubled r1 cannot serve the alpha: it reads r2 and r4.
    cases.push_back(
        {"a x2 shift becomes a doubled source",
         setup({With(mulRgb, PS_DST_SHIFT, 1), Op(NPS_ADD, 0, kW, {{T(2), kAAAA}, {T(4), kAAAA}}), FinalMove()}),
         PassTail, 0, [](const Program& a, uint32_t) {
             ASSERT_EQ(a.Count[0], 6u);
             // 2 * (r1 * r2) is written as (2 * r1) * r2: the shift goes back to 0 and bit 0 of
             // the scale control doubles source 0. A shift would apply to the alpha in the same
             // instruction too, while a doubled source 0 leaves an alpha read from positions 1 and
             // 2 as it is.
             EXPECT_EQ(Fld(a, 0, 5, PS_DST_SHIFT), 0u);
             EXPECT_EQ(Fld(a, 0, 5, PS_SCALE_CONTROL), PS_SCALE_PER_SOURCE | 1u);
         }});
    // (2a)(2b) is 4ab only for a product: a moved value doubled twice is still 2a.
    cases.push_back({"a x4 shift of a move is not turned into doublings",
                     setup({With(Op(NPS_MOV, 0, kRgb, {{T(1)}}), PS_DST_SHIFT, 2), addA, FinalMove()}), PassTail, 0,
                     [](const Program& a, uint32_t) { EXPECT_EQ(Fld(a, 0, 5, PS_DST_SHIFT), 2u); }});
    // Five moves and the three tail instructions, 5 + 3 = 8, are all still there.
    cases.push_back({"a final move with a shift is left alone",
                     setup({mulRgb, addA, With(FinalMove(), PS_DST_SHIFT, 1)}), PassTail, 0,
                     [](const Program& a, uint32_t) { EXPECT_EQ(a.Count[0], 8u); }});
    RunCases(cases);
}

// The tail of a full phase: the final move it stands for is never written behind the phase's 192 places.
TEST(NativeOptimiserCases, TheTailOfAFullPhaseStaysInsideIt) {
    // The vector has exactly kPhaseRoom elements, so a final move written behind the last one
    // would land outside it. The last two places hold the RGB and the alpha half, and there is no
    // final move of its own.
    std::vector<NATIVE_PS_INSTR> phase(opt::kPhaseRoom, Mov(1, kAll, {C(1)}));
    phase[opt::kPhaseRoom - 2] = Op(NPS_MUL, 0, kRgb, {{T(1)}, {C(2)}});
    phase[opt::kPhaseRoom - 1] = With(Op(NPS_ADD, 0, kW, {{T(1), kAAAA}, {C(4), kAAAA}}), PS_DST_FORMAT, 2);
    // One instruction is dropped: the MUL in the place before the last carries both halves, and
    // the ADD behind it is marked removed.
    EXPECT_EQ(RewritePhaseTail(phase.data(), opt::kPhaseRoom), 1u);
    EXPECT_EQ(GetPsField(phase[opt::kPhaseRoom - 2], PS_ALPHA_COISSUE), 1u);
    EXPECT_EQ(GetPsField(phase[opt::kPhaseRoom - 1], PS_OPCODE), NPS_REMOVED);
}

} // namespace
} // namespace orx_test::ps_optimize_test

// ---- the phase cleanup: moves propagated into their readers
namespace orx_test::ps_optimize_test {
namespace {

// Passes neither a context nor a compile state, so the cursor block is all the cleanup gets. It
// closes the gaps itself; the new counts are read back from the block, and callers can have the
// result checked as compacted.
void PassPhaseMoves(Program& p, uint32_t*) {
    PS_LINK_CURSORS cur{};
    for (uint32_t k = 0; k < PS_PHASES; ++k) {
        cur.Cursor[k] = p.Code[k] + p.Count[k];
        cur.End[k] = p.Code[k] + opt::kPhaseRoom;
        cur.Instructions[k] = p.Count[k];
    }
    OptimizePhaseMoves(nullptr, nullptr, &cur);
    for (uint32_t k = 0; k < PS_PHASES; ++k) {
        EXPECT_EQ(cur.Cursor[k], p.Code[k] + cur.Instructions[k]);
        p.Count[k] = cur.Instructions[k];
    }
}

TEST(NativeOptimiserEquivalence, ThePhaseCleanupKeepsTheResultsOfRandomPrograms) {
    uint32_t changed = 0;
    for (uint32_t seed = 1; seed <= ProgramCount(); ++seed) {
        const Program base = opt::Generate(seed);
        auto after = std::make_unique<Program>(base);
        PassPhaseMoves(*after, nullptr);
        changed += std::memcmp(after.get(), &base, sizeof base) != 0 ? 1 : 0;
        // No freed counts are given: the cleanup may drop fetches, but this call reports no number
        // to compare them with.
        ExpectKept(base, *after, "phase cleanup", seed, true, nullptr);
        if (HasFailure())
            return;
    }
    EXPECT_GT(changed, 0u);
}

TEST(NativeOptimiserCases, PhaseCleanup) {
    std::vector<Case> cases;
    const NATIVE_PS_INSTR sends[2] = {Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(1)})};
    auto two = [&](std::initializer_list<NATIVE_PS_INSTR> last) { return Make({{sends[0], sends[1]}, last}); };
    cases.push_back(
        {"MOV r1, r2 read by ADD and MUL: both read r2, the MOV goes",
         two({Op(NPS_ADD, 2, kAll, {{Tex(1)}, {C(1)}}), Mov(1, kAll, {T(2)}), Op(NPS_ADD, 3, kAll, {{T(1)}, {C(0)}}),
              Op(NPS_MUL, 0, kAll, {{T(1)}, {Tex(0)}}), Op(NPS_ADD, 0, kAll, {{T(0)}, {T(3)}})}),
         PassPhaseMoves, 0, [](const Program& a, uint32_t) {
             // The cleanup compacts, so the indices are the new ones: the ADD into r2, the ADD
             // into r3, the MUL and the last ADD. Both readers can take r2 because nothing writes
             // it between the MOV and them.
             ASSERT_EQ(a.Count[1], 4u);
             EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), T(2));
             EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), T(2));
         }});
    cases.push_back(
        {"MOV r1, -r2 read as -r1: the negations cancel",
         two({Op(NPS_ADD, 2, kAll, {{Tex(1)}, {C(1)}}), Mov(1, kAll, {T(2), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}),
              Op(NPS_ADD, 0, kAll, {{T(1), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}, {C(0)}})}),
         PassPhaseMoves, 0, [](const Program& a, uint32_t) {
             // -(-r2) is r2, so the combined operand ends up without any modifier, and the MOV has
             // no reader left.
             ASSERT_EQ(a.Count[1], 2u);
             EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), T(2));
             EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_MOD), 0u);
         }});
    {
        // Forwarding t2 would make the MAD read t0, t1 and t2. Three different texture results are
        // refused by the operand rule, so r1 stays between them.
        Program three = Make({{sends[0], sends[1], Fetch(2, true, kAll, {Tex(2)})},
                              {Mov(1, kAll, {Tex(2)}), Op(NPS_MAD, 0, kAll, {{Tex(0)}, {Tex(1)}, {T(1)}})}});
        cases.push_back({"a MOV whose reader would read three texture results stays", three, PassPhaseMoves, 0,
                         [](const Program& a, uint32_t) {
                             ASSERT_EQ(a.Count[1], 2u);
                             EXPECT_EQ(Fld(a, 1, 1, PS_SRC2_SEL), T(1));
                         }});
    }
    cases.push_back({"a MOV into r0 at the end of the last phase stays; in an earlier phase it goes",
                     Make({{Mov(1, kAll, {C(1)}), Fetch(0, true, kAll, {T(1)}), Mov(0, kAll, {Tex(3)})},
                           {Mov(2, kAll, {Tex(0)}), Mov(0, kAll, {T(2)})}}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         // Phase 0 is left with the fetch alone: r0 has no reader once the phase
                         // ends, and c1 reaches the slot without the detour through r1. In phase 1
                         // the MOV into r0 is the colour and stays, now reading t0 directly.
                         EXPECT_EQ(a.Count[0], 1u);
                         ASSERT_EQ(a.Count[1], 1u);
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC0_SEL), Tex(0));
                     }});
    // (t0 - 0.5) . v0 doubled is t0_bias . v0 doubled.
    cases.push_back({"ADD r1, t0, -half into a doubled DP3 becomes the bias of t0",
                     two({With(Op(NPS_ADD, 1, kAll, {{Tex(0)}, {PS_SEL_HALF, PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}}),
                               PS_DST_FORMAT, 2),
                          With(Op(NPS_DP3, 0, kAll, {{T(1)}, {PS_SEL_INPUT | 0}}), PS_SCALE_CONTROL, 1)}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         ASSERT_EQ(a.Count[1], 1u);
                         // The operands come out exchanged, the input at position 0 and the biased
                         // t0 at position 1, which a dot product allows. The doubling of the whole
                         // result stays as it was.
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC0_SEL), PS_SEL_INPUT | 0);
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC1_SEL), Tex(0));
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC1_MOD), PS_MOD_BIAS);
                         EXPECT_EQ(Fld(a, 1, 0, PS_SCALE_CONTROL), 1u);
                     }});
    // The last ADD reads r1 a second time, so the first ADD is needed whatever the DP3 reads, and
    // all three instructions stay.
    cases.push_back({"the half-biased value read again keeps its ADD",
                     two({With(Op(NPS_ADD, 1, kAll, {{Tex(0)}, {PS_SEL_HALF, PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}}),
                               PS_DST_FORMAT, 2),
                          With(Op(NPS_DP3, 2, kAll, {{T(1)}, {PS_SEL_INPUT | 0}}), PS_SCALE_CONTROL, 1),
                          Op(NPS_ADD, 0, kAll, {{T(1)}, {T(2)}})}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) { EXPECT_EQ(a.Count[1], 3u); }});
    // Five-bit numbers: r17 is not r1, so the readers of r1 after it are rewritten with the MOV gone.
    cases.push_back({"MOV r1, r2, a full write of r17, a read of r1",
                     two({Op(NPS_ADD, 2, kAll, {{Tex(1)}, {C(1)}}), Mov(1, kAll, {T(2)}),
                          With(Mov(1, kAll, {C(3)}), PS_DST_TEMP_HIGH, 1), Op(NPS_ADD, 0, kAll, {{T(1)}, {C(0)}}),
                          Op(NPS_ADD, 0, kAll, {{T(0)}, {T(1)}})}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         // Both ADDs behind the write of r17 now read r2. That write has the same
                         // four destination bits as one of r1 and differs in the temp-high bit
                         // alone, so it must not end the life of r1.
                         ASSERT_EQ(a.Count[1], 3u);
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), T(2));
                         EXPECT_EQ(Fld(a, 1, 2, PS_SRC2_SEL), T(2));
                     }});
    // r0's alpha is rewritten after the MOV, its RGB reaches the end: literally the MOV would go.
    cases.push_back({"MOV r0, r1; ADD r2, r0, c0; MOV r0.w, r2 keeps the MOV",
                     two({Op(NPS_ADD, 1, kAll, {{Tex(1)}, {C(1)}}), Mov(0, kAll, {T(1)}),
                          Op(NPS_ADD, 2, kAll, {{T(0)}, {C(0)}}), Mov(0, kW, {T(2)})}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         // The ADD can read r1 itself, but the MOV has to stay for r0.xyz, which
                         // nothing after it writes.
                         ASSERT_EQ(a.Count[1], 4u);
                         EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), T(1)) << "its reader still rewritten";
                     }});
    cases.push_back({"a MOV that negates its result is not propagated",
                     two({Op(NPS_ADD, 2, kAll, {{Tex(1)}, {C(1)}}), With(Mov(1, kAll, {T(2)}), PS_NEGATE_RESULT, 1),
                          Op(NPS_ADD, 0, kAll, {{T(1)}, {C(0)}})}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         // It may still be folded into the ADD that computes r2: its reader reads r1.
                         EXPECT_EQ(Fld(a, 1, a.Count[1] - 1, PS_SRC0_SEL), T(1));
                     }});
    cases.push_back({"a partial MOV with nothing after it goes, one with readers stays",
                     Make({{Mov(1, kAll, {C(1)}), Mov(1, kX, {C(2)}), Fetch(0, true, kAll, {T(1)}), Mov(2, kX, {C(3)})},
                           {Mov(0, kAll, {Tex(0)})}}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         // The MOV into r2.x has no reader behind it and goes. The one into r1.x
                         // stays, because the fetch reads r1 as a mixture: x from c2 and the rest
                         // from c1.
                         EXPECT_EQ(a.Count[0], 3u);
                         EXPECT_EQ(Fld(a, 0, 1, PS_WRITE_MASK), kX);
                     }});
    RunCases(cases);
}

} // namespace
} // namespace orx_test::ps_optimize_test

// ---- the phase cleanup: MOVs that write part of their register
namespace orx_test::ps_optimize_test {
namespace {

// The channel helpers of the looser test, each case worked out from the rule: a channel-wise operation reads
// source k through the slots of the channels it writes, DP3 through B, G and R, DP4 through all four; a
// co-issued alpha reads channel A of the position its A slot names; a two-channel source reads both logical
// channels of each physical one.
TEST(NativeOptimiserCases, PartialMoveChannelHelpers) {
    constexpr uint32_t kRgb = kX | kY | kZ;
    // The result tells what is missing: 0 when the channels in `Set` cover all that source `K`
    // reads, 1 when the instruction reads a channel outside them. A maintainer going by the
    // function's name would expect the opposite.
    struct Row {
        const char* Name;
        NATIVE_PS_INSTR I;
        uint32_t K;
        uint32_t Set;
        uint32_t Expect;
    };
    // These five instructions read r1 as source 0 and differ in what decides the channels: the
    // written channels with the swizzle for the two MULs, the opcode for DP3 and DP4, and the
    // source format for the last.
    const NATIVE_PS_INSTR mulX = Op(NPS_MUL, 3, kX, {{T(1), Swz(1, 1, 1, 1)}, {C(0)}});
    const NATIVE_PS_INSTR mulZ = Op(NPS_MUL, 3, kZ, {{T(1), Swz(0, 0, 0, 0)}, {C(0)}});
    const NATIVE_PS_INSTR dp3 = Op(NPS_DP3, 3, kX, {{T(1)}, {C(0)}});
    const NATIVE_PS_INSTR dp4 = Op(NPS_DP4, 3, kX, {{T(1)}, {C(0)}});
    const NATIVE_PS_INSTR pairZ = With(Op(NPS_MUL, 3, kZ, {{T(1), Swz(2, 2, 2, 2)}, {C(0)}}), PS_SRC0_FORMAT, 1);
    // Co-issued: RGB from position 0, alpha from the position the A slots name (source 1's A slot: 0 or 1).
    auto coissued = [](uint32_t alphaPosition) {
        // 0x24 is the identity for B, G and R with an empty A slot, into which the position goes
        // at bit 6. Source 0 holds 3 there, so whether its alpha is read depends on the position
        // that source 1 names.
        NATIVE_PS_INSTR i = Op(NPS_MUL, 3, kAll, {{T(1)}, {C(0), 0x24 | alphaPosition << 6}});
        SetPsField(i, PS_SRC0_SWIZZLE, 0x24 | 3u << 6); // A slot 3: names no position
        SetPsField(i, PS_ALPHA_COISSUE, 1);
        return i;
    };
    const Row rows[] = {
        {"x written from y: y is enough", mulX, 0, kY, 0},
        {"x written from y: x is not y", mulX, 0, kX, 1},
        {"z written from x: the slot of z names x, so z alone is not enough", mulZ, 0, kZ, 1},
        {"z written from x: x is enough", mulZ, 0, kX, 0},
        {"DP3 reads x, y and z whatever it writes", dp3, 0, kRgb, 0},
        {"DP3 needs z", dp3, 0, kX | kY, 1},
        {"DP4 reads w too", dp4, 0, kRgb, 1},
        {"DP4 with all four", dp4, 0, kAll, 0},
        {"a two-channel source reading z also reads y", pairZ, 0, kZ, 1},
        {"a two-channel source reading z, with y", pairZ, 0, kZ | kY, 0},
        {"co-issued alpha from position 0: w of source 0 is read", coissued(0), 0, kRgb, 1},
        {"co-issued alpha from position 1: source 0 gives only RGB", coissued(1), 0, kRgb, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(SourceChannelsCovered(r.I, r.K, r.Set), r.Expect) << r.Name;
    // A position behind the three sources reads nothing, so even the empty set covers it.
    EXPECT_EQ(SourceChannelsCovered(mulX, 3, 0), 0u) << "no fourth source";

    // A reader needs more when any position reading the MOV's destination does; other registers do not count,
    // a temporary of the other bank (r17 for r1) included.
    PS_MOVE_RECORD m{};
    // Only the destination is filled in: r1, with the rest of the record zero. The checks below
    // then ask whether an instruction reads r1 outside a given set.
    m.DstTemp = 1;
    // Source 0 reads r1.y and source 1 reads r1.z, so y alone is not enough, while y with z is.
    const NATIVE_PS_INSTR both = Op(NPS_MUL, 3, kX, {{T(1), Swz(1, 1, 1, 1)}, {T(1), Swz(2, 2, 2, 2)}});
    EXPECT_EQ(ReaderNeedsMoreChannels(both, &m, kY), 1u) << "source 1 reads z";
    EXPECT_EQ(ReaderNeedsMoreChannels(both, &m, kY | kZ), 0u);
    const NATIVE_PS_INSTR high = With(Op(NPS_MUL, 3, kX, {{T(1), Swz(2, 2, 2, 2)}, {C(0)}}), PS_SRC0_TEMP_HIGH, 1);
    EXPECT_EQ(ReaderNeedsMoreChannels(high, &m, kY), 0u) << "r17 is not r1";
    // Without a record the answer is 1, the one that refuses, even for the set of all four
    // channels.
    EXPECT_EQ(ReaderNeedsMoreChannels(both, nullptr, kAll), 1u) << "no record: never propagated";

    // A plain MOV swizzle: the identity, or for a two-channel destination B from B and R from R.
    uint32_t named = 0;
    // The result is 1 for a plain swizzle. `named` receives the channels the swizzle names, also
    // when the answer is 0, and may be null as in the last call.
    EXPECT_EQ(MoveSwizzleIsPlain(Mov(1, kAll, {T(2)}), &named), 1u);
    EXPECT_EQ(named, kAll);
    // The mask is x, but the slots of x, y, z and w name x, x, y and y, and `named` collects them
    // from all four slots.
    EXPECT_EQ(MoveSwizzleIsPlain(Mov(1, kX, {T(2), Swz(0, 0, 1, 1)}), &named), 0u);
    EXPECT_EQ(named, kX | kY);
    // With a two-channel destination the B and R slots count alone. B takes z and R takes x here,
    // so the swizzle is plain although the G slot names w and the A slot names x.
    const NATIVE_PS_INSTR pair = With(Mov(1, kAll, {T(2), Swz(0, 3, 2, 0)}), PS_DST_FORMAT, 1);
    EXPECT_EQ(MoveSwizzleIsPlain(pair, &named), 1u) << "the G and A slots do not count";
    EXPECT_EQ(named, kZ | kX);
    // Here B takes x and R takes z, so the two pairs are exchanged and the swizzle is not plain.
    const NATIVE_PS_INSTR swapped = With(Mov(1, kAll, {T(2), Swz(2, 1, 0, 3)}), PS_DST_FORMAT, 1);
    EXPECT_EQ(MoveSwizzleIsPlain(swapped, nullptr), 0u);
}

// The partial MOV in the phase cleanup: propagated when its readers read only what it wrote and nothing reads
// a channel it wrote after that channel is written again without being written anew; every case through the
// equivalence harness.
TEST(NativeOptimiserCases, PartialMovePropagation) {
    std::vector<Case> cases;
    const NATIVE_PS_INSTR sends[2] = {Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(1)})};
    auto two = [&](std::initializer_list<NATIVE_PS_INSTR> last) { return Make({{sends[0], sends[1]}, last}); };
    const NATIVE_PS_INSTR r2 = Op(NPS_ADD, 2, kAll, {{Tex(1)}, {C(1)}});
    // Writes all of r1 before the partial MOVs, so the channels they leave alone are defined. It
    // goes as well once nothing reads r1 any more, which is why several counts below fall by two.
    const NATIVE_PS_INSTR r1 = Mov(1, kAll, {C(2)});
    const NATIVE_PS_INSTR movX = Mov(1, kX, {T(2), Swz(1, 1, 1, 1)}); // r1.x = r2.y
    auto readerOf = [&](const Program& a, uint32_t j) { return Fld(a, 1, j, PS_SRC0_SEL); };

    cases.push_back({"MOV r1.x, r2.y read as r1.x: the reader reads r2.y, both MOVs go",
                     two({r2, r1, movX, Op(NPS_ADD, 0, kAll, {{T(1), Swz(0, 0, 0, 0)}, {C(0)}})}), PassPhaseMoves, 0,
                     [&](const Program& a, uint32_t) {
                         // The ADD into r2 and the reader remain: when the reader no longer needs
                         // r1, the full MOV of c2 has lost its last use too.
                         ASSERT_EQ(a.Count[1], 2u);
                         EXPECT_EQ(readerOf(a, 1), T(2));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SWIZZLE), Swz(1, 1, 1, 1));
                     }});
    cases.push_back({"MOV r1.xy, r2.yx read as r1.yxyx: the swizzles compose to r2.xyxy",
                     two({r2, r1, Mov(1, kX | kY, {T(2), Swz(1, 0, 2, 3)}),
                          Op(NPS_ADD, 0, kAll, {{T(1), Swz(1, 0, 1, 0)}, {C(0)}})}),
                     PassPhaseMoves, 0, [&](const Program& a, uint32_t) {
                         // r1.x is r2.y and r1.y is r2.x. The reader's x takes r1.y, so r2.x, and
                         // its y takes r1.x, so r2.y: exchanged twice, the channels are in place
                         // again.
                         ASSERT_EQ(a.Count[1], 2u);
                         EXPECT_EQ(readerOf(a, 1), T(2));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SWIZZLE), Swz(0, 1, 0, 1));
                     }});
    cases.push_back(
        {"DP3 of the three channels a MOV wrote reads its source",
         two({r2, r1, Mov(1, kX | kY | kZ, {T(2), Swz(2, 1, 0, 3)}), Op(NPS_DP3, 0, kAll, {{T(1)}, {C(0)}})}),
         PassPhaseMoves, 0, [&](const Program& a, uint32_t) {
             // x, y and z are just what a DP3 reads, so the whole operand comes from the MOV, and
             // its reversed order can move into the reader's swizzle.
             ASSERT_EQ(a.Count[1], 2u);
             EXPECT_EQ(readerOf(a, 1), T(2));
         }});
    cases.push_back(
        {"DP4 also reads w, which the MOV left alone: it stays",
         two({r2, r1, Mov(1, kX | kY | kZ, {T(2), Swz(2, 1, 0, 3)}), Op(NPS_DP4, 0, kAll, {{T(1)}, {C(0)}})}),
         PassPhaseMoves, 0, [&](const Program& a, uint32_t) {
             // r1.w comes from c2, so a DP4 pointed at r2 would use r2.w for its fourth product,
             // another value.
             ASSERT_EQ(a.Count[1], 4u);
             EXPECT_EQ(readerOf(a, 3), T(1));
         }});
    cases.push_back({"a reader of every channel of r1 after MOV r1.x keeps it",
                     two({r2, r1, movX, Op(NPS_ADD, 0, kAll, {{T(1)}, {C(0)}})}), PassPhaseMoves, 0,
                     [&](const Program& a, uint32_t) {
                         // The reader takes x from r2 by way of the MOV and y, z and w from c2, so
                         // both MOVs and the reader's r1 stay.
                         ASSERT_EQ(a.Count[1], 4u);
                         EXPECT_EQ(Fld(a, 1, 2, PS_WRITE_MASK), kX);
                         EXPECT_EQ(readerOf(a, 3), T(1));
                     }});
    // MOV r1.z, r2 then r3.z = r1.x + c0: the slot of z names x, which the MOV did not write.
    cases.push_back({"a reader whose written channel reads one the MOV left alone keeps it",
                     two({r2, r1, Mov(1, kZ, {T(2)}), Op(NPS_ADD, 3, kZ, {{T(1), Swz(0, 0, 0, 0)}, {C(0)}}),
                          Op(NPS_ADD, 0, kAll, {{T(3), Swz(2, 2, 2, 2)}, {C(3)}})}),
                     PassPhaseMoves, 0, [&](const Program& a, uint32_t) {
                         // The mask of the ADD and that of the MOV are both z, which looks like a
                         // match; what counts is the channel the z slot names, and r1.x still
                         // comes from c2.
                         ASSERT_EQ(a.Count[1], 5u);
                         EXPECT_EQ(readerOf(a, 3), T(1));
                     }});
    // r2 read at the end keeps the ADD that computes it, so that MOV r1.x is not folded into it instead.
    cases.push_back({"r1.x read after r1.y is written again, before r1.x is: the MOV stays",
                     two({r2, r1, movX, Op(NPS_ADD, 3, kX, {{T(1), Swz(0, 0, 0, 0)}, {C(0)}}), Mov(1, kY, {C(3)}),
                          Op(NPS_MAD, 0, kAll, {{T(1), Swz(0, 0, 0, 0)}, {T(3), Swz(0, 0, 0, 0)}, {T(2)}})}),
                     PassPhaseMoves, 0, [&](const Program& a, uint32_t) {
                         // MOV r1, c2 goes (what it wrote is never read); MOV r1.x stays, read as r1.
                         ASSERT_EQ(a.Count[1], 5u) << opt::Listing(a);
                         // The full MOV of c2 is dead, since only r1.x is read and the partial MOV
                         // replaces it. That moves the partial MOV up to index 1 and its first
                         // reader to index 2, which keeps r1 because the MAD needs r1.x later.
                         EXPECT_EQ(Fld(a, 1, 1, PS_WRITE_MASK), kX);
                         EXPECT_EQ(readerOf(a, 2), T(1));
                     }});
    cases.push_back({"a channel the MOV left alone may be read after r1 is written again",
                     two({r2, r1, movX, Op(NPS_ADD, 3, kX, {{T(1), Swz(0, 0, 0, 0)}, {C(0)}}), Mov(1, kY, {C(3)}),
                          Op(NPS_ADD, 0, kAll, {{T(1), Swz(2, 2, 2, 2)}, {T(3), Swz(0, 0, 0, 0)}})}),
                     PassPhaseMoves, 0, [&](const Program& a, uint32_t) {
                         // The last ADD reads r1.z, which still comes from c2, so the full MOV
                         // stays. r1.x has no reader any more once the first ADD takes r2.y
                         // itself.
                         ASSERT_EQ(a.Count[1], 5u);
                         EXPECT_EQ(Fld(a, 1, 2, PS_OPCODE), NPS_ADD) << "MOV r1.x gone";
                         EXPECT_EQ(readerOf(a, 2), T(2));
                     }});
    cases.push_back({"once r1.x is written anew, later reads of it pass",
                     two({r2, r1, movX, Op(NPS_ADD, 3, kX, {{T(1), Swz(0, 0, 0, 0)}, {C(0)}}), Mov(1, kX, {C(3)}),
                          Op(NPS_ADD, 0, kAll, {{T(1)}, {T(3), Swz(0, 0, 0, 0)}})}),
                     PassPhaseMoves, 0, [&](const Program& a, uint32_t) {
                         ASSERT_EQ(a.Count[1], 5u);
                         // The write from c3 gives r1.x a new value before the last ADD reads it,
                         // so the partial MOV served the first ADD alone and goes with it
                         // rewritten.
                         EXPECT_EQ(Fld(a, 1, 2, PS_OPCODE), NPS_ADD) << "MOV r1.x gone";
                         EXPECT_EQ(readerOf(a, 2), T(2));
                     }});
    cases.push_back({"the MOV's source written before its reader: it stays",
                     two({r2, r1, movX, Op(NPS_ADD, 3, kAll, {{T(2)}, {C(0)}}), Op(NPS_ADD, 2, kAll, {{C(1)}, {C(2)}}),
                          Op(NPS_MAD, 0, kAll, {{T(1), Swz(0, 0, 0, 0)}, {T(2)}, {T(3)}})}),
                     PassPhaseMoves, 0, [&](const Program& a, uint32_t) {
                         ASSERT_EQ(a.Count[1], 5u) << opt::Listing(a);
                         // r1.x holds the old r2.y, and r2 is overwritten before the MAD, so
                         // reading r2 there would give the new value. The full MOV of r1 still
                         // goes, as none of its own channels is read.
                         EXPECT_EQ(Fld(a, 1, 1, PS_WRITE_MASK), kX);
                         EXPECT_EQ(readerOf(a, 4), T(1));
                     }});
    cases.push_back({"MOV r0.x into the colour stays, its reader rewritten",
                     two({r2, Mov(0, kAll, {C(2)}), Mov(0, kX, {T(2), Swz(1, 1, 1, 1)}),
                          Op(NPS_ADD, 0, kY, {{T(0), Swz(0, 0, 0, 0)}, {C(0)}})}),
                     PassPhaseMoves, 0, [&](const Program& a, uint32_t) {
                         ASSERT_EQ(a.Count[1], 4u);
                         // r0.x is the x of the colour and nothing writes it again, so the MOV has
                         // to stay even though the ADD now reads r2.
                         EXPECT_EQ(Fld(a, 1, 2, PS_WRITE_MASK), kX);
                         EXPECT_EQ(readerOf(a, 3), T(2));
                     }});
    cases.push_back(
        {"a partial MOV with the format fix-up is not propagated",
         two({r2, r1, With(movX, PS_FORMAT_FIXUP, 1), Op(NPS_ADD, 0, kAll, {{T(1), Swz(0, 0, 0, 0)}, {C(0)}})}),
         PassPhaseMoves, 0, [&](const Program& a, uint32_t) { EXPECT_EQ(readerOf(a, a.Count[1] - 1), T(1)); }});
    RunCases(cases);
}

} // namespace
} // namespace orx_test::ps_optimize_test

// ---- the phase cleanup: moves folded into their producers
namespace orx_test::ps_optimize_test {
namespace {

TEST(NativeOptimiserCases, ProducerFolding) {
    std::vector<Case> cases;
    const NATIVE_PS_INSTR sends[2] = {Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(1)})};
    auto two = [&](std::initializer_list<NATIVE_PS_INSTR> last) { return Make({{sends[0], sends[1]}, last}); };
    const NATIVE_PS_INSTR mul = Op(NPS_MUL, 1, kAll, {{Tex(0)}, {C(2)}});
    cases.push_back({"MOV_sat r2, r1 after MUL r1: the MUL saturates into r2",
                     two({mul, Sat(Mov(2, kAll, {T(1)})), Op(NPS_ADD, 0, kAll, {{T(2)}, {C(1)}})}), PassPhaseMoves, 0,
                     [](const Program& a, uint32_t) {
                         // The MUL takes over the destination and the clamp of the MOV. The ADD
                         // goes on reading r2, so no reader has to change.
                         ASSERT_EQ(a.Count[1], 2u);
                         EXPECT_EQ(Fld(a, 1, 0, PS_OPCODE), NPS_MUL);
                         EXPECT_EQ(Fld(a, 1, 0, PS_DST_SEL), 2u);
                         EXPECT_EQ(Fld(a, 1, 0, PS_SATURATE), 3u);
                     }});
    cases.push_back({"MUL_x2 r1 and MOV_x2 r2, r1 give MUL_x4 r2",
                     two({With(mul, PS_DST_SHIFT, 1), With(Mov(2, kAll, {T(1)}), PS_DST_SHIFT, 1),
                          Op(NPS_ADD, 0, kAll, {{T(2)}, {C(1)}})}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         // Shift codes add as powers of two: 1 + 1 = 2, which is times 4.
                         ASSERT_EQ(a.Count[1], 2u);
                         EXPECT_EQ(Fld(a, 1, 0, PS_DST_SHIFT), 2u);
                     }});
    // 3 + 1 = 4 would not mean times 16: in the code table 4 stands for divided by 16. The two
    // shifts cannot be joined, and all three instructions stay.
    cases.push_back({"MUL_x8 r1 and MOV_x2 r2, r1 stay",
                     two({With(mul, PS_DST_SHIFT, 3), With(Mov(2, kAll, {T(1)}), PS_DST_SHIFT, 1),
                          Op(NPS_ADD, 0, kAll, {{T(2)}, {C(1)}})}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) { EXPECT_EQ(a.Count[1], 3u); }});
    // The biased reader keeps the MOV from being propagated.
    const Src biased{T(2), PS_SWIZZLE_IDENTITY, PS_MOD_BIAS};
    // The MUL computes r2 = -(t0 * c2) itself through PS_NEGATE_RESULT. The ADD keeps its biased
    // operand and reads r2 as before.
    cases.push_back(
        {"MOV r2, -r1 after MUL r1 gives a MUL that negates its result",
         two({mul, Mov(2, kAll, {T(1), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}), Op(NPS_ADD, 0, kAll, {biased, {C(1)}})}),
         PassPhaseMoves, 0, [](const Program& a, uint32_t) {
             ASSERT_EQ(a.Count[1], 2u);
             EXPECT_EQ(Fld(a, 1, 0, PS_NEGATE_RESULT), 1u);
         }});
    // The MUL can negate its result, but the complement 1 - r1 finds no place in it, and the
    // biased reader cannot take it over either, so the MOV stays.
    cases.push_back({"MOV r2, 1-r1 stays",
                     two({mul, Mov(2, kAll, {T(1), PS_SWIZZLE_IDENTITY, PS_MOD_COMPLEMENT}),
                          Op(NPS_ADD, 0, kAll, {biased, {C(1)}})}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) { EXPECT_EQ(a.Count[1], 3u); }});
    cases.push_back(
        {"a plain pass-through of r1 computes r1's ADD in the fetch slot",
         Make({{Op(NPS_ADD, 1, kAll, {{Tex(0)}, {C(2)}}), Fetch(0, true, kAll, {T(1)})}, {Mov(0, kAll, {Tex(0)})}}),
         PassPhaseMoves, 0, [](const Program& a, uint32_t) {
             // The pass-through flag has to come along with the slot: without it the sum would be
             // taken as a coordinate and sampled.
             ASSERT_EQ(a.Count[0], 1u);
             EXPECT_EQ(Fld(a, 0, 0, PS_OPCODE), NPS_ADD);
             EXPECT_EQ(Fld(a, 0, 0, PS_DST_SEL), PS_DSTSEL_FETCH | 0);
             EXPECT_EQ(Fld(a, 0, 0, PS_PASS_THROUGH), 1u);
         }});
    // The last ADD reads r1 unclamped beside the clamped r2, so a MUL that writes only the clamped
    // value would not serve both.
    cases.push_back({"a producer whose value is read again stays",
                     two({mul, Sat(Mov(2, kAll, {T(1)})), Op(NPS_ADD, 0, kAll, {{T(2)}, {T(1)}})}), PassPhaseMoves, 0,
                     [](const Program& a, uint32_t) { EXPECT_EQ(a.Count[1], 3u); }});
    RunCases(cases);
}

} // namespace
} // namespace orx_test::ps_optimize_test

// ---- the phase cleanup: fetch pairs at the boundaries
namespace orx_test::ps_optimize_test {
namespace {

// A pass-through that computes its value in the slot instead of copying a register; it writes all
// four channels.
NATIVE_PS_INSTR PassThroughOp(uint32_t op, uint32_t slot, std::initializer_list<Src> sources) {
    return With(Op(op, PS_DSTSEL_FETCH | slot, kAll, sources), PS_PASS_THROUGH, 1);
}

// Fetches into slots 0 to 3, the next phase reading 0, 1 and 3.
Program UnreadSlot2(bool samplingAbove) {
    // Slot 2 is fetched and not read. `samplingAbove` decides whether slot 3 samples, and with it
    // whether slot 3 may move down into the gap.
    return Make({{Fetch(0, true, kAll, {C(0)}), Fetch(1, true, kAll, {C(1)}), Fetch(2, true, kAll, {C(2)}),
                  Fetch(3, !samplingAbove, kAll, {C(3)})},
                 {Op(NPS_ADD, 1, kAll, {{Tex(0)}, {Tex(1)}}), Op(NPS_ADD, 0, kAll, {{T(1)}, {Tex(3)}})}});
}

TEST(NativeOptimiserCases, FetchPairs) {
    std::vector<Case> cases;
    cases.push_back({"a pass-through into slot 2 that the next phase never names disappears", UnreadSlot2(false),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         // Three fetches are left. The one into slot 3 now writes slot 2, and the
                         // read of t3 in phase 1 becomes t2; both have to change together.
                         ASSERT_EQ(a.Count[0], 3u);
                         EXPECT_EQ(Fld(a, 0, 2, PS_DST_SEL), PS_DSTSEL_FETCH | 2) << "slot 3 moved down";
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC2_SEL), Tex(2)) << "its read follows";
                     }});
    cases.push_back({"not when a sampling fetch above would change its slot", UnreadSlot2(true), PassPhaseMoves, 0,
                     [](const Program& a, uint32_t) { EXPECT_EQ(a.Count[0], 4u); }});
    {
        const NATIVE_PS_INSTR dot = PassThroughOp(NPS_DP3, 3, {{PS_SEL_INPUT | 0}, {C(1)}});
        // Six slots: 0 to 2 and 5 pass constants on, 3 and 4 the same dot product. Phase 1 reads
        // each slot once and adds everything up, so a slot renamed wrongly changes the colour.
        Program dup = Make({{Fetch(0, true, kAll, {C(0)}), Fetch(1, true, kAll, {C(1)}), Fetch(2, true, kAll, {C(2)}),
                             dot, With(dot, PS_DST_SEL, PS_DSTSEL_FETCH | 4), Fetch(5, true, kAll, {C(3)})},
                            {Op(NPS_ADD, 1, kAll, {{Tex(3)}, {Tex(4)}}), Op(NPS_ADD, 1, kAll, {{T(1)}, {Tex(5)}}),
                             Op(NPS_ADD, 2, kAll, {{Tex(0)}, {Tex(1)}}), Op(NPS_ADD, 2, kAll, {{T(2)}, {Tex(2)}}),
                             Op(NPS_ADD, 0, kAll, {{T(1)}, {T(2)}})}});
        cases.push_back({"two identical DP3 pass-throughs into slots 3 and 4 leave one", dup, PassPhaseMoves, 0,
                         [](const Program& a, uint32_t) {
                             // Slot 4 is dropped and read as slot 3, and slot 5 moves down to 4,
                             // which leaves five fetches.
                             ASSERT_EQ(a.Count[0], 5u);
                             EXPECT_EQ(Fld(a, 0, 4, PS_DST_SEL), PS_DSTSEL_FETCH | 4) << "slot 5 moved down";
                             EXPECT_EQ(Fld(a, 1, 0, PS_SRC2_SEL), Tex(3)) << "slot 4 read as slot 3";
                             EXPECT_EQ(Fld(a, 1, 1, PS_SRC2_SEL), Tex(4)) << "slot 5 read as slot 4";
                         }});
    }
    RunCases(cases);
}

// The boundary counters equal the pass-throughs the whole optimiser removes.
TEST(NativeOptimiserCases, BoundaryCountersCountTheRemovedPassThroughs) {
    const Program base = UnreadSlot2(false);
    auto after = std::make_unique<Program>(base);
    Optimiser o;
    uint32_t corrections[3] = {};
    EXPECT_EQ(o.Run(*after, 1, corrections), 0u);
    // ExpectKept asks that the counter of boundary 0-1 equals the fetches lost in phase 0. The
    // check after it rules out that both are simply 0.
    ExpectKept(base, *after, "optimiser", 0, true, corrections);
    EXPECT_GE(corrections[0], 1u);
}

} // namespace
} // namespace orx_test::ps_optimize_test

namespace orx_test::ps_optimize_test {
namespace {

// Program seeds of the phase cleanup that once failed, run on every run: a MOV of r0 into itself that stays
// (the colour) had its reader rewritten to read r0 after the MOV overwrote it.
TEST(NativeOptimiserEquivalence, ThePhaseCleanupKeepsTheResultsOfSeedsThatOnceFailed) {
    // The program is generated again from its number, so a change in what the generator draws
    // turns this seed into another program.
    for (uint32_t seed : {2194u}) {
        const Program base = opt::Generate(seed);
        auto after = std::make_unique<Program>(base);
        PassPhaseMoves(*after, nullptr);
        ExpectKept(base, *after, "phase cleanup", seed, true, nullptr);
    }
}

} // namespace
} // namespace orx_test::ps_optimize_test

// ---- the phase cleanup: two-channel pass-through patterns and multiplying fetch pairs
namespace orx_test::ps_optimize_test {
namespace {

constexpr uint32_t kLowPair = kY | kZ; // B and G
// A swizzle from the channel codes of the B, G, R and A slots.
constexpr uint32_t Slots(uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
    // The arguments follow the bits from 0 upwards, unlike those of Swz(), which begin with x:
    // Slots(kB, kG, kR, kA) is the identity.
    return b | g << 2 | r << 4 | a << 6;
}
constexpr uint32_t kB = PS_CHANNEL_B, kG = PS_CHANNEL_G, kR = PS_CHANNEL_R, kA = PS_CHANNEL_A;

// Counts what the two-channel rewrites leave: pass-through MOVs turned into operations, and merged halves
// (a pass-through of all four channels in format 2, which only the merge writes).
struct PatternCounts {
    // Both count programs and not instructions: one call of CountPatterns adds at most 1 to each.
    uint32_t Exchanged = 0;
    uint32_t Merged = 0;
};
void CountPatterns(const Program& before, const Program& after, PatternCounts* counts) {
    // moves[0] and moves[1] are the pass-through MOVs before and after. A smaller number
    // afterwards also covers pass-throughs that were simply removed, so Exchanged is an upper
    // bound for the programs with a rewritten pair.
    uint32_t moves[2] = {}, merged = 0;
    for (uint32_t k = 0; k < PS_PHASES; ++k) {
        for (uint32_t j = 0; j < before.Count[k]; ++j)
            moves[0] += Fld(before, k, j, PS_OPCODE) == NPS_MOV && Fld(before, k, j, PS_PASS_THROUGH) != 0 ? 1 : 0;
        for (uint32_t j = 0; j < after.Count[k]; ++j) {
            moves[1] += Fld(after, k, j, PS_OPCODE) == NPS_MOV && Fld(after, k, j, PS_PASS_THROUGH) != 0 ? 1 : 0;
            merged += Fld(after, k, j, PS_PASS_THROUGH) != 0 && Fld(after, k, j, PS_DST_FORMAT) == 2 ? 1 : 0;
        }
    }
    counts->Exchanged += moves[1] < moves[0] ? 1 : 0;
    counts->Merged += merged != 0 ? 1 : 0;
}

TEST(NativeOptimiserEquivalence, ThePhaseCleanupKeepsTheResultsOfTwoChannelPatterns) {
    PatternCounts counts;
    for (uint32_t seed = 1; seed <= ProgramCount(); ++seed) {
        const Program base = opt::Generate(seed, {.TwoChannelPatterns = true});
        auto after = std::make_unique<Program>(base);
        PassPhaseMoves(*after, nullptr);
        CountPatterns(base, *after, &counts);
        const opt::Reference reference = opt::Outcome(base, kInputSeeds);
        ExpectKept(base, reference, *after, "phase cleanup", seed, true, nullptr);
        auto whole = std::make_unique<Program>(base);
        Optimiser o;
        uint32_t corrections[3] = {};
        EXPECT_EQ(o.Run(*whole, 1, corrections), 0u);
        ExpectKept(base, reference, *whole, "optimiser, post-optimisation on", seed, true, corrections);
        if (HasFailure())
            return;
    }
    // The generated patterns are rewritten in some programs and refused in others.
    EXPECT_GT(counts.Exchanged, 0u);
    EXPECT_GT(counts.Merged, 0u);
    EXPECT_LT(counts.Merged, ProgramCount());
}

// A co-issued multiply-add takes its alpha operands from the positions all three A slots name, also the A slot
// of a position its opcode does not read (source 1 of an ADD): the alpha of t0 that it names is read, so the
// fetch that passes it on keeps A and the phase cleanup keeps its producer.
TEST(NativeOptimiserCases, ACoIssuedAlphaReadsThroughEveryASlot) {
    NATIVE_PS_INSTR add =
        Op(NPS_ADD, 0, kAll, {{Tex(0), Slots(kB, kG, kR, 2)}, {C(2), Slots(kB, kG, kR, PS_CHANNEL_A)}});
    // The A slots name positions here: 2 in source 0, 0 in source 1, and 3, none, in source 2. The
    // alpha therefore reads c2.a at position 2 and t0.a at position 0, and it is the slot of the
    // otherwise unread source 1 that names t0.
    SetPsField(add, PS_SRC1_SWIZZLE, Slots(kB, kG, kR, 0));
    SetPsField(add, PS_ALPHA_COISSUE, 1);
    std::vector<Case> cases;
    cases.push_back({"the cross-phase pass keeps A of the fetch",
                     Make({{Op(NPS_MUL, 1, kAll, {{Tex(0)}, {C(1)}}), Fetch(0, true, kAll, {T(1)})}, {add}}),
                     PassAcross, 0,
                     [](const Program& a, uint32_t) { EXPECT_EQ(Fld(a, 0, 1, PS_WRITE_MASK) & kW, kW); }});
    // r1's RGB is overwritten after the MOV, its alpha is still the MOV's when the ADD reads it: the MOV is
    // not simply dropped (its producer may compute r1 instead).
    cases.push_back({"the phase cleanup keeps r1's alpha for the co-issued ADD",
                     Make({{Fetch(0, true, kAll, {C(1)})},
                           {Op(NPS_MUL, 2, kAll, {{Tex(0)}, {C(3)}}), Mov(1, kAll, {T(2)}), Mov(1, kRgb, {C(0)}),
                            With(add, PS_SRC0_SEL, T(1))}}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         // The MUL, the MOV of c0 into r1.rgb and the ADD are left. The MUL writes
                         // r1 where it wrote r2 before, so r1.a still reaches the ADD without the
                         // full MOV.
                         ASSERT_EQ(a.Count[1], 3u);
                         EXPECT_EQ(Fld(a, 1, 0, PS_DST_SEL), 1u) << "the MUL computes r1";
                     }});
    RunCases(cases);
}

// Phase 1 reads B and G of slots 0 and 1 into r0.
NATIVE_PS_INSTR ReadLowPairs() {
    // Each source repeats its B and G in the R and A slots. Those two are what a pass-through with
    // the mask kLowPair delivers; R and A of the slots are not written.
    return Op(NPS_ADD, 0, kAll, {{Tex(0), Slots(kB, kG, kB, kG)}, {Tex(1), Slots(kB, kG, kB, kG)}});
}

TEST(NativeOptimiserCases, TwoChannelPassThroughs) {
    std::vector<Case> cases;
    const NATIVE_PS_INSTR mul = Op(NPS_MUL, 1, kAll, {{Tex(0)}, {C(2)}});
    // Sends R and A of r1 as B and G of slot 0, while `low` sends B and G in place in slot 1. Two
    // slots of two channels thus carry the whole of r1.
    const NATIVE_PS_INSTR high = Fetch(0, true, kLowPair, {T(1), Slots(kR, kA, kR, kA)});
    const NATIVE_PS_INSTR low = Fetch(1, true, kLowPair, {T(1), Slots(kB, kG, kB, kG)});
    cases.push_back({"the high and low halves of r1 take r1's MUL into both slots",
                     Make({{mul, high, low}, {ReadLowPairs()}}), PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         // The MUL is computed twice, once in each slot, and r1 disappears, so
                         // three instructions become two. For slot 0 the sources of the MUL are
                         // read through R and A, which puts the products of those channels into B
                         // and G.
                         ASSERT_EQ(a.Count[0], 2u);
                         EXPECT_EQ(Fld(a, 0, 0, PS_OPCODE), NPS_MUL);
                         EXPECT_EQ(Fld(a, 0, 0, PS_SRC0_SWIZZLE), Slots(kR, kA, kR, kA)) << "R and A into B and G";
                         EXPECT_EQ(Fld(a, 0, 1, PS_OPCODE), NPS_MUL);
                         EXPECT_EQ(Fld(a, 0, 1, PS_SRC0_SWIZZLE), PS_SWIZZLE_IDENTITY);
                         EXPECT_EQ(Fld(a, 0, 1, PS_DST_SEL), PS_DSTSEL_FETCH | 1);
                     }});
    // The ADD into r2 reads r1 behind both halves, so the MUL has to go on writing r1.
    cases.push_back({"r1 read again after the pair keeps its MUL",
                     Make({{mul, high, low, Op(NPS_ADD, 2, kAll, {{T(1)}, {C(0)}}), Fetch(2, true, kAll, {T(2)})},
                           {ReadLowPairs()}}),
                     PassPhaseMoves, 0,
                     [](const Program& a, uint32_t) { EXPECT_EQ(Fld(a, 0, 0, PS_DST_SEL), 1u) << "still r1"; }});
    // Five-bit numbers: the low half reads r17, so the two are no pair.
    cases.push_back({"halves of r1 and r17 are no pair",
                     Make({{With(Op(NPS_ADD, 1, kAll, {{Tex(1)}, {C(3)}}), PS_DST_TEMP_HIGH, 1), mul, high,
                            With(low, PS_SRC0_TEMP_HIGH, 1)},
                           {ReadLowPairs()}}),
                     PassPhaseMoves, 0, [](const Program& a, uint32_t) {
                         // The low half stays at the end of the phase as a MOV of r17. The four
                         // select bits are the same in both halves, and the temp-high bit alone
                         // tells them apart.
                         const uint32_t last = a.Count[0] - 1u;
                         EXPECT_EQ(Fld(a, 0, last, PS_OPCODE), NPS_MOV);
                         EXPECT_EQ(Fld(a, 0, last, PS_SRC0_TEMP_HIGH), 1u);
                     }});
    // The slots get sat(-r1), which for r1 = 2 is 0. A MUL that clamps its product and then
    // negates it would give -1, so the halves stay.
    cases.push_back(
        {"saturated halves that negate r1 stay",
         Make({{mul, Sat(With(high, PS_SRC0_MOD, PS_MOD_NEGATE)), Sat(With(low, PS_SRC0_MOD, PS_MOD_NEGATE))},
               {ReadLowPairs()}}),
         PassPhaseMoves, 0, [](const Program& a, uint32_t) { EXPECT_EQ(a.Count[0], 3u); }});
    // Code 5: B, R and A of r1 into B, G and R; the partner after it passes c0 or the rest of r1.
    const NATIVE_PS_INSTR shifted = Fetch(0, true, kRgb, {T(1), Slots(kB, kR, kA, kA)});
    const NATIVE_PS_INSTR readAll = Op(NPS_ADD, 0, kAll, {{Tex(0)}, {Tex(1)}});
    cases.push_back({"B, R and A of r1 with a partner of c0: the fetch computes the MUL",
                     Make({{mul, shifted, Fetch(1, true, kAll, {C(0)})}, {readAll}}), PassPhaseMoves, 0,
                     [](const Program& a, uint32_t) {
                         // The MUL moves into slot 0 and reads its sources through B, R and A. The
                         // partner does not read r1 and keeps its MOV of c0.
                         ASSERT_EQ(a.Count[0], 2u);
                         EXPECT_EQ(Fld(a, 0, 0, PS_OPCODE), NPS_MUL);
                         EXPECT_EQ(Fld(a, 0, 0, PS_SRC0_SWIZZLE), Slots(kB, kR, kA, kA));
                         EXPECT_EQ(Fld(a, 0, 1, PS_SRC0_SEL), C(0)) << "the partner stays";
                     }});
    cases.push_back({"B, R and A of r1 with a partner passing r1: the partner computes the MUL as well",
                     Make({{mul, shifted, Fetch(1, true, kRgb, {T(1)})}, {readAll}}), PassPhaseMoves, 0,
                     [](const Program& a, uint32_t) {
                         // The partner reads r1 too, with the same mask as the first fetch, so
                         // both slots compute the MUL and r1 is not needed any more.
                         ASSERT_EQ(a.Count[0], 2u);
                         EXPECT_EQ(Fld(a, 0, 1, PS_OPCODE), NPS_MUL);
                         EXPECT_EQ(Fld(a, 0, 1, PS_SRC0_SWIZZLE), PS_SWIZZLE_IDENTITY);
                         EXPECT_EQ(Fld(a, 0, 1, PS_DST_SEL), PS_DSTSEL_FETCH | 1);
                     }});
    // The partner writes four channels against three in the first fetch. The two are not taken as
    // a pair, and the last fetch stays a MOV.
    cases.push_back({"a partner passing r1 with another mask is no partner",
                     Make({{mul, shifted, Fetch(1, true, kAll, {T(1)})}, {readAll}}), PassPhaseMoves, 0,
                     [](const Program& a, uint32_t) { EXPECT_EQ(Fld(a, 0, a.Count[0] - 1u, PS_OPCODE), NPS_MOV); }});
    // Code 3: B, G and R of r1, the partner before it.
    cases.push_back(
        {"B, G and R of r1 after a partner of c0: the fetch computes the MUL",
         Make({{mul, Fetch(0, true, kAll, {C(0)}), Fetch(1, true, kRgb, {T(1), Slots(kB, kG, kR, kB)})}, {readAll}}),
         PassPhaseMoves, 0, [](const Program& a, uint32_t) {
             // In this form the partner stands before the fetch, so the MUL ends up at index 1, in
             // slot 1.
             ASSERT_EQ(a.Count[0], 2u);
             EXPECT_EQ(Fld(a, 0, 1, PS_OPCODE), NPS_MUL);
             EXPECT_EQ(Fld(a, 0, 1, PS_DST_SEL), PS_DSTSEL_FETCH | 1);
         }});
    RunCases(cases);
}

TEST(NativeOptimiserCases, TwoChannelSwizzleFillAndTempReads) {
    // FillTwoChannelSwizzles: B takes R's selector, G takes A's, in the sources the opcode names.
    struct FillRow {
        // `Filled` says for each operand position whether the opcode reads it. For an ADD these
        // are 0 and 2, so the swizzle at position 1 has to stay untouched.
        uint32_t Op;
        bool Filled[3];
    };
    const FillRow fills[] = {
        {NPS_MOV, {true, false, false}}, {NPS_ADD, {true, false, true}},      {NPS_MUL, {true, true, false}},
        {NPS_MAD, {true, true, true}},   {NPS_RCP, {true, false, false}},     {NPS_DP3, {true, true, false}},
        {NPS_CMP, {true, true, true}},   {NPS_BINARY_21, {true, true, true}}, {NPS_RESERVED_28, {false, false, false}}};
    // The slots of B, G, R and A hold B, G, A and R. After filling, the lower half repeats the
    // upper one: A, R, A, R. Because the two halves differ at the start, an untouched swizzle can
    // be told from a filled one.
    const uint32_t swz = Slots(kB, kG, kA, kR);
    for (const FillRow& row : fills) {
        NATIVE_PS_INSTR i = Instr(row.Op);
        for (uint32_t k = 0; k < 3; ++k)
            SetPsField(i, PS_SRC_SWIZZLE[k], swz);
        FillTwoChannelSwizzles(&i);
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(GetPsField(i, PS_SRC_SWIZZLE[k]), row.Filled[k] ? Slots(kA, kR, kA, kR) : swz)
                << "opcode " << row.Op << " source " << k;
    }
    // TempReadChannels: every position the instruction reads, by five-bit numbers; a co-issued A slot reads A;
    // a two-channel source reads both channels of each physical one.
    struct ReadRow {
        // `Temp` is a five-bit register number, `Reads` is 1 when the instruction reads it, and
        // `Channels` is the set handed back through the third argument.
        const char* Name;
        NATIVE_PS_INSTR Instr;
        uint32_t Temp;
        uint32_t Reads;
        uint32_t Channels;
    };
    // r1 is the second operand and so lies at position 2. Its slots name R, R, B and B, which
    // makes the set R and B.
    const NATIVE_PS_INSTR add = Op(NPS_ADD, 2, kAll, {{C(0)}, {T(1), Slots(kR, kR, kB, kB)}});
    // The A slots of sources 0 and 1 both name position 1, where r1 lies, so r1 gives G to the
    // colour and A to the alpha.
    NATIVE_PS_INSTR co = Op(NPS_MAD, 2, kAll, {{C(0), Slots(kB, kB, kB, 1)}, {T(1), Slots(kG, kG, kG, 1)}, {C(1)}});
    SetPsField(co, PS_ALPHA_COISSUE, 1);
    const ReadRow reads[] = {
        {"an ADD reads its source 2", add, 1, 1, PS_MASK_R | PS_MASK_B},
        {"source 1 of an ADD is not read", With(add, PS_SRC1_SEL, T(3)), 3, 0, 0},
        {"r17 is not r1", add, 17, 0, 0},
        {"r17 read through its temp-high bit", With(add, PS_SRC2_TEMP_HIGH, 1), 17, 1, PS_MASK_R | PS_MASK_B},
        {"a co-issued A slot reads A", co, 1, 1, PS_MASK_G | PS_MASK_A},
        {"a two-channel source reads both halves", With(Mov(2, kAll, {T(1), Slots(kB, kB, kB, kB)}), PS_SRC0_FORMAT, 1),
         1, 1, PS_MASK_B | PS_MASK_G},
        {"a MUL reading r1 twice names both swizzles",
         Op(NPS_MUL, 2, kAll, {{T(1), Slots(kA, kA, kA, kA)}, {T(1), Slots(kG, kG, kG, kG)}}), 1, 1,
         PS_MASK_A | PS_MASK_G},
    };
    for (const ReadRow& row : reads) {
        // Starts at 0 for each row, so a row in which the register is not read can also ask that
        // no channel is reported.
        uint32_t set = 0;
        EXPECT_EQ(TempReadChannels(row.Instr, row.Temp, &set), row.Reads) << row.Name;
        EXPECT_EQ(set, row.Channels) << row.Name;
    }
}

// A MOV that permutes its source, folded into the producer: each of the producer's source swizzles takes, at
// every channel the MOV writes, the selector it held at the channel the MOV reads there; the other channels keep
// theirs. A reduction (opcodes 5 to 9) gives every channel the same value and is left alone.
TEST(NativeOptimiserCases, ComposedMoveSwizzles) {
    // The MOV writes B, G and A, reading A into B, R into G and B into A.
    const NATIVE_PS_INSTR p = Mov(2, PS_MASK_B | PS_MASK_G | PS_MASK_A, {T(1), Slots(kA, kR, kR, kB)});
    // Traced for the first one, which holds G, R, A and B in the slots B, G, R and A. Slot B takes
    // the old slot A (B), slot G the old slot R (A) and slot A the old slot B (G), while slot R,
    // not written by the MOV, keeps A: the result is B, A, A, G.
    const uint32_t before[3] = {Slots(kG, kR, kA, kB), Slots(kA, kA, kB, kB), Slots(kR, kB, kG, kA)};
    // Worked by hand: new B = old A, new G = old R, R kept, new A = old B.
    const uint32_t composed[3] = {Slots(kB, kA, kA, kG), Slots(kB, kB, kB, kA), Slots(kA, kG, kG, kR)};
    struct Row {
        uint32_t Op;
        bool Composes;
    };
    // NPS_DOT_THREE_B is composed although its name resembles the refused ones: the range of
    // opcode numbers decides and not the name.
    const Row rows[] = {{NPS_MUL, true},  {NPS_MAD, true},          {NPS_CMP, true},        {NPS_DP3, false},
                        {NPS_DP4, false}, {NPS_DOT_THREE_A, false}, {NPS_DP3_THREE, false}, {NPS_DOT_THREE_B, true}};
    for (const Row& row : rows) {
        NATIVE_PS_INSTR q = Instr(row.Op);
        for (uint32_t k = 0; k < 3; ++k)
            SetPsField(q, PS_SRC_SWIZZLE[k], before[k]);
        ComposeMoveSwizzle(&q, &p);
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(GetPsField(q, PS_SRC_SWIZZLE[k]), row.Composes ? composed[k] : before[k])
                << "opcode " << row.Op << " source " << k;
    }
}

// Phase 0 passes c2.x times the halves of r1 (or of c4) on in slots 0 and 1; phase 1 joins them in r2.
struct MulPairProgram {
    // The whole of r1 crosses the boundary in two halves. X sends its R and A as B and G of slot
    // 0, Y sends B and G in slot 1, both times the same channel of c2, and H1 and H2 put the parts
    // back into the four channels of r2. The result is r1 times that one factor.
    NATIVE_PS_INSTR Producer = Op(NPS_MUL, 1, kAll, {{Tex(0)}, {Tex(1)}});
    NATIVE_PS_INSTR X = Op(NPS_MUL, PS_DSTSEL_FETCH | 0, kLowPair, {{T(1), Slots(kR, kA, kB, kB)}, {C(2), 0x00}});
    NATIVE_PS_INSTR Y = Op(NPS_MUL, PS_DSTSEL_FETCH | 1, kLowPair, {{T(1), Slots(kB, kG, kB, kB)}, {C(2), 0x00}});
    NATIVE_PS_INSTR H1 = With(Mov(2, kX | kW, {Tex(0), Slots(kB, kB, kB, kG)}), PS_SRC0_FORMAT, 0);
    NATIVE_PS_INSTR H2 = With(Mov(2, kLowPair, {Tex(1), Slots(kB, kG, kB, kG)}), PS_SRC0_FORMAT, 0);
    // Stands between the two joining moves in phase 1, so a case can place a read there that the
    // merge has to respect.
    NATIVE_PS_INSTR Extra = Op(NPS_ADD, 3, kAll, {{C(1)}, {C(3)}});
    // Sets the pass-through flag on both halves here, so a case that replaces X or Y does not have
    // to.
    Program Build() const {
        return Make({{Producer, With(X, PS_PASS_THROUGH, 1), With(Y, PS_PASS_THROUGH, 1)},
                     {H1, Extra, H2, Op(NPS_ADD, 0, kAll, {{T(2)}, {T(3)}})}});
    }
};

TEST(NativeOptimiserCases, MultiplyingFetchPairs) {
    std::vector<Case> cases;
    // Slot 0 carries the whole operand in format 2 (computed there when its producer folds into it), slot 1
    // the other operand; the next phase multiplies them.
    auto merged = [](const Program& a, uint32_t) {
        // The fetch into slot 0 may be a MOV of r1 or the instruction that computes r1, so it is
        // looked for by slot, format and mask and not by index or opcode.
        bool whole = false;
        for (uint32_t j = 0; j < a.Count[0]; ++j)
            whole = whole || (Fld(a, 0, j, PS_DST_SEL) == (PS_DSTSEL_FETCH | 0) && Fld(a, 0, j, PS_DST_FORMAT) == 2 &&
                              Fld(a, 0, j, PS_WRITE_MASK) == kAll);
        EXPECT_TRUE(whole);
        // The last fetch of phase 0 passes the common factor on in slot 1. In phase 1 the first
        // joining move is gone, and the place behind Extra holds t1 * t0 over four channels, so
        // four instructions become three.
        EXPECT_EQ(Fld(a, 0, a.Count[0] - 1u, PS_OPCODE), NPS_MOV);
        ASSERT_EQ(a.Count[1], 3u);
        EXPECT_EQ(Fld(a, 1, 1, PS_OPCODE), NPS_MUL);
        EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), Tex(1));
        EXPECT_EQ(Fld(a, 1, 1, PS_SRC1_SEL), Tex(0));
        EXPECT_EQ(Fld(a, 1, 1, PS_WRITE_MASK), kAll);
    };
    auto kept = [](const Program& a, uint32_t) {
        // The first half is still the multiply at index 1 of phase 0, and phase 1 has kept both
        // joining moves, which makes four instructions.
        EXPECT_EQ(Fld(a, 0, 1, PS_OPCODE), NPS_MUL);
        EXPECT_EQ(a.Count[1], 4u);
    };
    cases.push_back({"halves of r1 times c2.x become one MUL of the next phase", MulPairProgram{}.Build(),
                     PassPhaseMoves, 0, merged});
    {
        // The second kind: B, R and A in B, G and R, then B, G and R in place; the whole operand in source 1.
        MulPairProgram m;
        // Slot 0 gets B, R and A of r1 in its B, G and R, and slot 1 gets B, G and R in place, so
        // B and R cross twice. The factor, channel A of c2, stands at position 0 and the operand
        // at position 1, the reverse of the default halves.
        m.X = Op(NPS_MUL, PS_DSTSEL_FETCH | 0, kRgb, {{C(2), 0xFF}, {T(1), Slots(kB, kR, kA, kB)}});
        m.Y = Op(NPS_MUL, PS_DSTSEL_FETCH | 1, kRgb, {{C(2), 0xFF}, {T(1), Slots(kB, kG, kR, kB)}});
        // Undoes the shift of slot 0: R of r2 comes from its G, A from its R, and B stays in
        // place.
        m.H1 = With(Mov(2, kX | kW | kZ, {Tex(0), Slots(kB, kB, kG, kR)}), PS_SRC0_FORMAT, 0);
        m.H2 = With(Mov(2, kRgb, {Tex(1), Slots(kB, kG, kR, kR)}), PS_SRC0_FORMAT, 0);
        cases.push_back(
            {"three-channel halves with the whole operand in source 1 merge", m.Build(), PassPhaseMoves, 0, merged});
    }
    {
        // c2 reaches the pair through r3, which a DP3 gave one value in every channel.
        MulPairProgram m;
        // The two halves take their factor from different channels of r3, R and A against B and G.
        // It is one common factor only because a DP3 writes the same value into every channel.
        m.Producer = Op(NPS_DP3, 3, kAll, {{Tex(0)}, {Tex(1)}});
        m.X =
            Op(NPS_MUL, PS_DSTSEL_FETCH | 0, kLowPair, {{C(4), Slots(kR, kA, kB, kB)}, {T(3), Slots(kR, kA, kB, kB)}});
        m.Y =
            Op(NPS_MUL, PS_DSTSEL_FETCH | 1, kLowPair, {{C(4), Slots(kB, kG, kB, kB)}, {T(3), Slots(kB, kG, kB, kB)}});
        cases.push_back(
            {"a coordinate a DP3 gave one value in every channel is shared", m.Build(), PassPhaseMoves, 0, merged});
        // The same with a CMP of per-channel operands: not one value, so the pair stays.
        m.Producer = Op(NPS_CMP, 3, kAll, {{C(0), 0x00}, {Tex(1)}, {C(1)}});
        // A CMP chooses separately in each channel, so R and A of r3 can differ from B and G. The
        // halves then have no common factor, and one multiply could not replace them.
        cases.push_back({"a CMP of per-channel operands shares no coordinate", m.Build(), PassPhaseMoves, 0, kept});
    }
    {
        MulPairProgram m;
        // H2 writes B and G only, so its A slot has no effect on the colour. It still names a
        // channel of slot 1 that the fetch did not write, and that is enough to refuse the pair.
        m.H2 = With(Mov(2, kLowPair, {Tex(1), Slots(kB, kG, kB, kA)}), PS_SRC0_FORMAT, 0);
        cases.push_back({"a second half naming slot 1's unwritten A stays", m.Build(), PassPhaseMoves, 0, kept});
    }
    {
        MulPairProgram m;
        // After a merge slot 0 holds the operand without the factor. Only the two joining moves
        // are rewritten for that, so any other reader of the slot would see a changed value.
        m.Extra = Op(NPS_ADD, 3, kAll, {{Tex(0), Slots(kB, kB, kB, kB)}, {C(3)}});
        cases.push_back({"another read of slot 0 keeps the pair", m.Build(), PassPhaseMoves, 0, kept});
        // Starts again from the defaults, so the change made for the case before does not carry
        // over.
        m = MulPairProgram{};
        // r2 is only half joined at this point. The merged MUL stands in the place of the second
        // half and would come too late for this read.
        m.Extra = Op(NPS_ADD, 3, kAll, {{T(2), Slots(kR, kR, kR, kR)}, {C(3)}});
        cases.push_back({"a read of r2 between the halves keeps the pair", m.Build(), PassPhaseMoves, 0, kept});
        m = MulPairProgram{};
        // The factor is channel G of c2 here and channel B in the other half, so no single factor
        // in slot 1 could serve both.
        m.Y = Op(NPS_MUL, PS_DSTSEL_FETCH | 1, kLowPair, {{T(1), Slots(kB, kG, kB, kB)}, {C(2), 0x55}});
        cases.push_back({"halves multiplied by different channels stay", m.Build(), PassPhaseMoves, 0, kept});
        m = MulPairProgram{};
        m.X = Sat(m.X);
        cases.push_back({"a saturated half stays", m.Build(), PassPhaseMoves, 0, kept});
    }
    RunCases(cases);
}

// Whether two tail instructions may be swapped: one writes a temporary channel the other reads, either way.
TEST(NativeOptimiserCases, TailInstructionDependence) {
    const NATIVE_PS_INSTR mulRgb = Op(NPS_MUL, 0, kRgb, {{T(1)}, {T(2)}});
    struct Row {
        const char* What;
        NATIVE_PS_INSTR A, B;
        uint32_t Depend;
    };
    // A shared register does not yet make two instructions depend on each other; the channels
    // decide. Writing r0.rgb and reading r0.a can be swapped, writing r0.rgb and reading r0.x
    // cannot.
    const Row rows[] = {
        {"RGB and alpha of r0 from other registers", mulRgb, Op(NPS_ADD, 0, kW, {{T(3), kAAAA}, {T(4), kAAAA}}), 0},
        {"the alpha reads r0.a, the RGB writes only r0.rgb", mulRgb, Op(NPS_ADD, 0, kW, {{T(0), kAAAA}, {T(4), kAAAA}}),
         0},
        {"the RGB reads r0.a that the alpha writes", Op(NPS_ADD, 0, kW, {{T(3), kAAAA}, {T(4), kAAAA}}),
         Op(NPS_MUL, 0, kRgb, {{T(0), kAAAA}, {T(2)}}), 1},
        {"the alpha reads r0.x that the RGB writes", mulRgb, Op(NPS_MOV, 0, kW, {{T(0), Swz(0, 0, 0, 0)}}), 1},
        {"the alpha reads r1.w of an instruction that writes r1.rgb", Op(NPS_MUL, 1, kRgb, {{T(2)}, {T(3)}}),
         Op(NPS_MOV, 0, kW, {{T(1), kAAAA}}), 0},
        {"the alpha reads r1.x of an instruction that writes r1.rgb", Op(NPS_MUL, 1, kRgb, {{T(2)}, {T(3)}}),
         Op(NPS_MOV, 0, kW, {{T(1), Swz(0, 0, 0, 0)}}), 1},
    };
    for (const Row& row : rows) {
        // Asked both ways round, because the answer must not depend on which of the two comes
        // first in the code.
        EXPECT_EQ(TailInstructionsDepend(row.A, row.B), row.Depend) << row.What;
        EXPECT_EQ(TailInstructionsDepend(row.B, row.A), row.Depend) << row.What << " (swapped)";
    }
}

// The operand position of an RGB instruction through which a co-issued alpha reads a register: one that reads
// it plainly already, else a position the opcode leaves free, else none (4).
TEST(NativeOptimiserCases, CoIssueSourcePositions) {
    const NATIVE_PS_INSTR mulRgb = Op(NPS_MUL, 0, kRgb, {{T(1)}, {T(2)}});
    // The format the MUL already uses for its first source, so no row is refused merely because
    // the alpha wants another format.
    const uint32_t format = GetPsField(mulRgb, PS_SRC0_FORMAT);
    struct Row {
        const char* What;
        NATIVE_PS_INSTR R;
        // `Used` is a bit mask of the positions the alpha has taken already: 1 stands for position
        // 0 and 4 for position 2. `Position` is a plain number, in which 4 means that none was
        // found.
        uint32_t Used, Sel, Position;
    };
    const Row rows[] = {
        {"source 0 reads r1 already", mulRgb, 0, T(1), 0},
        {"source 1 reads r2 already", mulRgb, 0, T(2), 1},
        {"r4 goes into the free third position", mulRgb, 0, T(4), 2},
        {"r4 with the third position in use: none", mulRgb, 4, T(4), 4},
        {"r1 with position 0 in use goes into the third", mulRgb, 1, T(1), 2},
        {"a negated r1 cannot serve: the third position", With(mulRgb, PS_SRC0_MOD, PS_MOD_NEGATE), 0, T(1), 2},
        {"a doubled r1 cannot serve: the third position", With(mulRgb, PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 1), 0,
         T(1), 2},
    };
    for (const Row& row : rows) {
        // Works on a copy, because the call puts the register into the free position when it picks
        // that one.
        NATIVE_PS_INSTR r = row.R;
        EXPECT_EQ(FindCoIssueSourceSlot(&r, row.Used, row.Sel, 0, format), row.Position) << row.What;
        if (row.Position == 2) {
            EXPECT_EQ(GetPsField(r, PS_SRC2_SEL), row.Sel) << row.What << ": the register is put in";
            EXPECT_EQ(GetPsField(r, PS_SRC2_FORMAT), format) << row.What;
        }
        if (row.Position != 4) {
            EXPECT_EQ(GetPsField(r, PS_SRC0_SEL), T(1)) << row.What << ": the RGB operands stay";
            EXPECT_EQ(GetPsField(r, PS_SRC1_SEL), T(2)) << row.What;
        }
    }
    EXPECT_EQ(FindCoIssueSourceSlot(nullptr, 0, T(1), 0, format), 4u);
}

// The fetch-slot helpers on their own: who reads a texture result, which fetch scales a coordinate by a
// constant, which earlier move of a texture result feeds a temporary, and whether a value is read in between.
TEST(NativeOptimiserCases, FetchSlotHelpers) {
    const NATIVE_PS_INSTR movT2 = Mov(1, kAll, {Tex(2)});
    // MOV reads only source 0: a texture result named in its source 1 is not read.
    const NATIVE_PS_INSTR movIgnoring = With(Mov(1, kAll, {C(0)}), PS_SRC1_SEL, Tex(2));
    const NATIVE_PS_INSTR mulT2 = Op(NPS_MUL, 1, kAll, {{C(0)}, {Tex(2)}});
    const NATIVE_PS_INSTR removed = With(movT2, PS_OPCODE, NPS_REMOVED);
    struct ReadRow {
        const char* What;
        NATIVE_PS_INSTR I;
        // `N` is the number of the texture result asked for, and `Read` is 1 when the range, here
        // a single instruction, reads it.
        uint32_t N, Read;
    };
    const ReadRow reads[] = {
        {"source 0 reads t2", movT2, 2, 1},        {"t1 is not read", movT2, 1, 0},
        {"an unread source 1", movIgnoring, 2, 0}, {"a MUL's source 1 reads t2", mulT2, 2, 1},
        {"a removed instruction", removed, 2, 0},
    };
    for (const ReadRow& row : reads)
        EXPECT_EQ(TextureResultReadIn(&row.I, 1, row.N), row.Read) << row.What;

    auto fetch = [](uint32_t op, uint32_t slot, std::initializer_list<Src> sources) {
        return Op(op, PS_DSTSEL_FETCH | slot, kAll, sources);
    };
    struct ScaledRow {
        const char* What;
        NATIVE_PS_INSTR F;
        uint32_t N;
        // `Found` is an index into the two-instruction program below, where the fetch stands at 1,
        // or -1 when there is no such fetch.
        int32_t Found;
    };
    // One form is accepted: a MUL with a texture result at position 0 and a constant at position
    // 1, into the slot asked for. Each refused row departs from it in the slot, an operand or the
    // opcode.
    const ScaledRow scaled[] = {
        {"t0 times c1 into slot 0", fetch(NPS_MUL, 0, {{Tex(0)}, {C(1)}}), 0, 1},
        {"no fetch into slot 1", fetch(NPS_MUL, 0, {{Tex(0)}, {C(1)}}), 1, -1},
        {"t0 times a temporary", fetch(NPS_MUL, 0, {{Tex(0)}, {T(1)}}), 0, -1},
        {"a temporary times c1", fetch(NPS_MUL, 0, {{T(1)}, {C(1)}}), 0, -1},
        {"an ADD reads sources 0 and 2", fetch(NPS_ADD, 0, {{Tex(0)}, {C(1)}}), 0, -1},
        {"a MAD reads three sources", fetch(NPS_MAD, 0, {{Tex(0)}, {C(1)}, {C(2)}}), 0, -1},
    };
    for (const ScaledRow& row : scaled) {
        const NATIVE_PS_INSTR code[2] = {Mov(1, kAll, {C(0)}), row.F};
        EXPECT_EQ(FindScaledCoordinateFetch(code, 2, row.N), row.Found) << row.What;
    }

    // An unmodified, unclamped MOV r1, t0 with the identity swizzle and source format 2. The
    // refused rows change one of these points, or put a later writer of r1 behind it.
    const NATIVE_PS_INSTR plain = With(Mov(1, kAll, {Tex(0)}), PS_SRC0_FORMAT, 2);
    struct MoveRow {
        const char* What;
        NATIVE_PS_INSTR Writer, Between;
        uint32_t Mask;
        int32_t Found;
    };
    const NATIVE_PS_INSTR other = Mov(2, kAll, {C(0)});
    // The answer depends on the channels asked for: after a MOV into r1.x the plain move is no
    // longer the last writer of all four channels, but it still is the last writer of y.
    const MoveRow moves[] = {
        {"a plain move of t0", plain, other, kAll, 0},
        {"a negated move", With(plain, PS_SRC0_MOD, PS_MOD_NEGATE), other, kAll, -1},
        {"a saturated move", Sat(plain), other, kAll, -1},
        {"a swizzled move", With(plain, PS_SRC0_SWIZZLE, kAAAA), other, kAll, -1},
        {"a move of a constant", With(Mov(1, kAll, {C(0)}), PS_SRC0_FORMAT, 2), other, kAll, -1},
        {"a move of another source format", With(plain, PS_SRC0_FORMAT, 0), other, kAll, -1},
        {"a later write of r1.x is the last writer", plain, Mov(1, kX, {C(0)}), kAll, -1},
        {"r1.y was last written by the plain move", plain, Mov(1, kX, {C(0)}), kY, 0},
        {"a move of r1.x only does not give r1.xy", With(plain, PS_WRITE_MASK, kX), other, kX | kY, -1},
    };
    for (const MoveRow& row : moves) {
        // The search goes back from index 2, the reader, so the instruction in between is met
        // before the writer at index 0, the only index the table can expect.
        const NATIVE_PS_INSTR code[3] = {row.Writer, row.Between, Op(NPS_ADD, 0, kAll, {{T(1)}, {T(3)}})};
        EXPECT_EQ(FindPlainTextureMove(code, 2, T(1), 0, row.Mask), row.Found) << row.What;
    }

    // r1 is read at 1 and 2, overwritten at 3, read again at 4.
    const NATIVE_PS_INSTR code[5] = {plain, Mov(2, kX, {T(1), Swz(1, 1, 1, 1)}), Op(NPS_ADD, 0, kAll, {{T(1)}, {T(3)}}),
                                     Mov(1, kAll, {C(0)}), Mov(2, kAll, {T(1)})};
    struct BetweenRow {
        const char* What;
        // The range runs from First up to but not including End and leaves out the instruction at
        // Skip. A Skip of 9 lies outside the five instructions and leaves out none.
        uint32_t First, Skip, End, Mask, Read;
    };
    // In the fourth row the range begins with the overwrite of r1, so the read at index 4 sees the
    // new value and does not count as a read of the old one.
    const BetweenRow between[] = {
        {"r1.y is read at 1", 1, 2, 3, kY, 1},  {"r1.x is read only by the skipped ADD", 1, 2, 3, kX, 0},
        {"the ADD reads r1.x", 1, 9, 3, kX, 1}, {"the read after the overwrite does not count", 3, 9, 5, kAll, 0},
        {"an empty range", 1, 9, 1, kAll, 0},
    };
    for (const BetweenRow& row : between)
        EXPECT_EQ(TempReadBetween(code, row.First, row.Skip, row.End, T(1), 0, row.Mask), row.Read) << row.What;
}

// The engine's operand rules the move elimination keeps, and its small helpers, on their own.
TEST(NativeOptimiserCases, MoveEliminationOperandRules) {
    constexpr uint32_t In0 = PS_SEL_INPUT, In1 = PS_SEL_INPUT | 1;
    struct SelRow {
        const char* What;
        uint32_t S0, S1, S2, Allowed;
    };
    // Three constants, three inputs or three texture results pass when one of them is repeated,
    // and fail when all differ. Mixed kinds pass in these rows, and three different temporaries do
    // as well.
    const SelRow sels[] = {
        {"three texture results, the third repeating the first", Tex(0), Tex(1), Tex(0), 1},
        {"three texture results, the third repeating the second", Tex(0), Tex(1), Tex(1), 1},
        {"three different texture results", Tex(0), Tex(1), Tex(2), 0},
        {"two texture results and a constant", Tex(0), Tex(1), C(2), 1},
        {"one texture result beside two constants", Tex(0), C(1), C(2), 1},
        {"three different constants", C(0), C(1), C(2), 0},
        {"three constants, one repeated", C(0), C(1), C(1), 1},
        {"three different inputs", In0, In1, PS_SEL_INPUT | 2, 0},
        {"three inputs, one repeated", In0, In1, In0, 1},
        {"two constants and an input", C(0), C(1), In0, 1},
        {"temporaries", T(0), T(1), T(2), 1},
    };
    for (const SelRow& row : sels)
        EXPECT_EQ(SourceSelectsAllowed(row.S0, row.S1, row.S2), row.Allowed) << row.What;

    // The scaling tables: a result-scale code as a power of two, a scale control as the scale of the product
    // of sources 0 and 1 (a doubled source 2 is outside it), and a reader's scale control in doubling terms
    // with room made at one source position.
    const int8_t log2[8] = {0, 1, 2, 3, -4, -3, -2, -1};
    // Codes 4 to 7 are the negative powers, code - 8: 5 is -3, divided by 8, and 4 is -4, divided
    // by 16.
    for (uint32_t c = 0; c < 8; ++c)
        EXPECT_EQ(SCALE_CODE_LOG2[c], log2[c]) << "code " << c;
    // Entries 0 to 7 are scales of the whole result and map to themselves. From 8 on the low bits
    // double single sources: 9 and 10 double one factor and equal code 1, and 11 doubles both and
    // equals code 2. 255 marks the controls from 12 on, which double source 2.
    const uint8_t asShift[16] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 1, 2, 255, 255, 255, 255};
    // One row per source position, with 255 where no such form exists. Times 2, control 1, becomes
    // 9, 10 and 9. Times 4, control 2, becomes 11 for positions 1 and 2 but has no form for
    // position 0. The whole-result codes from 3 to 7 have none in any row.
    const uint8_t forSrc[3][16] = {{8, 9, 255, 255, 255, 255, 255, 255, 8, 9, 10, 11, 12, 13, 14, 15},
                                   {8, 10, 11, 255, 255, 255, 255, 255, 8, 10, 10, 11, 12, 14, 14, 15},
                                   {8, 9, 11, 255, 255, 255, 255, 255, 8, 9, 10, 11, 12, 13, 14, 15}};
    for (uint32_t v = 0; v < 16; ++v) {
        EXPECT_EQ(SCALE_CONTROL_AS_SHIFT[v], asShift[v]) << "scale control " << v;
        EXPECT_EQ(SCALE_CONTROL_FOR_SRC0[v], forSrc[0][v]) << "source 0, scale control " << v;
        EXPECT_EQ(SCALE_CONTROL_FOR_SRC1[v], forSrc[1][v]) << "source 1, scale control " << v;
        EXPECT_EQ(SCALE_CONTROL_FOR_SRC2[v], forSrc[2][v]) << "source 2, scale control " << v;
    }
    // Source formats per opcode: bit k accepts format k.
    struct FormatRow {
        uint32_t Op;
        uint8_t F0, F1, F2;
    };
    // Each value is a set of formats: 7 accepts 0, 1 and 2, 5 accepts 0 and 2, 3 accepts 0 and 1,
    // and 0 accepts none. Position 0 of a MOV takes all three while that of LOG and RSQ does not
    // take format 2, so a source cannot move from one opcode to another without a look at its
    // format.
    const FormatRow formats[] = {{NPS_MOV, 7, 7, 7}, {NPS_DP3, 5, 5, 7}, {NPS_DP4, 5, 5, 7}, {6, 2, 5, 2},
                                 {9, 2, 2, 7},       {11, 7, 5, 7},      {13, 4, 4, 4},      {14, 1, 7, 7},
                                 {15, 4, 7, 7},      {NPS_LOG, 3, 7, 7}, {NPS_RSQ, 3, 7, 7}, {30, 0, 0, 0}};
    for (const FormatRow& row : formats) {
        EXPECT_EQ(NATIVE_SOURCE_FORMATS[row.Op][0], row.F0) << "opcode " << row.Op;
        EXPECT_EQ(NATIVE_SOURCE_FORMATS[row.Op][1], row.F1) << "opcode " << row.Op;
        EXPECT_EQ(NATIVE_SOURCE_FORMATS[row.Op][2], row.F2) << "opcode " << row.Op;
    }

    // Rotating entries [index - amount, index] by one: the last comes first.
    uint8_t map[PS_OPT_SLOT_MAP_ENTRIES];
    for (uint32_t i = 0; i < PS_OPT_SLOT_MAP_ENTRIES; ++i)
        map[i] = static_cast<uint8_t>(i);
    RotateFetchMap(map, 5, 0);
    for (uint32_t i = 0; i < PS_OPT_SLOT_MAP_ENTRIES; ++i)
        EXPECT_EQ(map[i], i) << "amount 0 leaves the map as it is";
    // Entries 3 to 5 take part: the 5 at the end comes to place 3, and 3 and 4 move up by one.
    RotateFetchMap(map, 5, 2);
    const uint8_t rotated[7] = {0, 1, 2, 5, 3, 4, 6};
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(map[i], rotated[i]) << i;
    // Both calls have to be without effect: index PS_OPT_SLOT_MAP_ENTRIES lies one past the last
    // entry, and 1 - 3 would begin below entry 0.
    RotateFetchMap(map, PS_OPT_SLOT_MAP_ENTRIES, 1); // past the map: nothing
    RotateFetchMap(map, 1, 3);                       // before its start: nothing
    for (uint32_t i = 0; i < 7; ++i)
        EXPECT_EQ(map[i], rotated[i]) << i;

    // Folding a producer into the move: the producer's sources seen through the move's swizzle.
    // ADD r1.xy, r3, r4.zwxy; MOV r2.xy, r1.yx: the ADD writes r2.xy with r3.yx and r4.wz.
    const NATIVE_PS_INSTR add = Op(NPS_ADD, 1, kX | kY, {{T(3)}, {T(4), Swz(2, 3, 0, 1)}});
    // This is the instruction that gets rewritten: it turns into the ADD and keeps its own
    // destination, r2.xy. The producer is passed as const and stays as it is.
    NATIVE_PS_INSTR mov = Mov(2, kX | kY, {T(1), Swz(1, 0, 2, 3)});
    // r2.x = r1.y = r3.y + r4.w and r2.y = r1.x = r3.x + r4.z. The MOV leaves its z and w slots in
    // place, so there the sources keep the selectors the ADD had, z and w for r3 and x and y for
    // r4.
    ASSERT_EQ(ComposeProducerIntoMove(&mov, &add), 1u);
    EXPECT_EQ(GetPsField(mov, PS_OPCODE), NPS_ADD);
    EXPECT_EQ(GetPsField(mov, PS_DST_SEL), 2u);
    EXPECT_EQ(GetPsField(mov, PS_WRITE_MASK), kX | kY);
    EXPECT_EQ(GetPsField(mov, PS_SRC0_SEL), T(3));
    EXPECT_EQ(GetPsField(mov, PS_SRC2_SEL), T(4));
    EXPECT_EQ(GetPsField(mov, PS_SRC0_SWIZZLE), Swz(1, 0, 2, 3));
    EXPECT_EQ(GetPsField(mov, PS_SRC2_SWIZZLE), Swz(3, 2, 0, 1));
    // Reductions do not compose.
    NATIVE_PS_INSTR movOfDot = Mov(2, kAll, {T(1)});
    const NATIVE_PS_INSTR before = movOfDot;
    const NATIVE_PS_INSTR dp3 = Op(NPS_DP3, 1, kAll, {{T(3)}, {T(4)}});
    EXPECT_EQ(ComposeProducerIntoMove(&movOfDot, &dp3), 0u);
    EXPECT_EQ(std::memcmp(&movOfDot, &before, sizeof before), 0) << "a refused producer leaves the move";
    const NATIVE_PS_INSTR dp4 = Op(NPS_DP4, 1, kAll, {{T(3)}, {T(4)}});
    EXPECT_EQ(ComposeProducerIntoMove(&movOfDot, &dp4), 0u);

    // Writers in a range: only unremoved writers of the channels asked.
    const NATIVE_PS_INSTR code[3] = {Mov(1, kX, {C(0)}), With(Mov(1, kY, {C(0)}), PS_OPCODE, NPS_REMOVED),
                                     Mov(2, kAll, {C(0)})};
    // The arguments are the first index, the end behind the last one, the temporary and the
    // channels. r1.x is written at index 0, so the same question asked from index 1 on gives 0
    // below.
    EXPECT_EQ(TempWrittenInRange(code, 0, 3, 1, kX), 1u);
    EXPECT_EQ(TempWrittenInRange(code, 0, 3, 1, kY), 0u) << "a removed writer";
    EXPECT_EQ(TempWrittenInRange(code, 1, 3, 1, kX), 0u) << "outside the range";
    EXPECT_EQ(TempWrittenInRange(code, 0, 3, 2, kZ), 1u);
}

// One backward liveness step: the written channels die, then every temporary source's channels come alive
// (all four slots; a co-issued instruction's B, G, R slots and A where an A selector names the source).
TEST(NativeOptimiserCases, TemporaryLivenessStep) {
    struct Row {
        const char* What;
        NATIVE_PS_INSTR I;
        uint32_t Temp;
        // The step runs against the order of the program: `Before` is the set of live channels
        // behind the instruction, and `After` is the set that has to be live in front of it.
        uint8_t Before, After;
    };
    // MUL r1.rgb from r2 and r3, alpha from r4.a (the A selectors: position 2, none, none).
    NATIVE_PS_INSTR co = Op(NPS_MUL, 1, kAll, {{T(2)}, {T(3)}});
    SetPsField(co, PS_SRC2_SEL, T(4));
    SetPsField(co, PS_ALPHA_COISSUE, 1);
    // The A slots are operand positions here: source 0 names position 2, where r4 was put, and the
    // other two hold 3, none. r4 is thus read through a position that the colour half of a MUL
    // does not use.
    SetPsField(co, PS_SRC0_SWIZZLE, (PS_SWIZZLE_IDENTITY & 0x3F) | 2u << 6);
    SetPsField(co, PS_SRC1_SWIZZLE, (PS_SWIZZLE_IDENTITY & 0x3F) | 3u << 6);
    SetPsField(co, PS_SRC2_SWIZZLE, (PS_SWIZZLE_IDENTITY & 0x3F) | 3u << 6);
    // Writes r1.x from r2.y and r3.x. The identity swizzle of r3 still counts as a read of all
    // four channels, more than the result needs; that can keep an instruction alive but cannot
    // lose one.
    const NATIVE_PS_INSTR mul = Op(NPS_MUL, 1, kX, {{T(2), Swz(1, 1, 1, 1)}, {T(3)}});
    // The row of the MOV within r1 depends on the order of the step: x dies first and then y comes
    // alive, so x and z become y and z. The other way round, a channel that is both read and
    // written by one instruction would end up dead.
    const Row rows[] = {
        {"a replicated y reads only y", mul, 2, 0, kY},
        {"an identity swizzle reads all four, whatever the mask", mul, 3, 0, kAll},
        {"the written x dies", mul, 1, kAll, kY | kZ | kW},
        {"a move within r1: x dies, y comes alive", Mov(1, kX, {T(1), Swz(1, 1, 1, 1)}), 1, kX | kZ, kY | kZ},
        {"co-issued: r2 in the colour only", co, 2, 0, kX | kY | kZ},
        {"co-issued: r4 read by the alpha (and by its select)", co, 4, 0, kAll},
        {"co-issued: r3 in the colour only", co, 3, 0, kX | kY | kZ},
    };
    for (const Row& row : rows) {
        // One entry for each of the 32 temporaries; all except the one the row asks about start
        // dead.
        uint8_t live[32] = {};
        live[row.Temp] = row.Before;
        UpdateTempLiveness(row.I, live);
        EXPECT_EQ(live[row.Temp], row.After) << row.What;
    }
}

// An export move of a temporary hands the export to the instructions that wrote the channels it moves.
TEST(NativeOptimiserCases, ExportMoveFolding) {
    const NATIVE_PS_INSTR exportAll = With(Mov(1, kAll, {T(1)}), PS_EXPORT, 1);
    // Together with `addZW` this covers the four channels of r1 in two separate writes, so a full
    // export has to be handed to both.
    const NATIVE_PS_INSTR mulXY = Op(NPS_MUL, 1, kX | kY, {{T(2)}, {C(0)}});
    const NATIVE_PS_INSTR addZW = Op(NPS_ADD, 1, kZ | kW, {{T(3)}, {C(1)}});
    const NATIVE_PS_INSTR other = Mov(2, kAll, {C(2)});
    struct Row {
        const char* What;
        std::vector<NATIVE_PS_INSTR> Code;
        // One entry for each instruction before the export move, which stands last in `Code`.
        std::vector<uint32_t> Exported; // which earlier instructions end with the export
        bool MoveRemoved;
    };
    // The walk goes back from the move and takes off the channels of each writer it passes until
    // none is left. A writer with channels outside the move would export too much, as in the
    // second row. In the third row z and w find no writer, so the move stays although the MUL
    // already has the flag.
    const Row rows[] = {
        {"two producers cover the move", {mulXY, other, addZW, exportAll}, {1, 0, 1}, true},
        {"a producer writing more than the move stops the walk",
         {Op(NPS_MUL, 1, kAll, {{T(2)}, {C(0)}}), With(Mov(1, kX | kY, {T(1)}), PS_EXPORT, 1)},
         {0},
         false},
        {"a channel nobody wrote keeps the move; the producers keep the export", {mulXY, exportAll}, {1}, false},
        {"the nearest producer covers the move; an earlier writer is not reached",
         {Op(NPS_MUL, 1, kAll, {{T(2)}, {C(0)}}), addZW, With(Mov(1, kZ | kW, {T(1)}), PS_EXPORT, 1)},
         {0, 1},
         true},
        {"a swizzled move is left alone",
         {mulXY, addZW, With(Mov(1, kAll, {T(1), Swz(1, 0, 2, 3)}), PS_EXPORT, 1)},
         {0, 0},
         false},
    };
    for (const Row& row : rows) {
        std::vector<NATIVE_PS_INSTR> code = row.Code;
        const uint32_t n = static_cast<uint32_t>(code.size());
        // The second argument is the number of instructions and the third the index of the export
        // move, here the last one.
        FoldExportMove(code.data(), n, n - 1);
        for (uint32_t j = 0; j + 1 < n; ++j)
            EXPECT_EQ(GetPsField(code[j], PS_EXPORT), row.Exported[j]) << row.What << ", instruction " << j;
        EXPECT_EQ(GetPsField(code[n - 1], PS_OPCODE) == NPS_REMOVED, row.MoveRemoved) << row.What;
    }
}

} // namespace
} // namespace orx_test::ps_optimize_test
