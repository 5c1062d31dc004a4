// The engine convert blit: masked inline uploads (runs, the run limit, refused runs, and the masked bits they
// change in a memory image through a small reference of the write mask), the processor-staged upload and the
// engine de-tiling packet word for word, the transfer requests of the other cases, and bad rectangles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../layer_support/hal_fixture.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "cmdbuf_recorder.h"

namespace engine_convert_blt_test {

namespace {

using EngineConvert = orx_test::HalTest;
using orx_test::Packet;

// Context stores this as the GPU's Saved1D24, and the packets below end by writing it back: each
// starts with 0x90001D24 and 0 and closes with 0x90001D24 and this value. A missing restore shows
// as a wrong last word.
constexpr uint32_t kSaved = 0x0000ABCD;
constexpr uint32_t kTargetAddress = 0x00200000;
constexpr uint32_t kTempAddress = 0x00300000;
constexpr uint32_t kSourceAddress = 0x00400000;
// The offset is expected in the patch record, not added to the address word of the packet, so it
// has to be non-zero to be noticed.
constexpr uint32_t kLevelOffset = 0x80;

// The request carries bytes; the tests keep words (masks read back as the same words on this byte order).
uint8_t* Bytes(uint32_t* words) {
    return reinterpret_cast<uint8_t*>(words);
}

// Shared by the tests because the transfer slot is a plain function with nowhere else to record.
// Building a Context empties it.
std::vector<BLT_REQUEST>& Transfers() {
    static std::vector<BLT_REQUEST> v;
    return v;
}
// Keeps a copy, since the request may be a local of the caller; its rectangle pointers still lead
// to the test's own rectangles. The unusual answer 0x33 lets a test see that the slot's result is
// passed back unchanged.
uint32_t RecordTransfer(HAL_CONTEXT*, BLT_REQUEST* r) {
    Transfers().push_back(*r);
    return 0x33;
}

struct Context : orx_test::RecordingHal {
    Context() {
        gpu[0].Saved1D24 = kSaved;
        // The operations row is copied before the transfer slot is replaced, so the shared row
        // keeps its own function and other tests are unaffected.
        engineOps = *ResourceEngineOpsRow(1);
        engineOps.pfnTransfer = RecordTransfer;
        engine.Ops = &engineOps;
        hal.ResourceEngine = &engine;
        Transfers().clear();
        target.Pool = SURFACE_POOL_LOCAL;
        target.AlignedAddress = kTargetAddress;
        target.LevelOffset = kLevelOffset;
        target.Size = 0x10000;
        target.Width = 64;
        target.Height = 64;
        target.Pitch = target.AlignedPitch = 256;
        target.BytesPerPixel = 4;
        // The copies are taken after target is complete, so temp and source share its size, pitch
        // and pixel size and differ just in the fields set below. The three addresses are
        // distinct, which exposes a mixed-up surface.
        temp = target;
        temp.Pool = SURFACE_POOL_NONLOCAL;
        temp.AlignedAddress = kTempAddress;
        temp.LevelOffset = 0;
        source = target;
        source.AlignedAddress = kSourceAddress;
        source.LevelOffset = 0x40;
    }
    RESOURCE_ENGINE_OPS engineOps{};
    RESOURCE_ENGINE engine{};
    HAL_SURFACE target{}, temp{}, source{};
};

TEST_F(EngineConvert, MaskedRunsBecomeOnePacketEach) {
    Context x;
    uint32_t data[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    // Neighbouring equal tags form one run and a zero tag writes nothing, so 5, 5, 0, 7 gives two
    // packets: two dwords at origin 0 with mask 5, and one dword at origin 3 with mask 7.
    uint32_t tags[4] = {5, 5, 0, 7};
    ENGINE_CONVERT_REQUEST c{nullptr, Bytes(data), Bytes(tags), 0, 16, 0};
    BLT_REQUEST r{};
    r.Target = &x.target;
    ASSERT_EQ(ResourceEngineEngineConvertBlt(&x.hal, &r, &c), RE_OK);
    const auto packets = x.PacketsOfClass(8);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0]->words,
              (std::vector<uint32_t>{0x90001D24, 0, 0x900028C0, 5, 0x44CC0270, kTargetAddress, 0x11000, 0, 0x10002, 2,
                                     0x11111111, 0x22222222, 0x900028C0, 0xFFFFFFFF, 0x90001D24, kSaved}));
    EXPECT_EQ(packets[1]->words,
              (std::vector<uint32_t>{0x90001D24, 0, 0x900028C0, 7, 0x44CC0270, kTargetAddress, 0x11000, 3, 0x10001, 1,
                                     0x44444444, 0x900028C0, 0xFFFFFFFF, 0x90001D24, kSaved}));
    // Word 5 is the target address in both packets. Later runs move the origin in word 7 and leave
    // the address alone.
    for (const Packet* p : packets) {
        ASSERT_EQ(p->patches.size(), 1u);
        EXPECT_EQ(p->patches[0].word, 5u);
        EXPECT_EQ(p->patches[0].driverId, 48u);
        EXPECT_EQ(p->patches[0].offset, kLevelOffset);
    }
    // The space reserved is the run's data plus 18 dwords: 20 for this run, of which the packet
    // uses 16. A single sync follows the whole upload, not one per packet.
    EXPECT_EQ(x.recorder.reservations[0], (std::pair<uint32_t, uint32_t>{2 + 18, 8}));
    EXPECT_EQ(x.recorder.syncKinds, std::vector<uint32_t>{2});
}

TEST_F(EngineConvert, MaskedUploadChangesOnlyTheMaskedBits) {
    struct Case {
        const char* name;
        uint32_t dwords;
        // When given, the lengths must match word 9 of the packets in order: 4100 dwords under one
        // mask are cut at 4032, leaving 68. An empty list skips that check and selects the mixed
        // tags.
        std::vector<uint32_t> runs; // dwords per packet
    };
    const Case cases[] = {
        {"a run cut at 4032 dwords", 4100, {4032, 68}},
        {"alternating masks and gaps", 40, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x;
        std::vector<uint32_t> data(c.dwords), tags(c.dwords);
        for (uint32_t i = 0; i < c.dwords; ++i) {
            data[i] = 0xA5A50000u ^ (i * 0x9E3779B9u);
            // Every fifth tag is zero, and the mask changes every three dwords, so the runs are
            // short and broken: dwords 1 and 2 use 0x0000FFFF, 3 and 4 use 0xFF00FF00, and 5 is a
            // gap.
            tags[i] = c.runs.empty() ? (i % 5 == 0 ? 0u : (i / 3 % 2 ? 0xFF00FF00u : 0x0000FFFFu)) : 0x0F0F0F0Fu;
        }
        ENGINE_CONVERT_REQUEST req{nullptr, Bytes(data.data()), Bytes(tags.data()), 0, c.dwords * 4, 0};
        BLT_REQUEST r{};
        r.Target = &x.target;
        ASSERT_EQ(ResourceEngineEngineConvertBlt(&x.hal, &r, &req), RE_OK);
        if (!c.runs.empty()) {
            std::vector<uint32_t> got;
            for (const Packet* p : x.PacketsOfClass(8))
                got.push_back(p->words[9]);
            EXPECT_EQ(got, c.runs);
        }
        // Run every packet against a memory image: the write mask keeps the bits it does not name.
        std::vector<uint32_t> memory(c.dwords + 16, 0xC3C3C3C3);
        for (const Packet* p : x.PacketsOfClass(8)) {
            const auto& w = p->words;
            // Adding the address difference and the origin finds the dword in either form, whether
            // a packet moves its base address or its origin.
            const uint32_t mask = w[3], base = w[5] - kTargetAddress, origin = w[7], n = w[9];
            for (uint32_t k = 0; k < n; ++k) {
                const uint32_t at = base / 4 + origin + k;
                ASSERT_LT(at, memory.size());
                // Bits outside the mask keep their old value: with mask 0x0000FFFF the upper half
                // stays 0xC3C3 and the lower half comes from the data.
                memory[at] = (memory[at] & ~mask) | (w[10 + k] & mask);
            }
        }
        for (uint32_t i = 0; i < memory.size(); ++i) {
            // The 16 dwords past the upload count as tag 0, so they must still hold the fill
            // pattern, which catches an upload that runs too far.
            const uint32_t tag = i < c.dwords ? tags[i] : 0;
            const uint32_t expected = (0xC3C3C3C3 & ~tag) | ((i < c.dwords ? data[i] : 0) & tag);
            ASSERT_EQ(memory[i], expected) << "dword " << i;
        }
    }
}

TEST_F(EngineConvert, ARefusedRunStopsTheUploadAndAnswersNoSpace) {
    Context x;
    uint32_t data[3] = {1, 2, 3};
    uint32_t tags[3] = {1, 2, 3};
    // Reservations are counted from zero, so the first of the three runs is accepted and the
    // second refused. The packet already written stays, and no sync is issued.
    x.recorder.refuseAt = 1;
    ENGINE_CONVERT_REQUEST c{nullptr, Bytes(data), Bytes(tags), 0, 12, 0};
    BLT_REQUEST r{};
    r.Target = &x.target;
    EXPECT_EQ(ResourceEngineEngineConvertBlt(&x.hal, &r, &c), RE_NO_SPACE);
    EXPECT_EQ(x.PacketsOfClass(8).size(), 1u);
    EXPECT_EQ(x.recorder.reservations.size(), 2u); // the third run was not tried
    EXPECT_TRUE(x.recorder.syncKinds.empty());
}

TEST_F(EngineConvert, StagedUploadCopiesTheRowsAndWritesOnePacket) {
    Context x;
    std::vector<uint32_t> pixels(64 * 64);
    // Each pixel holds its own index, so a copied value tells where it came from. The rectangle's
    // first row starts at 1 * 64 + 2 = 66 and its second at 130, with four pixels in each.
    for (uint32_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i;
    x.source.CpuAddress = pixels.data();
    std::vector<uint32_t> buffer(64, 0xEEEEEEEE);
    RECT sr{2, 1, 6, 3}, tr{10, 20, 14, 22};
    BLT_REQUEST r{};
    r.Source = &x.source;
    r.SourceRect = &sr;
    r.Target = &x.target;
    r.TargetRect = &tr;
    ENGINE_CONVERT_REQUEST c{&x.temp, Bytes(buffer.data()), nullptr, 0, 0, ENGINE_CONVERT_STAGING};
    ASSERT_EQ(ResourceEngineEngineConvertBlt(&x.hal, &r, &c), RE_OK);
    // The rows land in the buffer without gaps although the source pitch is 256 bytes. The ninth
    // dword must keep its pattern, which shows that just the 2 x 4 pixels were written.
    EXPECT_EQ(std::vector<uint32_t>(buffer.begin(), buffer.begin() + 9),
              (std::vector<uint32_t>{66, 67, 68, 69, 130, 131, 132, 133, 0xEEEEEEEE}));
    const auto packets = x.PacketsOfClass(8);
    ASSERT_EQ(packets.size(), 1u);
    // Positions and sizes put the vertical part in the high half: the target corner is 20 << 16 |
    // 10 and the extent 2 << 16 | 4. The target address and the temporary's address each get a
    // patch, at words 3 and 8.
    EXPECT_EQ(packets[0]->words,
              (std::vector<uint32_t>{0x90001D24, 0, 0x44CC0270, kTargetAddress, 256 + 0x50000, 20 << 16 | 10,
                                     4 | 2 << 16, 2 | 0x80000000, kTempAddress | 1, 4 | 4 << 12, 0x90001D24, kSaved}));
    ASSERT_EQ(packets[0]->patches.size(), 2u);
    EXPECT_EQ(packets[0]->patches[0].word, 3u);
    EXPECT_EQ(packets[0]->patches[0].driverId, 48u);
    EXPECT_EQ(packets[0]->patches[1].word, 8u);
    EXPECT_EQ(packets[0]->patches[1].driverId, 45u);
    EXPECT_EQ(x.recorder.syncKinds, std::vector<uint32_t>{2});
}

TEST_F(EngineConvert, DetilingCopyOnTheChipThatHasIt) {
    Context x;
    x.gpu[0].Head.ChipType = 11;
    x.source.KindFlags = 0x2;
    x.source.Format = 8252;
    // Differs from the 256 of the temporary surface, so the packet shows which pitch belongs to
    // which side.
    x.source.AlignedPitch = 512;
    RECT sr{0, 0, 64, 8}, tr{0, 0, 64, 8};
    BLT_REQUEST r{};
    r.Source = &x.source;
    r.SourceRect = &sr;
    r.Target = &x.target;
    r.TargetRect = &tr;
    ENGINE_CONVERT_REQUEST c{&x.temp, nullptr, nullptr, 0, 0, ENGINE_CONVERT_DOWNLOAD};
    ASSERT_EQ(ResourceEngineEngineConvertBlt(&x.hal, &r, &c), RE_OK);
    const auto packets = x.PacketsOfClass(8);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0]->words,
              (std::vector<uint32_t>{0x90001D24, 0, 0x44CC0348, kTempAddress | 1, 256 + 0x10000, kSourceAddress,
                                     512 + 0x40000 + 0x10000, 0, 0, 8 << 16 | 64, 0x90001D24, kSaved}));
    ASSERT_EQ(packets[0]->patches.size(), 2u);
    EXPECT_EQ(packets[0]->patches[0].driverId, 48u);
    EXPECT_EQ(packets[0]->patches[1].driverId, 49u);
    EXPECT_EQ(packets[0]->patches[1].offset, 0x40u);
    // The results come back in the request: the done flag tells the caller that the engine has
    // made the copy, and Size is the rows times the temporary's pitch, 8 * 256 = 2048 bytes.
    EXPECT_EQ(c.Flags & ENGINE_CONVERT_DONE, ENGINE_CONVERT_DONE);
    EXPECT_EQ(c.Size, 8u * 256);
}

// A download goes from the source to the temporary surface with the request's first size, 0x500,
// and an upload from the temporary to the target with the second, 0x700. With both flags set the
// slot is still called, but with kind and byte count zero.
TEST_F(EngineConvert, OtherCasesGoToTheTransferSlot) {
    struct Case {
        const char* name;
        uint32_t chip, flags, format;
        uint32_t kind, bytes;
        bool sourceIsTemp;
    };
    const Case cases[] = {
        {"download on another chip", 9, ENGINE_CONVERT_DOWNLOAD, 8252, 6, 0x500, false},
        {"upload", 11, ENGINE_CONVERT_UPLOAD, 8252, 7, 0x700, true},
        {"download of a format the engine does not de-tile", 11, ENGINE_CONVERT_DOWNLOAD, 9999, 6, 0x500, false},
        {"both directions: an empty request", 11, ENGINE_CONVERT_UPLOAD | ENGINE_CONVERT_DOWNLOAD, 8252, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x;
        x.gpu[0].Head.ChipType = c.chip;
        x.source.KindFlags = 0x2;
        x.source.Format = c.format;
        RECT sr{0, 0, 64, 8}, tr{0, 0, 64, 8};
        BLT_REQUEST r{};
        r.Source = &x.source;
        r.SourceRect = &sr;
        r.Target = &x.target;
        r.TargetRect = &tr;
        ENGINE_CONVERT_REQUEST req{&x.temp, nullptr, nullptr, 0x500, 0x700, c.flags};
        EXPECT_EQ(ResourceEngineEngineConvertBlt(&x.hal, &r, &req), 0x33u);
        ASSERT_EQ(Transfers().size(), 1u);
        const BLT_REQUEST& t = Transfers()[0];
        EXPECT_EQ(t.TransferKind, c.kind);
        EXPECT_EQ(t.TransferBytes, c.bytes);
        if (c.kind) {
            EXPECT_EQ(t.Source, c.sourceIsTemp ? &x.temp : &x.source);
            EXPECT_EQ(t.Target, c.sourceIsTemp ? &x.target : &x.temp);
            // Both sides use the target rectangle by pointer, in either direction; the source
            // rectangle is not handed on.
            EXPECT_EQ(t.SourceRect, &tr);
            EXPECT_EQ(t.TargetRect, &tr);
        } else {
            EXPECT_EQ(t.Source, nullptr);
        }
        // These cases leave the work to the slot, so no command space of their own may be
        // reserved.
        EXPECT_TRUE(x.recorder.reservations.empty());
    }
}

TEST_F(EngineConvert, BadRectanglesAndRefusedSpace) {
    struct Case {
        const char* name;
        RECT source, target;
        // The index of the reservation to refuse, where -1 refuses none. The bad rectangles must
        // fail before space is requested, so the refused case alone expects one reservation.
        int refuseAt;
        uint32_t flags, result;
    };
    const Case cases[] = {
        {"empty", {2, 2, 2, 4}, {0, 0, 1, 1}, -1, ENGINE_CONVERT_STAGING, RE_BAD_REQUEST},
        {"inverted", {4, 2, 2, 4}, {0, 0, 1, 1}, -1, ENGINE_CONVERT_STAGING, RE_BAD_REQUEST},
        {"outside the source", {60, 0, 65, 4}, {0, 0, 1, 1}, -1, ENGINE_CONVERT_STAGING, RE_BAD_REQUEST},
        {"outside the target", {0, 0, 4, 4}, {0, -1, 4, 3}, -1, ENGINE_CONVERT_DOWNLOAD, RE_BAD_REQUEST},
        {"refused staging packet", {0, 0, 4, 4}, {0, 0, 4, 4}, 0, ENGINE_CONVERT_STAGING, RE_NO_SPACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Context x;
        // Both buffers cover the whole 64 x 64 surface, so the staged case with good rectangles
        // has real memory behind it.
        std::vector<uint32_t> pixels(64 * 64), buffer(64 * 64);
        x.source.CpuAddress = pixels.data();
        x.recorder.refuseAt = c.refuseAt;
        RECT sr = c.source, tr = c.target;
        BLT_REQUEST r{};
        r.Source = &x.source;
        r.SourceRect = &sr;
        r.Target = &x.target;
        r.TargetRect = &tr;
        ENGINE_CONVERT_REQUEST req{&x.temp, Bytes(buffer.data()), nullptr, 0, 0, c.flags};
        EXPECT_EQ(ResourceEngineEngineConvertBlt(&x.hal, &r, &req), c.result);
        EXPECT_TRUE(x.recorder.packets.empty());
        EXPECT_TRUE(Transfers().empty());
        EXPECT_EQ(x.recorder.reservations.size(), c.refuseAt >= 0 ? 1u : 0u);
    }
}

} // namespace

} // namespace engine_convert_blt_test
