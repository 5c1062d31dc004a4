// The peripheral emitters: the vertex-cache simulation and its runs, point fill, antialiased wireframe with its
// line routines, the edge-flag fan, and the slots of kind-8 contexts. The expected run lengths of the crafted
// index lists were worked out by hand from the cache rules (4 sets of 4 ways, victims by age, a set-0 miss into
// the way of the last set-0 insertion fewer than 9 positions later cuts), and the packets are read back with
// the shared command parser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "UserModeDX/draw/draw_emit.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/swgeom/clip_cull_services.h"
#include "platform/kernel/control.h"
#include "platform/win32/control.h"
#include "shared/command_parser.h"
#include "shared/command_words.h"
#include "support/stand_ins.h"
#include "tests/UserModeDX/draw/doubles/draw_doubles.h"
#include "tests/UserModeDX/draw/doubles/emit_doubles.h"

// Drives draw emitters against a context made of test doubles and reads back what they wrote. The
// fixture binds vertex and index arrays as fake buffers, a test calls one emitter, and the helpers
// turn the recorded command words back into index lists, triangles or line ends. The doubles'
// state behind E() is global: it holds the words, the bound buffers, the counters and the planned
// failures. A full reset drops the bound buffers, so a test binds them again afterwards or uses
// Restart, which keeps them. The line routines are plain functions and are tested without the
// fixture.
ORX_REAL_DECLARE(DrawPolygonKind8);
ORX_REAL_DECLARE(DrawQuadStripKind8);
ORX_REAL_DECLARE(DrawQuadsKind8);
ORX_REAL_DECLARE(DrawTriangleListKind8);
ORX_REAL_DECLARE(DrawTriangleStripKind8);
ORX_REAL_DECLARE(DrawTriangleFanKind8);
ORX_REAL_DECLARE(DrawLineLoopKind8);
ORX_REAL_DECLARE(DrawLineListKind8);
ORX_REAL_DECLARE(DrawLineStripKind8);
ORX_REAL_DECLARE(DrawPointListKind8);
ORX_REAL_DECLARE(DrawIndexedPolygonKind8);
ORX_REAL_DECLARE(DrawIndexedQuadStripKind8);
ORX_REAL_DECLARE(DrawIndexedQuadsKind8);
ORX_REAL_DECLARE(DrawIndexedTriangleListKind8);
ORX_REAL_DECLARE(DrawIndexedTriangleStripKind8);
ORX_REAL_DECLARE(DrawIndexedTriangleFanKind8);
ORX_REAL_DECLARE(DrawIndexedLineLoopKind8);
ORX_REAL_DECLARE(DrawIndexedLineListKind8);
ORX_REAL_DECLARE(DrawIndexedLineStripKind8);
ORX_REAL_DECLARE(DrawIndexedPointListKind8);
ORX_REAL_DECLARE(DispatchIndexedLineListKind8);
ORX_REAL_DECLARE(DispatchIndexedLineStripKind8);
ORX_REAL_DECLARE(DispatchIndexedTriangleListKind8);
ORX_REAL_DECLARE(DispatchIndexedTriangleStripKind8);

namespace {

using orx_test::emit::E;

// These are Direct3D primitive type numbers and go to the emitters as their type argument. They
// are not the type field of a packet header: a triangle taken from a strip or fan is read back as
// packet type 1, just like one from a list.
constexpr uint32_t kList = 4, kStrip = 5, kFan = 6;
constexpr uint32_t kCullNone = 1, kCullCw = 2, kCullCcw = 3;
constexpr uint32_t kFvfXyzRhw = 0x4, kFvfPsize = 0x20, kFvfDiffuse = 0x40, kFvfSpecular = 0x80;
// The field value 2 shifted into place gives 8. The fixture's register image starts zeroed, so a
// test that wants its list cut has to store this value first.
constexpr uint32_t kSetupSimulate = 2 << 2; // bits 3-2 of register 0x1C00

// Copying the bytes avoids the aliasing rules that a pointer cast would break. Comparing bits is
// also stricter than comparing floats: it tells 0 from -0 and exposes a difference of one step in
// the last place.
uint32_t BitsOf(float f) {
    uint32_t u = 0;
    std::memcpy(&u, &f, 4);
    return u;
}
float FloatOf(uint32_t u) {
    float f = 0;
    std::memcpy(&f, &u, 4);
    return f;
}

// A pretransformed vertex with a diffuse and a specular colour (FVF 0x1C4).
struct TL_VERTEX {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
};
// Tests read packet vertices by dword number, 4 for diffuse and 5 for specular, and pass this size
// as the stride. Padding or a new field would shift those numbers without any compile error
// elsewhere.
static_assert(sizeof(TL_VERTEX) == 24);

// The lists the simulation cuts: two hits after a miss bring the set back to 0, where a miss into the way of
// the last set-0 insertion cuts; the third list cuts twice, and only because the cut triangle is taken again
// as the first of the next run.
const std::vector<uint32_t> kHitsResetTheSet = {1, 1, 5, 1, 7, 4, 1, 5, 4, 6, 6, 4, 6, 2, 1, 6, 7, 3};
// The highest index is 7, and the expected result is a run of 18 and a run of 3, which together
// are the 21 entries.
const std::vector<uint32_t> kCutBelowNine = {7, 3, 5, 1, 0, 0, 3, 2, 2, 3, 4, 2, 4, 2, 7, 5, 0, 7, 6, 7, 1};
// The highest index is 15, so a draw needs a vertex count of at least 16 for this list to be
// simulated. Its 36 entries give runs of 18, 15 and 3, and several tests below rely on exactly
// those three lengths.
const std::vector<uint32_t> kRestartedTriangle = {7, 8, 5,  11, 4, 15, 15, 0,  1,  0, 3,  7,  7,  7,  12, 4, 13, 3,
                                                  7, 3, 14, 6,  1, 1,  7,  15, 14, 2, 12, 12, 11, 12, 1,  7, 15, 5};

// The context only points at the objects held by the unique_ptr members, so those must live as
// long as the fixture. GoogleTest builds a new fixture for each test, so changes to registers,
// render states or the declaration do not carry over.
class FillTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The platform layers and both sets of doubles are global and outlive a fixture. They are
        // reset before the heap is created and the context attached, so that a counter or a
        // planned failure left by an earlier test cannot reach this one.
        plat::ResetKernel();
        plat::win32::ResetWin32();
        orx_test::draw::Reset();
        orx_test::emit::Reset();
        ASSERT_NE(CreatePrivateHeap(), 0u);
        pfnCopyDwords = &MathCopyDwords;
        c_ = std::make_unique<CONTEXT_3D>();
        support_ = std::make_unique<ENGINE_DRAW_STATE>();
        image_ = std::make_unique<HW_REG_IMAGE>();
        c_->engineDrawState = support_.get();
        c_->state.regImage = image_.get();
        hal_.Kind = HAL_CONTEXT_KIND_DEVICE;
        hal_.Settings = settings_;
        hal_.Current3D = c_.get();
        orx_test::emit::Attach(&hal_, 65536 * 4);
        // The context keeps the address of decl_, so UseTlDecl may rewrite the object in place
        // later in a test without binding it again.
        c_->currentHwDecl = &decl_;
        UseTlDecl(kFvfXyzRhw | kFvfDiffuse | kFvfSpecular);
        // Shade mode 2 is Gouraud and 1 is flat. The list, strip and fan fill emitters get
        // flatness as their last argument instead, while the wireframe fan reads this state.
        c_->renderStates[D3DRS_SHADEMODE] = 2;
        c_->renderStates[D3DRS_CULLMODE] = kCullNone;
    }
    void TearDown() override {
        // The simulation and its map are blocks of the private heap, so they have to go back
        // before DestroyPrivateHeap takes the heap away.
        FreeVertexCacheSim(&hal_);
        orx_test::emit::Reset();
        DestroyPrivateHeap();
    }

    // A pretransformed FVF declaration: position, then (as the FVF builder lays them out) point size, diffuse,
    // specular and 2-float texture sets.
    void UseTlDecl(uint32_t fvf, uint32_t sets = 0) {
        // Starting from a zeroed declaration matters: an attribute that the code does not carry
        // keeps offset 0, and since offset 0 is the position, 0 can stand for "not there".
        decl_ = HW_VERTEX_DECL{};
        // An FVF code keeps the number of texture sets in bits 11-8, hence the shift by 8.
        decl_.FvfCode = fvf | sets << 8;
        // The four position floats take 16 bytes. With diffuse and specular the colours land at 16
        // and 20 and the size is 24, which matches TL_VERTEX; adding a point size moves them to 20
        // and 24 and the size to 28.
        uint32_t o = 16;
        if ((fvf & kFvfPsize) != 0) {
            decl_.PointSizeOffset = static_cast<uint16_t>(o);
            o += 4;
        }
        if ((fvf & kFvfDiffuse) != 0) {
            decl_.DiffuseOffset = static_cast<uint16_t>(o);
            o += 4;
        }
        if ((fvf & kFvfSpecular) != 0) {
            decl_.SpecularOffset = static_cast<uint16_t>(o);
            o += 4;
        }
        for (uint32_t i = 0; i < sets && i < 8; ++i) {
            decl_.TexCoordOffset[i] = static_cast<uint16_t>(o);
            decl_.TexCoordComponents[i] = 2;
            o += 8;
        }
        decl_.FvfVertexSize = static_cast<uint16_t>(o);
        decl_.VertexBytes = decl_.TotalBytes = static_cast<uint16_t>(o);
        decl_.StreamCount = 1;
        decl_.Streams[0] = {0, 0, static_cast<uint16_t>(o)};
    }
    // Stream 0 in a buffer of the doubles (mapped, with its size).
    void BufferStream(const void* data, uint32_t bytes, uint32_t stride) {
        // The surface object serves as the key under which the double finds the memory. Holding it
        // through a unique_ptr keeps its address stable when the vector grows, so keys made
        // earlier stay valid.
        surfaces_.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* s = surfaces_.back().get();
        E().buffers[s] = {const_cast<void*>(data), bytes, 2, 0x100000, 0};
        c_->streams[0].buffer = s;
        c_->streams[0].stride = stride;
        c_->streams[0].sourcePool = 2;
    }
    // The index binding in a buffer of the doubles.
    void BufferIndices(const void* data, uint32_t bytes, uint32_t size) {
        // This follows the same scheme as BufferStream, with size being the bytes of one index, 2
        // or 4. Binding again adds a new surface and leaves the former one in surfaces_ until the
        // fixture ends.
        surfaces_.push_back(std::make_unique<HAL_SURFACE>());
        HAL_SURFACE* s = surfaces_.back().get();
        E().buffers[s] = {const_cast<void*>(data), bytes, 2, 0x200000, 0};
        c_->indices.buffer = s;
        c_->indices.indexSize = size;
        c_->indices.sourcePool = 2;
    }

    // The committed packets (the validation's marker packets left out), each as its words.
    std::vector<std::vector<uint32_t>> Parsed() const {
        std::vector<std::vector<uint32_t>> out;
        const std::vector<uint32_t>& w = E().words;
        for (size_t i = 0; i < w.size();) {
            // A validation leaves two words in the stream, the marker and one more, so both are
            // stepped over. Tests that need the exact place of a marker look at E().words
            // directly.
            if (w[i] == orx_test::emit::kStateMarker) {
                i += 2;
                continue;
            }
            const COMMAND_PACKET p = ParseCommandPacket(w.data() + i, static_cast<uint32_t>(w.size() - i));
            EXPECT_NE(p.Kind, COMMAND_PACKET_KIND::Truncated);
            // EXPECT does not stop the test, so a packet of zero words has to end the loop here,
            // or it would never advance.
            if (p.Words == 0)
                break;
            out.emplace_back(w.begin() + i, w.begin() + i + p.Words);
            i += p.Words;
        }
        return out;
    }
    // The index packets: each one's indices, decoded from its words by its header.
    std::vector<std::vector<uint32_t>> IndexPackets() const {
        std::vector<std::vector<uint32_t>> out;
        for (const auto& p : Parsed()) {
            EXPECT_EQ(p[0] & ~(DRAW_COUNT_MASK | DRAW_INDEX_32BIT), 0x28000000u);
            const uint32_t n = p[0] & DRAW_COUNT_MASK;
            const bool wide = (p[0] & DRAW_INDEX_32BIT) != 0;
            std::vector<uint32_t> indices;
            // Narrow indices are packed two to a word, low half first: index 3 comes from word 2,
            // shifted down by 16. With an odd count the upper half of the last word is padding and
            // is not read.
            for (uint32_t i = 0; i < n; ++i)
                indices.push_back(wide ? p[1 + i] : (p[1 + i / 2] >> (16 * (i & 1))) & 0xFFFF);
            out.push_back(indices);
        }
        return out;
    }
    // The vertex packets: each one's vertices, D dwords each.
    std::vector<std::vector<std::vector<uint32_t>>> VertexPackets(uint32_t type) const {
        std::vector<std::vector<std::vector<uint32_t>>> out;
        for (const auto& p : Parsed()) {
            EXPECT_EQ(p[0] >> 28, 1u);
            EXPECT_EQ((p[0] >> 25) & 7, type);
            const uint32_t d = (p[0] >> 19) & 0x3F, n = p[0] & DRAW_COUNT_MASK;
            std::vector<std::vector<uint32_t>> vertices;
            for (uint32_t v = 0; v < n; ++v)
                vertices.emplace_back(p.begin() + 1 + v * d, p.begin() + 1 + (v + 1) * d);
            out.push_back(vertices);
        }
        return out;
    }
    // A fresh command buffer and counts; the buffers stay.
    void Restart() {
        // The map is copied before the reset clears it, because the context's stream and index
        // bindings still name those surfaces and the next draw looks them up.
        const auto buffers = E().buffers;
        orx_test::emit::Reset();
        E().buffers = buffers;
    }
    // Counts how often a state id was marked since the doubles of the draw module were last reset,
    // so a state that is set and put back counts as 2.
    size_t Marks(uint32_t id) const {
        const auto& m = orx_test::draw::S().marks;
        return static_cast<size_t>(std::count(m.begin(), m.end(), id));
    }

    HAL_CONTEXT hal_{};
    uint32_t settings_[256]{};
    std::unique_ptr<CONTEXT_3D> c_;
    std::unique_ptr<ENGINE_DRAW_STATE> support_;
    std::unique_ptr<HW_REG_IMAGE> image_;
    HW_VERTEX_DECL decl_{};
    std::vector<std::unique_ptr<HAL_SURFACE>> surfaces_;
};

