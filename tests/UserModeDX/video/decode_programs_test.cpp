// The decode programs: composition, the program table, the choice of a picture's programs, the assembled
// command sequence and the constant block. Expected values are transcribed from the programs' description
// (counts, ids, phase words) or derived by hand from the number formats; the arithmetic of the prefixes is run
// through the test interpreter against the formulas they implement.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "UserModeDX/hal/cmdbuf_manager.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/video/decode_programs.h"
#include "support/native_ps_interp.h"

namespace {

using DecodeProgramsProgram = std::vector<NATIVE_PS_INSTR>;

// Composes into a zeroed area of the largest program size and keeps only the returned count of
// instructions, so the size of the result is the program's length. A name that composes to nothing
// gives an empty vector, which callers must rule out before they use back() or an index.
DecodeProgramsProgram Compose(uint32_t name) {
    std::array<NATIVE_PS_INSTR, DECODE_PROGRAM_MAX_INSTRUCTIONS> area{};
    const uint32_t n = ComposeDecodeProgram(name, area);
    return DecodeProgramsProgram(area.begin(), area.begin() + n);
}

// The opcode is the top five bits of Word2, so it ranges from 0 to 31.
uint32_t Opcode(const NATIVE_PS_INSTR& i) {
    return i.Word2 >> 27;
}
uint32_t Dest(const NATIVE_PS_INSTR& i) {
    return i.Word0 & 0x3F;
}
bool Same(const NATIVE_PS_INSTR& a, const NATIVE_PS_INSTR& b) {
    return a.Word0 == b.Word0 && a.Word1 == b.Word1 && a.Word2 == b.Word2 && a.Word3 == b.Word3;
}

// ---- composition

TEST(DecodeProgramComposition, CountsAndEndings) {
    // How a program must close. A final write has an empty instruction just before its last one, a
    // loop filter has no empty instruction at all, and the copy is a single instruction with no
    // predecessor to look at.
    enum Ending { kFinalWrite, kLoopFilter, kCopy };
    struct Case {
        uint32_t name;
        uint32_t count;
        Ending ending;
    };
    // F counts add up from a body of 30 and its prefixes: expand adds 4, compress 16 and ic 12, so
    // the combined forms have 30 + 4 + 12 = 46 and 30 + 16 + 12 = 58. B programs do the same from
    // 19, with 19 + 4 + 4 = 27. A programs do not add up this way: expand alone and ic with expand
    // both have 23.
    const Case cases[] = {
        {DECODE_F_PLAIN, 30, kFinalWrite},       {DECODE_F_EXPAND, 34, kFinalWrite},
        {DECODE_F_COMPRESS, 46, kFinalWrite},    {DECODE_F_IC, 42, kFinalWrite},
        {DECODE_F_EXPAND_IC, 46, kFinalWrite},   {DECODE_F_COMPRESS_IC, 58, kFinalWrite},
        {DECODE_A_PLAIN, 19, kFinalWrite},       {DECODE_A_EXPAND, 23, kFinalWrite},
        {DECODE_A_COMPRESS, 21, kFinalWrite},    {DECODE_A_IC, 21, kFinalWrite},
        {DECODE_A_IC_EXPAND, 23, kFinalWrite},   {DECODE_A_IC_COMPRESS, 23, kFinalWrite},
        {DECODE_B_PLAIN, 19, kFinalWrite},       {DECODE_B_EXPAND, 23, kFinalWrite},
        {DECODE_B_COMPRESS, 23, kFinalWrite},    {DECODE_B_IC, 23, kFinalWrite},
        {DECODE_B_IC_EXPAND, 27, kFinalWrite},   {DECODE_B_IC_COMPRESS, 27, kFinalWrite},
        {DECODE_D_LOOP_FILTER, 33, kLoopFilter}, {DECODE_C_COPY, 1, kCopy},
        {DECODE_L_A, 92, kFinalWrite},           {DECODE_L_B, 92, kFinalWrite},
    };
    for (const Case& c : cases) {
        const DecodeProgramsProgram p = Compose(c.name);
        // Fatal, because an empty program would make back() and the index size() - 2 below read
        // outside the vector.
        ASSERT_EQ(p.size(), c.count) << "program " << c.name;
        const NATIVE_PS_INSTR& last = p.back();
        switch (c.ending) {
            case kFinalWrite:
                EXPECT_TRUE(Same(p[p.size() - 2], PS_VIDEO_EMPTY_INSTR)) << "program " << c.name;
                EXPECT_EQ(Opcode(last), 21u) << "program " << c.name;
                EXPECT_EQ(Dest(last), 0x10u) << "program " << c.name;
                break;
            case kLoopFilter:
                EXPECT_EQ(Opcode(last), 13u);
                EXPECT_EQ(Dest(last), 0x11u);
                for (const NATIVE_PS_INSTR& i : p)
                    EXPECT_NE(Opcode(i), 30u) << "the loop filter has no empty instruction";
                break;
            case kCopy:
                EXPECT_EQ(Opcode(last), 0u);
                EXPECT_EQ(Dest(last), 0x10u);
                EXPECT_EQ(last.Word1 & 0x7F, 0x08u) << "reads i0";
                break;
        }
        for (const NATIVE_PS_INSTR& i : p)
            EXPECT_EQ(i.Word3, 0u);
    }
    // The name one past the last valid one composes to zero instructions. The temporary array
    // lives until the end of the full expression, so the span is valid for the whole call; 92 has
    // to equal DECODE_PROGRAM_MAX_INSTRUCTIONS, as the span's extent is fixed.
    EXPECT_EQ(ComposeDecodeProgram(DECODE_PROGRAM_NAMES, std::span<NATIVE_PS_INSTR, DECODE_PROGRAM_MAX_INSTRUCTIONS>(
                                                             std::array<NATIVE_PS_INSTR, 92>{}.data(), 92)),
              0u);
}

// Rows of a prefix group differ only in register codes that step by one from row to row.
TEST(DecodeProgramComposition, PrefixRowsDifferOnlyInSteppingRegisters) {
    // A run of rows within a prefix: first is the index of its first row, rows its length. The
    // four groups of DECODE_F_COMPRESS at 0, 4, 8 and 12 cover the 16 rows by which it is longer
    // than DECODE_F_PLAIN.
    struct Group {
        uint32_t name;
        uint32_t first;
        uint32_t rows;
    };
    const Group groups[] = {
        {DECODE_F_EXPAND, 0, 4},    {DECODE_F_COMPRESS, 0, 4},    {DECODE_F_COMPRESS, 4, 4},
        {DECODE_F_COMPRESS, 8, 4},  {DECODE_F_COMPRESS, 12, 4},   {DECODE_F_IC, 0, 4},
        {DECODE_F_IC, 4, 4},        {DECODE_F_IC, 8, 4},          {DECODE_F_EXPAND_IC, 4, 4},
        {DECODE_A_EXPAND, 0, 2},    {DECODE_A_EXPAND, 2, 2},      {DECODE_A_COMPRESS, 0, 2},
        {DECODE_A_IC, 0, 2},        {DECODE_A_IC_EXPAND, 2, 2},   {DECODE_A_IC_COMPRESS, 2, 2},
        {DECODE_B_EXPAND, 0, 4},    {DECODE_B_COMPRESS, 0, 4},    {DECODE_B_IC, 0, 4},
        {DECODE_B_IC_EXPAND, 4, 4}, {DECODE_B_IC_COMPRESS, 4, 4},
    };
    // Destination (w0 0-5), A (w1 0-6), B (w1 17-23), C (w2 2-8).
    auto fields = [](const NATIVE_PS_INSTR& i) {
        // The masks in the loop below leave out exactly these bits, so a position changed here
        // must change there too.
        return std::array<uint32_t, 4>{i.Word0 & 0x3F, i.Word1 & 0x7F, (i.Word1 >> 17) & 0x7F, (i.Word2 >> 2) & 0x7F};
    };
    for (const Group& g : groups) {
        const DecodeProgramsProgram p = Compose(g.name);
        const NATIVE_PS_INSTR& base = p[g.first];
        // Collects over the whole group whether some field moved; without it a group of identical
        // rows would pass.
        bool stepped = false;
        for (uint32_t j = 1; j < g.rows; ++j) {
            const NATIVE_PS_INSTR& row = p[g.first + j];
            EXPECT_EQ(row.Word0 & ~0x3Fu, base.Word0 & ~0x3Fu) << g.name << " row " << g.first + j;
            EXPECT_EQ(row.Word1 & ~(0x7Fu | 0x7Fu << 17), base.Word1 & ~(0x7Fu | 0x7Fu << 17)) << g.name;
            // The opcode lies in the part of Word2 that the mask keeps, so a row with another
            // opcode fails here.
            EXPECT_EQ(row.Word2 & ~(0x7Fu << 2), base.Word2 & ~(0x7Fu << 2)) << g.name;
            const auto a = fields(base), b = fields(row);
            for (size_t f = 0; f < 4; ++f) {
                // A field either stays put or advances by the row number: with 4 in the base row,
                // row 3 may hold 4 or 7 and nothing else.
                EXPECT_TRUE(b[f] == a[f] || b[f] == a[f] + j) << g.name << " row " << g.first + j << " field " << f;
                stepped |= b[f] != a[f];
            }
        }
        EXPECT_TRUE(stepped) << g.name;
    }
}

// ---- semantics of the prefixes

struct Sampled : ::testing::Test {
    // A fixed seed gives the same samples on every run of the same build, so a failing sample can
    // be repeated.
    std::mt19937 random{12345};
    std::uniform_real_distribution<float> unit{0.0f, 1.0f};
    orx_test::NativePsState state;
    // Fills the input registers alone, with values from 0 up to but not including 1. Temporaries
    // and constants keep what they held, which is why the caller resets the state first.
    void Fill() {
        for (auto& r : state.input)
            for (float& x : r)
                x = unit(random);
    }
    // Runs just the first rows of a program, so the temporaries hold the prefix result before the
    // body can overwrite it. The ASSERT macros return from this helper only, so the caller still
    // goes on to its comparison after a failure.
    void Run(uint32_t name, size_t rows) {
        const DecodeProgramsProgram p = Compose(name);
        ASSERT_GE(p.size(), rows);
        size_t failed = 0;
        ASSERT_TRUE(orx_test::RunNativePs(std::span(p.data(), rows), &state, &failed)) << "row " << failed;
    }
    // Models the saturation of an instruction: 1.3 becomes 1 and -0.5 becomes 0.
    static float Sat(float x) { return std::clamp(x, 0.0f, 1.0f); }
};

TEST_F(Sampled, PrefixArithmeticMatchesItsFormulas) {
    // One formula over a block of registers: after the given rows, each channel of temporary
    // firstTemp + r must equal expect of the same channel of input firstInput + r, for r below
    // count. In the first case x = 0.9 gives 2 x 0.4 + 0.5 = 1.3, saturated to 1.
    struct Case {
        const char* name;
        uint32_t program;
        // Instructions to run, which can exceed the registers compared: DECODE_A_EXPAND runs 4 for
        // 2 registers, and the last case runs 8 for 4 because its second half works in place.
        size_t rows;
        uint32_t firstInput; // i0 feeds the first register written
        uint32_t firstTemp;
        uint32_t count;
        // Loaded whole into constant register 5. In B-expand and B-compress the channels that the
        // formula does not use hold 9.0, so an instruction that reads the wrong channel misses the
        // expected value.
        std::array<float, 4> c5;
        // A plain function pointer, so the lambdas below must not capture; what they need beyond x
        // comes in through c5.
        float (*expect)(float x, const std::array<float, 4>& c5);
    };
    const Case cases[] = {
        {"X4: sat(2(x - 0.5) + 0.5)",
         DECODE_F_EXPAND,
         4,
         0,
         4,
         4,
         {0, 0, 0, 0},
         [](float x, const std::array<float, 4>&) { return Sat(2 * (x - 0.5f) + 0.5f); }},
        {"C16 rows 0-3: (x - 0.5) x 0.5 + 0.5",
         DECODE_F_COMPRESS,
         4,
         0,
         4,
         4,
         {0, 0, 0, 0},
         [](float x, const std::array<float, 4>&) { return (x - 0.5f) * 0.5f + 0.5f; }},
        {"I12 rows 0-3: x c5.0 + c5.1",
         DECODE_F_IC,
         4,
         0,
         4,
         4,
         {1.25f, -0.125f, 7.0f, 256.0f},
         [](float x, const std::array<float, 4>& c) { return x * c[0] + c[1]; }},
        {"A-expand: sat(2(x - 0.5) + 0.5)",
         DECODE_A_EXPAND,
         4,
         0,
         6,
         2,
         {0, 0, 0, 0},
         [](float x, const std::array<float, 4>&) { return Sat(2 * (x - 0.5f) + 0.5f); }},
        {"B-expand: sat((x - 0.5) c5.2 + 0.5), factor 2",
         DECODE_B_EXPAND,
         4,
         0,
         4,
         4,
         {9.0f, 9.0f, 2.0f, 9.0f},
         [](float x, const std::array<float, 4>& c) { return Sat((x - 0.5f) * c[2] + 0.5f); }},
        {"B-compress: (x - 0.5) c5.2 + 0.5, factor 0.5",
         DECODE_B_COMPRESS,
         4,
         0,
         4,
         4,
         {9.0f, 9.0f, 0.5f, 9.0f},
         [](float x, const std::array<float, 4>& c) { return (x - 0.5f) * c[2] + 0.5f; }},
        {"B-ic: sat(x c5.0 + c5.1)",
         DECODE_B_IC,
         4,
         0,
         4,
         4,
         {0.75f, 0.25f, 3.0f, 256.0f},
         [](float x, const std::array<float, 4>& c) { return Sat(x * c[0] + c[1]); }},
        // C16 rows 4-7 multiply by c5 channel 3 (w, swizzle 3333) in place: the native channel order.
        {"C16 rows 0-7: ((x - 0.5) x 0.5 + 0.5) c5.3",
         DECODE_F_COMPRESS,
         8,
         0,
         4,
         4,
         {2.0f, 3.0f, 5.0f, 256.0f},
         [](float x, const std::array<float, 4>& c) { return ((x - 0.5f) * 0.5f + 0.5f) * c[3]; }},
    };
    for (const Case& c : cases) {
        for (int sample = 0; sample < 16; ++sample) {
            // The reset comes first: it drops the temporaries of the previous sample, so an old
            // result cannot pass for a new one, and it would wipe c5 if it came after the copy
            // below.
            state = {};
            Fill();
            std::copy(c.c5.begin(), c.c5.end(), state.constant[5]);
            Run(c.program, c.rows);
            for (uint32_t r = 0; r < c.count; ++r)
                for (uint32_t ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(state.temp[c.firstTemp + r][ch], c.expect(state.input[c.firstInput + r][ch], c.c5),
                                1e-5f)
                        << c.name << " r" << c.firstTemp + r << " channel " << ch;
        }
    }
}

// ---- the program table

TEST(DecodeProgramTable, BothVariants) {
    // Indexed by program id, with slot 0 unused because ids start at 1. Ids 1-6 and again 7-12
    // have the lengths of the six F programs, 13-18 those of the A programs, 19-24 those of the B
    // programs, 25 that of the loop filter and 26 that of the copy.
    const uint32_t withBit[DECODE_PROGRAM_IDS + 1] = {0,  30, 34, 46, 42, 46, 58, 30, 34, 46, 42, 46, 58, 19,
                                                      23, 21, 21, 23, 23, 19, 23, 23, 23, 27, 27, 33, 1};
    // Without the capability the 92-instruction programs take ids 1-4 and 7-10 and the
    // 19-instruction ones ids 13-15 and 19-21. A zero marks an id without a program, among them
    // the loop filter's 25 and the copy's 26.
    const uint32_t withoutBit[DECODE_PROGRAM_IDS + 1] = {0,  92, 92, 92, 92, 0,  0,  92, 92, 92, 92, 0, 0, 19,
                                                         19, 19, 0,  0,  0,  19, 19, 19, 0,  0,  0,  0, 0};
    auto set = std::make_unique<DECODE_PROGRAM_SET>();
    BuildDecodeProgramTable(set.get(), DECODE_CAP_PROGRAMS);
    for (uint32_t id = 1; id <= DECODE_PROGRAM_IDS; ++id)
        EXPECT_EQ(set->Table[id].Count, withBit[id]) << "id " << id;
    EXPECT_EQ(set->Table[6].Instructions, set->Table[12].Instructions) << "ids 6 and 12 hold the same program";
    // Rebuilds into the same set without clearing it, so the builder itself has to empty entries
    // that the first build filled, such as id 5 with its 46 instructions.
    BuildDecodeProgramTable(set.get(), 0);
    for (uint32_t id = 1; id <= DECODE_PROGRAM_IDS; ++id) {
        EXPECT_EQ(set->Table[id].Count, withoutBit[id]) << "id " << id;
        // An absent program must show both signs, a zero count and a null pointer, and a present
        // one neither.
        EXPECT_EQ(set->Table[id].Instructions == nullptr, withoutBit[id] == 0) << "id " << id;
    }
    // L-A and L-B differ in rows 34-41 only.
    const NATIVE_PS_INSTR* la = set->Table[1].Instructions;
    const NATIVE_PS_INSTR* lb = set->Table[7].Instructions;
    // The comparison works in both directions: for rows 34 to 41 the right side is false, so each
    // of these eight rows must differ, while rows 33 and 42 must still match.
    for (uint32_t r = 0; r < 92; ++r)
        EXPECT_EQ(Same(la[r], lb[r]), r < 34 || r > 41) << "row " << r;
}

// ---- a picture's context

struct DecodeProgramsCommandLog {
    // The buffer that Reserve hands out. A new reservation overwrites it and may move it, so a
    // write address holds only until the next Reserve.
    std::vector<uint32_t> scratch;
    // Copies of the committed words, one element per Commit, which outlast the reuse of scratch.
    std::vector<std::vector<uint32_t>> packets;
    // Requested sizes in dwords, recorded even when the reservation is refused.
    std::vector<uint32_t> reserved;
    bool refuse = false;
};
// The callbacks are plain function pointers and reach the log through this global. The fixture
// sets it in SetUp and clears it in TearDown, so they can run only in between.
DecodeProgramsCommandLog* g_decodeProgramsLog = nullptr;

// A refusal shows as a null write address while the return value stays 0, so the caller has to
// look at the pointer and not just at the result.
uint32_t Reserve(HAL_CONTEXT*, CMDBUF_RESERVE_REQUEST* r) {
    g_decodeProgramsLog->reserved.push_back(r->DwordCount);
    if (g_decodeProgramsLog->refuse) {
        *r->WriteAddress = nullptr;
        return 0;
    }
    // The fill pattern makes a word that was committed but not written stand out; zero would not
    // do, since zero words are legitimate output here.
    g_decodeProgramsLog->scratch.assign(r->DwordCount, 0xDDDDDDDD);
    *r->WriteAddress = g_decodeProgramsLog->scratch.data();
    return 0;
}
// Keeps just the first n words, as a commit may be shorter than its reservation: the legacy
// picture without programs commits 170 of 195.
uint32_t Commit(HAL_CONTEXT*, const uint32_t* n) {
    EXPECT_LE(*n, g_decodeProgramsLog->scratch.size());
    g_decodeProgramsLog->packets.emplace_back(g_decodeProgramsLog->scratch.begin(),
                                              g_decodeProgramsLog->scratch.begin() + *n);
    return 0;
}

constexpr uint16_t kDecoded = 0, kReference = 1;
constexpr uint32_t kRangeReduced = 0x8000;

// Builds by hand the chain that the decode code walks: from the context to the adapter's feature
// word, the command buffer callbacks, the video context and its targets. Tests start from a P
// picture with both surfaces present and change single fields before they call the code.
class DecodePictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_decodeProgramsLog = &log;
        cmdOps.pfnReserve = Reserve;
        cmdOps.pfnCommit = Commit;
        manager.Ops = &cmdOps;
        // Points at the member, so assigning capability later in a test changes the feature word
        // that the adapter shows.
        adapter.FeatureWord = &capability;
        hal.HwAdapter = &adapter;
        hal.CmdBufManager = &manager;
        hal.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal.SubmissionMode = HAL_SUBMIT_THROUGH_RUNTIME;
        hal.CommandBufferSize = 0x40000;
        video = std::make_unique<VIDEO_CONTEXT>();
        hal.VideoContext = video.get();
        // Two surfaces fill targets 0 and 1. The other targets stay null, which the test of
        // missing surfaces uses through index 5.
        surfaces = std::make_unique<HAL_SURFACE[]>(2);
        targets[kDecoded] = &surfaces[0];
        targets[kReference] = &surfaces[1];
        video->BufferSlots[DXVA_BUFFER_TARGET].Surfaces = targets;
        // A P picture predicting from target 1 with quarter-sample bicubic vectors.
        Picture().wDecodedPictureIndex = kDecoded;
        Picture().wForwardRefPictureIndex = kReference;
        Picture().bMVprecisionAndChromaRelation = 4;
    }
    void TearDown() override { g_decodeProgramsLog = nullptr; }

