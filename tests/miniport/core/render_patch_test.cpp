// DxgkDdiRender, DxgkDdiPatch and ApplyPatchLocation: the checks on the command buffer and its lists, the
// pointers handed back, and every patch-location encoding.
#include <functional>
#include <gtest/gtest.h>
#include <string>

#include "render_fixture.h"

namespace {

using orx_test::AllocationEntry;
using orx_test::kApertureSegment;
using orx_test::kLocalSegment;
using orx_test::kOtherSegment;
using orx_test::PatchEntry;
using orx_test::WithTrailer;

constexpr NTSTATUS kInsufficient = static_cast<NTSTATUS>(0xC01E0001);
constexpr NTSTATUS kPrivileged = static_cast<NTSTATUS>(0xC0000096);

// Twelve packet dwords (L = 48): register packets of the vertex streams' addresses (stream 1 at 0-1, stream 2 at
// 4-5; classes 28 to 43, 0 while unbound) and, at 8-11, of three registers of which two carry no address (0x1C08,
// 0x1C0C) and the last is stream 0's address (0 after the draws: unbound); and two index-buffer draws at 2-3 and
// 6-7, the commands of the class-44 pairs, whose address words the entries at 12 and 28 patch. An entry may patch
// an address word only: the streams' words at 4, 20 and 44 take entries of the stream classes.
constexpr ULONG kPacketHeader = 0x90001C14;
constexpr ULONG kDrawA = 0x20400001; // an index-buffer draw of one index
constexpr ULONG kDrawB = 0x20400002;
std::vector<ULONG> Packets() {
    return {kPacketHeader, 0x00000000, kDrawA,     0x00000000, 0x90001C18, 0x00000000,
            kDrawB,        0x00000000, 0x90081C08, 0x11110009, 0x1111000A, 0x00000000};
}
constexpr ULONG kStream1Class = 29, kStream2Class = 30, kStream0Class = 28;
constexpr ULONG kL = 48;
// A rendered buffer draws only after setting the streams and the surfaces it draws to: before the twelve dwords
// come the stream control register (0x1C00: one stream) and stream 0's address (0x1C10, its class-28 entry at
// byte 12), the scissor's bottom-right corner (0x1F08: one pixel), and the render target (0x2040, its class-1
// entry at byte 28; 0x2044 a pitch of 64 bytes at 32 bits a pixel) with no depth buffer (0x2048 and 0x204C 0),
// so the twelve start at byte kStreamBytes (dword kPrefixWords) and the buffer is kRL long.
constexpr ULONG kPrefixWords = 11;
constexpr ULONG kStreamBytes = 4 * kPrefixWords;
constexpr ULONG kRL = kStreamBytes + kL;
std::vector<ULONG> RenderPackets() {
    std::vector<ULONG> words = {0x90001C00, 0x00000000, 0x90001C10, 0x00000000, 0x90001F08, 0x00000000,
                                0x900C2040, 0x00000000, 0x00040040, 0x00000000, 0x00000000};
    const std::vector<ULONG> rest = Packets();
    words.insert(words.end(), rest.begin(), rest.end());
    return words;
}
const D3DDDI_PATCHLOCATIONLIST kStreamEntry = PatchEntry(0, 28, 12);
const D3DDDI_PATCHLOCATIONLIST kTargetEntry = PatchEntry(0, 1, 28);
// The entries every accepted buffer of RenderPackets() has: the stream's and the two draws' address words.
const D3DDDI_PATCHLOCATIONLIST kDrawEntryA = PatchEntry(0, 44, kStreamBytes + 12);
const D3DDDI_PATCHLOCATIONLIST kDrawEntryB = PatchEntry(0, 44, kStreamBytes + 28);

class RenderCheckTest : public orx_test::RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        allocations_ = {AllocationEntry(kLocalSegment, 0x00400000)};
        patches_ = {kStreamEntry, kTargetEntry, PatchEntry(0, kStream1Class, kStreamBytes + 4), kDrawEntryA,
                    kDrawEntryB};
    }
};

struct RenderCase {
    const char* name;
    // Changes the command words (after the trailer was computed), the lists or the arguments.
    std::function<void(orx_test::RenderTest&, std::vector<ULONG>& words, DXGKARG_RENDER& args)> change;
    NTSTATUS expected;
};