// A null list gives an empty vector. That is how the simulation reports a list it did not cut; a
// list that is cut gives at least two runs in the tables here.
std::vector<uint32_t> Runs(const VCACHE_RUN* list) {
    std::vector<uint32_t> out;
    for (; list != nullptr; list = list->Next)
        out.push_back(list->Count);
    return out;
}

// The whole map is scanned, not just the part the last list used, so an entry left behind by a
// larger list is found too. With no map allocated the size is 0 and the answer is true.
bool MapClear(const VCACHE_SIM* sim) {
    for (uint32_t i = 0; i < sim->MapSize; ++i)
        if (sim->Map[i] != 0)
            return false;
    return true;
}

// The offset is added before the conversion, and a conversion to 16 bits keeps the low 16 bits of
// the sum. The rows with an offset of 70000 are therefore made with 32-bit elements only.
template <class T> std::vector<T> As(const std::vector<uint32_t>& v, uint32_t add = 0) {
    std::vector<T> out;
    for (uint32_t x : v)
        out.push_back(static_cast<T>(x + add));
    return out;
}

// ---- the simulation

TEST_F(FillTest, SimulationCutsCraftedListsIntoRuns) {
    struct Row {
        const char* what;
        std::vector<uint32_t> list;
        uint32_t add; // added to every index (the 32-bit rows use values beyond 16 bits)
        bool wide;
        // Empty means the simulation returns no list at all, not a list with a single run covering
        // everything.
        std::vector<uint32_t> runs;
    };
    // Thirty different vertices, each used once, so no lookup can hit.
    std::vector<uint32_t> streaming(30);
    for (uint32_t i = 0; i < 30; ++i)
        streaming[i] = i;
    const Row rows[] = {
        {"streaming vertices never cut", streaming, 0, false, {}},
        {"the same triangle over and over", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false, {}},
        {"two hits after a miss reset the set", kHitsResetTheSet, 0, false, {15, 3}},
        {"a miss fewer than 9 positions on cuts", kCutBelowNine, 0, false, {18, 3}},
        {"a cut restarts the current triangle", kRestartedTriangle, 0, false, {18, 15, 3}},
        {"32-bit streaming", streaming, 70000, true, {}},
        {"32-bit indices cut alike", kHitsResetTheSet, 70000, true, {15, 3}},
        {"32-bit restart", kRestartedTriangle, 70000, true, {18, 15, 3}},
    };
    // One simulation object serves all rows. A row therefore also shows that tags, ages or map
    // entries left by the one before do not change its result.
    VCACHE_SIM* sim = VertexCacheSimOf(&hal_);
    ASSERT_NE(sim, nullptr);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const auto count = static_cast<uint32_t>(r.list.size());
        VCACHE_RUN* runs = nullptr;
        if (r.wide) {
            const std::vector<uint32_t> list = As<uint32_t>(r.list, r.add);
            // The vertex count has to lie above the highest index. For the shifted rows that is
            // 70000 + 64 = 70064, while the largest value used is 70029.
            runs = SimulateVertexCache32(sim, list.data(), count, r.add + 64);
        } else {
            const std::vector<uint16_t> list = As<uint16_t>(r.list);
            runs = SimulateVertexCache16(sim, list.data(), count, 64);
        }
        EXPECT_EQ(Runs(runs), r.runs);
        // Every entry must be back to 0 after a call, since the map is kept and used again for the
        // next list without being allocated anew.
        EXPECT_TRUE(MapClear(sim));
        // The map may be larger than this list needs, because it stays from earlier lists. Only
        // the lower bound is fixed.
        EXPECT_GE(sim->MapSize, r.add + 64);
        FreeVertexCacheRuns(runs);
    }
}

TEST_F(FillTest, SimulationTiesGoToWayZeroAndTheEntriesStay) {
    VCACHE_SIM* sim = VertexCacheSimOf(&hal_);
    ASSERT_NE(sim, nullptr);
    const uint16_t list[] = {5, 6, 7};
    // A list of three indices is one triangle and cannot be cut, but the entries it filled stay
    // readable after the call, which the checks below depend on.
    EXPECT_EQ(SimulateVertexCache16(sim, list, 3, 8), nullptr);
    // On a fresh cache every way's age is equal after the decrement: each miss takes way 0 of its set.
    for (uint32_t set = 0; set < 3; ++set) {
        // The set does not come from the index value: 5, 6 and 7 go to sets 0, 1 and 2, in the
        // order of their misses.
        EXPECT_EQ(sim->Entries[set * VCACHE_WAYS].Tag, VCACHE_HOLDS | (5 + set));
        for (uint32_t way = 1; way < VCACHE_WAYS; ++way)
            EXPECT_EQ(sim->Entries[set * VCACHE_WAYS + way].Tag, 0u);
    }
    EXPECT_TRUE(MapClear(sim));
    ResetVertexCacheSim(sim, 1, 1);
    for (const VCACHE_ENTRY& e : sim->Entries) {
        EXPECT_EQ(e.Tag, 0u);
        EXPECT_EQ(e.Age, VCACHE_FRESH);
    }
}

TEST_F(FillTest, SimulationRefusesIndicesOutsideTheMap) {
    VCACHE_SIM* sim = VertexCacheSimOf(&hal_);
    ASSERT_NE(sim, nullptr);
    const std::vector<uint16_t> list = As<uint16_t>(kHitsResetTheSet);
    // Index 7 lies at a vertex count of 7: nothing is simulated, nothing allocated.
    EXPECT_EQ(SimulateVertexCache16(sim, list.data(), 18, 7), nullptr);
    EXPECT_EQ(sim->Map, nullptr);
    // The last index equals VCACHE_MAP_MAX. With that as the vertex count the index lies outside
    // the map, and with one more the count itself is over the limit, so both calls are refused,
    // each for its own reason.
    const uint32_t huge[] = {0, 1, VCACHE_MAP_MAX};
    EXPECT_EQ(SimulateVertexCache32(sim, huge, 3, VCACHE_MAP_MAX), nullptr);
    EXPECT_EQ(SimulateVertexCache32(sim, huge, 3, VCACHE_MAP_MAX + 1), nullptr);
    EXPECT_EQ(sim->Map, nullptr);
    // At 8 it is.
    VCACHE_RUN* runs = SimulateVertexCache16(sim, list.data(), 18, 8);
    EXPECT_EQ(Runs(runs), (std::vector<uint32_t>{15, 3}));
    FreeVertexCacheRuns(runs);
}