    // Views the context's own parameter storage as the DXVA structure, so a write through the
    // reference takes effect for the next call that reads the picture.
    DXVA_PictureParameters& Picture() { return *reinterpret_cast<DXVA_PictureParameters*>(video->PictureParameters); }
    HAL_SURFACE& Reference() { return surfaces[1]; }
    HAL_SURFACE& Decoded() { return surfaces[0]; }
    // Assigns the whole flag word of both surfaces, so other flags set earlier are lost and false
    // clears the range bit.
    void SetRanges(bool reference, bool decoded) {
        Reference().Flags2 = reference ? kRangeReduced : 0;
        Decoded().Flags2 = decoded ? kRangeReduced : 0;
    }
    // Starts from a zeroed block, so an entry that the builder skips reads as zero; the tests of
    // empty entries depend on that.
    DECODE_CONSTANT_BLOCK MotionConstants(uint32_t field = 0) {
        DECODE_CONSTANT_BLOCK block{};
        BuildMotionCompConstants(&hal, &block, field);
        return block;
    }
    // SelectDecodePrograms takes the slot of the second program before that of the first, while
    // the returned pair is in the order first, second. Both start at 0, which is not an id in the
    // table, so a slot left unwritten shows up.
    std::pair<uint32_t, uint32_t> Select() {
        uint32_t first = 0, second = 0;
        SelectDecodePrograms(&hal, &second, &first);
        return {first, second};
    }

