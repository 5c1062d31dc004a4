// Small tiled surfaces: the packed layout's copies (word for word, and a pack then unpack run through the
// adapter model's copy engine leaving every texel where it was), the companion decision, and companions created
// and resolved through the model with their content kept, with the failures of the record and the surface.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "cmdbuf_recorder.h"
#include "doubles/companion_doubles.h"
#include "platform/adapter/command_processor.h"

namespace companion_test {

namespace {

using orx_test::Packet;

// Bus addresses in the tests are kBus plus an offset into the context's `memory`, so subtracting
// kBus from an AlignedAddress gives an index into that vector.
constexpr uint32_t kBus = 0x00100000; // local video memory as the model maps it
constexpr uint32_t kMemoryBytes = 0x40000;
// State bits in HAL_SURFACE::Bits. The first marks a surface as one that may be packed, the second
// says its texels are in the packed layout at the moment. Packing sets only the second and
// unpacking clears only it, so the mark survives a round trip.
constexpr uint32_t kPacked = 0x400000, kPackedNow = 0x800000;
// Closing word of a memory copy packet, counted in the reservation as the one word beyond four per
// copy.
constexpr uint32_t kEnd = 0x61000000;

// Joins a recording HAL to a model of the adapter. Engine calls only record packets; no byte of
// `memory` moves until Run decodes them, so a test can check the words first and the effect
// afterwards. The model is given a raw pointer into `memory`, so that vector must not be resized
// once the constructor has run.
struct Context : orx_test::RecordingHal {
    Context() : memory(kMemoryBytes, 0) {
        // Tiles of 4096 bytes: 64 x 64 at 8 bits, 128 x 16 at 16 bits, 64 x 16 at 32 bits.
        auto& t = gpu[0].TileTable;
        // The tile table is indexed by a base plus the bytes per pixel, here 1, 2 and 4. Every
        // pair multiplies to 4096: 64 * 64 and 256 * 16.
        t[HW_TILE_WIDTH_BYTES + 1] = 64;
        t[HW_TILE_ROWS + 1] = 64;
        t[HW_TILE_WIDTH_BYTES + 2] = 256;
        t[HW_TILE_ROWS + 2] = 16;
        t[HW_TILE_WIDTH_BYTES + 4] = 256;
        t[HW_TILE_ROWS + 4] = 16;
        engine.Ops = ResourceEngineOpsRow(1);
        hal.ResourceEngine = &engine;
        cp.MapLocalMemory(kBus, memory.data(), memory.size());
        orx_test::Companions() = {};
    }
    // The companion script is shared state that outlives a context and holds pointers to surfaces
    // local to a test. It is cleared at both ends so that neither those pointers nor the recorded
    // requests reach the next test.
    ~Context() { orx_test::Companions() = {}; }
    // A tiled surface in local memory at `offset` of the model's memory.
    HAL_SURFACE Surface(uint32_t width, uint32_t height, uint32_t bits, uint32_t offset, uint32_t kind = 0x22) {
        HAL_SURFACE s{};
        s.Pool = SURFACE_POOL_LOCAL;
        s.KindFlags = kind;
        s.Format = (bits << 8) | 0x3C;
        s.Width = s.AlignedWidth = width;
        s.Height = s.AlignedHeight = height;
        s.BitsPerPixel = bits;
        s.BytesPerPixel = bits / 8;
        s.Pitch = s.AlignedPitch = width * bits / 8;
        s.AlignedAddress = kBus + offset;
        s.CpuAddress = memory.data() + offset;
        // A fixed size, whatever the dimensions. It is larger than the surfaces built here need,
        // so a test of the bounds has to lower it itself.
        s.Size = 0x8000;
        // Gives each 4 KB step its own nonzero handle, for example 0x41 at offset 0x1000 and 0x44
        // at 0x4000, so a test can tell whose memory a surface currently refers to.
        s.AllocationHandle = 0x40 + offset / 0x1000;
        return s;
    }
    // Runs every packet recorded since `from` through the model's command processor.
    void Run(size_t from = 0) {
        // Starting past packets that have run matters: decoding a copy twice would repeat it with
        // whatever its source holds by then.
        for (size_t i = from; i < recorder.packets.size(); ++i)
            for (uint32_t w : recorder.packets[i].words)
                cp.Decode(w);
    }
    // Reads through the surface's current AlignedAddress, so while a companion stands in this
    // reads the companion's memory. Only BytesPerPixel bytes are copied into a zeroed word, which
    // leaves the upper bits zero for 8 and 16 bit texels.
    uint32_t Texel(HAL_SURFACE* s, uint32_t x, uint32_t y) {
        uint32_t v = 0;
        std::memcpy(&v, memory.data() + (s->AlignedAddress - kBus) + ComputeSurfaceLayout(&hal, s, x, y, 0),
                    s->BytesPerPixel);
        return v;
    }
    // Stores the low BytesPerPixel bytes of `v`; higher bits are dropped, so values meant to be
    // compared later must fit the texel.
    void SetTexel(HAL_SURFACE* s, uint32_t x, uint32_t y, uint32_t v) {
        std::memcpy(memory.data() + (s->AlignedAddress - kBus) + ComputeSurfaceLayout(&hal, s, x, y, 0), &v,
                    s->BytesPerPixel);
    }
    RESOURCE_ENGINE engine{};
    std::vector<uint8_t> memory;
    plat::adapter::RegisterModel model{false};
    plat::adapter::CommandProcessor cp{model, false};
};

class SmallSurfaces : public orx_test::HalTest {};

// One engine memory copy as four words.
std::vector<uint32_t> Copy(uint32_t bytes, uint32_t from, uint32_t to) {
    // The length is rounded up to 32 bytes, counted in 16-byte units and stored less one: 2048
    // bytes make 64 * 2 - 1, a header of 0x7000007F. The low two bits of each address word carry
    // the pool code, 2 for local memory, which works because the addresses are multiples of four.
    return {0x70000000 + 2 * ((bytes + 31) / 32) - 1, 2 | from, 2 | to, 0};
}

// The 33 and 48 byte cases pin down the rounding: both become 64 bytes, four units, and so end in
// 3. Rounding to 16 bytes instead would give 2 for each.
TEST_F(SmallSurfaces, MemoryCopyHeadersCountSixteenByteUnits) {
    const struct {
        uint32_t bytes, header;
    } cases[] = {{1024, 0x7000003F}, {32, 0x70000001},   {33, 0x70000003},
                 {128, 0x70000007},  {4096, 0x700000FF}, {48, 0x70000003}};
    for (const auto& c : cases)
        EXPECT_EQ(EngineMemoryCopyHeader(c.bytes), c.header) << c.bytes;
}

// Checks the exact words of both directions. In the 128 x 4 case the second column starts at 4096,
// one whole tile on, and moves to 2048, since eight rows of 256 bytes are all a packed tile keeps.
// The first copy of each case has the same source and destination but is still emitted.
TEST_F(SmallSurfaces, PackingCopiesEachColumnOrRowGroup) {
    struct Case {
        const char* name;
        uint32_t width, height, bits;
        std::vector<uint32_t> full, packed; // per copy, in packing order
        uint32_t bytes;
    };
    // 128 x 4 at 32 bits: two tile columns; a packed tile keeps eight rows, so each column moves half a tile.
    // 16 x 32: four row groups of eight rows, a quarter tile halved by the two groups a tile holds; packed rows
    // of a 16-pixel extent (512 bytes a group). 128 x 8 at 8 bits: two columns of an eighth of a tile.
    const Case cases[] = {
        {"wide 128 x 4", 128, 4, 32, {0, 4096}, {0, 2048}, 2048},
        {"wide 256 x 6 at 16 bits", 256, 6, 16, {0, 4096}, {0, 2048}, 2048},
        {"wide 128 x 8 at 8 bits", 128, 8, 8, {0, 4096}, {0, 512}, 512},
        {"narrow 16 x 32", 16, 32, 32, {0, 2048, 4096, 6144}, {0, 512, 1024, 1536}, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x;
        HAL_SURFACE s = x.Surface(c.width, c.height, c.bits, 0);
        s.Bits = kPacked;
        // A nonzero level offset shows that the patches include it: they expect 0x80 plus the
        // place within the surface, while the address words hold the bus address without it.
        s.LevelOffset = 0x80;
        const uint32_t a = static_cast<uint32_t>(s.AlignedAddress);
        ASSERT_EQ(EngineFormatBlt(&x.hal, &s), RE_OK);
        EXPECT_EQ(s.Bits & kPackedNow, kPackedNow);
        ASSERT_EQ(x.recorder.packets.size(), 1u);
        std::vector<uint32_t> expect;
        for (size_t k = 0; k < c.full.size(); ++k)
            for (uint32_t w : Copy(c.bytes, a + c.full[k], a + c.packed[k]))
                expect.push_back(w);
        expect.push_back(kEnd);
        EXPECT_EQ(x.recorder.packets[0].words, expect);
        EXPECT_EQ(x.recorder.packets[0].packetClass, 1u);
        // Four words per copy and the closing word, so 9 for two columns and 17 for the four row
        // groups. The space reserved equals the words written.
        EXPECT_EQ(x.recorder.reservations[0].first, c.full.size() * 4 + 1);
        // Each copy needs two patches, source first (62) and then destination (63). When packing,
        // the source is the full place and the destination the packed one.
        ASSERT_EQ(x.recorder.packets[0].patches.size(), 2 * c.full.size());
        for (size_t k = 0; k < c.full.size(); ++k) {
            EXPECT_EQ(x.recorder.packets[0].patches[2 * k].driverId, 62u);
            EXPECT_EQ(x.recorder.packets[0].patches[2 * k].offset, 0x80 + c.full[k]);
            EXPECT_EQ(x.recorder.packets[0].patches[2 * k + 1].driverId, 63u);
            EXPECT_EQ(x.recorder.packets[0].patches[2 * k + 1].offset, 0x80 + c.packed[k]);
        }
        EXPECT_EQ(x.recorder.syncKinds, std::vector<uint32_t>{2});
        // Unpacking walks the other way, from the packed places back.
        ASSERT_EQ(EngineFormatBltEx(&x.hal, &s), RE_OK);
        EXPECT_EQ(s.Bits & kPackedNow, 0u);
        expect.clear();
        // The order matters as soon as a packed place lies on a later full place. With three
        // columns, packed at 0, 2048 and 4096 and full at 0, 4096 and 8192, unpacking the middle
        // one first would overwrite the last column before it was read. Packing has the opposite
        // need and goes from the first to the last.
        for (size_t k = c.full.size(); k-- > 0;)
            for (uint32_t w : Copy(c.bytes, a + c.packed[k], a + c.full[k]))
                expect.push_back(w);
        expect.push_back(kEnd);
        ASSERT_EQ(x.recorder.packets.size(), 2u);
        EXPECT_EQ(x.recorder.packets[1].words, expect);
    }
}

// Covers two kinds of refusal: requests that return an error, and requests with nothing to do,
// which return RE_OK without a packet. In either case the state bits must stay as they were,
// because a wrong kPackedNow would make later accesses use the wrong layout.
TEST_F(SmallSurfaces, PackingRefusesWhatItCannotPack) {
    struct Case {
        const char* name;
        uint32_t width, height, pool, bits;
        bool pack; // else unpack
        int refuse;
        uint32_t result;
        size_t packets;     // committed
        uint32_t bitsAfter; // the state bits
    };
    const Case cases[] = {
        {"taller than half a tile", 128, 12, SURFACE_POOL_LOCAL, kPacked, true, -1, RE_BAD_REQUEST, 0, kPacked},
        {"system memory", 128, 4, SURFACE_POOL_SYSTEM, kPacked, true, -1, RE_BAD_REQUEST, 0, kPacked},
        {"not marked", 128, 4, SURFACE_POOL_LOCAL, 0, true, -1, RE_OK, 0, 0},
        {"packed already", 128, 4, SURFACE_POOL_LOCAL, kPacked | kPackedNow, true, -1, RE_OK, 0, kPacked | kPackedNow},
        {"unpacked already", 128, 4, SURFACE_POOL_LOCAL, kPacked, false, -1, RE_OK, 0, kPacked},
        {"space refused", 128, 4, SURFACE_POOL_LOCAL, kPacked, true, 0, RE_NO_SPACE, 0, kPacked},
        {"aperture", 128, 4, SURFACE_POOL_NONLOCAL, kPacked, true, -1, RE_OK, 1, kPacked | kPackedNow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x;
        // Index of the command space reservation to refuse, counted from zero; -1 refuses none.
        x.recorder.refuseAt = c.refuse;
        HAL_SURFACE s = x.Surface(c.width, c.height, 32, 0);
        s.Pool = c.pool;
        s.Bits = c.bits;
        EXPECT_EQ(c.pack ? EngineFormatBlt(&x.hal, &s) : EngineFormatBltEx(&x.hal, &s), c.result);
        EXPECT_EQ(x.recorder.packets.size(), c.packets);
        // A refused reservation is recorded too, so the count is one both for the refusal and for
        // the packet that is committed. Requests turned down earlier must not reach the
        // reservation at all.
        EXPECT_EQ(x.recorder.reservations.size(), c.refuse >= 0 || c.packets ? 1u : 0u);
        if (c.pool == SURFACE_POOL_NONLOCAL && !x.recorder.packets.empty()) {
            // Word 1 is the source address of the first copy, whose low two bits are 1 here
            // instead of the 2 used for local memory.
            EXPECT_EQ(x.recorder.packets[0].words[1] & 3, 1u) << "aperture pool code";
        }
        EXPECT_EQ(s.Bits, c.bitsAfter);
    }
}

// The full layout is the tiled address of whole tiles (the surface seen without its texture flag, whose level
// tiling clamps the tile to the surface); the packed layout is that clamped one.
TEST_F(SmallSurfaces, PackThenUnpackThroughTheModelKeepsEveryTexel) {
    // The 192 x 3 case has three columns, the smallest number here for which a wrong copy order
    // destroys texels, as the packed place of the last column is the full place of the middle one.
    const struct {
        uint32_t width, height, bits, copies;
    } cases[] = {{128, 4, 32, 2}, {16, 32, 32, 4}, {256, 6, 16, 2}, {128, 8, 8, 2}, {192, 3, 32, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.bits);
        Context x;
        HAL_SURFACE s = x.Surface(c.width, c.height, c.bits, 0x1000);
        // A second view of the same memory: the address is shared and only the layout differs.
        // Texels are written through `full`, read packed through `s`, and read again through
        // `full` after unpacking.
        HAL_SURFACE full = s;
        full.KindFlags &= ~SURFACE_KIND_TEXTURE;
        s.Bits = kPacked;
        const auto value = [&](uint32_t i, uint32_t y) {
            // Mixes the column and the row so that misplaced texels show up, with unsigned
            // arithmetic wrapping at 32 bits. The shift keeps the top `bits` bits, so the value
            // fits the texel and compares equal after a narrow store and load.
            return ((i + 1) * 0x9E3779B1u ^ (y + 1) * 0x85EBCA77u) >> (32 - c.bits);
        };
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t i = 0; i < c.width; ++i)
                x.SetTexel(&full, i, y, value(i, y));
        const std::vector<uint8_t> before = x.memory;
        ASSERT_EQ(EngineFormatBlt(&x.hal, &s), RE_OK);
        x.Run();
        // Guards against an empty test: if packing moved nothing and both layouts agreed, the
        // texel checks below would pass all the same.
        EXPECT_NE(x.memory, before) << "packing moved something";
        ASSERT_EQ(x.cp.Copies().size(), c.copies);
        for (const auto& copy : x.cp.Copies())
            EXPECT_TRUE(copy.ok);
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t i = 0; i < c.width; ++i)
                ASSERT_EQ(x.Texel(&s, i, y), value(i, y)) << "packed " << i << "," << y;
        // Only the unpacking packet is to run next. Decoding the packing packet again would read
        // full places from memory that is now packed.
        const size_t done = x.recorder.packets.size();
        ASSERT_EQ(EngineFormatBltEx(&x.hal, &s), RE_OK);
        x.Run(done);
        for (uint32_t y = 0; y < c.height; ++y)
            for (uint32_t i = 0; i < c.width; ++i)
                ASSERT_EQ(x.Texel(&full, i, y), value(i, y)) << "unpacked " << i << "," << y;
    }
}

// Walks the decision from the surface's facts and from an answer kept earlier. The kept answer
// sits in bits 28 and 29 of the state, 1 for yes and 2 for no, and wins over the facts: a 64 x 64
// linear surface with a stored yes still needs a companion, and an 8 x 8 tiled texture with a
// stored no does not.
TEST_F(SmallSurfaces, CompanionDecision) {
    struct Case {
        const char* name;
        uint32_t width, height, bits, kind, state;
        uint32_t needed;
    };
    const Case cases[] = {
        {"16 x 16 16-bit tiled texture", 16, 16, 16, 0x22, 0, 1},
        {"64 x 64 32-bit tiled texture", 64, 64, 32, 0x22, 0, 0},
        {"plain render target", 8, 8, 32, 0x82, 0, 0},
        {"render target of a cube map", 8, 8, 32, 0x100082, 0, 1},
        {"render target in the packed layout", 8, 8, 32, 0x100082, kPacked, 0},
        {"linear", 8, 8, 32, 0x20, 0, 0},
        {"primary", 8, 8, 32, 0x2A, 0, 0},
        {"decided yes before", 64, 64, 32, 0x20, 1u << 28, 1},
        {"decided no before", 8, 8, 32, 0x22, 2u << 28, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x;
        HAL_SURFACE s = x.Surface(c.width, c.height, c.bits, 0, c.kind);
        s.Bits = c.state;
        // Neither valid answer, so a decision that fails to write its result is noticed.
        uint32_t needed = 7;
        DecideSurfaceCompanion(&x.hal, &s, &needed);
        EXPECT_EQ(needed, c.needed);
        EXPECT_EQ(s.Bits >> 28 & 3, c.needed ? 1u : 2u) << "the answer is kept";
    }
}

// Follows one companion through its life: creation with the content copied in, a repeated
// creation, resolving with the content copied back, and a second use of the same record. Packets
// are run between the steps because each check of texels depends on the copies before it.
TEST_F(SmallSurfaces, CompanionStandsInAndResolvesWithTheContent) {
    Context x;
    HAL_SURFACE s = x.Surface(16, 16, 16, 0x1000);
    HAL_SURFACE companion = x.Surface(128, 16, 16, 0x4000, 0xA2);
    orx_test::Companions().WholeResources = true;
    // The scripted creation hands out this surface, so the test owns the companion and can look at
    // its memory directly.
    orx_test::Companions().Surfaces = {&companion};
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t i = 0; i < 16; ++i)
            x.SetTexel(&s, i, y, y * 16 + i + 0x100);
    // The surface's own address and handle are replaced while the companion stands in, so they are
    // noted now to check that resolving restores them.
    const uint32_t ownAddress = static_cast<uint32_t>(s.AlignedAddress), ownHandle = s.AllocationHandle;
    void* ownMemory = s.CpuAddress;
    s.OwnerWord = 0x30000000;

    ASSERT_EQ(EngineCreateCompanion(&x.hal, &s), RE_OK);
    ASSERT_EQ(orx_test::Companions().Requests.size(), 1u);
    const SURFACE_CREATE_INFO& asked = orx_test::Companions().Requests[0];
    EXPECT_EQ(asked.Pool, SURFACE_POOL_LOCAL);
    // A tile row is 256 bytes, which is 128 texels at 16 bits, so the width grows from 16 to 128.
    // The height of 16 is already a full tile.
    EXPECT_EQ(asked.Width, 128u) << "at least one tile across";
    EXPECT_EQ(asked.Height, 16u);
    EXPECT_EQ(asked.KindFlags, 0xA2u);
    EXPECT_EQ(asked.Format, s.Format);
    ASSERT_NE(s.Companion, nullptr);
    EXPECT_EQ(s.Companion->Present, 1u);
    EXPECT_EQ(s.Companion->Surface, &companion);
    EXPECT_EQ(s.AlignedAddress, companion.AlignedAddress) << "rendering reaches the companion";
    EXPECT_EQ(s.AllocationHandle, companion.AllocationHandle);
    EXPECT_EQ(s.CpuAddress, companion.CpuAddress);
    EXPECT_EQ(companion.OwnerWord, 0x30000000u) << "the ownership goes with the content";
    // Four 8 x 8 blocks of 128 bytes, each one memory copy.
    ASSERT_EQ(x.recorder.packets.size(), 1u);
    // Four copies of four words and the closing word, 17 in all.
    EXPECT_EQ(x.recorder.packets[0].words.size(), 4u * 4 + 1);
    x.Run();
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t i = 0; i < 16; ++i)
            ASSERT_EQ(x.Texel(&companion, i, y), y * 16 + i + 0x100);