TEST_F(FillTest, SimulationRunsCoverRandomListsAndLeaveTheMapClear) {
    VCACHE_SIM* sim = VertexCacheSimOf(&hal_);
    ASSERT_NE(sim, nullptr);
    // A fixed seed gives the same lists on every run. The values are reduced with % because the
    // generator's sequence is laid down by the standard, while that of the standard distributions
    // is not.
    std::mt19937 random(83);
    uint32_t cutLists = 0;
    for (uint32_t trial = 0; trial < 400; ++trial) {
        const uint32_t triangles = 1 + random() % 120;
        // Between 3 and 42 vertices are shared by up to 360 indices, so repeats, and with them
        // hits and reused ways, are frequent.
        const uint32_t vertices = 3 + random() % 40;
        std::vector<uint32_t> list(3 * triangles);
        for (uint32_t& v : list)
            v = random() % vertices;
        // Trials alternate between the two index widths, so both versions of the simulation see
        // about the same mix of lists.
        const bool wide = (trial & 1) != 0;
        const std::vector<uint16_t> narrow = As<uint16_t>(list);
        VCACHE_RUN* runs = wide ? SimulateVertexCache32(sim, list.data(), 3 * triangles, vertices)
                                : SimulateVertexCache16(sim, narrow.data(), 3 * triangles, vertices);
        const std::vector<uint32_t> lengths = Runs(runs);
        // An uncut list gives no runs and has nothing to add up. For a cut list the runs must be
        // whole triangles and must cover the list exactly, or the emitter would drop or repeat
        // indices.
        if (!lengths.empty()) {
            ++cutLists;
            uint64_t total = 0;
            for (uint32_t n : lengths) {
                EXPECT_GT(n, 0u);
                EXPECT_EQ(n % 3, 0u);
                total += n;
            }
            EXPECT_EQ(total, 3u * triangles);
        }
        ASSERT_TRUE(MapClear(sim)) << trial;
        FreeVertexCacheRuns(runs);
    }
    EXPECT_GT(cutLists, 10u); // the property was exercised on cut lists
}

TEST_F(FillTest, SimulationOutOfMemoryGivesNoRunsAndLeavesNothingLive) {
    VCACHE_SIM* sim = VertexCacheSimOf(&hal_);
    ASSERT_NE(sim, nullptr);
    const std::vector<uint16_t> list = As<uint16_t>(kRestartedTriangle);
    // This count is taken after the simulation object was made and so includes it, but not the
    // map, which comes with the first list. The last check of the test relies on that.
    const size_t baseline = plat::win32::HeapLiveBlocks(GetPrivateHeap());
    // The map cannot be grown: no runs, no map.
    PrivateHeapFailNthOfTag(TAG_DRAW, 1);
    EXPECT_EQ(SimulateVertexCache16(sim, list.data(), 36, 16), nullptr);
    EXPECT_EQ(sim->Map, nullptr);
    EXPECT_EQ(sim->MapSize, 0u);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), baseline);
    // With the map in place, the first, second or third run cannot be had: no runs, the map clear, and the
    // runs made before freed.
    for (uint32_t failing = 1; failing <= 3; ++failing) {
        SCOPED_TRACE(failing);
        // This call runs with no failure planned. It makes sure that the map exists, so the
        // allocations counted after the next line are those of the runs.
        FreeVertexCacheRuns(SimulateVertexCache16(sim, list.data(), 36, 16));
        const size_t withMap = plat::win32::HeapLiveBlocks(GetPrivateHeap());
        // The list needs three runs, so failing the first, second and third allocation covers
        // having none, one or two finished runs to give back.
        PrivateHeapFailNthOfTag(TAG_DRAW, failing);
        EXPECT_EQ(SimulateVertexCache16(sim, list.data(), 36, 16), nullptr);
        // Zero disarms the planned failure before the next round makes its undisturbed call.
        PrivateHeapFailNthOfTag(TAG_DRAW, 0);
        EXPECT_TRUE(MapClear(sim));
        EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), withMap);
    }
    FreeVertexCacheSim(&hal_);
    // One block fewer than the baseline: the map is gone, and so is the simulation object that the
    // baseline had counted.
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), baseline - 1);
}

// ---- the cache-run emitter

class CacheRunTest : public FillTest {
protected:
    // MinIndex and the application index pointer stay 0, so the draw reads the bound index buffer
    // and accepts indices below the given vertex count.
    INDEXED_DRAW_ARGS Draw(uint32_t count, uint32_t vertices) {
        INDEXED_DRAW_ARGS draw{};
        draw.PrimitiveCount = count / 3;
        draw.NumVertices = vertices;
        return draw;
    }
};

TEST_F(CacheRunTest, TheSetupFieldDecidesWhetherTheListIsCut) {
    const std::vector<uint16_t> list = As<uint16_t>(kRestartedTriangle);
    // The last value is 0xFFFFFFFB, which has every bit set except bit 2. Its field still reads 2,
    // so it shows that the neighbouring bits are ignored.
    for (const uint32_t setup : {0u, 1u << 2, kSetupSimulate, 3u << 2, kSetupSimulate | 0x3 | 0xFFFFFFF0u}) {
        SCOPED_TRACE(setup);
        orx_test::emit::Reset();
        BufferIndices(list.data(), 72, 2);
        image_->words[IMG_REG_1C00] = setup;
        INDEXED_DRAW_ARGS draw = Draw(36, 16);
        EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 36), 1u);
        const auto packets = IndexPackets();
        const bool cut = ((setup >> 2) & 3) == 2;
        // Joining the packets again proves that cutting only moves packet borders and never
        // changes, drops or reorders an index.
        std::vector<uint32_t> all;
        for (const auto& p : packets)
            all.insert(all.end(), p.begin(), p.end());
        EXPECT_EQ(all, kRestartedTriangle); // every index once, in order
        if (cut) {
            ASSERT_EQ(packets.size(), 3u);
            EXPECT_EQ(packets[0].size(), 18u);
            EXPECT_EQ(packets[1].size(), 15u);
            EXPECT_EQ(packets[2].size(), 3u);
            EXPECT_EQ(E().validations, 3u); // before the draw and before each later packet
        } else {
            EXPECT_EQ(packets.size(), 1u);
            EXPECT_EQ(E().validations, 1u);
        }
        EXPECT_EQ(E().openMappings, 0);
    }
}

TEST_F(CacheRunTest, LongListsGoInChunksWithValidationBetween) {
    // The register image is zero here, so nothing is simulated and the split comes from the packet
    // size alone.
    std::vector<uint16_t> list(300000);
    for (uint32_t i = 0; i < list.size(); ++i)
        list[i] = static_cast<uint16_t>(i % 60000);
    INDEXED_DRAW_ARGS draw = Draw(300000, 60000);
    draw.UseUserIndices = 1;
    draw.UserIndices = list.data();
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 300000), 1u);
    const auto packets = IndexPackets();
    ASSERT_EQ(packets.size(), 2u);
    // 262140 is a multiple of 3, so the border falls between two triangles. The rest is 300000 -
    // 262140 = 37860, and its first index is 262140 % 60000 = 22140.
    EXPECT_EQ(packets[0].size(), 262140u);
    EXPECT_EQ(packets[1].size(), 37860u);
    EXPECT_EQ(packets[1].front(), 262140u % 60000);
    EXPECT_EQ(E().validations, 2u);
    // The second validation's marker lies between the two packets.
    const std::vector<uint32_t>& w = E().words;
    EXPECT_EQ(w[2], 0x28000000u | 262140u);
    // Two marker words and one header come before the payload, and 262140 narrow indices take
    // 131070 words. The next marker must therefore start at word 131073.
    EXPECT_EQ(w[2 + 1 + 131070], orx_test::emit::kStateMarker);
}

TEST_F(CacheRunTest, ARunLongerThanAChunkIsSplitAtTheChunk) {
    // 262,146 streaming vertices, then a tail that cuts once the cache holds what the stream left.
    const std::vector<uint32_t> tail = {1, 1, 1, 3, 2, 3, 0, 2, 4, 2, 4, 0, 2, 3, 2, 2, 2,
                                        1, 6, 1, 4, 5, 2, 3, 2, 2, 6, 4, 6, 7, 1, 1, 1};
    // The stream is 87382 whole triangles, so the 33 tail indices start on a triangle border as
    // well and the total is 262179.
    constexpr uint32_t kStream = 262146;
    std::vector<uint32_t> list(kStream);
    for (uint32_t i = 0; i < kStream; ++i)
        list[i] = i;
    // The offset puts the tail's vertices beyond those of the stream, at 262246 and up, so none of
    // them can hit an entry the stream left. NumVertices below leaves room for them.
    for (uint32_t v : tail)
        list.push_back(v + kStream + 100);
    const auto count = static_cast<uint32_t>(list.size());
    BufferIndices(list.data(), count * 4, 4);
    image_->words[IMG_REG_1C00] = kSetupSimulate;
    INDEXED_DRAW_ARGS draw = Draw(count, kStream + 200);
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, count), 1u);
    const auto packets = IndexPackets();
    // Runs of 262,173 and 6: the first goes as a whole chunk and the rest of the run.
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].size(), VCACHE_CHUNK);
    // The long run is 262173 indices: one chunk first, then what is left of the run. The following
    // run starts its own packet and does not fill up the second one.
    EXPECT_EQ(packets[1].size(), 262173u - VCACHE_CHUNK);
    EXPECT_EQ(packets[2].size(), 6u);
    std::vector<uint32_t> all;
    for (const auto& p : packets)
        all.insert(all.end(), p.begin(), p.end());
    EXPECT_EQ(all, list);
    EXPECT_EQ(E().validations, 3u);
}

TEST_F(CacheRunTest, PacketsHoldExactlyTheIndicesAtEveryAlignment) {
    struct Row {
        uint32_t size, byteOffset, count;
    };
    // Odd and even counts test the padding of the last word for narrow indices. The byte offsets
    // test starts that are not aligned to a word, or not even to the index itself.
    const Row rows[] = {{2, 0, 6}, {2, 0, 9}, {2, 2, 6}, {2, 2, 9}, {2, 1, 9},
                        {4, 0, 6}, {4, 0, 9}, {4, 2, 6}, {4, 3, 9}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.size << " bytes at +" << r.byteOffset << ", " << r.count);
        orx_test::emit::Reset();
        // The array is aligned to 8 bytes, so the offset of a row is the true misalignment of the
        // address the emitter reads from.
        alignas(8) uint8_t bytes[64] = {};
        std::vector<uint32_t> expected;
        for (uint32_t i = 0; i < r.count; ++i) {
            // Each index gets a distinct byte pattern, so a copy shifted by one byte or one index
            // cannot match. The largest narrow value is 0x1234 + 8 * 0x101 = 0x1A3C and fits in 16
            // bits. Values beyond the vertex count do no harm here, since nothing is simulated.
            const uint32_t value = r.size == 2 ? 0x1234u + 0x101u * i : 0x12345678u + 0x1010101u * i;
            std::memcpy(bytes + r.byteOffset + i * r.size, &value, r.size);
            expected.push_back(value);
        }
        // Clearing the binding also removes the buffer, so the indices are read through
        // cpuAddress.
        c_->indices = {};
        c_->indices.cpuAddress = bytes + r.byteOffset;
        c_->indices.indexSize = r.size;
        c_->indices.sourcePool = 8;
        INDEXED_DRAW_ARGS draw = Draw(r.count, 8);
        EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, r.count), 1u);
        const auto parsed = Parsed();
        ASSERT_EQ(parsed.size(), 1u);
        EXPECT_EQ(parsed[0][0], (r.size == 2 ? 0x28000000u : 0x29000000u) | r.count);
        // Nine narrow indices need (9 + 1) / 2 = 5 payload words and six need 3, plus the header
        // in both cases. Wide indices take one word each.
        EXPECT_EQ(parsed[0].size(), 1 + (r.size == 2 ? (r.count + 1) / 2 : r.count));
        EXPECT_EQ(IndexPackets()[0], expected);
    }
}