    DecodeProgramsCommandLog log;
    CMDBUF_OPS cmdOps{};
    CMDBUF_MANAGER manager{};
    HW_ADAPTER adapter{};
    uint32_t capability = DECODE_CAP_PROGRAMS;
    HAL_CONTEXT hal{};
    std::unique_ptr<VIDEO_CONTEXT> video;
    std::unique_ptr<HAL_SURFACE[]> surfaces;
    HAL_SURFACE* targets[VIDEO_DECODE_TARGETS] = {};
};

// ---- program choice

TEST_F(DecodePictureTest, SelectionTruthTable) {
    // Inputs of the choice and the two ids expected from it. The ids are a start plus a step: a
    // reduced reference adds 1, a reduced decoded picture 2 and compensation 3, and reductions on
    // both surfaces cancel out.
    struct Case {
        uint8_t backward;
        bool ic;
        bool referenceReduced;
        bool decodedReduced;
        uint8_t rcontrol;
        uint32_t first;
        uint32_t second;
    };
    // P pictures start at 1 for bRcontrol 0 and at 7 otherwise; B pictures start at 19, with the
    // second program stepping along from 13. Compensation with a reduced reference in a B picture
    // thus gives 19 + 3 + 1 = 23 and 13 + 4 = 17. One P combination departs from the sum:
    // compensation with a reduced decoded picture gives 6 for nonzero bRcontrol too, not 12, and
    // both ids hold the same program.
    const Case cases[] = {
        // P pictures: the second program stays 13.
        {0, false, false, false, 0, 1, 13},
        {0, false, false, false, 1, 7, 13},
        {0, false, false, false, 7, 7, 13},
        {0, false, true, false, 0, 2, 13},
        {0, false, true, false, 1, 8, 13},
        {0, false, false, true, 0, 3, 13},
        {0, false, false, true, 1, 9, 13},
        {0, false, true, true, 1, 7, 13},
        {0, true, false, false, 0, 4, 13},
        {0, true, false, false, 1, 10, 13},
        {0, true, false, false, 7, 10, 13},
        {0, true, true, false, 0, 5, 13},
        {0, true, true, false, 1, 11, 13},
        {0, true, false, true, 0, 6, 13},
        {0, true, false, true, 1, 6, 13},
        {0, true, false, true, 7, 6, 13},
        // B pictures: bRcontrol plays no part.
        {1, false, false, false, 0, 19, 13},
        {1, false, false, false, 1, 19, 13},
        {1, false, true, false, 0, 20, 14},
        {1, false, false, true, 7, 21, 15},
        {1, true, false, false, 0, 22, 16},
        {1, true, true, false, 1, 23, 17},
        {1, true, false, true, 0, 24, 18},
    };
    // Each row sets all the inputs, since the picture and surfaces carry over from the row before.
    for (const Case& c : cases) {
        Picture().bPicBackwardPrediction = c.backward;
        Picture().bRcontrol = c.rcontrol;
        Reference().IntensityCompensation = c.ic ? 1 : 0;
        SetRanges(c.referenceReduced, c.decodedReduced);
        const auto [first, second] = Select();
        EXPECT_EQ(first, c.first) << "bp " << int(c.backward) << " ic " << c.ic << " ranges " << c.referenceReduced
                                  << c.decodedReduced << " rc " << int(c.rcontrol);
        EXPECT_EQ(second, c.second) << "bp " << int(c.backward) << " ic " << c.ic;
    }
}

