// The native pixel optimiser, proved on the program-mode interpreter: every pass alone and the whole optimiser
// keep the outputs of random valid programs and of the hand-written cases, and each pass's rules are shown by
// a table of cases it must and must not rewrite.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/ps_link.h"
#include "tests/UserModeDX/shader/ps_opt_harness.h"
#include "tests/support/native_ps_text.h"

namespace orx_test {
namespace {

using opt::Program;

// ---- building instructions

NATIVE_PS_INSTR Instr(uint32_t op) {
    NATIVE_PS_INSTR i{PS_DEFAULT_WORD0, PS_DEFAULT_WORD1, PS_DEFAULT_WORD2, PS_DEFAULT_WORD3};
    SetPsField(i, PS_OPCODE, op);
    return i;
}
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
    constexpr uint32_t ch[4] = {2, 1, 0, 3};
    return ch[z] | ch[y] << 2 | ch[x] << 4 | ch[w] << 6;
}

struct Src {
    uint32_t Sel;
    uint32_t Swizzle = PS_SWIZZLE_IDENTITY;
    uint32_t Mod = 0;
};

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
[[maybe_unused]] NATIVE_PS_INSTR Fetch(uint32_t slot, bool passThrough, uint32_t mask, Src src) {
    NATIVE_PS_INSTR i = Op(NPS_MOV, PS_DSTSEL_FETCH | slot, mask, {src});
    SetPsField(i, PS_PASS_THROUGH, passThrough ? 1 : 0);
    return i;
}
[[maybe_unused]] NATIVE_PS_INSTR With(NATIVE_PS_INSTR i, PS_FIELD f, uint32_t v) {
    SetPsField(i, f, v);
    return i;
}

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

uint32_t Live(const Program& p, uint32_t phase) {
    uint32_t n = 0;
    for (uint32_t j = 0; j < p.Count[phase]; ++j)
        n += GetPsField(p.Code[phase][j], PS_OPCODE) != NPS_REMOVED ? 1 : 0;
    return n;
}

// ---- running the optimiser and its passes on a program

class Optimiser {
public:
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

uint32_t Phases(const Program& p) {
    uint32_t a = 0;
    for (uint32_t k = 0; k < PS_PHASES; ++k)
        if (p.Count[k] != 0)
            a = k + 1;
    return a;
}

void PassAcross(Program& p, uint32_t*) {
    NATIVE_PS_INSTR* code[PS_PHASES] = {p.Code[0], p.Code[1], p.Code[2], p.Code[3]};
    if (Phases(p) > 1)
        OptimizeAcrossPhases(code, p.Count, Phases(p));
}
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
            if ((GetPsField(x, PS_DST_SEL) & PS_DSTSEL_FETCH) != 0)
                ++fetches;
            if (GetPsField(x, PS_OPCODE) == NPS_MOV)
                RenameInstructionRegisters(p.Code[i], j, p.Count[i], i + 1 == a ? 1 : 0, map, fetches);
        }
        if (i + 1 < a)
            RemapNativeTemps(p.Code[i + 1], p.Count[i + 1], map);
    }
}
void PassFoldAdd(Program& p, uint32_t*) {
    const uint32_t a = Phases(p);
    for (uint32_t i = 0; i < a; ++i)
        FoldAddOfTextureMoves(p.Code[i], p.Count[i], i + 1 == a ? 1 : 0);
}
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
void PassPack(Program& p, uint32_t* freed) {
    const uint32_t a = Phases(p);
    for (uint32_t k = 0; k + 1 < a; ++k) {
        uint32_t table[2 * PS_OPT_SLOT_MAP_ENTRIES] = {};
        CollectFetchUses(p.Code[k + 1], p.Count[k + 1], table);
        const uint32_t r = PackPassThroughFetches(p.Code[k], p.Count[k], opt::kPhaseRoom, table);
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
void ExpectKept(const Program& before, const Program& after, const char* what, uint32_t seed, bool compacted,
                const uint32_t* freed) {
    const std::string diff = opt::Equivalent(before, after, 6);
    EXPECT_TRUE(diff.empty()) << what << ", program seed " << seed << ": " << diff << "\nbefore:\n"
                              << opt::Listing(before) << "after:\n"
                              << opt::Listing(after);
    const std::string bad = opt::CheckStructure(after, compacted);
    EXPECT_TRUE(bad.empty()) << what << ", program seed " << seed << ": " << bad << "\n" << opt::Listing(after);
    if (freed != nullptr) {
        const auto a = opt::CountFetches(before), b = opt::CountFetches(after);
        for (uint32_t k = 0; k + 1 < PS_PHASES; ++k)
            EXPECT_EQ(a[k] - b[k], freed[k]) << what << ", program seed " << seed << ", boundary " << k << "\n"
                                             << opt::Listing(before) << opt::Listing(after);
    }
}

// Programs per run; ORX_OPT_PROGRAMS asks for a longer run.
uint32_t ProgramCount() {
    const char* env = std::getenv("ORX_OPT_PROGRAMS");
    return env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : 1500;
}
// Program seeds that once failed, run on every run: a pass-through packed into a shared slot by an operation
// that treats alpha apart (the sRGB conversion).
constexpr uint32_t kFoundSeeds[] = {5952};

// The main test: each pass alone, then the whole optimiser at both settings, over random valid programs.
TEST(NativeOptimiserEquivalence, EveryPassKeepsTheResultsOfRandomPrograms) {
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
    uint32_t changed[5] = {};
    std::vector<uint32_t> seeds(std::begin(kFoundSeeds), std::end(kFoundSeeds));
    for (uint32_t seed = 1; seed <= ProgramCount(); ++seed)
        seeds.push_back(seed);
    for (uint32_t seed : seeds) {
        const Program base = opt::Generate(seed);
        {
            std::string error;
            opt::Outputs out;
            ASSERT_TRUE(opt::Run(base, opt::MakeInputs(0), &out, &error)) << error << "\n" << opt::Listing(base);
        }
        for (uint32_t r = 0; r < 5; ++r) {
            auto after = std::make_unique<Program>(base);
            uint32_t freed[PS_PHASES] = {};
            rows[r].Fn(*after, freed);
            changed[r] += std::memcmp(after.get(), &base, sizeof base) != 0 ? 1 : 0;
            ExpectKept(base, *after, rows[r].Name, seed, false, rows[r].CountsFetches ? freed : nullptr);
        }
        for (uint32_t post = 0; post < 2; ++post) {
            auto after = std::make_unique<Program>(base);
            Optimiser o;
            uint32_t corrections[3] = {};
            EXPECT_EQ(o.Run(*after, post, corrections), 0u);
            ExpectKept(base, *after, post != 0 ? "optimiser, post-optimisation on" : "optimiser, post-optimisation off",
                       seed, true, corrections);
            uint32_t total[2] = {};
            for (uint32_t k = 0; k < PS_PHASES; ++k) {
                total[0] += Live(base, k);
                total[1] += after->Count[k];
            }
            EXPECT_LE(total[1], total[0]) << "seed " << seed;
        }
        if (HasFailure())
            return;
    }
    // The generator reaches every pass: each rewrites some of the programs.
    for (uint32_t r = 0; r < 5; ++r)
        EXPECT_GT(changed[r], 0u) << rows[r].Name;
}

} // namespace
} // namespace orx_test