TEST_F(CacheRunTest, ApplicationZeroTailDropsTheDrawAndUnmaps) {
    // The id is set together with a patch bit. The end of the test clears only the bit and sees
    // the same list drawn, so the id alone does not drop it.
    hal_.ApplicationId = 74;
    hal_.GamePatch[GAME_PATCH_2_HIGH] = GAME_PATCH_2H_APP_CASES;
    const uint16_t zeroTail[] = {1, 2, 3, 0, 0, 0};
    BufferIndices(zeroTail, sizeof zeroTail, 2);
    INDEXED_DRAW_ARGS draw = Draw(6, 4);
    // The dropped draw still reports 1, as if it had been drawn. The mapping opened to look at the
    // tail has to be closed on this early way out too.
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 6), 1u);
    EXPECT_TRUE(E().words.empty());
    EXPECT_EQ(E().validations, 0u);
    EXPECT_EQ(E().openMappings, 0);
    // Another tail draws, one whose first index of the three alone is not 0 too; without the profile the zero
    // tail draws as well.
    const uint16_t drawn[] = {1, 2, 3, 0, 0, 1};
    BufferIndices(drawn, sizeof drawn, 2);
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 6), 1u);
    // The doubles are not reset between the remaining draws, so the number of packets grows by one
    // with each draw that gets through.
    EXPECT_EQ(IndexPackets().size(), 1u);
    const uint16_t firstOfThree[] = {1, 2, 3, 4, 0, 0};
    BufferIndices(firstOfThree, sizeof firstOfThree, 2);
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 6), 1u);
    EXPECT_EQ(IndexPackets().size(), 2u);
    hal_.GamePatch[GAME_PATCH_2_HIGH] = 0;
    BufferIndices(zeroTail, sizeof zeroTail, 2);
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 6), 1u);
    EXPECT_EQ(IndexPackets().size(), 3u);
}

TEST_F(CacheRunTest, NoSpaceHalfWayFailsFreesTheRunsAndUnmaps) {
    const std::vector<uint16_t> list = As<uint16_t>(kRestartedTriangle);
    BufferIndices(list.data(), 72, 2);
    image_->words[IMG_REG_1C00] = kSetupSimulate;
    INDEXED_DRAW_ARGS draw = Draw(36, 16);
    ASSERT_NE(VertexCacheSimOf(&hal_), nullptr);
    // The first draw leaves the map allocated, so the block count taken next differs from a later
    // one only if runs are leaked.
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 36), 1u); // the map is made
    const size_t live = plat::win32::HeapLiveBlocks(GetPrivateHeap());
    // The reset clears the words and counters of the first draw, so the reservation counted as the
    // fourth below belongs to the draw under test.
    orx_test::emit::Reset();
    BufferIndices(list.data(), 72, 2);
    // Reservations: the validation, the first run, the validation, the second run (refused).
    E().failReserveAt = 4;
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 36), 0u);
    // The first run was already committed when the second was refused. It stays in the stream; the
    // failure is reported by the result of 0.
    ASSERT_EQ(IndexPackets().size(), 1u);
    EXPECT_EQ(E().openMappings, 0);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), live);
    // A validation failing between runs ends the draw the same way.
    orx_test::emit::Reset();
    BufferIndices(list.data(), 72, 2);
    E().failValidationAt = 2;
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 36), 0u);
    EXPECT_EQ(IndexPackets().size(), 1u);
    EXPECT_EQ(E().openMappings, 0);
    EXPECT_EQ(plat::win32::HeapLiveBlocks(GetPrivateHeap()), live);
}

TEST_F(CacheRunTest, IndicesBeyondTheBufferOrTheMapAreHandled) {
    const std::vector<uint16_t> list = As<uint16_t>(kRestartedTriangle);
    image_->words[IMG_REG_1C00] = kSetupSimulate;
    // The buffer holds fewer indices than the draw names: nothing is drawn.
    BufferIndices(list.data(), 70, 2);
    INDEXED_DRAW_ARGS draw = Draw(36, 16);
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 36), 0u);
    EXPECT_TRUE(E().words.empty());
    EXPECT_EQ(E().openMappings, 0);
    // Indices at or above MinIndex + NumVertices: the list goes uncut.
    BufferIndices(list.data(), 72, 2);
    // The list goes up to index 15, which 0 + 10 does not cover. The simulation then gives no
    // runs, and the emitter falls back to sending the list whole instead of failing.
    draw.NumVertices = 10;
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 36), 1u);
    EXPECT_EQ(IndexPackets().size(), 1u);
    // MinIndex widens the map.
    orx_test::emit::Reset();
    BufferIndices(list.data(), 72, 2);
    // 6 + 10 = 16 covers index 15 again, so the same NumVertices now leads to three runs.
    draw.MinIndex = 6;
    EXPECT_EQ(EmitVertexCacheRuns(&hal_, &draw, 36), 1u);
    EXPECT_EQ(IndexPackets().size(), 3u);
}

// ---- point fill

// A triangle list of one triangle (or a strip of two whose second is the one looked at).
struct VISIBILITY_ROW {
    uint32_t cull;
    char shape; // 'A': K < J, 'B': K > J, 'D': degenerate (K = J)
    // The first so many vertices get a negative rhw. In the rows below an odd number turns the
    // facing around and an even number leaves it: shape B under kCullCw is visible with 0 or 2 and
    // hidden with 1 or 3.
    uint32_t negatives;
    // The second triangle of a strip winds the other way, which turns the facing around once more:
    // shape A under kCullCw is hidden in a list and visible here.
    bool stripOdd;
    bool visible;
};

// Without flips, kCullCw keeps shape B and kCullCcw keeps shape A; a degenerate triangle survives
// both. Cull value 0 is tested too and acts on A and B as kCullCcw does, not as no culling.
TEST_F(FillTest, PointFillVisibility) {
    const VISIBILITY_ROW rows[] = {
        {kCullNone, 'A', 0, false, true}, {kCullNone, 'A', 1, false, true}, {kCullNone, 'B', 3, true, true},
        {kCullCw, 'A', 0, false, false},  {kCullCw, 'B', 0, false, true},   {kCullCcw, 'A', 0, false, true},
        {kCullCcw, 'B', 0, false, false}, {kCullCw, 'B', 1, false, false},  {kCullCw, 'B', 2, false, true},
        {kCullCw, 'B', 3, false, false},  {kCullCcw, 'A', 2, false, true},  {kCullCcw, 'A', 1, false, false},
        {kCullCw, 'A', 0, true, true},    {kCullCw, 'B', 0, true, false},   {kCullCcw, 'B', 0, true, true},
        {kCullCcw, 'A', 2, true, false},  {kCullCw, 'D', 0, false, true},   {kCullCcw, 'D', 0, false, true},
        {0, 'A', 0, false, true},         {0, 'B', 0, false, false},
    };
    for (const VISIBILITY_ROW& r : rows) {
        SCOPED_TRACE(testing::Message() << "cull " << r.cull << " " << r.shape << " negatives " << r.negatives
                                        << (r.stripOdd ? " odd strip triangle" : ""));
        orx_test::emit::Reset();
        // first (0,0), second (1,0), third (0,1) has K = -1 < J = 0.
        TL_VERTEX t[3] = {{0, 0, 0.5f, 1, 10, 0}, {100, 0, 0.5f, 1, 11, 0}, {0, 100, 0.5f, 1, 12, 0}};
        // Swapping two corners reverses the winding. Each vertex takes its diffuse id along, so
        // the search below still finds the triangle by the swapped order.
        if (r.shape == 'B')
            std::swap(t[1], t[2]);
        if (r.shape == 'D')
            t[2] = {200, 0, 0.5f, 1, 12, 0};
        for (uint32_t k = 0; k < r.negatives; ++k)
            t[k].rhw = -1;
        std::vector<TL_VERTEX> vertices;
        if (r.stripOdd)
            vertices.push_back({5, 5, 0.5f, 1, 9, 0}); // the strip's first triangle is (this, t0, t1)
        vertices.insert(vertices.end(), t, t + 3);
        BufferStream(vertices.data(), static_cast<uint32_t>(vertices.size() * sizeof(TL_VERTEX)), sizeof(TL_VERTEX));
        DRAW_ARGS draw{};
        draw.PrimitiveCount = r.stripOdd ? 2 : 1;
        const uint32_t type = r.stripOdd ? kStrip : kList;
        EXPECT_EQ(EmitPointFillTriangles(&hal_, type, &draw, r.stripOdd ? 4 : 3, r.cull, 0), 1u);
        // A strip also has its first triangle, which may or may not be drawn. The test therefore
        // looks for a packet starting with the ids of t[0] and t[1] instead of counting packets.
        bool found = false;
        for (const auto& packet : VertexPackets(1)) {
            ASSERT_EQ(packet.size(), 3u);
            found = found || (packet[0][4] == t[0].diffuse && packet[1][4] == t[1].diffuse);
        }
        EXPECT_EQ(found, r.visible);
        EXPECT_EQ(E().openMappings, 0);
    }
}