// Picture indexes from the application past the eight targets, or naming an empty target, count as missing.
TEST_F(DecodePictureTest, MissingSurfacesKeepTheFirstStepAndReadNothingPastTheTargets) {
    struct Case {
        const char* name;
        uint16_t reference;
        uint16_t decoded;
    };
    // Index 8 is the first past the targets, 0xFFFF the largest the field can hold, and 5 lies
    // within the targets but names a null pointer. Each case leaves the other index valid, so one
    // missing surface must be enough.
    const Case cases[] = {{"reference index 8", 8, kDecoded},
                          {"reference index 0xFFFF", 0xFFFF, kDecoded},
                          {"decoded index 8", kReference, 8},
                          {"decoded index 0xFFFF", kReference, 0xFFFF},
                          {"empty target", 5, kDecoded}};
    // Compensation and a reduced range on the reference would move the ids and fill the range
    // entries if it were used. The expected results therefore show that it is ignored even when
    // only the decoded index is bad.
    Reference().IntensityCompensation = 1;
    SetRanges(true, false);
    for (const Case& c : cases) {
        Picture().wForwardRefPictureIndex = c.reference;
        Picture().wDecodedPictureIndex = c.decoded;
        for (uint8_t rc : {0, 1}) {
            Picture().bRcontrol = rc;
            Picture().bPicBackwardPrediction = 1;
            // With both surfaces present the backward flag would lead to ids from 19 up. With one
            // missing the choice falls back to 1 or 7 by bRcontrol, and the second program stays
            // 13.
            EXPECT_EQ(Select(), std::make_pair(rc ? 7u : 1u, 13u)) << c.name;
            const DECODE_CONSTANT_BLOCK block = MotionConstants();
            for (uint32_t e : {DECODE_ENTRY_RANGE_CHROMA, DECODE_ENTRY_RANGE_LUMA})
                for (uint32_t w = 0; w < 4; ++w)
                    EXPECT_EQ(block.Entry[e][w], 0u) << c.name << " entry " << e;
        }
    }
}

