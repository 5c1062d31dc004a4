// The buffer write through the command stream: how a byte range is cut into host-data packets, the words of
// each packet and its patch entry, the AGP bracket, the cases the caller copies itself, refused reservations,
// and the bytes the packets put into a memory image (a small reference of the 2D engine's host-data copy)
// between canaries.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "cmdbuf_recorder.h"

namespace surface_write_test {

namespace {

using SurfaceWrite = orx_test::HalTest;

constexpr uint32_t kHostData = 0x44CC0270;
constexpr uint32_t kPitchWord = 0x00010800;
constexpr uint32_t kReg1D24 = 0x90001D24;
constexpr uint32_t kReg2040 = 0x90042040;
constexpr uint32_t kSaved1D24 = 0x0000ABCD;
constexpr uint32_t kSurfaceAddress = 0x00100000;
// AlignedAddress already names the level, so this offset shows up only in the patch entries: a
// packet whose base lies 4096 bytes into the surface is expected at 0x300 + 0x1000 = 0x1300.
constexpr uint32_t kLevelOffset = 0x300;
constexpr uint32_t kChipBracket = 9;

using orx_test::Packet;

// Holds one write from the source words to the recorded packets. The register shadows get
// recognisable values because the packets must repeat them, in the closing pair and in the AGP
// bracket. Each case builds a new one, so no packets or shadow changes carry over.
struct Context : orx_test::RecordingHal {
    Context() {
        gpu[0].Saved1D24 = kSaved1D24;
        gpu[0].Shadow2040 = 0x10;
        gpu[0].Shadow2044 = 0x2044;
        target.Pool = SURFACE_POOL_LOCAL;
        target.Size = 0x10000;
        target.AlignedAddress = kSurfaceAddress;
        target.LevelOffset = kLevelOffset;
    }

    // Every source dword carries its own index, so a word copied to the wrong place shows up. The
    // two spare dwords keep the array long enough for sizes that are not a multiple of four (66
    // bytes: 18 dwords) and non-empty for size 0. The request points at members, which therefore
    // outlive the call.
    uint32_t Write(uint32_t offset, uint32_t size, uint32_t flags = 0x40) {
        source.resize(size / 4 + 2);
        for (size_t i = 0; i < source.size(); ++i)
            source[i] = 0xA0000000u | static_cast<uint32_t>(i);
        flagWord = flags;
        SURFACE_WRITE_REQUEST request{source.data(), &target, nullptr, offset, &flagWord, size};
        return ResourceEngineWriteSurfaceBytes(&hal, &request);
    }
    std::vector<const Packet*> HostPackets() const { return PacketsOfClass(8); }