TEST_F(RenderCheckTest, StatusOfEveryCheck) {
    using T = orx_test::RenderTest;
    auto length = [](ULONG n) { return [n](T&, std::vector<ULONG>&, DXGKARG_RENDER& a) { a.CommandLength = n; }; };
    auto flip = [](size_t i) { return [i](T&, std::vector<ULONG>& w, DXGKARG_RENDER&) { w[i] ^= 0x00010000; }; };
    // A command buffer of `packetBytes` (not a multiple of 4) whose trailer follows the packets at that
    // unaligned position and is right for the whole dwords before it: only the length's alignment refuses it.
    auto unaligned = [](ULONG packetBytes) {
        return [packetBytes](T&, std::vector<ULONG>& w, DXGKARG_RENDER& a) {
            const std::vector<ULONG> packets = RenderPackets();
            std::vector<uint8_t> bytes(packetBytes + CMDBUF_CHECK_TRAILER_BYTES);
            std::memcpy(bytes.data(), packets.data(), packetBytes);
            const std::vector<ULONG> sealed = WithTrailer({packets.begin(), packets.begin() + packetBytes / 4});
            std::memcpy(bytes.data() + packetBytes, sealed.data() + packetBytes / 4, CMDBUF_CHECK_TRAILER_BYTES);
            w.assign((bytes.size() + 3) / 4, 0);
            std::memcpy(w.data(), bytes.data(), bytes.size());
            a.CommandLength = static_cast<ULONG>(bytes.size());
        };
    };
    // The stream's and the render target's entries come first in every list.
    auto entries = [](std::vector<D3DDDI_PATCHLOCATIONLIST> list) {
        list.insert(list.begin(), {kStreamEntry, kTargetEntry});
        return [list](T&, std::vector<ULONG>&, DXGKARG_RENDER& a) {
            std::memcpy(a.pPatchLocationListIn, list.data(), list.size() * sizeof list[0]);
            a.PatchLocationListInSize = static_cast<ULONG>(list.size());
        };
    };
    const RenderCase cases[] = {
        {"length 0", length(0), STATUS_ILLEGAL_INSTRUCTION},
        {"length 8", length(8), STATUS_ILLEGAL_INSTRUCTION},
        {"length 12 (trailer only)", length(12), STATUS_ILLEGAL_INSTRUCTION},
        {"length 14", length(14), STATUS_ILLEGAL_INSTRUCTION},
        {"length 18", length(18), STATUS_ILLEGAL_INSTRUCTION},
        {"length 102 with its trailer at byte 90", unaligned(kRL - 2), STATUS_ILLEGAL_INSTRUCTION},
        {"length 101 with its trailer at byte 89", unaligned(kRL - 3), STATUS_ILLEGAL_INSTRUCTION},
        {"DmaSize equal to L", [](T&, std::vector<ULONG>&, DXGKARG_RENDER& a) { a.DmaSize = kRL; }, kInsufficient},
        {"DmaSize one above L", [](T&, std::vector<ULONG>&, DXGKARG_RENDER& a) { a.DmaSize = kRL + 1; },
         STATUS_SUCCESS},
        {"dword 0 changed", flip(0), STATUS_ILLEGAL_INSTRUCTION},
        {"dword 4 changed", flip(4), STATUS_ILLEGAL_INSTRUCTION},
        {"dword 11 changed", flip(11), STATUS_ILLEGAL_INSTRUCTION},
        {"trailer word 2 changed", flip(kRL / 4 + 2), STATUS_ILLEGAL_INSTRUCTION},
        {"fault reading the packets", [](T&, std::vector<ULONG>&, DXGKARG_RENDER&) { plat::GuardedCopyFailNth(1); },
         kPrivileged},
        {"fault reading the trailer", [](T&, std::vector<ULONG>&, DXGKARG_RENDER&) { plat::GuardedCopyFailNth(2); },
         kPrivileged},
        {"command buffer outside the caller's memory",
         [](T&, std::vector<ULONG>&, DXGKARG_RENDER&) { plat::SetCurrentProcess(0x9999); }, kPrivileged},
        {"no private data", [](T&, std::vector<ULONG>&, DXGKARG_RENDER& a) { a.pDmaBufferPrivateData = nullptr; },
         kInsufficient},
        {"private data below its header",
         [](T&, std::vector<ULONG>&, DXGKARG_RENDER& a) { a.DmaBufferPrivateDataSize = 7; }, kInsufficient},
        {"output list shorter than the input list",
         [](T&, std::vector<ULONG>&, DXGKARG_RENDER& a) { a.PatchLocationListOutSize = 0; }, kInsufficient},
        {"AllocationIndex equal to the list size", entries({PatchEntry(1, 0, kStreamBytes + 4)}),
         STATUS_ILLEGAL_INSTRUCTION},
        {"AllocationIndex far out", entries({PatchEntry(0x80000000, 0, kStreamBytes + 4)}), STATUS_ILLEGAL_INSTRUCTION},
        {"no allocation list", [](T&, std::vector<ULONG>&, DXGKARG_RENDER& a) { a.pAllocationList = nullptr; },
         STATUS_ILLEGAL_INSTRUCTION},
        {"unaligned patch offset", entries({PatchEntry(0, 0, kStreamBytes + 6)}), STATUS_ILLEGAL_INSTRUCTION},
        {"the last dword", entries({kDrawEntryA, kDrawEntryB, PatchEntry(0, kStream0Class, kRL - 4)}), STATUS_SUCCESS},
        {"patch offset equal to L", entries({PatchEntry(0, 0, kRL)}), STATUS_ILLEGAL_INSTRUCTION},
        {"patch offset past L", entries({PatchEntry(0, 0, kRL + 64)}), STATUS_ILLEGAL_INSTRUCTION},
        {"patch offset that wraps", entries({PatchEntry(0, 0, 0xFFFFFFFC)}), STATUS_ILLEGAL_INSTRUCTION},
        // The three registers at 8-11 from 0x217C: a plain one, texture unit 0's address (class 12) and its size
        // word, which the pair's second dword patches.
        {"class 12 at L - 8",
         [](T&, std::vector<ULONG>& w, DXGKARG_RENDER& a) {
             std::vector<ULONG> packets = RenderPackets();
             packets[kPrefixWords + 8] = 0x9008217C;
             w = WithTrailer(packets);
             const D3DDDI_PATCHLOCATIONLIST list[] = {kStreamEntry, kTargetEntry, kDrawEntryA, kDrawEntryB,
                                                      PatchEntry(0, 12, kRL - 8)};
             std::memcpy(a.pPatchLocationListIn, list, sizeof list);
             a.PatchLocationListInSize = 5;
         },
         STATUS_SUCCESS},
        {"class 12 at L - 4", entries({PatchEntry(0, 12, kRL - 4)}), STATUS_ILLEGAL_INSTRUCTION},
        {"class 27 at L - 4", entries({PatchEntry(0, 27, kRL - 4)}), STATUS_ILLEGAL_INSTRUCTION},
        {"class 28 at L - 4", entries({kDrawEntryA, kDrawEntryB, PatchEntry(0, 28, kRL - 4)}), STATUS_SUCCESS},
        {"class 44 at 0", entries({PatchEntry(0, 44, 0)}), STATUS_ILLEGAL_INSTRUCTION},
        // Past the offset rule (which would answer STATUS_ILLEGAL_INSTRUCTION), refused by the packet check: the word
        // before it is a register value, not an index-buffer draw.
        {"class 44 at 4, after a register value",
         entries({PatchEntry(0, 44, kStreamBytes + 4), kDrawEntryA, kDrawEntryB}), STATUS_INVALID_PARAMETER},
        {"class-44 pairs adjacent",
         [](T&, std::vector<ULONG>& w, DXGKARG_RENDER& a) {
             std::vector<ULONG> packets = RenderPackets();
             packets[kPrefixWords + 4] = kDrawB; // draws at 2-3, 4-5 and 6-7 of the twelve
             packets[kPrefixWords + 5] = 0;
             w = WithTrailer(packets);
             const D3DDDI_PATCHLOCATIONLIST list[] = {kStreamEntry, kTargetEntry, kDrawEntryA,
                                                      PatchEntry(0, 44, kStreamBytes + 20), kDrawEntryB};
             std::memcpy(a.pPatchLocationListIn, list, sizeof list);
             a.PatchLocationListInSize = 5;
         },
         STATUS_SUCCESS},
        {"class-44 pairs overlapping",
         entries({PatchEntry(0, 44, kStreamBytes + 12), PatchEntry(0, 44, kStreamBytes + 16)}),
         STATUS_ILLEGAL_INSTRUCTION},
        {"class-44 pairs on the same dword",
         entries({PatchEntry(0, 44, kStreamBytes + 12), PatchEntry(0, 44, kStreamBytes + 12)}),
         STATUS_ILLEGAL_INSTRUCTION},
        {"class-44 pairs backwards",
         entries({PatchEntry(0, 44, kStreamBytes + 28), PatchEntry(0, 44, kStreamBytes + 12)}),
         STATUS_ILLEGAL_INSTRUCTION},
        {"class-44 pairs with other classes between",
         entries({kDrawEntryA, PatchEntry(0, kStream2Class, kStreamBytes + 20), kDrawEntryB}), STATUS_SUCCESS},
        {"an index-buffer draw without its entry", entries({kDrawEntryA}), STATUS_INVALID_PARAMETER},
    };
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        plat::GuardedCopyFailNth(0);
        plat::SetCurrentProcess(orx_test::kRenderCaller);
        patches_ = {kStreamEntry, kTargetEntry, PatchEntry(0, kStream1Class, kStreamBytes + 4), kDrawEntryA,
                    kDrawEntryB};
        std::vector<ULONG> words = WithTrailer(RenderPackets());
        DXGKARG_RENDER args = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
        patches_.resize(6); // room for the cases that write longer lists
        args.pPatchLocationListIn = patches_.data();
        c.change(*this, words, args);
        PlaceCommand(words);
        const std::vector<uint8_t> before(user_.begin(), user_.end());
        void* dmaBefore = args.pDmaBuffer;
        void* privateBefore = args.pDmaBufferPrivateData;
        EXPECT_EQ(DxgkDdiRender(&node_, &args), c.expected);
        EXPECT_EQ(std::memcmp(before.data(), user_.data(), before.size()), 0) << "the caller's buffer was written";
        if (c.expected != STATUS_SUCCESS) {
            EXPECT_EQ(args.pDmaBuffer, dmaBefore);
            EXPECT_EQ(args.pDmaBufferPrivateData, privateBefore);
        } else {
            EXPECT_EQ(args.pDmaBuffer, static_cast<uint8_t*>(dmaBefore) + kRL);
        }
    }
}