// ---- assembly

uint32_t Range(uint32_t first, uint32_t last) {
    // Phase word of a program that occupies instructions first to last: the start in units of four
    // from bit 26, the inclusive end from bit 18. The division drops a remainder, so first must be
    // a multiple of four. Range(32, 50) is 8 << 26 | 50 << 18 = 0x20C80000.
    return (first / 4) << 26 | last << 18;
}

TEST_F(DecodePictureTest, AssemblyLaysOutProgramsPhasesAndConstants) {
    struct Placed {
        uint32_t name;
        uint32_t at;
    };
    struct Case {
        const char* name;
        bool capability;
        uint8_t mvKind;
        uint32_t n;
        std::array<uint32_t, 4> phase;
        std::vector<Placed> programs;
        // In dwords: 4 per instruction plus 171 for the rest, which is 9 words of state and
        // phases, 2 packet headers and 160 constants. For 37 instructions that is 148 + 171 = 319.
        // The last case reserves more than it needs.
        uint32_t reserved;
    };
    // Programs start at multiples of four: the first 30 instructions end at 29, so the next
    // program starts at 32; its 19 end at 50, giving 52; the filter's 33 end at 84, giving 88,
    // where the single copy brings the total to 89. In the legacy layout the second program ends
    // at 110 but 112 instructions are expected, so the last one is zero.
    const Case cases[] = {
        {"motion-compensated, full set",
         true,
         4,
         89,
         {29u << 18 | 0x20, Range(32, 50), Range(52, 84), Range(88, 88)},
         {{DECODE_F_PLAIN, 0}, {DECODE_A_PLAIN, 32}, {DECODE_D_LOOP_FILTER, 52}, {DECODE_C_COPY, 88}},
         4 * 89 + 171},
        {"motion-compensated, legacy set",
         false,
         4,
         112,
         {91u << 18 | 0x20, Range(92, 110), 0, 0},
         {{DECODE_L_B, 0}, {DECODE_A_PLAIN, 92}},
         4 * 112 + 171},
        {"no motion compensation, full set",
         true,
         3,
         37,
         {0x20, 0, Range(0, 32), Range(36, 36)},
         {{DECODE_D_LOOP_FILTER, 0}, {DECODE_C_COPY, 36}},
         319},
        {"no motion compensation, legacy set", false, 3, 0, {0, 0, 0, 0}, {}, 195},
    };
    for (const Case& c : cases) {
        // Assigning in place drops the packets of the previous case and keeps the address that the
        // global points to.
        log = DecodeProgramsCommandLog{};
        capability = c.capability ? DECODE_CAP_PROGRAMS : 0;
        // A nonzero bRcontrol picks id 7, which is why the legacy case expects DECODE_L_B and not
        // DECODE_L_A at 0.
        Picture().bRcontrol = 1;
        Picture().bMVprecisionAndChromaRelation = c.mvKind;
        ASSERT_EQ(AssembleDecodePixelProgram(&hal, 0, nullptr, 0), 0u) << c.name;
        ASSERT_EQ(log.packets.size(), 1u) << c.name;
        ASSERT_EQ(log.reserved, std::vector<uint32_t>{c.reserved}) << c.name;

        // The first phase word is sent twice: alone after 0x900028E0, and again as the first of
        // four after 0x900C28E0, whose bits from 18 up hold 3, the word count less one.
        std::vector<uint32_t> expected = {0x900028E0, c.phase[0], 0x90002888, 0x08823800, 0x900C28E0};
        expected.insert(expected.end(), c.phase.begin(), c.phase.end());
        // The header carries the payload length less one from bit 18, so 89 instructions give 4 x
        // 89 - 1 = 355. With no instructions the packet is left out; 4 x 0 - 1 would wrap around.
        if (c.n) {
            expected.push_back(0x90003000 | (4 * c.n - 1) << 18);
            // Zero-filled, so the gaps that alignment leaves between programs are expected as zero
            // instructions.
            std::vector<NATIVE_PS_INSTR> area(c.n, NATIVE_PS_INSTR{0, 0, 0, 0});
            for (const Placed& p : c.programs) {
                const DecodeProgramsProgram program = Compose(p.name);
                std::copy(program.begin(), program.end(), area.begin() + p.at);
            }
            for (const NATIVE_PS_INSTR& i : area)
                expected.insert(expected.end(), {i.Word0, i.Word1, i.Word2, i.Word3});
        }
        // Header of the constant block: the 159 from bit 18 up means 160 words, which is 40
        // entries of four.
        expected.push_back(0x927C2A00);
        const std::vector<uint32_t>& words = log.packets[0];
        // The 160 constants count towards the length, while the comparison below covers just the
        // words in front of them.
        ASSERT_EQ(words.size(), expected.size() + 160) << c.name;
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), words.begin())) << c.name;
        // Everything reserved is written, except the legacy picture without programs (170 of 195 words).
        EXPECT_EQ(words.size(), c.n || c.capability ? c.reserved : 170u) << c.name;
    }
}

TEST_F(DecodePictureTest, RefusedReservationWritesNothing) {
    log.refuse = true;
    EXPECT_EQ(AssembleDecodePixelProgram(&hal, 0, nullptr, 0), 4u);
    EXPECT_TRUE(log.packets.empty());
    // Refusal is still switched on here, so 2 instead of 4 shows that a missing video context
    // takes precedence over a refused reservation. The fixture's unique_ptr still owns the
    // context, so nothing leaks.
    hal.VideoContext = nullptr;
    EXPECT_EQ(AssembleDecodePixelProgram(&hal, 0, nullptr, 0), 2u);
}