TEST_F(FillTest, PointFillMovesDepthBitForBitAndKeepsTheRest) {
    const TL_VERTEX t[3] = {{1, 2, 0.5f, 1, 0xAA, 0xBB}, {3, 4, 0.0f, 0.5f, 0xCC, 0xDD}, {5, 6, 1.0f, 2, 0xEE, 0xFF}};
    BufferStream(t, sizeof t, sizeof(TL_VERTEX));
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    EXPECT_EQ(EmitPointFillTriangles(&hal_, kList, &draw, 3, kCullNone, 0), 1u);
    const auto parsed = Parsed();
    ASSERT_EQ(parsed.size(), 1u);
    // This header reads as type 1, six dwords per vertex and three vertices.
    EXPECT_EQ(parsed[0][0], 0x12000003u | 6u << 19);
    const auto packet = VertexPackets(1)[0];
    // 0.5 + 1.2e-7 is two steps of 2^-24 above 0.5; 0 + 1.2e-7 is the constant itself; 1.0 moves by one step.
    EXPECT_EQ(packet[0][2], 0x3F000002u);
    EXPECT_EQ(packet[1][2], 0x3400D959u);
    EXPECT_EQ(packet[2][2], 0x3F800001u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(packet[k][0], BitsOf(t[k].x));
        EXPECT_EQ(packet[k][3], BitsOf(t[k].rhw));
        EXPECT_EQ(packet[k][4], t[k].diffuse);
        EXPECT_EQ(packet[k][5], t[k].specular);
    }
}