TEST_F(RenderCheckTest, TheFoldDependsOnlyOnTheIndexModuloThree) {
    // Swapping two dwords three apart keeps every trailer word (here a draw's address word, which its entry
    // patches, and a register value); swapping neighbours does not.
    std::vector<ULONG> packets = RenderPackets();
    std::vector<ULONG> words = WithTrailer(packets);
    std::swap(words[kPrefixWords + 7], words[kPrefixWords + 10]);
    PlaceCommand(words);
    DXGKARG_RENDER args = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
    EXPECT_EQ(DxgkDdiRender(&node_, &args), STATUS_SUCCESS);
    words = WithTrailer(packets);
    std::swap(words[1], words[2]);
    PlaceCommand(words);
    args = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
    EXPECT_EQ(DxgkDdiRender(&node_, &args), STATUS_ILLEGAL_INSTRUCTION);
}

TEST_F(RenderCheckTest, PrivateDataTooSmallForTheSplitRecordThenARetryWithRoomSucceeds) {
    patches_ = {kStreamEntry, kTargetEntry, PatchEntry(0, kStream1Class, kStreamBytes + 4), kDrawEntryA, kDrawEntryB};
    std::vector<ULONG> words = WithTrailer(RenderPackets());
    PlaceCommand(words);
    const std::vector<uint8_t> before(user_.begin(), user_.end());
    DXGKARG_RENDER args = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
    args.DmaBufferPrivateDataSize = 8 + 2 * 12 - 1;
    EXPECT_EQ(DxgkDdiRender(&node_, &args), kInsufficient);
    EXPECT_EQ(args.pDmaBuffer, dma_.data());
    // The graphics kernel calls again with the same, unmodified command buffer.
    EXPECT_EQ(std::memcmp(before.data(), user_.data(), before.size()), 0);
    args = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
    args.DmaBufferPrivateDataSize = 8 + 2 * 12;
    ASSERT_EQ(DxgkDdiRender(&node_, &args), STATUS_SUCCESS);
    EXPECT_EQ(DmaWord(kPrefixWords + 3), 0x00400000u) << "class 44, local: the address with bit 0 clear";
    SPLIT_PATCH_RECORD r = SplitRecord(0);
    EXPECT_EQ(r.Index, kPrefixWords + 2u);
    EXPECT_EQ(r.CommandWord, kDrawA);
    EXPECT_EQ(r.AddressWord, 0x00400000u);
}