TEST_F(DecodePictureTest, ConstantsOnlyFormWritesTheResetBlockAtTheCursor) {
    // Nine words longer than the expected output, so a write just past the end lands in the
    // pattern and is noticed.
    std::vector<uint32_t> buffer(170, 0xEEEEEEEE);
    uint32_t* cursor = buffer.data();
    // With 1 as the second argument the block goes to the caller's memory and the cursor moves on
    // by 161 words, one header and 40 entries of four. Nothing is committed to the command buffer.
    ASSERT_EQ(AssembleDecodePixelProgram(&hal, 1, &cursor, 0), 0u);
    EXPECT_EQ(cursor, buffer.data() + 161);
    EXPECT_EQ(buffer[0], 0x927C2A00u);
    // Entry e starts at word 1 + 4e, here 133 and 137. Three words of each are compared, since the
    // reset leaves the fourth as it finds it.
    const uint32_t* e33 = &buffer[1 + 4 * 33];
    const uint32_t* e34 = &buffer[1 + 4 * 34];
    EXPECT_EQ(std::vector<uint32_t>(e33, e33 + 3), (std::vector<uint32_t>{0x3F0000, 0, 0x400}));
    EXPECT_EQ(std::vector<uint32_t>(e34, e34 + 3), (std::vector<uint32_t>{0x3F0000, 0, 0x400}));
    EXPECT_EQ(buffer[161], 0xEEEEEEEEu) << "nothing past the block";
    EXPECT_TRUE(log.packets.empty());
    // A null cursor and a null pointer to the cursor are both answered with 2.
    uint32_t* none = nullptr;
    EXPECT_EQ(AssembleDecodePixelProgram(&hal, 1, &none, 0), 2u);
    EXPECT_EQ(AssembleDecodePixelProgram(&hal, 1, nullptr, 0), 2u);
}

// ---- constants

using Entry = std::array<uint32_t, 4>;
// Copies an entry into a std::array, which the test macros compare by value.
Entry At(const DECODE_CONSTANT_BLOCK& b, uint32_t e) {
    return {b.Entry[e][0], b.Entry[e][1], b.Entry[e][2], b.Entry[e][3]};
}

TEST(DecodeTapTable, HandDerivedEntries) {
    // The 24-bit float words have the sign in bit 23, a 7-bit exponent biased by 63 from bit 16
    // and a 16-bit fraction. So 768 = 1.5 x 2^9 has exponent 72 = 0x48 and fraction 0x8000, giving
    // 0x488000.
    const DECODE_TAP_TABLE& t = DecodeTapTable();
    // {1/64, 1, (32 - 1) / 64, 0}: 2^-6, 1.0, 1.9375 x 2^-2.
    EXPECT_EQ((Entry{t[3][0], t[3][1], t[3][2], t[3][3]}), (Entry{0x390000, 0x3F0000, 0x3DF000, 0}));
    // Table D x 256, row 1: {0, 768, 256, 0}.
    EXPECT_EQ((Entry{t[45][0], t[45][1], t[45][2], t[45][3]}), (Entry{0, 0x488000, 0x470000, 0}));
    EXPECT_EQ(&DecodeTapTable(), &t) << "built once";
}

TEST(DecodeLegacyTables, WordsAreTheFormatOfTheirValues) {
    // P mixes scales: rows 0-3 sum to 1, while rows 4-11 hold whole-number taps that sum to 16, 64
    // or 4, such as -4 + 53 + 18 - 3 = 64 in row 5.
    const float p[16][4] = {{0, 1, 0, 0},
                            {-7 / 64.f, 53 / 64.f, 18 / 64.f, 0},
                            {-8 / 64.f, 36 / 64.f, 36 / 64.f, 0},
                            {-7 / 64.f, 18 / 64.f, 53 / 64.f, 0},
                            {0, 16, 0, 0},
                            {-4, 53, 18, -3},
                            {-1, 9, 9, -1},
                            {-3, 18, 53, -4},
                            {0, 4, 0, 0},
                            {0, 3, 1, 0},
                            {0, 2, 2, 0},
                            {0, 1, 3, 0},
                            {0, 1, 0, 0},
                            {0, 1, 0, 0},
                            {0, 1, 1, 0},
                            {0, 0, 1, 0}};
    // In Q each row sums to 1. Its row 6, {-4, 36, 36, -4} / 64, is row 6 of P, {-1, 9, 9, -1},
    // divided by 16.
    const float q[8][4] = {{0, 1, 0, 0},
                           {-7 / 64.f, 53 / 64.f, 18 / 64.f, 0},
                           {-8 / 64.f, 36 / 64.f, 36 / 64.f, 0},
                           {-7 / 64.f, 18 / 64.f, 53 / 64.f, 0},
                           {0, 1, 0, 0},
                           {-4 / 64.f, 53 / 64.f, 18 / 64.f, -3 / 64.f},
                           {-4 / 64.f, 36 / 64.f, 36 / 64.f, -4 / 64.f},
                           {-3 / 64.f, 18 / 64.f, 53 / 64.f, -4 / 64.f}};
    // S weighs the two middle taps only; the outer ones are 0 in all rows, and each row sums to 1.
    const float s[8][4] = {{0, 1, 0, 0}, {0, 0.75f, 0.25f, 0}, {0, 0.5f, 0.5f, 0}, {0, 0.25f, 0.75f, 0},
                           {0, 1, 0, 0}, {0, 1, 0, 0},         {0, 0.5f, 0.5f, 0}, {0, 0, 1, 0}};
    for (uint32_t r = 0; r < 16; ++r)
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(DecodeLegacyTableP()[r][k], FloatToFp24(p[r][k])) << "P row " << r;
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(DecodeLegacyTableQ()[r][k], FloatToFp24(q[r][k])) << "Q row " << r;
            EXPECT_EQ(DecodeLegacyTableS()[r][k], FloatToFp24(s[r][k])) << "S row " << r;
        }
    // The loops above convert with FloatToFp24 itself, so these literals tie the words to the
    // number format independently. -7/64 is -1.75 x 2^-4: exponent 59 = 0x3B, with the sign bit
    // 0xBB, and fraction 0xC000.
    EXPECT_EQ(DecodeLegacyTableP()[1][0], 0xBBC000u); // -7/64
    EXPECT_EQ(DecodeLegacyTableP()[5][1], 0x44A800u); // 53
}