TEST_F(FillTest, PointFillFlatColoursComeFromTheProvokingVertex) {
    struct Row {
        const char* what;
        // The vertex whose colours all three corners receive: the first one for lists and strips,
        // the second one for fans.
        uint32_t fvf, type, provoking;
    };
    const Row rows[] = {
        {"list", kFvfXyzRhw | kFvfDiffuse | kFvfSpecular, kList, 0},
        {"strip", kFvfXyzRhw | kFvfDiffuse | kFvfSpecular, kStrip, 0},
        {"fan", kFvfXyzRhw | kFvfDiffuse | kFvfSpecular, kFan, 1},
        {"fan with point size", kFvfXyzRhw | kFvfPsize | kFvfDiffuse | kFvfSpecular, kFan, 1},
        {"list with point size", kFvfXyzRhw | kFvfPsize | kFvfDiffuse | kFvfSpecular, kList, 0},
        {"specular only", kFvfXyzRhw | kFvfSpecular, kList, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        orx_test::emit::Reset();
        UseTlDecl(r.fvf);
        const uint32_t d = decl_.VertexBytes / 4;
        std::vector<uint32_t> vertices(3 * d);
        for (uint32_t v = 0; v < 3; ++v) {
            const float position[4] = {10.0f * v, 20.0f * (v == 2), 0.5f, 1};
            std::memcpy(&vertices[v * d], position, 16);
            // The dwords after the position get the vertex in the high byte and the dword number
            // in the low one; dword 5 of vertex 1 is 0x205. A value copied from the wrong vertex
            // or the wrong place is seen at once.
            for (uint32_t k = 4; k < d; ++k)
                vertices[v * d + k] = 0x100u * (v + 1) + k; // point size and colours, distinct per vertex
        }
        BufferStream(vertices.data(), static_cast<uint32_t>(vertices.size() * 4), d * 4);
        DRAW_ARGS draw{};
        draw.PrimitiveCount = 1;
        EXPECT_EQ(EmitPointFillTriangles(&hal_, r.type, &draw, 3, kCullNone, 1), 1u);
        const auto packets = VertexPackets(1);
        ASSERT_EQ(packets.size(), 1u);
        // When there is no diffuse colour this becomes 0, which matches nothing below because the
        // comparison starts at dword 4.
        const uint32_t diffuse = (r.fvf & kFvfDiffuse) != 0 ? decl_.DiffuseOffset / 4 : 0;
        const uint32_t specular = decl_.SpecularOffset / 4;
        for (uint32_t v = 0; v < 3; ++v) {
            for (uint32_t k = 4; k < d; ++k) {
                const bool colour = k == diffuse || k == specular;
                // Colours are expected from the provoking vertex and the rest from the vertex
                // itself. The point size lies right before the diffuse colour, so a copy starting
                // one dword early would show up here.
                EXPECT_EQ(packets[0][v][k], vertices[(colour ? r.provoking : v) * d + k]) << v << " dword " << k;
            }
        }
    }
}

TEST_F(FillTest, FillEmittersAskForTheFetchLayoutOnlyWhenItWasNotAsked) {
    const TL_VERTEX t[3] = {{0, 0, 0.5f, 1, 1, 1}, {1, 0, 0.5f, 1, 2, 2}, {0, 1, 0.5f, 1, 3, 3}};
    BufferStream(t, sizeof t, sizeof(TL_VERTEX));
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    // The fan draws only edges whose flag is set; flag 0 gives it the first spoke, so it really
    // emits something.
    draw.EdgeFlags = 1;
    const std::function<uint32_t()> emitters[] = {
        [&] { return EmitPointFillTriangles(&hal_, kList, &draw, 3, kCullNone, 0); },
        [&] { return EmitAntialiasedWireframe(&hal_, kList, &draw, 3, kCullNone, 0); },
        [&] { return EmitWireframeFan(&hal_, &draw); },
    };
    for (const auto& emit : emitters) {
        // Bit 0 stands for a change that has nothing to do with the emitters. It must survive
        // while the two flags are added.
        support_->changeFlags = 0x1;
        EXPECT_EQ(emit(), 1u);
        EXPECT_EQ(support_->changeFlags, 0x1u | DRAW_CHANGE_STRIDE_CHECK_SKIP | DRAW_CHANGE_FETCH_REPROGRAM);
        // With the skip flag already set the emitters add nothing. The reprogram flag staying
        // clear is what shows that the layout is not asked for a second time.
        support_->changeFlags = DRAW_CHANGE_STRIDE_CHECK_SKIP;
        EXPECT_EQ(emit(), 1u);
        EXPECT_EQ(support_->changeFlags, DRAW_CHANGE_STRIDE_CHECK_SKIP);
    }
}

TEST_F(FillTest, FillEmittersRefuseVerticesOutsideTheBuffer) {
    const TL_VERTEX t[4] = {{0, 0, 0.5f, 1, 1, 1}, {1, 0, 0.5f, 1, 2, 2}, {0, 1, 0.5f, 1, 3, 3}, {1, 1, 0.5f, 1, 4, 4}};
    // The buffer ends 4 bytes into the fourth vertex: the strip's first triangle is drawn, then the draw fails.
    BufferStream(t, 3 * sizeof(TL_VERTEX) + 4, sizeof(TL_VERTEX));
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 2;
    EXPECT_EQ(EmitPointFillTriangles(&hal_, kStrip, &draw, 4, kCullNone, 0), 0u);
    // The packet of the first triangle stays in the stream although the draw as a whole reports
    // failure.
    EXPECT_EQ(VertexPackets(1).size(), 1u);
    EXPECT_EQ(E().openMappings, 0);
    // Indexed: an index beyond the buffer fails before anything is written; application memory through the
    // guard.
    Restart();
    const uint16_t indices[] = {0, 1, 7};
    INDEXED_DRAW_ARGS indexed{};
    indexed.PrimitiveCount = 1;
    indexed.UseUserIndices = 1;
    indexed.UserIndices = indices;
    EXPECT_EQ(EmitIndexedPointFillTriangles(&hal_, kList, &indexed, 3, kCullNone, 0), 0u);
    EXPECT_TRUE(VertexPackets(1).empty());
    EXPECT_EQ(E().openMappings, 0);
    const uint16_t faulting[] = {0, 1, 2};
    // The double is told to fault on guarded reads of this array. The emitter has to turn that
    // into a result of 0 instead of reading the application's pointer directly.
    plat::win32::GuardedReadFaultRange(faulting, sizeof faulting);
    indexed.UserIndices = faulting;
    EXPECT_EQ(EmitIndexedPointFillTriangles(&hal_, kList, &indexed, 3, kCullNone, 0), 0u);
    // A vertex of more than a packet's dwords never reaches the emitter's copy.
    decl_.VertexBytes = 4 * (DRAW_MAX_VERTEX_DWORDS + 1);
    EXPECT_EQ(EmitPointFillTriangles(&hal_, kList, &draw, 3, kCullNone, 0), 0u);
}

// ---- the line routines

TEST(DrawLines, DepthSlope) {
    struct Row {
        const char* what;
        float a[4], b[4], c[4], scale, expected;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // The plane z = 0.01 x + 0.02 y: its steeper slope is 0.02.
    const Row rows[] = {
        {"b-c differs in x and y", {0, 0, 0, 1}, {10, 0, 0.1f, 1}, {0, 10, 0.2f, 1}, 2, 0.04f},
        {"b-c shares x, a-b shares y: c-a", {0, 0, 0, 1}, {10, 0, 0.1f, 1}, {10, 10, 0.3f, 1}, 1, 0.02f},
        {"b-c shares y: b-a", {0, 10, 0.2f, 1}, {10, 0, 0.1f, 1}, {20, 0, 0.2f, 1}, 1, 0.02f},
        {"all on one vertical line", {5, 0, 0, 1}, {5, 1, 0.5f, 1}, {5, 2, 1, 1}, 1, 0},
        {"a point", {5, 5, 0, 1}, {5, 5, 0.5f, 1}, {5, 5, 1, 1}, 1, 0},
        {"flat in depth", {0, 0, 0.5f, 1}, {10, 0, 0.5f, 1}, {0, 10, 0.5f, 1}, 1, 0},
        {"a NaN position", {nan, 0, 0, 1}, {10, 0, 0.1f, 1}, {0, 10, 0.2f, 1}, 1, 0},
        {"an infinite scale", {0, 0, 0, 1}, {10, 0, 0.1f, 1}, {0, 10, 0.2f, 1}, inf, 0},
        {"differences that overflow", {-3e38f, 0, 0, 1}, {3e38f, 0, 0.1f, 1}, {0, 1e-38f, 0.2f, 1}, 1, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The result is the steeper of the slopes along x and y, times the scale: in the first row
        // 0.02 * 2 = 0.04. Triangles without an area, NaN input and results that are not finite
        // must give 0, because the value is later added to depths.
        const float slope = ComputeDepthSlope(r.a, r.b, r.c, r.scale);
        EXPECT_TRUE(std::isfinite(slope));
        EXPECT_NEAR(slope, r.expected, 1e-6f);
    }
}

TEST(DrawLines, DepthOffsetClamps) {
    struct Row {
        float z, offset;
        uint32_t expected;
    };
    // The upper limit 0x3F7FFFFD is three steps of 2^-24 below 1, and a depth of exactly 1 is
    // pulled down to it even with an offset of 0. Negative sums, minus infinity and NaN become 0.
    const Row rows[] = {
        {0.5f, 0.25f, BitsOf(0.75f)},
        {0.95f, 0.1f, 0x3F7FFFFDu},
        {1.0f, 0.0f, 0x3F7FFFFDu},
        {-0.5f, 0.1f, 0u},
        {0.0f, -1e-9f, 0u},
        {std::numeric_limits<float>::quiet_NaN(), 0.1f, 0u},
        {0.5f, -std::numeric_limits<float>::infinity(), 0u},
    };
    for (const Row& r : rows) {
        float end1[4] = {0, 0, r.z, 1}, end2[4] = {0, 0, r.z, 1};
        OffsetLineDepth(end1, end2, r.offset);
        // Comparing bits makes sure that the lower limit gives 0 and not -0, which a float
        // comparison would accept.
        EXPECT_EQ(BitsOf(end1[2]), r.expected) << r.z << " + " << r.offset;
        EXPECT_EQ(BitsOf(end2[2]), r.expected);
    }
}

TEST(DrawLines, EdgeClassification) {
    struct Row {
        const char* what;
        float a[4], b[4], c[4];
        // Besides the reject bits, the low part is 3 when no edge is rejected, 2 when some are,
        // and 0 when all three are.
        uint32_t expected;
    };
    // The two corner rows differ in how far the edge lies from the centre: x + y is -40000 along
    // the first, which cuts through the square, and -80000 along the second, which passes outside
    // its corner. End points alone cannot decide this.
    const Row rows[] = {
        {"all inside", {0, 0, 0.5f, 1}, {100, 0, 0.5f, 1}, {0, 100, 0.5f, 1}, 3},
        {"b-c behind the far plane", {0, 0, 0.5f, 1}, {100, 0, 1.5f, 1}, {0, 100, 1.5f, 1}, 2 | EDGE_REJECT_BC},
        {"a-b in front of the near plane", {0, 0, -1, 1}, {100, 0, -0.5f, 1}, {0, 100, 0.5f, 1}, 2 | EDGE_REJECT_AB},
        {"c-a behind the eye", {0, 0, 0.5f, -1}, {100, 0, 0.5f, 1}, {0, 100, 0.5f, -2}, 2 | EDGE_REJECT_CA},
        {"a long edge through the square", {-40000, 0, 0.5f, 1}, {40000, 0, 0.5f, 1}, {0, 100, 0.5f, 1}, 3},
        {"beyond one side", {40000, 0, 0.5f, 1}, {50000, 10, 0.5f, 1}, {0, 100, 0.5f, 1}, 2 | EDGE_REJECT_AB},
        {"classes differ on both axes, crossing",
         {-40000, 0, 0.5f, 1},
         {0, -40000, 0.5f, 1},
         {-40000, 0, 0.5f, 1},
         2 | EDGE_REJECT_CA},
        {"classes differ on both axes, missing the corner",
         {-50000, -30000, 0.5f, 1},
         {-30000, -50000, 0.5f, 1},
         {-50000, -30000, 0.5f, 1},
         EDGE_REJECT_AB | EDGE_REJECT_BC | EDGE_REJECT_CA},
        {"NaN ends are not inside and cross nothing",
         {std::numeric_limits<float>::quiet_NaN(), 0, 0.5f, 1},
         {std::numeric_limits<float>::quiet_NaN(), 5, 0.5f, 1},
         {0, 100, 0.5f, 1},
         2 | EDGE_REJECT_AB},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ClassifyTriangleEdges(r.a, r.b, r.c), r.expected) << r.what;
}

// A line vertex of the clipper tests: position, diffuse, specular, fog, one 2-float texture set.
struct LINE_V {
    float x, y, z, rhw;
    uint32_t diffuse, specular;
    float fog, u, v;
};

LINE_VERTEX_LAYOUT LineLayout(uint32_t size = sizeof(LINE_V)) {
    // The offsets repeat the member order of LINE_V, whose 36 bytes end with the texture set at
    // 28. A change to that struct has to be made here as well. A size of 0 gives a layout that
    // covers no attributes.
    LINE_VERTEX_LAYOUT layout{};
    layout.FvfCode = 0x21C4 | 1 << 8;
    layout.DiffuseOffset = 16;
    layout.SpecularOffset = 20;
    layout.FogOffset = 24;
    layout.TexCoordOffset[0] = 28;
    layout.TexCoordComponents[0] = 2;
    layout.VertexSize = static_cast<uint16_t>(size);
    return layout;
}

TEST(DrawLines, EndPointClipping) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* what;
        LINE_V end1, end2;
        uint32_t flat;
        // Colour bytes are cut off, not rounded: a byte going from 200 to 0 at k = 0.91808 becomes
        // 16.38 and is stored as 0x10, and one going from 0 to 200 becomes 183.6 and is stored as
        // 0xB7.
        LINE_V expected1; // what end 1 becomes (end 2 stays)
        float tolerance;
    };
    // x = 50000 moves to 4096: k = (4096 - 50000) / (0 - 50000) = 0.91808.
    const Row rows[] = {
        {"inside: nothing moves",
         {10, 10, 0.5f, 1, 0x11223344, 0x55667788, 0.5f, 1, 2},
         {20, 20, 0.5f, 1, 0, 0, 0, 0, 0},
         0,
         {10, 10, 0.5f, 1, 0x11223344, 0x55667788, 0.5f, 1, 2},
         0},
        {"beyond x: moved to 4096, colours and coordinates follow",
         {50000, 0, 0.5f, 1, 0x00C800C8, 0xC8000000, 1.0f, 10, 0},
         {0, 100, 0.5f, 1, 0xC800C800, 0x00C80000, 0.0f, 0, 10},
         0,
         {4096, 91.808f, 0.5f, 1, 0xB710B710, 0x10B70000, 0.08192f, 0.8192f, 9.1808f},
         2e-3f},
        {"flat: only the fog byte of the specular moves",
         {50000, 0, 0.5f, 1, 0x00C800C8, 0xC8C8C8C8, 0, 0, 0},
         {0, 100, 0.5f, 1, 0xC800C800, 0x00000000, 0, 0, 0},
         1,
         {4096, 91.808f, 0.5f, 1, 0x00C800C8, 0x10C8C8C8, 0, 0, 0},
         2e-3f},
        {"behind the near plane on a vertical line: no share to move colours by",
         {5, 0, -1, 1, 0x000000FF, 0, 0, 0, 0},
         {5, 10, 1, 1, 0x0000FF00, 0, 0, 0, 0},
         0,
         {5, 5, 0, 1, 0x000000FF, 0, 0, 0, 0},
         1e-5f},
        {"beyond the far plane",
         {0, 0, 3, 1, 0, 0, 0, 0, 0},
         {100, 0, 0, 1, 0, 0, 0, 0, 0},
         0,
         {66.6667f, 0, 1, 1, 0xFFFFFFFF, 0, 0, 0, 0},
         1e-3f},
        {"an infinite x: set to 4096, nothing else moves",
         {inf, 0, 0.5f, 1, 0x10, 0, 0, 0, 0},
         {0, 100, 0.5f, 1, 0x20, 0, 0, 0, 0},
         0,
         {4096, 0, 0.5f, 1, 0x10, 0, 0, 0, 0},
         0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        LINE_V e1 = r.end1, e2 = r.end2;
        const LINE_VERTEX_LAYOUT layout = LineLayout();
        ClipLineEndPoints(nullptr, reinterpret_cast<uint32_t*>(&e1), reinterpret_cast<uint32_t*>(&e2), &layout, r.flat);
        // The tolerance counts both as a share of the value and as an absolute amount, so it works
        // for 4096 as well as for 0. A tolerance of 0 asks for the exact value.
        EXPECT_NEAR(e1.x, r.expected1.x, r.tolerance * std::fabs(r.expected1.x) + r.tolerance);
        EXPECT_NEAR(e1.y, r.expected1.y, r.tolerance * std::fabs(r.expected1.y) + r.tolerance);
        EXPECT_NEAR(e1.z, r.expected1.z, 1e-5f);
        EXPECT_FALSE(std::isnan(e1.z));
        // An expected diffuse of 0xFFFFFFFF is a marker for rows that check the position only; the
        // row beyond the far plane uses it.
        if (r.expected1.diffuse != 0xFFFFFFFF) {
            EXPECT_EQ(e1.diffuse, r.expected1.diffuse) << std::hex << e1.diffuse;
            EXPECT_EQ(e1.specular, r.expected1.specular) << std::hex << e1.specular;
            EXPECT_NEAR(e1.fog, r.expected1.fog, 1e-3f);
            EXPECT_NEAR(e1.u, r.expected1.u, 1e-3f);
            EXPECT_NEAR(e1.v, r.expected1.v, 1e-3f);
        }
        // The second end lies inside the limits in each row, so not one byte of it may change.
        EXPECT_EQ(std::memcmp(&e2, &r.end2, sizeof e2), 0);
    }
    // A layout that covers no attributes (a declaration without FVF fields) still clips the position.
    LINE_V e1{50000, 0, 0.5f, 1, 0xC8, 0, 0, 0, 0}, e2{0, 100, 0.5f, 1, 0, 0, 0, 0, 0};
    const LINE_VERTEX_LAYOUT bare = LineLayout(0);
    ClipLineEndPoints(nullptr, reinterpret_cast<uint32_t*>(&e1), reinterpret_cast<uint32_t*>(&e2), &bare, 0);
    EXPECT_EQ(e1.x, 4096.0f);
    EXPECT_EQ(e1.diffuse, 0xC8u);
}

// ---- antialiased wireframe

TEST_F(FillTest, AntialiasedTriangleWithOneRejectedEdgeWritesFourEnds) {
    const TL_VERTEX t[3] = {{0, 0, 0.5f, 1, 1, 0}, {100, 0, 1.5f, 1, 2, 0}, {0, 100, 1.5f, 1, 3, 0}};
    BufferStream(t, sizeof t, sizeof(TL_VERTEX));
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    EXPECT_EQ(EmitAntialiasedWireframe(&hal_, kList, &draw, 3, kCullNone, 0), 1u);
    const auto parsed = Parsed();
    ASSERT_EQ(parsed.size(), 1u);
    // This header reads as type 2, six dwords per vertex and four vertices, two for each edge that
    // is kept.
    EXPECT_EQ(parsed[0][0], ((6u & 0x3F) | 0x280) << 19 | 4u);
    const auto ends = VertexPackets(2)[0];
    ASSERT_EQ(ends.size(), 4u);
    // a-b (b has the larger x and goes first), then c-a (c first: equal x, larger y). b and c lie behind the
    // far plane: each is moved halfway toward a, to depth 1, and the offset keeps it just below 1. With no
    // slope scale the offset is 1.2e-7, which moves a's 0.5 by two steps.
    const float expected[4][2] = {{50, 0}, {0, 0}, {0, 50}, {0, 0}};
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(ends[i][0], BitsOf(expected[i][0])) << i;
        EXPECT_EQ(ends[i][1], BitsOf(expected[i][1])) << i;
    }
    EXPECT_EQ(ends[0][2], 0x3F7FFFFDu);
    EXPECT_EQ(ends[1][2], 0x3F000002u);
    EXPECT_EQ(ends[2][1], BitsOf(50.0f));
    EXPECT_EQ(ends[2][2], 0x3F7FFFFDu);
}

TEST_F(FillTest, AntialiasedLineEndOrderInEveryTie) {
    // Edges a-b (same x: larger y first), b-c (larger x first), c-a (larger x first); then a triangle whose
    // a and b coincide: the edge's second end first.
    struct Row {
        TL_VERTEX t[3];
        // Row three shows the coincidence on b-c instead: a is rightmost and goes first in its two
        // edges, and between b and c the second end, c, goes first.
        uint32_t order[6]; // diffuse ids of the ends in packet order
    };
    const Row rows[] = {
        {{{0, 0, 0.5f, 1, 1, 0}, {0, 10, 0.5f, 1, 2, 0}, {5, 5, 0.5f, 1, 3, 0}}, {2, 1, 3, 2, 3, 1}},
        {{{3, 3, 0.5f, 1, 1, 0}, {3, 3, 0.5f, 1, 2, 0}, {7, 1, 0.5f, 1, 3, 0}}, {2, 1, 3, 2, 3, 1}},
        {{{7, 1, 0.5f, 1, 1, 0}, {3, 3, 0.5f, 1, 2, 0}, {3, 3, 0.5f, 1, 3, 0}}, {1, 2, 3, 2, 1, 3}},
    };
    for (const Row& r : rows) {
        orx_test::emit::Reset();
        BufferStream(r.t, sizeof r.t, sizeof(TL_VERTEX));
        DRAW_ARGS draw{};
        draw.PrimitiveCount = 1;
        EXPECT_EQ(EmitAntialiasedWireframe(&hal_, kList, &draw, 3, kCullNone, 0), 1u);
        const auto ends = VertexPackets(2).at(0);
        ASSERT_EQ(ends.size(), 6u);
        for (uint32_t i = 0; i < 6; ++i)
            EXPECT_EQ(ends[i][4], r.order[i]) << i;
    }
}

TEST_F(FillTest, AntialiasedLayoutIsRebuiltForTheDrawOnly) {
    // Point size, diffuse and two texture sets of 2 and 1 floats: the rebuilt layout puts the sets at 24 and 32.
    UseTlDecl(kFvfXyzRhw | kFvfPsize | kFvfDiffuse, 2);
    // The float count of texture set n sits in bits 16 + 2n of an FVF code, where the value 3
    // means one float. The vertex is then 16 + 4 + 4 + 8 + 4 = 36 bytes long.
    decl_.FvfCode |= 3u << 18; // the second set holds one float
    decl_.DiffuseOffset = 0;   // a declaration whose own fields say something else
    decl_.TexCoordOffset[0] = 0;
    decl_.VertexBytes = decl_.TotalBytes = 36;
    const HW_VERTEX_DECL before = decl_;
    // dwords: x y z rhw psize diffuse u0 v0 u1
    const float far[9] = {50000, 0, 0.5f, 1, 7, 0, 10, 0, 20};
    const float near[9] = {0, 100, 0.5f, 1, 9, 0, 0, 10, 0};
    std::vector<uint32_t> vertices(27);
    std::memcpy(&vertices[0], far, 36);
    std::memcpy(&vertices[9], near, 36);
    std::memcpy(&vertices[18], near, 36);
    vertices[18] = BitsOf(10.0f); // the third vertex slightly apart
    // Dword 5 is the diffuse colour of the first vertex and dword 14 = 9 + 5 that of the second,
    // so the clipped end moves from 0xC8 toward 0.
    vertices[5] = 0x000000C8;
    vertices[14] = 0x00000000;
    BufferStream(vertices.data(), 27 * 4, 36);
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    // With 0 the layout is derived from the FVF code, and with 1 the offsets of the declaration
    // are taken as they are. The fields changed above make the two disagree, so the result shows
    // which one was used.
    c_->fallbackAllowed = 0;
    EXPECT_EQ(EmitAntialiasedWireframe(&hal_, kList, &draw, 3, kCullNone, 0), 1u);
    const auto ends = VertexPackets(2).at(0);
    ASSERT_FALSE(ends.empty());
    // The first end of a-b is the far one, moved to x = 4096 (k = 0.91808): texture floats and the diffuse
    // colour follow, the point size does not.
    EXPECT_FLOAT_EQ(FloatOf(ends[0][0]), 4096.0f);
    EXPECT_EQ(FloatOf(ends[0][4]), 7.0f);
    // 200 * (1 - 0.91808) is 16.38 and is cut to 0x10. The declaration says there is no diffuse
    // colour, so this value can only come from the rebuilt layout.
    EXPECT_EQ(ends[0][5], 0x00000010u);
    EXPECT_NEAR(FloatOf(ends[0][6]), 0.8192f, 1e-3f);
    EXPECT_NEAR(FloatOf(ends[0][7]), 9.1808f, 1e-3f);
    EXPECT_NEAR(FloatOf(ends[0][8]), 1.6384f, 1e-3f);
    EXPECT_EQ(std::memcmp(&decl_, &before, sizeof decl_), 0); // the declaration is not written
    // After software processing the declaration's own fields hold: the texture set at 0 is skipped, the
    // diffuse colour at 0 too.
    Restart();
    c_->fallbackAllowed = 1;
    EXPECT_EQ(EmitAntialiasedWireframe(&hal_, kList, &draw, 3, kCullNone, 0), 1u);
    const auto kept = VertexPackets(2).at(0);
    EXPECT_EQ(kept[0][5], 0x000000C8u);
    EXPECT_EQ(FloatOf(kept[0][6]), 10.0f);
}

TEST_F(FillTest, AntialiasedRefusesMoreThanEightTextureSets) {
    UseTlDecl(kFvfXyzRhw | kFvfDiffuse, 8);
    // Only the count field is raised to 9; the offsets still describe eight sets, as the
    // declaration has room for no more.
    decl_.FvfCode = (decl_.FvfCode & ~0xF00u) | 9u << 8;
    std::vector<uint32_t> vertices(3 * decl_.VertexBytes / 4);
    BufferStream(vertices.data(), static_cast<uint32_t>(vertices.size() * 4), decl_.VertexBytes);
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    for (const uint32_t fallback : {0u, 1u}) {
        c_->fallbackAllowed = fallback;
        support_->changeFlags = 0;
        EXPECT_EQ(EmitAntialiasedWireframe(&hal_, kList, &draw, 3, kCullNone, 0), 0u);
        // The refusal must come before any effect: no words, no validation and, as checked below,
        // no change flags.
        EXPECT_TRUE(E().words.empty());
        EXPECT_EQ(E().validations, 0u);
        EXPECT_EQ(support_->changeFlags, 0u);
    }
}

TEST_F(FillTest, AntialiasedFlatEndsAndDepthOffset) {
    // A tilted triangle (z = 0.001 x): slope 0.001 times the scale 2 pushes every end back by 0.002.
    const TL_VERTEX t[3] = {
        {0, 0, 0.2f, 1, 0x11, 0xAA000011}, {100, 0, 0.3f, 1, 0x22, 0xBB000022}, {0, 100, 0.2f, 1, 0x33, 0xCC000033}};
    BufferStream(t, sizeof t, sizeof(TL_VERTEX));
    c_->renderStates[D3DRS_SLOPESCALEDEPTHBIAS] = BitsOf(2.0f);
    INDEXED_DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    const uint16_t indices[] = {2, 0, 1}; // drawn as (c, a, b): the provoking vertex is c
    draw.UseUserIndices = 1;
    draw.UserIndices = indices;
    EXPECT_EQ(EmitIndexedAntialiasedWireframe(&hal_, kList, &draw, 3, kCullNone, 1), 1u);
    const auto ends = VertexPackets(2).at(0);
    ASSERT_EQ(ends.size(), 6u);
    for (const auto& end : ends) {
        EXPECT_EQ(end[4], 0x33u);
        EXPECT_EQ(end[5] & 0x00FFFFFFu, 0x33u);
        // The corner is recognised by its position, since all ends carry the same colour here. The
        // top byte of the specular colour holds fog and stays with its own vertex even when the
        // shading is flat.
        const uint32_t own = end[0] == BitsOf(100.0f) ? 0xBBu : end[1] == BitsOf(100.0f) ? 0xCCu : 0xAAu;
        EXPECT_EQ(end[5] >> 24, own);
        const float x = FloatOf(end[0]);
        // The end at x = 100 is expected at 0.2 + 0.1 + 0.002 = 0.302.
        EXPECT_NEAR(FloatOf(end[2]), 0.2f + 0.001f * x + 0.002f, 1e-6f);
    }
}

// ---- the wireframe fan

TEST_F(FillTest, WireframeFanEdges) {
    // A fan around P0 = (0, 0) whose cross products are all positive, except where a row puts P3 on the line
    // through P0 and P2 (triangle 2 then has a cross product of 0).
    struct Row {
        const char* what;
        // Flag bit 0 is the spoke to P1, bit i the rim edge of triangle i, and the bit after the
        // last rim the spoke that closes the fan. Three triangles thus use bits 0 to 4, and one
        // triangle uses bits 0 to 2.
        uint32_t triangles, flags, cull;
        bool degenerateSecond;
        std::vector<std::pair<uint32_t, uint32_t>> edges; // as unordered vertex pairs, in packet order
    };
    const Row rows[] = {
        {"all flags, no culling", 3, 0b11111, kCullNone, false, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}}},
        {"first spoke and closing spoke", 3, 0b10001, kCullNone, false, {{0, 1}, {4, 0}}},
        {"first spoke and last rim", 3, 0b01001, kCullNone, false, {{0, 1}, {3, 4}}},
        {"one triangle", 1, 0b111, kCullNone, false, {{0, 1}, {1, 2}, {2, 0}}},
        {"counter-clockwise culling keeps positive crosses",
         3,
         0b11111,
         kCullCcw,
         false,
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}}},
        {"clockwise culling drops them", 3, 0b11111, kCullCw, false, {}},
        {"cross 0: dropped by counter-clockwise culling", 3, 0b11111, kCullCcw, true, {{0, 1}, {1, 2}, {3, 4}, {4, 0}}},
        {"cross 0: kept by clockwise culling", 3, 0b11111, kCullCw, true, {{2, 3}}},
        {"another cull value keeps everything", 3, 0b11111, 7, true, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}}},
        {"no flags", 3, 0, kCullNone, false, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        orx_test::emit::Reset();
        orx_test::draw::Reset();
        std::vector<TL_VERTEX> v = {{0, 0, 0.5f, 1, 0, 0},
                                    {100, 0, 0.5f, 1, 1, 0},
                                    {100, 50, 0.5f, 1, 2, 0},
                                    {50, 100, 0.5f, 1, 3, 0},
                                    {0, 100, 0.5f, 1, 4, 0}};
        if (r.degenerateSecond)
            v[3] = {200, 100, 0.5f, 1, 3, 0};
        BufferStream(v.data(), static_cast<uint32_t>(v.size() * sizeof(TL_VERTEX)), sizeof(TL_VERTEX));
        c_->renderStates[D3DRS_CULLMODE] = r.cull;
        DRAW_ARGS draw{};
        draw.PrimitiveCount = r.triangles;
        draw.EdgeFlags = r.flags;
        EXPECT_EQ(EmitWireframeFan(&hal_, &draw), 1u);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        if (!r.edges.empty()) {
            // The order of the two ends depends on their positions, so each pair is sorted before
            // it is compared. The diffuse value is the vertex number.
            const auto ends = VertexPackets(2).at(0);
            for (size_t i = 0; i + 1 < ends.size(); i += 2)
                got.emplace_back(std::min(ends[i][4], ends[i + 1][4]), std::max(ends[i][4], ends[i + 1][4]));
        } else {
            // A fan without a single edge to draw must leave no trace: no validation and no shade
            // mode being set and put back.
            EXPECT_TRUE(E().words.empty());
            EXPECT_EQ(E().validations, 0u);
            EXPECT_EQ(Marks(RSID_SHADEMODE), 0u);
        }
        std::vector<std::pair<uint32_t, uint32_t>> want;
        for (auto [a, b] : r.edges)
            want.emplace_back(std::min(a, b), std::max(a, b));
        EXPECT_EQ(got, want);
    }
}