TEST_F(RenderCheckTest, CopiesEveryEntryPatchesResidentOnesAndAdvancesThePointers) {
    allocations_ = {AllocationEntry(kLocalSegment, 0x00400000), AllocationEntry(0, 0x00800000),
                    AllocationEntry(kApertureSegment, 0x10000000)};
    patches_ = {kStreamEntry,
                kTargetEntry,
                PatchEntry(0, 44, kStreamBytes + 12, 0x40),
                PatchEntry(1, kStream2Class, kStreamBytes + 20),
                PatchEntry(2, 44, kStreamBytes + 28, 0x80),
                PatchEntry(2, kStream0Class, kStreamBytes + 44, 4)};
    std::vector<ULONG> packets = RenderPackets();
    packets[kPrefixWords + 5] = 0x11110005; // stream 2's word, patched only once its allocation is resident
    std::vector<ULONG> words = WithTrailer(packets);
    PlaceCommand(words);
    const std::vector<uint8_t> before(user_.begin(), user_.end());
    DXGKARG_RENDER args = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
    ASSERT_EQ(DxgkDdiRender(&node_, &args), STATUS_SUCCESS);

    EXPECT_EQ(args.pDmaBuffer, dma_.data() + kRL);
    EXPECT_EQ(args.pDmaBufferPrivateData, private_.data() + 8 + 2 * 12);
    EXPECT_EQ(args.pPatchLocationListOut, out_.data() + 6);
    EXPECT_EQ(PrivateHeaderAddress(), static_cast<PVOID>(dma_.data()));
    for (size_t i = 0; i < patches_.size(); ++i)
        EXPECT_EQ(std::memcmp(&out_[i], &patches_[i], sizeof out_[i]), 0) << "entry " << i;
    EXPECT_EQ(out_[6].AllocationIndex, 0xFFFFFFFFu) << "nothing past the list";

    EXPECT_EQ(DmaWord(3), 0x00400000u) << "the stream: class 28, local, the address with bits 0-1 clear";
    EXPECT_EQ(DmaWord(kPrefixWords + 0), kPacketHeader);
    EXPECT_EQ(DmaWord(kPrefixWords + 3), 0x00400040u);
    EXPECT_EQ(DmaWord(kPrefixWords + 5), 0x11110005u) << "a non-resident allocation is left for DxgkDdiPatch";
    EXPECT_EQ(DmaWord(kPrefixWords + 7), 0x10000081u);
    EXPECT_EQ(DmaWord(kPrefixWords + 10), 0x1111000Au) << "no address register: no entry, as written";
    EXPECT_EQ(DmaWord(kPrefixWords + 11), 0x10000005u) << "class 28, aperture: the address with bit 0 set";
    EXPECT_EQ(DmaWord(kPrefixWords + 12), 0xEEEEEEEEu) << "the trailer is not copied";
    SPLIT_PATCH_RECORD r0 = SplitRecord(0), r1 = SplitRecord(1);
    EXPECT_EQ(r0.Index, kPrefixWords + 2u);
    EXPECT_EQ(r0.AddressWord, 0x00400040u);
    EXPECT_EQ(r1.Index, kPrefixWords + 6u);
    EXPECT_EQ(r1.CommandWord, kDrawB);
    EXPECT_EQ(r1.AddressWord, 0x10000081u);
    EXPECT_EQ(std::memcmp(before.data(), user_.data(), before.size()), 0);
}