namespace orx_test {
namespace {

// ---- the edge cases, one table per part of the optimiser; every case also goes through the harness

using Check = std::function<void(const Program& after, uint32_t result)>;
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

// Program of `total` instructions over two phases that no pass can shorten: a chain of additions sent on.
Program Chain(uint32_t total) {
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
             EXPECT_EQ(Fld(a, 0, 0, PS_SRC0_SWIZZLE) >> 4 & 3, PS_CHANNEL_R) << "x from r2.x";
             EXPECT_EQ(Fld(a, 0, 0, PS_SRC0_SWIZZLE) >> 2 & 3, PS_CHANNEL_B) << "y from r2.z";
             EXPECT_EQ(Fld(a, 0, 0, PS_SRC1_SWIZZLE) >> 2 & 3, PS_CHANNEL_A) << "y from c3.w";
         }});
    cases.push_back({"temporary 0 is dead at the end of an earlier phase, live at the end of the last",
                     Make({{Op(NPS_MUL, 0, kAll, {{Tex(1)}, {C(2)}}), Fetch(0, true, kAll, {Tex(0)})},
                           {Op(NPS_MUL, 0, kX, {{Tex(0)}, {C(2)}})}}),
                     nullptr, 0, [](const Program& a, uint32_t) {
                         EXPECT_EQ(a.Count[0], 1u);
                         EXPECT_EQ(a.Count[1], 1u);
                     }});
    // Duplicate pass-throughs at boundaries 0-1 and 2-3 of a four-phase program: only the first merges.
    {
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
                         EXPECT_EQ(r, 0u);
                         EXPECT_EQ(a.Count[0] + a.Count[1], 192u);
                     }});
    cases.push_back({"193 instructions ask for a retry", Chain(193), nullptr, 0, [](const Program& a, uint32_t r) {
                         EXPECT_EQ(r, PS_LINK_TOO_LARGE);
                         EXPECT_EQ(a.Count[0] + a.Count[1], 193u);
                     }});
    // Exports: a plain export move goes onto its producer; a negated one must not.
    cases.push_back({"a plain export move is folded into its producer",
                     Make({{Op(NPS_ADD, 1, kAll, {{Tex(0)}, {C(1)}}), With(Mov(1, kAll, {T(1)}), PS_EXPORT, 1),
                            Mov(0, kAll, {T(1)})}}),
                     nullptr, 0, [](const Program& a, uint32_t) {
                         ASSERT_EQ(a.Count[0], 2u);
                         EXPECT_EQ(Fld(a, 0, 0, PS_EXPORT), 1u);
                     }});
    cases.push_back(
        {"an export move with a modifier stays",
         Make({{Op(NPS_ADD, 1, kAll, {{Tex(0)}, {C(1)}}),
                With(Mov(1, kAll, {T(1), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}), PS_EXPORT, 1), Mov(0, kAll, {T(1)})}}),
         nullptr, 0, [](const Program& a, uint32_t) {
             ASSERT_EQ(a.Count[0], 3u);
             EXPECT_EQ(Fld(a, 0, 0, PS_EXPORT), 0u);
         }});
    cases.push_back(
        {"a repeated export is removed only when identical",
         Make({{With(Mov(3, kAll, {Tex(0)}), PS_EXPORT, 1), With(Mov(4, kAll, {Tex(0)}), PS_EXPORT, 1),
                With(Mov(5, kAll, {Tex(0), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}), PS_EXPORT, 1), Mov(0, kAll, {C(0)})}}),
         nullptr, 0, [](const Program& a, uint32_t) {
             ASSERT_EQ(a.Count[0], 3u);
             EXPECT_EQ(Fld(a, 0, 1, PS_SRC0_MOD), PS_MOD_NEGATE) << "the export of -t0 stays";
         }});
    RunCases(cases);
}