TEST_F(FillTest, WireframeFanCullingConsumesFlags) {
    // Triangle 2 (P0, P2, P3) turns the other way and is culled; its rim flag is used up all the same, so the
    // third triangle's own flags decide its edges (without that, triangle 3 would take triangle 2's flag and
    // draw (P3, P4) instead of the closing spoke).
    const TL_VERTEX v[5] = {{0, 0, 0.5f, 1, 0, 0},
                            {100, 0, 0.5f, 1, 1, 0},
                            {100, 100, 0.5f, 1, 2, 0},
                            {150, 50, 0.5f, 1, 3, 0},
                            {0, 100, 0.5f, 1, 4, 0}};
    BufferStream(v, sizeof v, sizeof(TL_VERTEX));
    // The cross products are 10000, -10000 and 15000, so this mode drops just the middle triangle.
    c_->renderStates[D3DRS_CULLMODE] = kCullCcw;
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 3;
    draw.EdgeFlags = 0b10111; // spoke, rim 1, rim 2 (culled), no rim 3, closing spoke
    EXPECT_EQ(EmitWireframeFan(&hal_, &draw), 1u);
    const auto ends = VertexPackets(2).at(0);
    ASSERT_EQ(ends.size(), 6u);
    const uint32_t pairs[3][2] = {{0, 1}, {1, 2}, {0, 4}};
    for (uint32_t e = 0; e < 3; ++e) {
        EXPECT_EQ(std::min(ends[2 * e][4], ends[2 * e + 1][4]), pairs[e][0]);
        EXPECT_EQ(std::max(ends[2 * e][4], ends[2 * e + 1][4]), pairs[e][1]);
    }
}