TEST_F(RenderCheckTest, ConsecutiveCommandBuffersFillOneDmaBuffer) {
    patches_ = {kStreamEntry, kTargetEntry, kDrawEntryA, kDrawEntryB};
    std::vector<ULONG> words = WithTrailer(RenderPackets());
    PlaceCommand(words);
    DXGKARG_RENDER args = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
    ASSERT_EQ(DxgkDdiRender(&node_, &args), STATUS_SUCCESS);
    DXGKARG_RENDER second = Args(user_.data(), static_cast<ULONG>(words.size() * 4));
    second.pDmaBuffer = args.pDmaBuffer;
    second.DmaSize = kDmaBytes - kRL;
    second.pDmaBufferPrivateData = args.pDmaBufferPrivateData;
    second.DmaBufferPrivateDataSize = kPrivateBytes - (8 + 2 * 12);
    ASSERT_EQ(DxgkDdiRender(&node_, &second), STATUS_SUCCESS);
    EXPECT_EQ(second.pDmaBuffer, dma_.data() + 2 * kRL);
    PVOID header;
    std::memcpy(&header, private_.data() + 8 + 2 * 12, sizeof header);
    EXPECT_EQ(header, static_cast<PVOID>(dma_.data() + kRL));
    EXPECT_EQ(DmaWord(kRL / 4 + kPrefixWords + 3), 0x00400000u);
}

// ---------------------------------------------------------------- DxgkDdiPatch

class PatchTest : public orx_test::RenderTest {
protected:
    DXGKARG_PATCH PatchArgs() {
        DXGKARG_PATCH p{};
        p.pDmaBuffer = dma_.data();
        p.pDmaBufferPrivateData = private_.data();
        p.pAllocationList = allocations_.data();
        p.AllocationListSize = static_cast<ULONG>(allocations_.size());
        p.pPatchLocationList = patches_.data();
        p.PatchLocationListSize = static_cast<ULONG>(patches_.size());
        p.PatchLocationListSubmissionLength = static_cast<ULONG>(patches_.size());
        return p;
    }
    void FillDma(const std::vector<ULONG>& words) { std::memcpy(dma_.data(), words.data(), words.size() * 4); }
};

TEST_F(PatchTest, PatchesEveryEntryOfTheSubmissionWhateverItsSegment) {
    std::vector<ULONG> packets = Packets();
    packets[5] = 0x11110005; // the word of the entry after the submission
    FillDma(packets);
    allocations_ = {AllocationEntry(kLocalSegment, 0x00400000), AllocationEntry(0, 0x00800000)};
    patches_ = {PatchEntry(0, 0, 0), PatchEntry(1, 0, 4), PatchEntry(1, 44, 12), PatchEntry(0, 0, 20)};
    DXGKARG_PATCH p = PatchArgs();
    p.PatchLocationListSubmissionStart = 1;
    p.PatchLocationListSubmissionLength = 2;
    EXPECT_EQ(DxgkDdiPatch(view_, &p), STATUS_SUCCESS);
    EXPECT_EQ(PrivateHeaderAddress(), static_cast<PVOID>(dma_.data()));
    EXPECT_EQ(DmaWord(0), kPacketHeader) << "before the submission";
    EXPECT_EQ(DmaWord(1), 0x00800000u) << "system memory: the plain address";
    EXPECT_EQ(DmaWord(3), 0x00000000u) << "class 44, other memory: unchanged";
    EXPECT_EQ(SplitRecord(0).Index, 2u);
    EXPECT_EQ(SplitRecord(0).CommandWord, kDrawA);
    EXPECT_EQ(DmaWord(5), 0x11110005u) << "after the submission";
}