    HAL_SURFACE target{};
    std::vector<uint32_t> source;
    uint32_t flagWord = 0;
};

// One host-data packet as the test reads it back.
struct Rows {
    // The base is a GPU address and the origin a column in dwords: origin 16 starts 0x40 bytes
    // after the base. The last two are the row count and the dwords in a row.
    uint32_t base, origin, rows, dwords;
    bool operator==(const Rows&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Rows& r) {
    return o << std::hex << "{0x" << r.base << ", " << std::dec << r.origin << ", " << r.rows << ", " << r.dwords
             << "}";
}

// Reads a packet's fields, checking the fixed words around them; `lead` words of bracket before the copy.
Rows ReadRows(const Packet& p, uint32_t lead, uint32_t addressBits) {
    const std::vector<uint32_t>& w = p.words;
    EXPECT_GE(w.size(), lead + 10u);
    // EXPECT_GE does not leave the function, so a short packet has to return here before the fixed
    // indices below read past its end.
    if (w.size() < lead + 10u)
        return {};
    EXPECT_EQ(w[lead + 0], kReg1D24);
    EXPECT_EQ(w[lead + 1], 0u);
    EXPECT_EQ(w[lead + 2], kHostData);
    EXPECT_EQ(w[lead + 3] & 0x7F, addressBits);
    EXPECT_EQ(w[lead + 4], kPitchWord);
    // The low 7 bits of the destination word are flags, so the base is a multiple of 128 and the
    // origin makes up the rest: offset 0x7C0 becomes base 0x780 and column 16. Word 6 packs the
    // rows above the dwords, so one row of 504 dwords is 0x000101F8.
    const Rows r{w[lead + 3] & ~0x7Fu, w[lead + 5], w[lead + 6] >> 16, w[lead + 6] & 0xFFFF};
    EXPECT_EQ(w[lead + 7], r.rows * r.dwords);
    EXPECT_EQ(w.size(), lead + 10u + r.rows * r.dwords);
    EXPECT_EQ(w[w.size() - 2], kReg1D24);
    EXPECT_EQ(w[w.size() - 1], kSaved1D24);
    // One patch entry: the destination word, driver id 48, the base's offset inside the allocation.
    EXPECT_EQ(p.patches.size(), 1u);
    if (p.patches.size() == 1) {
        EXPECT_EQ(p.patches[0].word, lead + 3);
        EXPECT_EQ(p.patches[0].driverId, 48u);
        EXPECT_EQ(p.patches[0].offset, kLevelOffset + (r.base - kSurfaceAddress));
    }
    return r;
}

// The host-data copy's effect: row k of a packet lands at base + k * 2048 + origin * 4.
void Apply(const Packet& p, uint32_t lead, std::vector<uint8_t>& memory, uint32_t memoryBase) {
    const std::vector<uint32_t>& w = p.words;
    const uint32_t base = w[lead + 3] & ~0x7Fu, origin = w[lead + 5];
    const uint32_t rows = w[lead + 6] >> 16, dwords = w[lead + 6] & 0xFFFF;
    for (uint32_t k = 0; k < rows; ++k) {
        // Rows lie 2048 bytes apart in memory but are packed without gaps in the packet, hence the
        // different steps for target and source. The sum is 64 bits wide, and the bound is checked
        // before the copy writes.
        const uint64_t at = uint64_t{base} - memoryBase + k * 2048ull + origin * 4ull;
        ASSERT_LE(at + dwords * 4ull, memory.size());
        std::memcpy(memory.data() + at, &w[lead + 8 + k * dwords], dwords * 4);
    }
}

// Checks the cut itself. 5000 bytes are 1250 dwords: two rows of 512, then the remaining 226 in a
// packet of their own. The last row stands alone even when it is full, and a start inside a row
// first gets a partial one, such as 496 dwords from offset 0x40.
TEST_F(SurfaceWrite, RangesAreCutIntoRowsAndPackets) {
    struct Case {
        const char* name;
        uint32_t offset, size, bufferBytes;
        std::vector<Rows> packets;
    };
    const uint32_t a = kSurfaceAddress;
    const Case cases[] = {
        {"100 bytes at 0x40: one row of 25 dwords at column 16", 0x40, 100, 0x40000, {{a, 16, 1, 25}}},
        {"5000 bytes: two whole rows, then the last alone", 0, 5000, 0x40000, {{a, 0, 2, 512}, {a + 4096, 0, 1, 226}}},
        {"4096 bytes: the last full row still alone", 0, 4096, 0x40000, {{a, 0, 1, 512}, {a + 2048, 0, 1, 512}}},
        {"a lead and a rest: partial row, then the last",
         0x40,
         4000,
         0x40000,
         {{a, 16, 1, 496}, {a + 2048, 0, 1, 504}}},
        {"a lead row filled exactly", 0x40, 1984, 0x40000, {{a, 16, 1, 496}}},
        {"a lead inside a later row", 0x7C0, 64, 0x40000, {{a + 0x780, 16, 1, 16}}},
        {"one dword", 0x1000, 4, 0x40000, {{a + 0x1000, 0, 1, 1}}},
        {"a small buffer: two rows per packet",
         0,
         5 * 2048 + 4,
         (512 + 1024) * 4,
         {{a, 0, 2, 512}, {a + 4096, 0, 2, 512}, {a + 8192, 0, 1, 512}, {a + 10240, 0, 1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x;
        // The command buffer's size in bytes limits the rows of a packet. With (512 + 1024) * 4
        // bytes, five full rows and one dword go out as 2, 2, 1 and 1 rows.
        x.hal.CommandBufferSize = c.bufferBytes;
        ASSERT_EQ(x.Write(c.offset, c.size), RE_OK);
        std::vector<Rows> got;
        for (const Packet* p : x.HostPackets())
            got.push_back(ReadRows(*p, 0, 0));
        EXPECT_EQ(got, c.packets);
        // Each packet reserves its data and 18 words.
        size_t i = 0;
        for (const auto& [count, cls] : x.recorder.reservations)
            if (cls == 8 && i < c.packets.size()) {
                // The reservation is larger than the packet: one dword of data reserves 19 words,
                // while ReadRows expects a packet of 11.
                EXPECT_EQ(count, c.packets[i].rows * c.packets[i].dwords + 18);
                ++i;
            }
        // Flushed before with kind 4 (a buffer), nothing else; the pipeline sync of kind 2 closes.
        EXPECT_EQ(x.recorder.syncKinds, std::vector<uint32_t>{4});
        EXPECT_NE(x.recorder.packets.back().packetClass, 8u);
    }
}

TEST_F(SurfaceWrite, WrittenBytesLandExactlyBetweenCanaries) {
    struct Case {
        uint32_t offset, size;
    };
    // The ranges cover a start inside a row, several packets, a start one dword past a 64-byte
    // boundary, eight bytes across a 2048-byte boundary and exactly one full row.
    for (const Case c : {Case{0x40, 100}, Case{0, 5000}, Case{0x44, 6000}, Case{0x7FC, 8}, Case{0x1000, 2048}}) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        Context x;
        x.hal.CommandBufferSize = (512 + 1024) * 4;
        ASSERT_EQ(x.Write(c.offset, c.size), RE_OK);
        std::vector<uint8_t> memory(0x10000, 0xC5);
        // The image begins at the surface address, so an offset in the request is also the index
        // into the image. Replaying all packets before comparing keeps the check independent of
        // how the range was cut.
        for (const Packet* p : x.HostPackets())
            Apply(*p, 0, memory, kSurfaceAddress);
        EXPECT_EQ(std::memcmp(memory.data() + c.offset, x.source.data(), c.size), 0);
        for (uint32_t i = 0; i < memory.size(); ++i)
            if (i < c.offset || i >= c.offset + c.size) {
                ASSERT_EQ(memory[i], 0xC5) << "byte " << i;
            }
    }
}

TEST_F(SurfaceWrite, CasesTheCallerCopiesItself) {
    struct Case {
        const char* name;
        uint32_t offset, size, flags, cpuBlt, result;
        bool emits;
    };
    // RE_NOT_SUPPORTED hands the copy back to the caller, so it must come before the flush and
    // before any reservation. Flag 0x100 refuses only while 0x40 is absent, and a zero size
    // succeeds without emitting anything.
    const Case cases[] = {
        {"flag word 0x100 alone", 0, 64, 0x100, 0, RE_NOT_SUPPORTED, false},
        {"flag word 0x140", 0, 64, 0x140, 0, RE_OK, true},
        {"processor blits set", 0, 64, 0x40, 1, RE_NOT_SUPPORTED, false},
        {"unaligned offset", 2, 64, 0x40, 0, RE_NOT_SUPPORTED, false},
        {"unaligned size", 0, 66, 0x40, 0, RE_NOT_SUPPORTED, false},
        {"zero size", 0x40, 0, 0x40, 0, RE_OK, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x;
        x.settings.Words[DS_VKTDW_UseCPUBlt] = c.cpuBlt;
        EXPECT_EQ(x.Write(c.offset, c.size, c.flags), c.result);
        EXPECT_EQ(!x.recorder.reservations.empty(), c.emits);
        EXPECT_EQ(!x.recorder.syncKinds.empty(), c.emits);
    }
}

TEST_F(SurfaceWrite, TextureFlushesWithKindFive) {
    Context x;
    x.target.KindFlags = SURFACE_KIND_TEXTURE;
    ASSERT_EQ(x.Write(0, 64), RE_OK);
    EXPECT_EQ(x.recorder.syncKinds, std::vector<uint32_t>{5});
}

// The bracket puts three words ahead of each copy, so ReadRows starts at word 3 and expects
// address bit 1. The shadow goes from 0x10 to 0x11 and back for each packet, and the three extra
// words raise the reservation from 18 to 21 beyond the data.
TEST_F(SurfaceWrite, ApertureTargetOnBracketChipOpensAndClosesEachPacket) {
    Context x;
    x.gpu[0].Head.ChipType = kChipBracket;
    x.target.Pool = SURFACE_POOL_NONLOCAL;
    ASSERT_EQ(x.Write(0x40, 4000), RE_OK);
    const auto host = x.HostPackets();
    ASSERT_EQ(host.size(), 2u);
    const std::vector<Rows> expected{{kSurfaceAddress, 16, 1, 496}, {kSurfaceAddress + 2048, 0, 1, 504}};
    for (size_t i = 0; i < host.size(); ++i) {
        const Packet& p = *host[i];
        ASSERT_GE(p.words.size(), 3u);
        EXPECT_EQ(p.words[0], kReg2040);
        EXPECT_EQ(p.words[1], 0x11u); // the shadow with the aperture bit
        EXPECT_EQ(p.words[2], 0x2044u);
        EXPECT_EQ(ReadRows(p, 3, 1), expected[i]);
    }
    // After every packet a class-1 close puts the bit back; the 3D sync of kind 1 precedes each.
    std::vector<std::vector<uint32_t>> closes;
    for (const Packet& p : x.recorder.packets)
        if (p.packetClass == 1 && p.words.size() == 3 && p.words[0] == kReg2040)
            closes.push_back(p.words);
    EXPECT_EQ(closes, (std::vector<std::vector<uint32_t>>{{kReg2040, 0x10, 0x2044}, {kReg2040, 0x10, 0x2044}}));
    EXPECT_EQ(x.recorder.syncKinds, (std::vector<uint32_t>{4, 1, 1}));
    EXPECT_EQ(x.gpu[0].Shadow2040, 0x10u);
    // The reservations name 21 words more than the data.
    EXPECT_EQ(x.recorder.reservations[0], (std::pair<uint32_t, uint32_t>{496 + 21, 8}));
}

TEST_F(SurfaceWrite, RefusedCloseLeavesTheRestoreToTheNextPacket) {
    Context x;
    x.gpu[0].Head.ChipType = kChipBracket;
    x.target.Pool = SURFACE_POOL_NONLOCAL;
    // Reservations count from 0: the first packet takes 0 and its close 1. The data is already
    // queued by then, so the write still succeeds and only the flag records that the register must
    // be put back.
    x.recorder.refuseAt = 1; // the first close
    ASSERT_EQ(x.Write(0, 4096), RE_OK);
    EXPECT_EQ(x.HostPackets().size(), 2u);
    EXPECT_EQ(x.gpu[0].EngineRestoreDue, 1u);
}

TEST_F(SurfaceWrite, ADueRestoreIsWrittenBeforeTheFirstPacket) {
    Context x;
    // Sets up the state a refused close leaves behind: the flag and a shadow that still holds the
    // aperture bit. The restore has to precede the copy, write 0x10 and clear the flag.
    x.gpu[0].EngineRestoreDue = 1;
    x.gpu[0].Shadow2040 = 0x11;
    ASSERT_EQ(x.Write(0, 64), RE_OK);
    ASSERT_GE(x.recorder.packets.size(), 2u);
    EXPECT_EQ(x.recorder.packets[0].packetClass, 1u);
    EXPECT_EQ(x.recorder.packets[0].words, (std::vector<uint32_t>{0x900028C0, 0xFFFFFFFF, kReg2040, 0x10, 0x2044}));
    EXPECT_EQ(x.gpu[0].EngineRestoreDue, 0u);
    EXPECT_EQ(x.HostPackets().size(), 1u);
}

TEST_F(SurfaceWrite, RefusedReservationsAnswerNoSpaceWithNothingOfThatPacket) {
    struct Case {
        const char* name;
        int refuseAt;
        bool refusePatches;
        size_t packetsBefore;
    };
    // With one row per packet, 5000 bytes from 0x40 make three packets: 496 dwords up to the row's
    // end, 512, then the last 242. A local target needs no closes, so refusal n hits packet n and
    // leaves n packets queued.
    const Case cases[] = {
        {"the first packet", 0, false, 0},
        {"the second packet", 1, false, 1},
        {"the last packet", 2, false, 2},
        {"a refused patch entry", -1, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x;
        x.hal.CommandBufferSize = (512 + 512) * 4; // one row per packet
        x.recorder.refuseAt = c.refuseAt;
        x.recorder.refusePatches = c.refusePatches;
        EXPECT_EQ(x.Write(0x40, 5000), RE_NO_SPACE);
        EXPECT_EQ(x.HostPackets().size(), c.packetsBefore);
        for (const Packet& p : x.recorder.packets)
            EXPECT_EQ(p.packetClass, 8u); // no pipeline sync after a failure
    }
}

TEST_F(SurfaceWrite, ObjectContextIntoApertureCopiesOnTheProcessor) {
    Context x;
    // A shared context writing to a non-local target takes the processor path, so the target needs
    // a real CpuAddress. Clearing GpuIdle makes the wait visible, because the copy must not run
    // ahead of engine work still using the memory.
    x.hal.Kind = HAL_CONTEXT_KIND_SHARED;
    x.target.Pool = SURFACE_POOL_NONLOCAL;
    std::vector<uint8_t> memory(256, 0xC5);
    x.target.CpuAddress = memory.data();
    x.target.Size = 256;
    x.gpu[0].GpuIdle = 0;
    ASSERT_EQ(x.Write(16, 64), RE_OK);
    EXPECT_TRUE(x.recorder.reservations.empty());
    EXPECT_EQ(x.gpu[0].GpuIdle, 1u); // waited for the engine first
    EXPECT_EQ(std::memcmp(memory.data() + 16, x.source.data(), 64), 0);
    for (uint32_t i = 0; i < memory.size(); ++i)
        if (i < 16 || i >= 80) {
            ASSERT_EQ(memory[i], 0xC5) << "byte " << i;
        }
}

} // namespace

} // namespace surface_write_test