TEST_F(FillTest, WireframeFanTakesAtMost32Edges) {
    for (const uint32_t triangles : {40u, 100u}) {
        orx_test::emit::Reset();
        std::vector<TL_VERTEX> v(triangles + 2);
        for (uint32_t i = 1; i < v.size(); ++i)
            v[i] = {100.0f * std::cos(i * 0.01f), 100.0f * std::sin(i * 0.01f), 0.5f, 1, i, 0};
        v[0] = {0, 0, 0.5f, 1, 0, 0};
        BufferStream(v.data(), static_cast<uint32_t>(v.size() * sizeof(TL_VERTEX)), sizeof(TL_VERTEX));
        DRAW_ARGS draw{};
        draw.PrimitiveCount = triangles;
        draw.EdgeFlags = 0xFFFFFFFF;
        EXPECT_EQ(EmitWireframeFan(&hal_, &draw), 1u);
        const auto parsed = Parsed();
        ASSERT_EQ(parsed.size(), 1u);
        // There are 32 flag bits and so at most 32 edges, each with two ends. The closing spoke
        // would need a bit beyond the last one for both fan sizes and is not drawn.
        EXPECT_EQ(parsed[0][0] & DRAW_COUNT_MASK, 64u); // the first spoke and 31 rim edges
    }
}

TEST_F(FillTest, WireframeFanFlatEnds) {
    const TL_VERTEX v[3] = {
        {0, 0, 0.5f, 1, 0x10, 0xA0000010}, {100, 0, 0.5f, 1, 0x11, 0xA1000011}, {0, 100, 0.5f, 1, 0x12, 0xA2000012}};
    BufferStream(v, sizeof v, sizeof(TL_VERTEX));
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    draw.EdgeFlags = 0b111;
    for (const uint32_t shade : {1u, 2u}) {
        Restart();
        c_->renderStates[D3DRS_SHADEMODE] = shade;
        EXPECT_EQ(EmitWireframeFan(&hal_, &draw), 1u);
        const auto ends = VertexPackets(2).at(0);
        ASSERT_EQ(ends.size(), 6u);
        // Reference vertices: P1 for the first spoke and for the rim (P1, P2), P1 for the closing spoke.
        for (uint32_t i = 0; i < 6; ++i) {
            // The position tells which vertex an end came from, because with flat shading the
            // diffuse value is the same at all ends.
            const uint32_t own = ends[i][0] == BitsOf(100.0f) ? 1 : ends[i][1] == BitsOf(100.0f) ? 2 : 0;
            if (shade == 1) {
                EXPECT_EQ(ends[i][4], 0x11u) << i;
                // The colour comes from P1 while the top byte stays the end's own: the ends at P0
                // get 0xA0000011.
                EXPECT_EQ(ends[i][5], (v[own].specular & 0xFF000000u) | 0x000011u) << i;
            } else {
                EXPECT_EQ(ends[i][4], v[own].diffuse) << i;
                EXPECT_EQ(ends[i][5], v[own].specular) << i;
            }
        }
        EXPECT_EQ(c_->renderStates[D3DRS_SHADEMODE], shade);
    }
}

TEST_F(FillTest, WireframeFanPutsTheShadeModeBackOnEveryWayOut) {
    const TL_VERTEX v[3] = {{0, 0, 0.5f, 1, 0, 0}, {100, 0, 0.5f, 1, 1, 0}, {0, 100, 0.5f, 1, 2, 0}};
    BufferStream(v, sizeof v, sizeof(TL_VERTEX));
    DRAW_ARGS draw{};
    draw.PrimitiveCount = 1;
    draw.EdgeFlags = 0b111;
    struct Row {
        const char* what;
        // The failures give the number of the call that is refused, with 0 for none. The second
        // reservation is the one for the packet, since the validation makes the first.
        uint32_t failValidation, failReserve, result, packets;
    };
    const Row rows[] = {
        {"drawn", 0, 0, 1, 1},
        {"validation fails", 1, 0, 0, 0},
        {"no space", 0, 2, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Restart();
        // Clears the marks of the previous row, so that the count of 2 below belongs to this draw
        // alone.
        orx_test::draw::Reset();
        E().failValidationAt = r.failValidation;
        E().failReserveAt = r.failReserve;
        c_->renderStates[D3DRS_SHADEMODE] = 1;
        EXPECT_EQ(EmitWireframeFan(&hal_, &draw), r.result);
        EXPECT_EQ(Parsed().size(), r.packets);
        EXPECT_EQ(c_->renderStates[D3DRS_SHADEMODE], 1u);
        // The failing rows need both marks as well. Returning early without putting the state back
        // would leave the application's flat shading changed to Gouraud.
        EXPECT_EQ(Marks(RSID_SHADEMODE), 2u); // set to Gouraud for the draw, put back
        EXPECT_EQ(E().openMappings, 0);
    }
}

// ---- kind 8

TEST_F(FillTest, KindEightSlotsDrawNothing) {
    hal_.Kind = HAL_CONTEXT_KIND_SHARED;
    // The names with the prefix come from the declarations at the top, and each of the 24 slots
    // declared there is listed once. A new slot has to be added in both places to be tested.
    const DRAW_OP ops[] = {orx_real_DrawPolygonKind8,
                           orx_real_DrawQuadStripKind8,
                           orx_real_DrawQuadsKind8,
                           orx_real_DrawTriangleListKind8,
                           orx_real_DrawTriangleStripKind8,
                           orx_real_DrawTriangleFanKind8,
                           orx_real_DrawLineLoopKind8,
                           orx_real_DrawLineListKind8,
                           orx_real_DrawLineStripKind8,
                           orx_real_DrawPointListKind8,
                           orx_real_DrawIndexedPolygonKind8,
                           orx_real_DrawIndexedQuadStripKind8,
                           orx_real_DrawIndexedQuadsKind8,
                           orx_real_DrawIndexedTriangleListKind8,
                           orx_real_DrawIndexedTriangleStripKind8,
                           orx_real_DrawIndexedTriangleFanKind8,
                           orx_real_DrawIndexedLineLoopKind8,
                           orx_real_DrawIndexedLineListKind8,
                           orx_real_DrawIndexedLineStripKind8,
                           orx_real_DrawIndexedPointListKind8,
                           orx_real_DispatchIndexedLineListKind8,
                           orx_real_DispatchIndexedLineStripKind8,
                           orx_real_DispatchIndexedTriangleListKind8,
                           orx_real_DispatchIndexedTriangleStripKind8};
    INDEXED_DRAW_ARGS draw{};
    draw.PrimitiveCount = 5;
    const INDEXED_DRAW_ARGS before = draw;
    for (const DRAW_OP op : ops) {
        EXPECT_EQ(op(&hal_, &draw), HAL_OK);
        // The slots must succeed without any arguments too, so they cannot look into the draw
        // before returning.
        EXPECT_EQ(op(&hal_, nullptr), HAL_OK);
    }
    // The arguments are compared bytewise after all slots have run on the same object, so a write
    // by any one of them is noticed.
    EXPECT_EQ(std::memcmp(&draw, &before, sizeof draw), 0);
    EXPECT_EQ(E().reserves, 0u);
    EXPECT_EQ(E().validations, 0u);
    EXPECT_TRUE(orx_test::draw::S().marks.empty());
}

} // namespace