TEST_F(PatchTest, ClassFortyFourWithoutPrivateDataBecomesTwoNops) {
    FillDma(Packets());
    allocations_ = {AllocationEntry(kLocalSegment, 0x00400000)};
    patches_ = {PatchEntry(0, 44, 12)};
    DXGKARG_PATCH p = PatchArgs();
    p.pDmaBufferPrivateData = nullptr;
    EXPECT_EQ(DxgkDdiPatch(view_, &p), STATUS_SUCCESS);
    EXPECT_EQ(DmaWord(2), 0xE0000000u);
    EXPECT_EQ(DmaWord(3), 0xE0000000u);
}

TEST_F(PatchTest, APagingSubmissionIsNotPatched) {
    FillDma(Packets());
    allocations_ = {AllocationEntry(kLocalSegment, 0x00400000)};
    patches_ = {PatchEntry(0, 0, 0)};
    DXGKARG_PATCH p = PatchArgs();
    p.Flags.Paging = 1;
    EXPECT_EQ(DxgkDdiPatch(view_, &p), STATUS_SUCCESS);
    EXPECT_EQ(DmaWord(0), kPacketHeader);
    EXPECT_EQ(private_[0], 0xCC) << "the private data is not touched";
}

TEST_F(PatchTest, EntriesOutsideTheListsAreSkipped) {
    FillDma(Packets());
    allocations_ = {AllocationEntry(kLocalSegment, 0x00400000)};
    patches_ = {PatchEntry(5, 0, 0), PatchEntry(0, 0, 4)};
    DXGKARG_PATCH p = PatchArgs();
    p.PatchLocationListSubmissionLength = 5; // runs past the list
    EXPECT_EQ(DxgkDdiPatch(view_, &p), STATUS_SUCCESS);
    EXPECT_EQ(DmaWord(0), kPacketHeader);
    EXPECT_EQ(DmaWord(1), 0x00400000u);
}

// ---------------------------------------------------------------- ApplyPatchLocation

enum Kind { L, Ap, O };

struct EncodingRow {
    ULONG driverId;
    LONG family;
    Kind kind;
    ULONG pBefore;    // P before the patch
    ULONG nextBefore; // P+1 before the patch
    ULONG expectPrev; // P-1 after
    ULONG expectP;    // P after
    ULONG expectNext; // P+1 after
};

// A = 0x92340000 + 0x567A; P-1 = 0x2AAA0001; defaults P = 0xC5A5A5A5, P+1 = 0x5A5A5A5A.
constexpr ULONG kPrev = 0x2AAA0001, kP = 0xC5A5A5A5, kNext = 0x5A5A5A5A;