TEST(NativeOptimiserCases, AcrossPhases) {
    std::vector<Case> cases;
    const NATIVE_PS_INSTR send = Fetch(0, true, kAll, {Tex(0)});
    cases.push_back({"a reader of a texture copy reads the texture result",
                     Make({{send}, {Mov(1, kAll, {Tex(0)}), Op(NPS_MUL, 0, kAll, {{T(1)}, {C(3)}})}}), PassAcross, 0,
                     [](const Program& a, uint32_t) {
                         EXPECT_TRUE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), Tex(0));
                     }});
    cases.push_back(
        {"a copy of x, y and z stays when w is read",
         Make({{send}, {Mov(1, kAll, {C(2)}), Mov(1, kX | kY | kZ, {Tex(0)}), Op(NPS_MUL, 0, kAll, {{T(1)}, {C(3)}})}}),
         PassAcross, 0, [](const Program& a, uint32_t) {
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
                 EXPECT_TRUE(IsRemoved(a, 1, 0));
                 EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), Tex(0));
                 EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SWIZZLE), 0xAAu) << "every slot reads R (x)";
             }});
        cases.push_back(
            {"shifted copy: a reader of x and w stops the scan",
             Make({{sends[0], sends[1]}, {shifted, next, Op(NPS_MUL, 0, kAll, {{T(1), Swz(0, 3, 0, 3)}, {C(3)}})}}),
             PassAcross, 0, [](const Program& a, uint32_t) {
                 EXPECT_FALSE(IsRemoved(a, 1, 0));
                 EXPECT_EQ(Fld(a, 1, 2, PS_SRC0_SEL), T(1));
             }});
    }
    cases.push_back({"a pass-through read in x and y only is trimmed to them",
                     Make({{Fetch(0, true, kAll, {Tex(2)})}, {Op(NPS_MUL, 0, kX | kY, {{Tex(0)}, {C(3)}})}}),
                     PassAcross, 0,
                     [](const Program& a, uint32_t) { EXPECT_EQ(Fld(a, 0, 0, PS_WRITE_MASK), kX | kY); }});
    cases.push_back({"a pass-through never read becomes a move of constant slot 0",
                     Make({{Fetch(0, true, kAll, {Tex(2)}), Fetch(1, true, kAll, {Tex(3)})},
                           {Op(NPS_MUL, 0, kAll, {{Tex(1)}, {C(3)}})}}),
                     PassAcross, 0, [](const Program& a, uint32_t) {
                         EXPECT_EQ(Fld(a, 0, 0, PS_SRC0_SEL), C(0));
                         EXPECT_EQ(Fld(a, 0, 0, PS_DST_SEL), PS_DSTSEL_FETCH | 0);
                     }});
    cases.push_back({"a dead write of a sampling fetch's coordinate is removed",
                     Make({{Mov(1, kAll, {C(1)}), Mov(1, kZ | kW, {C(3)}),
                            With(Fetch(0, false, kX | kY, {T(1)}), PS_SRC0_FORMAT, 0)},
                           {Mov(0, kAll, {Tex(0)})}}),
                     PassAcross, 0, [](const Program& a, uint32_t) {
                         EXPECT_TRUE(IsRemoved(a, 0, 1));
                         EXPECT_FALSE(IsRemoved(a, 0, 0));
                     }});
    cases.push_back(
        {"an addition feeding a fetch of all four channels becomes the fetch",
         Make({{Op(NPS_ADD, 1, kAll, {{Tex(2)}, {C(0)}}), Fetch(0, false, kAll, {T(1)})}, {Mov(0, kAll, {Tex(0)})}}),
         PassAcross, 0, [](const Program& a, uint32_t) {
             EXPECT_EQ(Fld(a, 0, 0, PS_OPCODE), NPS_ADD);
             EXPECT_EQ(Fld(a, 0, 0, PS_DST_SEL), PS_DSTSEL_FETCH | 0);
             EXPECT_TRUE(IsRemoved(a, 0, 1));
         }});
    cases.push_back(
        {"an addition of x, y and z does not become a fetch of four channels",
         Make({{Mov(1, kAll, {C(2)}), Op(NPS_ADD, 1, kX | kY | kZ, {{Tex(2)}, {C(0)}}), Fetch(0, false, kAll, {T(1)})},
               {Mov(0, kAll, {Tex(0)})}}),
         PassAcross, 0, [](const Program& a, uint32_t) {
             EXPECT_FALSE(IsRemoved(a, 0, 1));
             EXPECT_FALSE(IsRemoved(a, 0, 2));
         }});
    RunCases(cases);
}