TEST_F(DecodePictureTest, RoundingEntriesByRcontrol) {
    struct Case {
        uint8_t rcontrol;
        // Decodes to {1, 1/16, 0, 1/2} for bRcontrol 0. For the nonzero values tested the last
        // word is 7/16, one sixteenth less.
        Entry entry32;
        uint32_t first; // the T entry of entry 16
    };
    const Case cases[] = {{0, {0x3F0000, 0x3B0000, 0, 0x3E0000}, 2},
                          {1, {0x3F0000, 0x3B0000, 0, 0x3DC000}, 11},
                          {7, {0x3F0000, 0x3B0000, 0, 0x3DC000}, 11},
                          {255, {0x3F0000, 0x3B0000, 0, 0x3DC000}, 11}};
    for (const Case& c : cases) {
        Picture().bRcontrol = c.rcontrol;
        const DECODE_CONSTANT_BLOCK b = MotionConstants();
        EXPECT_EQ(At(b, 32), c.entry32) << int(c.rcontrol);
        const DECODE_TAP_TABLE& t = DecodeTapTable();
        // Nine consecutive rows of the tap table land in entries 16-24: rows 2-10 when first is 2,
        // rows 11-19 when it is 11.
        for (uint32_t e = 16; e <= 24; ++e)
            EXPECT_EQ(At(b, e), (Entry{t[c.first + e - 16][0], t[c.first + e - 16][1], t[c.first + e - 16][2],
                                       t[c.first + e - 16][3]}))
                << int(c.rcontrol) << " entry " << e;
        for (uint32_t e = 25; e <= 31; ++e)
            EXPECT_EQ(At(b, e), (Entry{0, 0, 0, 0}));
    }
}

TEST_F(DecodePictureTest, TapGroupsOfHalfSampleBilinearForwardPictures) {
    Picture().bMVprecisionAndChromaRelation = 12;
    Picture().bPicBackwardPrediction = 0;
    const DECODE_CONSTANT_BLOCK b = MotionConstants();
    // Table D x 256: {0, 1024, 0, 0}, {0, 768, 256, 0}, {0, 512, 512, 0}, {0, 256, 768, 0}, in every group.
    const Entry d[4] = {
        {0, 0x490000, 0, 0}, {0, 0x488000, 0x470000, 0}, {0, 0x480000, 0x480000, 0}, {0, 0x470000, 0x488000, 0}};
    // The four groups are alike, so the expected row depends on e % 4 alone: entries 1, 5, 9 and
    // 13 all hold {0, 768, 256, 0}.
    for (uint32_t e = 0; e < 16; ++e)
        EXPECT_EQ(At(b, e), d[e % 4]) << "entry " << e;

    Picture().bMVprecisionAndChromaRelation = 6; // not a motion-vector kind of these programs
    // Built in a fresh block, so no taps carry over from the kind tested above; for an unknown
    // kind the sixteen entries must read as zero.
    const DECODE_CONSTANT_BLOCK none = MotionConstants();
    for (uint32_t e = 0; e < 16; ++e)
        EXPECT_EQ(At(none, e), (Entry{0, 0, 0, 0})) << "entry " << e;
}

TEST_F(DecodePictureTest, IntensityAndRangeEntries) {
    struct Case {
        const char* name;
        uint32_t kind;
        uint8_t averaging;
        uint8_t structure;
        uint8_t backward;
        bool ic;
        // In the field form the word holds a value per field, the low byte for field 0 and the
        // next byte for field 1: 0x1234 gives 0x34 = 52 and 0x12 = 18. The scale is that value
        // plus 32, hence 84 and 50, while the value 0 stands for the special scale -64.
        uint32_t scale;
        // Split by field like the scale word, so 40 gives 40 for field 0 and 0 for field 1. The 40
        // counts as a signed six-bit number, 40 - 64 = -24, and the shift is 64 times that plus
        // 32: -1504 for field 0 and 32 for field 1.
        uint32_t shift;
        // The two range flags decide word 2 of both entries: 0x400 when neither surface is
        // reduced, 0x7FF, one short of double, for a reduced reference, and 0x200, half, for a
        // reduced decoded picture.
        bool referenceReduced;
        bool decodedReduced;
        uint32_t field;
        // With compensation both entries start with A, four times the scale in a P picture, and
        // differ in word 1: Y here and Z in entry 34. Y is (128 x (64 - scale) + 32) / 64, so
        // scale 50 gives 1824 / 64 = 28.5; Z is shift / 64. Word 3 is 256.0 throughout.
        Entry e33;
        Entry e34;
    };
    // The B picture's A, Y and Z are those of the P picture divided by 256, so -256 becomes -1.
    // Without compensation words 0 and 1 of both entries are 2.0.
    const Case cases[] = {
        // scale -64, shift 16352: A = -256, Y = 16416 / 64 = 256.5, Z = 16352 / 64 = 255.5.
        {"scale word 0, shift 0, P picture",
         VIDEO_KIND_WMV9_B,
         0,
         3,
         0,
         true,
         0,
         0,
         false,
         false,
         0,
         {0xC70000, 0x470080, 0x400, 0x470000},
         {0xC70000, 0x46FF00, 0x400, 0x470000}},
        // The same for a B picture: A = -1, Y = 16416 / 16384, Z = 16352 / 16384.
        {"scale word 0, shift 0, B picture",
         VIDEO_KIND_WMV9_B,
         0,
         3,
         1,
         true,
         0,
         0,
         false,
         false,
         0,
         {0xBF0000, 0x3F0080, 0x400, 0x470000},
         {0xBF0000, 0x3EFF00, 0x400, 0x470000}},
        {"no compensation, reference range-reduced",
         VIDEO_KIND_WMV9_B,
         0,
         3,
         0,
         false,
         0,
         0,
         true,
         false,
         0,
         {0x400000, 0x400000, 0x7FF, 0x470000},
         {0x400000, 0x400000, 0x7FF, 0x470000}},
        {"no compensation, picture range-reduced",
         VIDEO_KIND_WMV9_B,
         0,
         3,
         0,
         false,
         0,
         0,
         false,
         true,
         0,
         {0x400000, 0x400000, 0x200, 0x470000},
         {0x400000, 0x400000, 0x200, 0x470000}},
        // Field form, field 0: s = 0x34, h = 40 - 64 = -24; scale 84, shift -1504: A = 336, Y = -39.5, Z = -23.5.
        {"VC-1 field form, field 0",
         VIDEO_KIND_VC1_B,
         8,
         1,
         0,
         true,
         0x1234,
         40,
         false,
         false,
         0,
         {0x475000, 0xC43C00, 0x400, 0x470000},
         {0x475000, 0xC37800, 0x400, 0x470000}},
        // Field 1: s = 0x12, h = 0; scale 50, shift 32: A = 200, Y = 28.5, Z = 0.5.
        {"VC-1 field form, field 1",
         VIDEO_KIND_VC1_C,
         8,
         2,
         0,
         true,
         0x1234,
         40,
         false,
         false,
         1,
         {0x469000, 0x43C800, 0x400, 0x470000},
         {0x469000, 0x3E0000, 0x400, 0x470000}},
    };
    for (const Case& c : cases) {
        video->DecodeKind = c.kind;
        Picture().bBidirectionalAveragingMode = c.averaging;
        Picture().bPicStructure = c.structure;
        Picture().bPicBackwardPrediction = c.backward;
        Reference().IntensityCompensation = c.ic ? 1 : 0;
        Reference().IntensityScale = c.scale;
        Reference().IntensityShift = c.shift;
        SetRanges(c.referenceReduced, c.decodedReduced);
        const DECODE_CONSTANT_BLOCK b = MotionConstants(c.field);
        EXPECT_EQ(At(b, 33), c.e33) << c.name;
        EXPECT_EQ(At(b, 34), c.e34) << c.name;
    }
}