const EncodingRow kRows[] = {
    // plain address
    {0, 10, L, kP, kNext, kPrev, 0x9234567A, kNext},
    {0, 9, O, kP, kNext, kPrev, 0x9234567A, kNext},
    {47, 10, Ap, kP, kNext, kPrev, 0x9234567A, kNext},
    {50, 11, O, kP, kNext, kPrev, 0x9234567A, kNext},
    {64, 10, L, kP, kNext, kPrev, 0x9234567A, kNext},
    {200, 9, Ap, kP, kNext, kPrev, 0x9234567A, kNext},
    // 1-9: bit 0 for the aperture on every family (the engine reads it as "not local" on all), for other memory on
    // families 9 and 11
    {1, 9, L, kP, kNext, kPrev, 0x9234567A, kNext},
    {1, 9, Ap, kP, kNext, kPrev, 0x9234567B, kNext},
    {1, 9, O, kP, kNext, kPrev, 0x9234567B, kNext},
    {9, 11, Ap, kP, kNext, kPrev, 0x9234567B, kNext},
    {9, 11, L, kP, kNext, kPrev, 0x9234567A, kNext},
    {1, 10, Ap, kP, kNext, kPrev, 0x9234567B, kNext},
    {9, 1, Ap, kP, kNext, kPrev, 0x9234567B, kNext},
    {9, 1, O, kP, kNext, kPrev, 0x9234567A, kNext},
    // 10, 11
    {10, 10, L, kP, kNext, kPrev, 0xC5A59234, kNext},
    {11, 10, Ap, kP, kNext, kPrev, 0xC5A59234, kNext},
    {11, 9, O, kP, kNext, kPrev, 0xC5A59234, kNext},
    // 12-27: memory kind in bit 31 of the next dword
    {12, 10, L, kP, 0xDA5A5A5A, kPrev, 0x491A2B25, 0x5A5A5A5A},
    {12, 10, Ap, kP, kNext, kPrev, 0x491A2B25, 0xDA5A5A5A},
    {27, 10, O, kP, 0xDA5A5A5A, kPrev, 0x491A2B25, 0xDA5A5A5A},
    {27, 10, L, kP, 0xDA5A5A5A, kPrev, 0x491A2B25, 0x5A5A5A5A},
    // 28-43, 48, 49: bit 0 for the aperture, other memory unchanged
    {28, 10, L, kP, kNext, kPrev, 0x92345678, kNext},
    {28, 10, Ap, kP, kNext, kPrev, 0x92345679, kNext},
    {43, 10, O, kP, kNext, kPrev, kP, kNext},
    {43, 10, Ap, kP, kNext, kPrev, 0x92345679, kNext},
    {48, 10, L, kP, kNext, kPrev, 0x92345678, kNext},
    {49, 10, Ap, kP, kNext, kPrev, 0x92345679, kNext},
    {49, 10, O, kP, kNext, kPrev, kP, kNext},
    // 44 with private data (the record is checked separately)
    {44, 10, L, kP, kNext, kPrev, 0x9234567A, kNext},
    {44, 10, Ap, kP, kNext, kPrev, 0x9234567B, kNext},
    {44, 10, O, kP, kNext, kPrev, kP, kNext},
    // 45, 46: 2 local / 1 aperture
    {45, 10, L, kP, kNext, kPrev, 0x9234567A, kNext},
    {45, 10, Ap, kP, kNext, kPrev, 0x92345679, kNext},
    {45, 10, O, kP, kNext, kPrev, 0x92345678, kNext},
    {46, 10, L, kP, kNext, kPrev, 0x57D9FC1E, kNext},
    {46, 10, Ap, kP, kNext, kPrev, 0x57D9FC1D, kNext},
    {46, 10, O, kP, kNext, kPrev, 0x57D9FC1C, kNext},
    // 51, 52: OR without clearing
    {51, 10, L, kP, kNext, kPrev, 0xC7B5F7FF, kNext},
    {52, 9, Ap, kP, kNext, kPrev, 0xC7B5F7FF, kNext},
    // 53, 54: family 11 shifts
    {53, 11, L, kP, kNext, kPrev, 0xC9234567, kNext},
    {54, 11, O, kP, kNext, kPrev, 0xC9234567, kNext},
    {53, 10, Ap, kP, kNext, kPrev, 0xC2345670, kNext},
    {54, 9, L, kP, kNext, kPrev, 0xC2345670, kNext},
    // 55
    {55, 10, L, kP, kNext, kPrev, 0x9234567B, kNext},
    {55, 10, O, kP, kNext, kPrev, 0x9234567B, kNext},
    // 56-58: A >> 9, memory kind in bit 28
    {56, 10, L, 0xD5A5A5A5, kNext, kPrev, 0xC5E91A2B, kNext},
    {56, 10, Ap, kP, kNext, kPrev, 0xD5E91A2B, kNext},
    {58, 10, O, 0xD5A5A5A5, kNext, kPrev, 0xD5E91A2B, kNext},
    {58, 10, Ap, kP, kNext, kPrev, 0xD5E91A2B, kNext},
    // 59
    {59, 10, L, kP, kNext, kPrev, 0xE48D159E, kNext},
    {59, 10, Ap, kP, kNext, kPrev, 0xE48D159E, kNext},
    // 60, 61
    {60, 10, L, kP, kNext, kPrev, 0x92345679, kNext},
    {61, 10, O, kP, kNext, kPrev, 0x92345679, kNext},
    // 62, 63: bit 0 for the aperture only, neither bit for other memory
    {62, 10, L, kP, kNext, kPrev, 0x92345672, kNext},
    {62, 10, Ap, kP, kNext, kPrev, 0x92345671, kNext},
    {63, 10, O, kP, kNext, kPrev, 0x92345670, kNext},
    {63, 10, L, kP, kNext, kPrev, 0x92345672, kNext},
};

class ApplyPatchLocationTest : public orx_test::RenderTest {};

TEST_F(ApplyPatchLocationTest, EveryClassBoundaryInEveryMemoryKind) {
    const ULONG segments[] = {kLocalSegment, kApertureSegment, kOtherSegment};
    for (const EncodingRow& row : kRows) {
        SCOPED_TRACE("class " + std::to_string(row.driverId) + " family " + std::to_string(row.family) + " kind " +
                     std::to_string(int(row.kind)));
        view_->ChipFamily = row.family;
        ULONG words[4] = {0x01010101, kPrev, row.pBefore, row.nextBefore};
        private_.assign(kPrivateBytes, 0xCC);
        ULONG counter = 0;
        D3DDDI_PATCHLOCATIONLIST entry = PatchEntry(0, row.driverId, 8, 0x567A);
        DXGK_ALLOCATIONLIST allocation = AllocationEntry(segments[row.kind], 0x92340000);
        allocation.PhysicalAddress.u.HighPart = 0x7; // only the low 32 bits count
        ApplyPatchLocation(view_, words, reinterpret_cast<DMA_PRIVATE_DATA*>(private_.data()), &counter, &entry,
                           &allocation);
        EXPECT_EQ(words[0], 0x01010101u);
        EXPECT_EQ(words[1], row.expectPrev);
        EXPECT_EQ(words[2], row.expectP);
        EXPECT_EQ(words[3], row.expectNext);
        EXPECT_EQ(counter, row.driverId == 44 ? 3u : 0u);
    }
}