TEST(NativeOptimiserCases, MoveElimination) {
    std::vector<Case> cases;
    auto two = [](std::initializer_list<NATIVE_PS_INSTR> last) {
        return Make({{Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(1)})}, last});
    };
    cases.push_back({"MOV r2, r1 after MAD r1: the MAD writes r2",
                     two({Op(NPS_MAD, 1, kAll, {{Tex(0)}, {C(1)}, {Tex(1)}}), Mov(2, kAll, {T(1)}),
                          Op(NPS_ADD, 0, kAll, {{T(2)}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         EXPECT_TRUE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 1, PS_OPCODE), NPS_MAD);
                         EXPECT_EQ(Fld(a, 1, 1, PS_DST_SEL), 2u);
                     }});
    cases.push_back({"MOV r2.xy, r1.yx after ADD r1.xy: the ADD's swizzles are permuted",
                     two({Op(NPS_ADD, 1, kX | kY, {{Tex(0), Swz(0, 1, 2, 3)}, {Tex(1), Swz(2, 3, 0, 1)}}),
                          Mov(2, kX | kY, {T(1), Swz(1, 0, 1, 0)}), Mov(0, kAll, {C(0)}),
                          Op(NPS_ADD, 0, kX | kY, {{T(2)}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         EXPECT_TRUE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SWIZZLE) >> 4 & 3, PS_CHANNEL_G) << "x from t0.y";
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC2_SWIZZLE) >> 4 & 3, PS_CHANNEL_A) << "x from t1.w";
                     }});
    cases.push_back({"a DP3 producer is never folded backwards",
                     two({Op(NPS_DP3, 1, kAll, {{Tex(0)}, {Tex(1)}}), Mov(2, kAll, {T(1)}),
                          Op(NPS_ADD, 0, kAll, {{T(2)}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         EXPECT_EQ(Fld(a, 1, 0, PS_OPCODE), NPS_DP3);
                         EXPECT_EQ(Fld(a, 1, 0, PS_DST_SEL), 1u);
                     }});
    cases.push_back({"a saturated move is not propagated",
                     two({With(Mov(2, kAll, {Tex(0)}), PS_SATURATE, 3), Op(NPS_ADD, 0, kAll, {{T(2)}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) { EXPECT_FALSE(IsRemoved(a, 1, 0)); }});
    cases.push_back({"MOV r2, r1_x2 read by MUL r3, r2_x2, c0 becomes MUL r3, r1_x2, c0_x2",
                     two({Op(NPS_DP3, 1, kAll, {{Tex(0)}, {Tex(1)}}), Mov(0, kAll, {C(1)}),
                          With(Mov(2, kAll, {T(1)}), PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 1),
                          With(Op(NPS_MUL, 3, kAll, {{T(2)}, {C(0)}}), PS_SCALE_CONTROL, PS_SCALE_PER_SOURCE | 1),
                          Op(NPS_ADD, 0, kAll, {{T(3)}, {T(0)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         EXPECT_TRUE(IsRemoved(a, 1, 2));
                         EXPECT_EQ(Fld(a, 1, 3, PS_SRC0_SEL), T(1));
                         EXPECT_EQ(Fld(a, 1, 3, PS_SCALE_CONTROL), PS_SCALE_PER_SOURCE | 3u);
                     }});
    cases.push_back({"three different constants are never created",
                     two({Mov(2, kAll, {C(1)}), Op(NPS_MAD, 0, kAll, {{T(2)}, {C(2)}, {C(3)}})}), PassRename, 0,
                     [](const Program& a, uint32_t) {
                         EXPECT_FALSE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), T(2));
                     }});
    // Codes add modulo 8: ÷8 with ÷8 would come out as ×4.
    cases.push_back({"a shift of ÷8 is not folded into a producer's ÷8",
                     two({With(Op(NPS_ADD, 1, kAll, {{Tex(0)}, {Tex(1)}}), PS_DST_SHIFT, 5),
                          With(Mov(2, kAll, {T(1)}), PS_DST_SHIFT, 5), Op(NPS_ADD, 0, kAll, {{T(2)}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         EXPECT_FALSE(IsRemoved(a, 1, 0));
                         EXPECT_FALSE(IsRemoved(a, 1, 1));
                     }});
    // One word cannot stand for -sat(x) and sat(-x).
    cases.push_back({"a negating move is not folded into a saturating producer",
                     two({With(Op(NPS_ADD, 1, kAll, {{Tex(0)}, {Tex(1)}}), PS_SATURATE, 3),
                          Mov(2, kAll, {T(1), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}), Mov(0, kAll, {T(2)})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         EXPECT_FALSE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 0, PS_SATURATE), 3u);
                     }});
    // MOV r2, -r1 read as r2_bias is -x - 0.5; the bits combined would give -(x - 0.5).
    cases.push_back({"a negated move is not propagated into a biased reader",
                     two({Mov(2, kAll, {Tex(0), PS_SWIZZLE_IDENTITY, PS_MOD_NEGATE}),
                          Op(NPS_ADD, 0, kAll, {{T(2), PS_SWIZZLE_IDENTITY, PS_MOD_BIAS}, {C(2)}})}),
                     PassRename, 0, [](const Program& a, uint32_t) {
                         EXPECT_FALSE(IsRemoved(a, 1, 0));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), T(2));
                     }});
    // A reader of r1.y between the producer and the move would lose its value.
    cases.push_back(
        {"a producer read between it and the move is not folded",
         two({Op(NPS_ADD, 1, kX | kY, {{Tex(0)}, {Tex(1)}}), Op(NPS_ADD, 3, kAll, {{T(1), Swz(1, 1, 1, 1)}, {C(2)}}),
              Mov(2, kX, {T(1)}), Op(NPS_MAD, 0, kAll, {{T(2), Swz(0, 0, 0, 0)}, {C(1)}, {T(3)}})}),
         PassRename, 0, [](const Program& a, uint32_t) { EXPECT_EQ(Fld(a, 1, 0, PS_DST_SEL), 1u); }});
    cases.push_back({"a move into r0 whose value reaches the end of the last phase stays",
                     two({Mov(0, kAll, {Tex(0)}), Op(NPS_MUL, 0, kW, {{T(0)}, {C(0)}})}), PassRename, 0,
                     [](const Program& a, uint32_t) { EXPECT_FALSE(IsRemoved(a, 1, 0)); }});
    RunCases(cases);
}

TEST(NativeOptimiserCases, FetchSlots) {
    std::vector<Case> cases;
    // Three phases: the boundary 0-1 is the one merged. The third fetch reads the result of the first phase.
    auto dup = [](bool sampling) {
        return Make(
            {{Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(0)}), Fetch(2, !sampling, kAll, {Tex(1)})},
             {Op(NPS_ADD, 1, kAll, {{Tex(0)}, {Tex(2)}}), Op(NPS_MAD, 1, kAll, {{Tex(1)}, {C(1)}, {T(1)}}),
              Fetch(0, true, kAll, {T(1)})},
             {Mov(0, kAll, {Tex(0)})}});
    };
    cases.push_back({"two identical pass-throughs leave one fetch read for both", dup(false), PassMerge, 0,
                     [](const Program& a, uint32_t) {
                         EXPECT_TRUE(IsRemoved(a, 0, 1));
                         EXPECT_EQ(Fld(a, 0, 2, PS_DST_SEL), PS_DSTSEL_FETCH | 1);
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC0_SEL), Tex(0));
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC2_SEL), Tex(1));
                         EXPECT_EQ(Fld(a, 1, 1, PS_SRC0_SEL), Tex(0));
                     }});
    // The duplicate lies before a sampling fetch, which would move to slot 1 and sample another texture.
    cases.push_back({"no merge that would move a sampling fetch to another slot", dup(true), PassMerge, 0,
                     [](const Program& a, uint32_t) {
                         EXPECT_FALSE(IsRemoved(a, 0, 1));
                         EXPECT_EQ(Fld(a, 0, 2, PS_DST_SEL), PS_DSTSEL_FETCH | 2);
                     }});
    {
        NATIVE_PS_INSTR scaled = Op(NPS_MUL, PS_DSTSEL_FETCH | 0, kAll, {{Tex(1)}, {C(2)}});
        SetPsField(scaled, PS_PASS_THROUGH, 1);
        cases.push_back({"a scaled coordinate moves one phase later",
                         Make({{scaled}, {Fetch(0, true, kAll, {Tex(0)})}, {Mov(0, kAll, {Tex(0)})}}), PassMerge, 0,
                         [](const Program& a, uint32_t) {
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
             EXPECT_FALSE(IsRemoved(a, 0, 0));
             EXPECT_EQ(Fld(a, 0, 1, PS_DST_SEL), PS_DSTSEL_FETCH | 1);
         }});
    cases.push_back({"two pass-throughs read in two channels share one slot",
                     Make({{Fetch(0, true, kAll, {Tex(3)}), Fetch(1, true, kAll, {Tex(5)})},
                           {Op(NPS_ADD, 0, kAll, {{Tex(0), Swz(0, 1, 0, 1)}, {Tex(1), Swz(2, 3, 3, 2)}})}}),
                     PassPack, 0, [](const Program& a, uint32_t) {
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
                         EXPECT_TRUE(IsRemoved(a, 0, 0));
                         EXPECT_EQ(Fld(a, 0, 1, PS_DST_SEL), PS_DSTSEL_FETCH | 0);
                         EXPECT_EQ(Fld(a, 1, 0, PS_SRC0_SEL), Tex(0));
                     }});
    {
        // Every temporary 0 to 15 is used, so no shared slot can be collected.
        Program full = Make({{Fetch(0, true, kAll, {Tex(3)}), Fetch(1, true, kAll, {Tex(5)})},
                             {Op(NPS_ADD, 0, kAll, {{Tex(0), Swz(0, 1, 0, 1)}, {Tex(1), Swz(2, 3, 3, 2)}})}});
        for (uint32_t t = 0; t < 16; ++t)
            full.Code[0][full.Count[0]++] = Mov(t, kAll, {C(t % 8)});
        cases.push_back({"no packing without a free temporary", full, PassPack, 0,
                         [](const Program& a, uint32_t) { EXPECT_EQ(opt::CountFetches(a)[0], 2u); }});
    }
    {
        Program crowded = Make({{Fetch(0, true, kAll, {Tex(3)}), Fetch(1, true, kAll, {Tex(5)})},
                                {Op(NPS_ADD, 0, kAll, {{Tex(0), Swz(0, 1, 0, 1)}, {Tex(1), Swz(2, 3, 3, 2)}})}});
        while (crowded.Count[0] < opt::kPhaseRoom)
            crowded.Code[0][crowded.Count[0]++] = With(Op(NPS_ADD, 1, kAll, {{C(1)}, {C(2)}}), PS_DST_TEMP_HIGH, 1);
        cases.push_back({"no packing when the appended fetch would not fit the phase", crowded, PassPack, 0,
                         [](const Program& a, uint32_t) {
                             EXPECT_EQ(a.Count[0], opt::kPhaseRoom);
                             EXPECT_EQ(opt::CountFetches(a)[0], 2u);
                         }});
    }
    const NATIVE_PS_INSTR sends[2] = {Fetch(0, true, kAll, {Tex(0)}), Fetch(1, true, kAll, {Tex(1)})};
    auto addOf = [](uint32_t a, uint32_t b) {
        NATIVE_PS_INSTR add = Op(NPS_ADD, 0, kAll, {{T(a)}, {T(b)}});
        SetPsField(add, PS_SRC0_FORMAT, 0);
        SetPsField(add, PS_SRC2_FORMAT, 0);
        return add;
    };
    cases.push_back({"ADD r0, r1, r2 of two texture moves becomes ADD r0, t0, t1",
                     Make({{sends[0], sends[1]}, {Mov(1, kAll, {Tex(0)}), Mov(2, kAll, {Tex(1)}), addOf(1, 2)}}),
                     PassFoldAdd, 0, [](const Program& a, uint32_t) {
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
                         EXPECT_FALSE(IsRemoved(a, 1, 1));
                         EXPECT_EQ(Fld(a, 1, 2, PS_SRC2_SEL), T(2));
                     }});
    cases.push_back({"a move that writes only part of what the ADD reads stays",
                     Make({{sends[0], sends[1]},
                           {Mov(1, kAll, {C(2)}), Mov(1, kX | kY, {Tex(0)}), Mov(2, kAll, {Tex(1)}), addOf(1, 2)}}),
                     PassFoldAdd, 0, [](const Program& a, uint32_t) {
                         EXPECT_FALSE(IsRemoved(a, 1, 1));
                         EXPECT_EQ(Fld(a, 1, 3, PS_SRC0_SEL), T(1));
                     }});
    RunCases(cases);
}
} // namespace
} // namespace orx_test