TEST(DecodeConstants, LoopFilterEntries) {
    DECODE_CONSTANT_BLOCK b{};
    // The argument is stored as a plain integer in all four words of entry 38, whereas 0x414000 in
    // entry 37 is the float 5.0.
    BuildDeblockConstants(&b, 0x5A);
    EXPECT_EQ(At(b, 35), (Entry{0x3E0000, 0xBF4000, 0x3F4000, 0xBE0000})); // 0.5, -1.25, 1.25, -0.5
    EXPECT_EQ(At(b, 36), (Entry{4, 4, 4, 4}));
    EXPECT_EQ(At(b, 37), (Entry{0x414000, 0x414000, 0x414000, 0x414000}));
    EXPECT_EQ(At(b, 38), (Entry{0x5A, 0x5A, 0x5A, 0x5A}));
    EXPECT_EQ(At(b, 39), (Entry{0x803, 0x803, 0x803, 0x803}));
    // The filter's values may appear in the last five of the 40 entries alone; the tap, rounding
    // and range entries must still read as zero.
    for (uint32_t e = 0; e < 35; ++e)
        EXPECT_EQ(At(b, e), (Entry{0, 0, 0, 0})) << "entry " << e;
}

TEST(DecodeConstants, LegacyTapGroups) {
    enum { P, Q, S };
    // Four consecutive rows of one table, beginning at row, that fill one group of four entries.
    struct Group {
        int table;
        uint32_t row;
    };
    struct Case {
        uint32_t k;
        uint32_t referenceKind;
        std::array<Group, 4> groups;
    };
    // Each array lists the table and first row of groups 0 to 3. In q4s0 groups 0 and 2 take Q
    // from rows 4 and 0, and groups 1 and 3 both take S from row 0.
    const std::array<Group, 4> q4s0{{{Q, 4}, {S, 0}, {Q, 0}, {S, 0}}};
    const std::array<Group, 4> q4s4{{{Q, 4}, {S, 4}, {Q, 0}, {S, 4}}};
    const std::array<Group, 4> s0s0{{{S, 0}, {S, 0}, {S, 0}, {S, 0}}};
    const std::array<Group, 4> s0s4{{{S, 0}, {S, 4}, {S, 0}, {S, 4}}};
    const std::array<Group, 4> p4p8{{{P, 4}, {P, 8}, {P, 0}, {P, 8}}};
    const std::array<Group, 4> p4p12{{{P, 4}, {P, 12}, {P, 0}, {P, 12}}};
    const std::array<Group, 4> p8p8{{{P, 8}, {P, 8}, {P, 8}, {P, 8}}};
    const std::array<Group, 4> p8p12{{{P, 8}, {P, 12}, {P, 8}, {P, 12}}};
    // Reference kinds 1 and 3 give the same groups from Q and S, while kind 2 takes them from P.
    // Going from 4 to 5 or from 12 to 13 moves groups 1 and 3 on by four rows, from S 0 to S 4 or
    // from P 8 to P 12. With 12 and 13 groups 0 and 2 come from S 0 or P 8 instead.
    const Case cases[] = {
        {4, 1, q4s0},  {4, 3, q4s0},  {4, 2, p4p8},  {5, 1, q4s4},  {5, 3, q4s4},  {5, 2, p4p12},
        {12, 1, s0s0}, {12, 3, s0s0}, {12, 2, p8p8}, {13, 1, s0s4}, {13, 3, s0s4}, {13, 2, p8p12},
    };
    auto row = [](int table, uint32_t r) -> const uint32_t* {
        return table == P ? DecodeLegacyTableP()[r] : table == Q ? DecodeLegacyTableQ()[r] : DecodeLegacyTableS()[r];
    };
    for (const Case& c : cases) {
        DECODE_CONSTANT_BLOCK b{};
        BuildLegacyTapConstants(c.k, &b, c.referenceKind);
        // For 5 with kind 2, group 1 and r = 2 reach row 12 + 2 = 14 of P, {0, 1, 1, 0}, which
        // must be in entry 4 x 1 + 2 = 6.
        for (uint32_t g = 0; g < 4; ++g)
            for (uint32_t r = 0; r < 4; ++r) {
                const uint32_t* want = row(c.groups[g].table, c.groups[g].row + r);
                EXPECT_EQ(At(b, 4 * g + r), (Entry{want[0], want[1], want[2], want[3]}))
                    << "k " << c.k << " kind " << c.referenceKind << " group " << g;
            }
    }
    // Values other than 4, 5, 12 and 13, from both ends of the byte range and from near the valid
    // ones, must give no taps at all.
    for (uint32_t k : {0u, 3u, 6u, 14u, 255u}) {
        DECODE_CONSTANT_BLOCK b{};
        BuildLegacyTapConstants(k, &b, 2);
        for (uint32_t e = 0; e < 16; ++e)
            EXPECT_EQ(At(b, e), (Entry{0, 0, 0, 0})) << "k " << k;
    }
}

TEST(DecodeConstants, ResetKeepsWordThree) {
    DECODE_CONSTANT_BLOCK b{};
    // Distinct values are planted beforehand: 0x123456 in a word that the reset must overwrite,
    // and 0x470000 and 0x999 in the fourth words, which it must leave alone.
    b.Entry[33][3] = 0x470000;
    b.Entry[34][0] = 0x123456;
    b.Entry[34][3] = 0x999;
    // Runs with a null context, so the reset may depend on nothing but the block.
    ResetDecodeRangeConstants(nullptr, &b);
    EXPECT_EQ(At(b, 33), (Entry{0x3F0000, 0, 0x400, 0x470000}));
    EXPECT_EQ(At(b, 34), (Entry{0x3F0000, 0, 0x400, 0x999}));
    DecodeConstantsNoOp();
}

} // namespace