TEST_F(ApplyPatchLocationTest, ClassFortyFourAppendsRecordsAtTheCounter) {
    ULONG words[8] = {0x2AAA0001, 0, 0x2BBB0002, 0, 0x2CCC0003, 0x77777777, 0, 0};
    ULONG counter = 0;
    auto* pd = reinterpret_cast<DMA_PRIVATE_DATA*>(private_.data());
    DXGK_ALLOCATIONLIST local = AllocationEntry(kLocalSegment, 0x00400001);
    DXGK_ALLOCATIONLIST other = AllocationEntry(kOtherSegment, 0x00400000);
    D3DDDI_PATCHLOCATIONLIST e1 = PatchEntry(0, 44, 4), e2 = PatchEntry(0, 44, 12), e3 = PatchEntry(0, 44, 20, 8);
    ApplyPatchLocation(view_, words, pd, &counter, &e1, &local);
    ApplyPatchLocation(view_, words, pd, &counter, &e2, &other);
    ApplyPatchLocation(view_, words, pd, &counter, &e3, &local);
    EXPECT_EQ(counter, 9u);
    const SPLIT_PATCH_RECORD expected[3] = {
        {0, 0x2AAA0001, 0x00400000}, {2, 0x2BBB0002, 0x00000000}, {4, 0x2CCC0003, 0x00400008}};
    for (int i = 0; i < 3; ++i) {
        SPLIT_PATCH_RECORD r = SplitRecord(i);
        EXPECT_EQ(r.Index, expected[i].Index) << i;
        EXPECT_EQ(r.CommandWord, expected[i].CommandWord) << i;
        EXPECT_EQ(r.AddressWord, expected[i].AddressWord) << i;
    }
    EXPECT_EQ(private_[0], 0xCC) << "the header is the caller's";
    EXPECT_EQ(private_[8 + 36], 0xCC) << "nothing after the third record";
}

TEST_F(ApplyPatchLocationTest, ClassFortyFourWithoutPrivateDataWritesTwoNops) {
    ULONG words[3] = {0x2AAA0001, 0x12345678, 0x55555555};
    ULONG counter = 0;
    D3DDDI_PATCHLOCATIONLIST e = PatchEntry(0, 44, 4);
    DXGK_ALLOCATIONLIST a = AllocationEntry(kApertureSegment, 0x00400000);
    ApplyPatchLocation(view_, words, nullptr, &counter, &e, &a);
    EXPECT_EQ(words[0], 0xE0000000u);
    EXPECT_EQ(words[1], 0xE0000000u);
    EXPECT_EQ(words[2], 0x55555555u);
    EXPECT_EQ(counter, 0u);
}

TEST_F(ApplyPatchLocationTest, AnAdapterWithoutApertureTreatsSegmentZeroAsOther) {
    view_->ApertureSegmentId = 0;
    ULONG words[2] = {0, 0xC5A5A5A5};
    ULONG counter = 0;
    D3DDDI_PATCHLOCATIONLIST e = PatchEntry(0, 62, 4);
    DXGK_ALLOCATIONLIST a = AllocationEntry(0, 0x00400000);
    ApplyPatchLocation(view_, words, nullptr, &counter, &e, &a);
    EXPECT_EQ(words[1], 0x00400000u);
}

} // namespace

// A refused buffer is left as it was copied, also where entries checked before the refusal were already patched:
// here a texture unit's address (class 12 in the aperture, a shifted pair: it also sets bit 31 of the unit's size
// word after it), then a register that holds no address with an entry on its value, which refuses the buffer.
TEST_F(RenderCheckTest, ARefusedBufferKeepsTheWordsItsCheckedEntriesPatched) {
    allocations_ = {AllocationEntry(kApertureSegment, 0x00400000)};
    const std::vector<ULONG> packets = {0x90082180, 0x00000000, 0x00010001, 0x00000000, 0x90002800, 0x00000000};
    patches_ = {PatchEntry(0, 12, 4), PatchEntry(0, 1, 20)};
    const std::vector<ULONG> words = WithTrailer(packets);
    DXGKARG_RENDER args = Args(PlaceCommand(words), static_cast<ULONG>(4 * words.size()));
    EXPECT_EQ(DxgkDdiRender(&node_, &args), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(args.pDmaBuffer, dma_.data());
    for (size_t i = 0; i < packets.size(); ++i)
        EXPECT_EQ(DmaWord(i), packets[i]) << "dword " << i;
    // Without the second entry the same buffer goes through, both words patched.
    patches_.pop_back();
    out_.assign(64, D3DDDI_PATCHLOCATIONLIST{});
    const std::vector<ULONG> good = WithTrailer({packets.begin(), packets.begin() + 4});
    DXGKARG_RENDER again = Args(PlaceCommand(good), static_cast<ULONG>(4 * good.size()));
    EXPECT_EQ(DxgkDdiRender(&node_, &again), STATUS_SUCCESS);
    EXPECT_EQ(DmaWord(1), (0x00400000u & 0xFFFFFF80u) >> 1);
    EXPECT_EQ(DmaWord(2), 0x80010001u);
}