    // A second creation while it stands in changes nothing.
    const size_t packets = x.recorder.packets.size();
    // The surface's address is the companion's at this point, so another copy would have no
    // separate source; the call must notice that the companion is present and record nothing.
    ASSERT_EQ(EngineCreateCompanion(&x.hal, &s), RE_OK);
    EXPECT_EQ(x.recorder.packets.size(), packets);
    EXPECT_EQ(s.AlignedAddress, companion.AlignedAddress);

    // Drawing into the companion, then resolving: the surface has its own memory back with the new content.
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t i = 0; i < 16; ++i)
            x.SetTexel(&companion, i, y, 0xBEEF - y * 16 - i);
    // The drawn values run from 0xBDF0 to 0xBEEF and the earlier ones from 0x100 to 0x1FF. As the
    // ranges do not meet, stale content cannot pass the comparison that follows.
    ASSERT_EQ(ResourceEngineResolveCompanion(&x.hal, &s), RE_OK);
    EXPECT_EQ(s.AlignedAddress, ownAddress);
    EXPECT_EQ(s.AllocationHandle, ownHandle);
    EXPECT_EQ(s.CpuAddress, ownMemory);
    EXPECT_EQ(s.Companion->Present, 0u);
    // `packets` was taken before the resolve and so is the index of its packet. Starting from 0
    // would first copy the old content over the drawing in the companion.
    x.Run(packets);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t i = 0; i < 16; ++i)
            ASSERT_EQ(x.Texel(&s, i, y), 0xBEEF - y * 16 - i);
    // Resolving what does not stand in copies nothing.
    const size_t resolved = x.recorder.packets.size();
    EXPECT_EQ(ResourceEngineResolveCompanion(&x.hal, &s), RE_OK);
    EXPECT_EQ(x.recorder.packets.size(), resolved);
    // The next creation takes the same record and companion.
    ASSERT_EQ(EngineCreateCompanion(&x.hal, &s), RE_OK);
    // Still a single request: the record stays attached after a resolve, and its companion is
    // taken up again instead of a new one being created.
    EXPECT_EQ(orx_test::Companions().Requests.size(), 1u);
    EXPECT_EQ(s.AlignedAddress, companion.AlignedAddress);
    DeactivateSurfaceCompanion(&s);
    EXPECT_EQ(s.AlignedAddress, ownAddress);
    // Deactivating gives the surface its address back but leaves the record attached, so the test
    // has to free it. The companion surface itself is a local variable.
    FreeTagged(s.Companion);
}

// Goes through the failures in the order in which creation meets them. A refused record leaves the
// list of pools empty, which shows that the record is allocated before any surface is asked for.
// The second try in the aperture happens only with bit 0x800 in the feature word.
TEST_F(SmallSurfaces, CompanionFailures) {
    struct Case {
        const char* name;
        bool recordRefused;
        uint32_t refusedPools, feature;
        uint32_t result;
        std::vector<uint32_t> pools; // asked, in order
    };
    const Case cases[] = {
        {"record refused", true, 0, 0, RE_OUT_OF_MEMORY, {}},
        {"creation refused", false, SURFACE_POOL_LOCAL, 0, RE_FAILURE, {SURFACE_POOL_LOCAL}},
        {"creation retried in the aperture",
         false,
         SURFACE_POOL_LOCAL,
         0x800,
         RE_OK,
         {SURFACE_POOL_LOCAL, SURFACE_POOL_NONLOCAL}},
        {"refused in both",
         false,
         SURFACE_POOL_LOCAL | SURFACE_POOL_NONLOCAL,
         0x800,
         RE_FAILURE,
         {SURFACE_POOL_LOCAL, SURFACE_POOL_NONLOCAL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x;
        uint32_t feature = c.feature;
        x.hw.FeatureWord = &feature;
        HAL_SURFACE s = x.Surface(16, 16, 16, 0x1000);
        HAL_SURFACE companion = x.Surface(128, 16, 16, 0x4000, 0xA2);
        companion.Pool = SURFACE_POOL_NONLOCAL;
        auto& script = orx_test::Companions();
        script.WholeResources = true;
        // A mask of pools, so the last case can refuse both by joining their bits.
        script.RefusedPools = c.refusedPools;
        script.Surfaces = {&companion};
        if (c.recordRefused)
            PrivateHeapFailNthOfTag(TAG_SURFACE, 1);
        // A failed creation must leave the surface usable, so its address and pool are compared
        // with this copy.
        const HAL_SURFACE before = s;
        EXPECT_EQ(EngineCreateCompanion(&x.hal, &s), c.result);
        // Switches the injected failure off again before anything else allocates with this tag.
        PrivateHeapFailNthOfTag(TAG_SURFACE, 0);
        std::vector<uint32_t> pools;
        for (const SURFACE_CREATE_INFO& r : script.Requests)
            pools.push_back(r.Pool);
        EXPECT_EQ(pools, c.pools);
        if (c.result != RE_OK) {
            EXPECT_EQ(s.Companion, nullptr) << "the record is not kept";
            EXPECT_EQ(s.AlignedAddress, before.AlignedAddress);
            EXPECT_EQ(s.Pool, before.Pool);
        } else {
            // The pool changes along with the address. Commands built from the surface need it,
            // since the pool code in an address word depends on it.
            EXPECT_EQ(s.Pool, SURFACE_POOL_NONLOCAL);
            DeactivateSurfaceCompanion(&s);
            FreeTagged(s.Companion);
        }
    }
    Context x;
    // The two calls answer a null surface with different codes, RE_BAD_REQUEST for creation and
    // RE_FAILURE for resolving; a surface that never had a companion gets the latter too.
    EXPECT_EQ(EngineCreateCompanion(&x.hal, nullptr), RE_BAD_REQUEST);
    EXPECT_EQ(ResourceEngineResolveCompanion(&x.hal, nullptr), RE_FAILURE);
    HAL_SURFACE lone = x.Surface(16, 16, 16, 0);
    EXPECT_EQ(ResourceEngineResolveCompanion(&x.hal, &lone), RE_FAILURE) << "no companion";
}

// The copy into or out of the companion can be refused (no command space): a companion that did not receive
// the content does not stand in, and one whose content could not go back keeps standing in, so nothing drawn
// is lost and nothing reads a stale copy. A later call with space finishes the work with the same companion.
TEST_F(SmallSurfaces, ARefusedCompanionCopyKeepsTheContentWhereItIs) {
    Context x;
    HAL_SURFACE s = x.Surface(16, 16, 16, 0x1000);
    HAL_SURFACE companion = x.Surface(128, 16, 16, 0x4000, 0xA2);
    orx_test::Companions().WholeResources = true;
    orx_test::Companions().Surfaces = {&companion};
    const uint32_t ownAddress = static_cast<uint32_t>(s.AlignedAddress);

    x.recorder.refuseAt = 0;
    EXPECT_EQ(EngineCreateCompanion(&x.hal, &s), RE_NO_SPACE);
    EXPECT_EQ(s.AlignedAddress, ownAddress) << "the surface keeps its own memory";
    // Unlike a refused creation, the record is kept here: the companion exists and only the copy
    // is missing, so a later call can continue from it.
    ASSERT_NE(s.Companion, nullptr);
    EXPECT_EQ(s.Companion->Present, 0u);
    EXPECT_EQ(ResourceEngineResolveCompanion(&x.hal, &s), RE_OK) << "nothing stands in: nothing to resolve";
    EXPECT_EQ(s.AlignedAddress, ownAddress);

    x.recorder.refuseAt = -1;
    ASSERT_EQ(EngineCreateCompanion(&x.hal, &s), RE_OK);
    EXPECT_EQ(orx_test::Companions().Requests.size(), 1u) << "the companion made the first time serves";
    EXPECT_EQ(s.AlignedAddress, companion.AlignedAddress);

    // Refused reservations count as well, so the present number of entries is the index of the
    // next one, the copy back out of the companion.
    x.recorder.refuseAt = static_cast<int>(x.recorder.reservations.size());
    EXPECT_EQ(ResourceEngineResolveCompanion(&x.hal, &s), RE_NO_SPACE);
    EXPECT_EQ(s.AlignedAddress, companion.AlignedAddress) << "the content is only in the companion";
    EXPECT_EQ(s.Companion->Present, 1u);

    x.recorder.refuseAt = -1;
    ASSERT_EQ(ResourceEngineResolveCompanion(&x.hal, &s), RE_OK);
    EXPECT_EQ(s.AlignedAddress, ownAddress);
    EXPECT_EQ(s.Companion->Present, 0u);
    FreeTagged(s.Companion);
}

// Shows how the block copy chooses its path: single texels through a class 8 packet when a surface
// cannot be locked, the processor when both can, and engine memory copies for surfaces made of
// whole 8 x 8 blocks.
TEST_F(SmallSurfaces, SmallBlocksOfUnlockableSurfacesGoThroughTheBlockCopy) {
    Context x;
    // The packet sets 0x1D24 to zero at its start and must end by putting this saved value back,
    // which is why its last word is compared with 0x1234.
    x.gpu[0].Saved1D24 = 0x1234;
    HAL_SURFACE src = x.Surface(4, 2, 32, 0x1000, 0x22 | 0x10000000);
    HAL_SURFACE dst = x.Surface(64, 16, 32, 0x4000, 0xA2);
    // Only the source has a level offset, so finding 0x40 in the second patch shows that 49
    // belongs to the source.
    src.LevelOffset = 0x40;
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t i = 0; i < 4; ++i)
            x.SetTexel(&src, i, y, 0xC0DE0000 | y << 4 | i);
    ASSERT_EQ(CopySurfaceBlocks(&x.hal, &dst, &src), RE_OK);
    ASSERT_EQ(x.recorder.packets.size(), 1u);
    const Packet& p = x.recorder.packets[0];
    EXPECT_EQ(p.packetClass, 8u);
    const uint32_t head[] = {0x90001D24,    0,          0x900C2008, kBus + 0x4000, 0x00012000,
                             kBus + 0x1000, 0x00012000, 0x44CC0048};
    // Eight words of setup, three for each of the 4 x 2 texels, and two to restore the register:
    // 34 in all.
    ASSERT_EQ(p.words.size(), 8u + 8 * 3 + 2);
    EXPECT_TRUE(std::equal(std::begin(head), std::end(head), p.words.begin()));
    EXPECT_EQ(p.words[10], 0x00010001u) << "one row of one dword";
    EXPECT_EQ(p.words[p.words.size() - 1], 0x1234u);
    ASSERT_EQ(p.patches.size(), 2u);
    EXPECT_EQ(p.patches[0].driverId, 48u);
    EXPECT_EQ(p.patches[1].driverId, 49u);
    EXPECT_EQ(p.patches[1].offset, 0x40u);
    x.Run();
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(x.Texel(&dst, i, y), 0xC0DE0000 | y << 4 | i);
    // Both lockable: the processor copies.
    Context y;
    HAL_SURFACE a = y.Surface(4, 2, 32, 0x1000), b = y.Surface(64, 16, 32, 0x4000, 0xA2);
    a.AllocationHandle = b.AllocationHandle = 0; // mapped already: no runtime lock
    y.SetTexel(&a, 3, 1, 0x5A5A5A5A);
    ASSERT_EQ(CopySurfaceBlocks(&y.hal, &b, &a), RE_OK);
    EXPECT_TRUE(y.recorder.packets.empty());
    EXPECT_EQ(y.Texel(&b, 3, 1), 0x5A5A5A5Au);
    // Natural blocks: a block that would end past either surface's bytes is not copied.
    HAL_SURFACE n1 = y.Surface(16, 16, 32, 0x10000), n2 = y.Surface(16, 16, 32, 0x12000);
    // A block is 8 * 8 * 4 = 256 bytes, so the fourth would cover bytes 768 to 1023 of a surface
    // that ends at 768. It is left out and the call still returns RE_OK.
    n2.Size = 3 * 256; // three of the four 8 x 8 blocks
    const size_t before = y.recorder.packets.size();
    ASSERT_EQ(CopySurfaceBlocks(&y.hal, &n2, &n1), RE_OK);
    ASSERT_EQ(y.recorder.packets.size(), before + 1);
    EXPECT_EQ(y.recorder.packets.back().words.size(), 3u * 4 + 1);
    // Space is reserved for all four blocks, 17 words, before the bounds are applied, while only
    // 13 are written. The reservation is therefore an upper limit here and not the packet's
    // length.
    EXPECT_EQ(y.recorder.reservations.back().first, 4u * 4 + 1);
    // Natural blocks outside local memory and the aperture: the engine cannot take them.
    HAL_SURFACE big = y.Surface(16, 16, 32, 0x8000);
    big.Pool = SURFACE_POOL_SYSTEM;
    EXPECT_EQ(CopySurfaceBlocks(&y.hal, &b, &big), RE_BAD_REQUEST);
}

} // namespace

} // namespace companion_test
