// Lock and unlock: the CPU view each kind of surface gets, lock views and their shadows, linear copies, the
// failures the front end sees, the CPU transfer, the lock address of block formats, buffers, the engine copy and
// fill, and the multi-GPU words.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "UserModeDX/surface/draw_surface_services.h"
#include "UserModeDX/surface/surface_lock.h"
#include "resource_fixture.h"
#include "shared/placeholder_calls.h"

namespace {

using orx_test::Doubles;
using orx_test::ResourceTest;

// A row is 64 pixels of 4 bytes, or 256 bytes, and the whole surface is 16384. The unturned view
// is given this size.
constexpr uint32_t kWidth = 64, kHeight = 64, kPitch = 256, kBytes = kPitch * kHeight;

// ---- the fake engine slots of the lock paths
struct LockEngine {
    std::map<HAL_SURFACE*, std::vector<uint8_t>> shadows; // lock shadows made by slot 15, in host memory
    uint32_t shadowsMade = 0, shadowsReleased = 0;
    uint32_t prepareAnswer = 0;        // slot 17
    std::vector<uint8_t> view;         // the unturned view slot 17 hands out
    uint32_t commits = 0;              // slot 18
    uint32_t blts = 0;                 // slot 2
    std::vector<uint32_t> bltFlags;    // slot 2: the flags block each copy saw
    uint32_t transfers = 0;            // slot 7
    uint32_t noteLocks = 0;            // slot 57
    std::vector<uint32_t> syncs;       // slot 54 control words
    std::vector<uint32_t> fillFormats; // slot 6: the target's format at each fill
    uint32_t downloads = 0;            // slot 52: the stretch copies of the downloads
} g_engine;

// The shadow is filled with zeros and becomes the surface's lock base. Its height is the larger of
// the aligned and the plain one, so a surface with only one of them set still gets enough rows.
uint32_t FakeCreateShadow(HAL_CONTEXT*, HAL_SURFACE* s) {
    ++g_engine.shadowsMade;
    // Map entries do not move when others are added, so the lock base of one surface stays valid
    // while further shadows are made.
    auto& shadow = g_engine.shadows[s];
    shadow.assign(uint64_t{s->AlignedPitch} * std::max(s->AlignedHeight, s->Height), 0);
    s->LockBase = shadow.data();
    return 0;
}
// The shadow's memory goes, but LockBase is deliberately left alone: when a test finds it null
// after an unlock, the lock code must have cleared it.
uint32_t FakeReleaseShadow(HAL_CONTEXT*, HAL_SURFACE* s) {
    ++g_engine.shadowsReleased;
    g_engine.shadows.erase(s);
    return 0;
}
uint32_t FakePrepareView(HAL_CONTEXT*, HAL_SURFACE* s) {
    // The view's address is published only on success and only when the surface has a level layout
    // to hold it, so tests of turned surfaces attach one first.
    if (g_engine.prepareAnswer == 0 && s->LevelLayout)
        s->LevelLayout->LockViewAddress = reinterpret_cast<uintptr_t>(g_engine.view.data());
    return g_engine.prepareAnswer;
}
uint32_t FakeCommitView(HAL_CONTEXT*, HAL_SURFACE*) {
    ++g_engine.commits;
    return 0;
}
uint32_t FakeBlt(HAL_CONTEXT*, BLT_REQUEST* request) {
    ++g_engine.blts;
    // The flag words are copied out during the call, because they may live in a block of the
    // caller that is gone afterwards. A request without flags leaves the earlier copy in place.
    if (request->Flags)
        g_engine.bltFlags.assign(request->Flags, request->Flags + BLT_FLAGS_WORDS);
    return 0;
}
uint32_t FakeTransfer(HAL_CONTEXT*, BLT_REQUEST*) {
    ++g_engine.transfers;
    return 0;
}
// Answering 0 without moving a pixel is enough to count a download. Tests that compare copied
// pixels clear this slot, so that the processor does the work.
uint32_t FakeStretchCheck(HAL_CONTEXT*, CPU_BLT_DESC*, uint32_t) {
    ++g_engine.downloads;
    return 0;
}
uint32_t FakeNoteLock(HAL_CONTEXT*, HAL_SURFACE* surface) {
    ++g_engine.noteLocks;
    ++surface->LockCount; // as the engine's note does
    return 0;
}
uint32_t FakeSync(HAL_CONTEXT*, MULTI_GPU_SYNC_RECORD* record) {
    g_engine.syncs.push_back(record->Control);
    return 0;
}
uint32_t FakeFill(HAL_CONTEXT*, BLT_REQUEST* request) {
    HAL_SURFACE* t = request->Target;
    // The format is noted at the time of the fill, because the fill code may change it for the
    // call and put it back afterwards.
    g_engine.fillFormats.push_back(t->Format);
    // The entire surface is overwritten and any rectangle in the request is ignored, so one byte
    // anywhere shows whether the surface was filled.
    std::memset(t->CpuAddress, 0xAB, t->Size);
    return 0;
}
uint32_t Align16(uint32_t) {
    return 16;
}

class SurfaceLockTest : public ResourceTest {
protected:
    void SetUp() override {
        // The base fixture must run first; the slots replaced below would otherwise be overwritten
        // when it installs its own table.
        ResourceTest::SetUp();
        g_engine = LockEngine{};
        g_engine.view.assign(kBytes, 0);
        ops.pfnCreateLockShadow = FakeCreateShadow;
        ops.pfnReleaseLockShadow = FakeReleaseShadow;
        ops.pfnPrepareLockView = FakePrepareView;
        ops.pfnCommitLockView = FakeCommitView;
        ops.pfnBlt = FakeBlt;
        ops.pfnTransfer = FakeTransfer;
        ops.pfnNoteLock = FakeNoteLock;
        ops.pfnCheckBltSupport = FakeStretchCheck;
        ops.pfnMultiGpuSync = FakeSync;
        ops.pfnColorFill = FakeFill;
        ops.pfnGetBlockAlignment16 = Align16;
        ops.pfnGetBlockAlignment4 = Align16;
        Doubles().tileWidth = 8;
        Doubles().tileHeight = 8;
        // Placeholder calls are kept outside the doubles, so they need their own reset for a test
        // to see an empty list.
        ResetPlaceholderCalls();
    }
    void TearDown() override {
        // Shadows and views still held by the fake engine are dropped here, so nothing from one
        // test is found by the next.
        g_engine = LockEngine{};
        ResourceTest::TearDown();
    }

    // A surface of the given pool and kind over host memory of its own (no runtime allocation).
    HAL_SURFACE* Surface(uint32_t pool, uint32_t kind, uint32_t format = SURFACE_FORMAT_A8R8G8B8,
                         uint32_t width = kWidth, uint32_t height = kHeight) {
        HAL_SURFACE* s = NewSurface();
        s->Pool = pool;
        s->KindFlags = kind | SurfaceFormatBlockKind(format);
        s->Format = format;
        s->Width = s->AlignedWidth = width;
        s->Height = s->AlignedHeight = height;
        s->Depth = 1;
        s->BitsPerPixel = SurfaceFormatBitsPerPixel(format);
        s->BytesPerPixel = s->BitsPerPixel / 8;
        s->Pitch = s->AlignedPitch = width * s->BitsPerPixel / 8;
        s->LevelCount = 1;
        // The surface starts zero-filled, and 0 is a valid lock view slot, so the state of having
        // no view has to be set explicitly.
        s->LockViewSlot = SURFACE_LOCK_VIEW_NONE;
        // At least 64 bytes are set aside, plus 64 spare bytes behind them. Moving the inner
        // vectors when the outer one grows does not move their data, so CpuAddress stays valid.
        memory_.emplace_back(std::max<size_t>(uint64_t{s->AlignedPitch} * height, 64) + 64, 0);
        s->CpuAddress = memory_.back().data();
        // Size leaves out the spare 64 bytes, which lets a test place guard values there and see
        // whether anything was written past the surface.
        s->Size = static_cast<uint32_t>(memory_.back().size() - 64);
        s->PixelFormat.BitCount = s->BitsPerPixel;
        return s;
    }
    uint32_t Lock(HAL_SURFACE* s, uint32_t flags, const RECT* rect, void** data, uint32_t* done) {
        // The literal 0 before the rectangle is the process handle; tests that need one build the
        // request themselves.
        SURFACE_LOCK_REQUEST request{s, flags, done, nullptr, nullptr, data, 0, rect};
        return HalLock(&hal, &request);
    }
    uint32_t Unlock(HAL_SURFACE* s, uint32_t* done = nullptr) {
        uint32_t local = 0;
        // The unlock is given somewhere to write its done word even when the test has no interest
        // in it.
        SURFACE_UNLOCK_REQUEST request{s, 0, done ? done : &local};
        return HalUnlock(&hal, &request);
    }
    static uintptr_t Offset(const void* from, const void* at) {
        // The subtraction is unsigned, so an address in front of the base gives a huge number and
        // fails the comparison instead of passing as a small offset.
        return reinterpret_cast<uintptr_t>(at) - reinterpret_cast<uintptr_t>(from);
    }

    // The buffers live as long as the fixture, so surfaces made early in a test can be used to its
    // end.
    std::vector<std::vector<uint8_t>> memory_;
};

// ---- the path of each kind of lock

TEST_F(SurfaceLockTest, EachKindOfSurfaceLocksThroughItsOwnPathAndAddsTheRectanglesOffset) {
    // The values name the memory the returned address must lie in: the surface's own, the shadow
    // from slot 15, a linear copy, the view from slot 17, or the read-back copy.
    enum Base { kOwn, kShadow, kCopy, kView, kReadBack };
    struct Row {
        const char* name;
        uint32_t pool, kind, format;
        uint32_t rotation, lowPatch, chip;
        bool rect;
        Base base;
        uint32_t done;
    };
    const uint32_t tex = SURFACE_KIND_TEXTURE, tiled = SURFACE_KIND_TILED, rt = SURFACE_KIND_RENDER_TARGET;
    // Neighbouring rows differ in few fields, so each shows what decides the path. A local tiled
    // texture gets a lock view in A8R8G8B8 but a linear copy in L8, and the same tiled render
    // target gets a lock view in the local pool but a linear copy in the non-local one.
    const Row rows[] = {
        {"system memory", 1, 0, SURFACE_FORMAT_A8R8G8B8, 0, 0, 3, true, kOwn, 0},
        {"system memory, whole", 1, 0, SURFACE_FORMAT_A8R8G8B8, 0, 0, 3, false, kOwn, 0},
        {"local untiled render target", 2, rt, SURFACE_FORMAT_A8R8G8B8, 0, 0, 3, true, kOwn, 1},
        {"kind 0x40000", 2, SURFACE_KIND_POOL_VIEW, SURFACE_FORMAT_A8R8G8B8, 0, 0, 3, true, kOwn, 1},
        {"local tiled texture: lock view", 2, tex | tiled, SURFACE_FORMAT_A8R8G8B8, 0, 0, 3, true, kShadow, 1},
        {"local tiled render target: lock view", 2, rt | tiled, SURFACE_FORMAT_A8R8G8B8, 0, 0, 3, true, kShadow, 1},
        {"local untiled texture: address", 2, tex, SURFACE_FORMAT_A8R8G8B8, 0, 0, 3, true, kOwn, 1},
        {"local turned texture: unturned view", 2, tex, SURFACE_FORMAT_A8R8G8B8, 3, 0, 3, true, kView, 1},
        {"local tiled L8 texture: linear copy", 2, tex | tiled, SURFACE_FORMAT_L8, 0, 0, 3, true, kCopy, 1},
        {"non-local tiled render target: linear copy", 4, rt | tiled, SURFACE_FORMAT_A8R8G8B8, 0, 0, 3, true, kCopy, 1},
        {"linear copy on chip 11", 4, rt | tiled, SURFACE_FORMAT_A8R8G8B8, 0, 0, 11, true, kCopy, 1},
        {"back buffer read back", 2, SURFACE_KIND_BACK_BUFFER, SURFACE_FORMAT_A8R8G8B8, 0, 4, 3, true, kReadBack, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Gpu().Head.ChipType = r.chip;
        hal.GamePatch[GAME_PATCH_2_LOW] = r.lowPatch;
        HAL_SURFACE* s = Surface(r.pool, r.kind, r.format);
        SURFACE_LEVEL_LAYOUT layout{};
        // The layout is attached in every row, though only the turned texture gets its address
        // from it.
        s->LevelLayout = &layout;
        s->Bits |= r.rotation << SURFACE_BITS_ROTATION_SHIFT;
        const RECT rect{4, 2, 12, 10};
        void* data = reinterpret_cast<void*>(1);
        uint32_t done = 0;
        ASSERT_EQ(Lock(s, 0, r.rect ? &rect : nullptr, &data, &done), 0u);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(done, r.done);
        const uint32_t bpp = s->BitsPerPixel / 8;
        // The rectangle starts at (4, 2), so a 32-bit surface with a pitch of 256 gives 2 * 256 +
        // 4 * 4 = 528. Without a rectangle the address is the base itself.
        const uintptr_t expected = r.rect ? 2 * uintptr_t{s->AlignedPitch} + 4 * bpp : 0;
        switch (r.base) {
            case kOwn:
                EXPECT_EQ(Offset(s->CpuAddress, data), expected);
                break;
            case kShadow:
                ASSERT_EQ(g_engine.shadows.count(s), 1u);
                EXPECT_EQ(Offset(g_engine.shadows[s].data(), data), expected);
                break;
            case kView:
                EXPECT_EQ(Offset(g_engine.view.data(), data), expected);
                break;
            case kCopy:
                ASSERT_NE(s->LinearShadow, nullptr);
                // The offset is measured with the copy's own pitch, since its rows may be padded
                // differently from those of the surface.
                EXPECT_EQ(Offset(s->LinearShadow->CpuAddress, data),
                          r.rect ? 2 * uintptr_t{s->LinearShadow->AlignedPitch} + 4 * bpp : 0);
                break;
            case kReadBack:
                ASSERT_NE(s->LinearShadow, nullptr);
                EXPECT_EQ(Offset(s->LinearShadow->CpuAddress, data), expected);
                // The read-back is the one path here that checks for a transfer, and the counter
                // is set back at the end of each row so that exactly one is expected.
                EXPECT_EQ(g_engine.transfers, 1u);
                break;
        }
        EXPECT_EQ(hal.LastError, 0);
        Unlock(s);
        // Whatever the path was, the unlock must leave no linear copy, no counted lock and no
        // shadow, so that the next lock of the surface starts afresh.
        EXPECT_EQ(s->LinearShadow, nullptr);
        EXPECT_EQ(s->LockCount, 0u);
        EXPECT_TRUE(g_engine.shadows.empty());
        g_engine.transfers = 0;
    }
    EXPECT_EQ(Blocks(), 0u);
}

TEST_F(SurfaceLockTest, BackBufferTooSmallForTheReadBackStillHandsOutItsShadow) {
    hal.GamePatch[GAME_PATCH_2_LOW] = 4;
    // The surface has 16 rows where the row read back in the test above has 64; nothing else about
    // the two differs.
    HAL_SURFACE* s = Surface(2, SURFACE_KIND_BACK_BUFFER, SURFACE_FORMAT_A8R8G8B8, 64, 16);
    void* data = nullptr;
    uint32_t done = 0;
    // The result 2 is not a refusal here: the address is valid, the done word is set and no error
    // is recorded. A caller that treated each nonzero result as a failure would lose a lock that
    // needs its unlock.
    EXPECT_EQ(Lock(s, 0, nullptr, &data, &done), 2u);
    ASSERT_NE(s->LinearShadow, nullptr);
    EXPECT_EQ(data, s->LinearShadow->CpuAddress);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(hal.LastError, 0);
    EXPECT_EQ(g_engine.transfers, 0u);
    EXPECT_EQ(Unlock(s), 0u);
    EXPECT_EQ(s->LinearShadow, nullptr);
}

// ---- lock views

TEST_F(SurfaceLockTest, NestedLockViewSharesItsShadowUntilTheLastUnlock) {
    HAL_SURFACE* s = Surface(2, SURFACE_KIND_TEXTURE | SURFACE_KIND_TILED);
    void* first = nullptr;
    void* second = nullptr;
    uint32_t done = 0;
    ASSERT_EQ(Lock(s, 0, nullptr, &first, &done), 0u);
    const RECT rect{3, 5, 9, 7};
    ASSERT_EQ(Lock(s, 0, &rect, &second, &done), 0u);
    // The second lock starts at (3, 5) in the same shadow, 5 * 256 + 3 * 4 = 1292 bytes after the
    // first address.
    EXPECT_EQ(Offset(first, second), 5u * kPitch + 3u * 4u);
    // Making a second shadow would give the two holders different memory, and the writes of one of
    // them would be lost.
    EXPECT_EQ(g_engine.shadowsMade, 1u);
    EXPECT_EQ(s->LockCount, 2u);
    EXPECT_EQ(s->LockViewSlot, 0u);
    EXPECT_EQ(Unlock(s), 0u);
    EXPECT_EQ(g_engine.shadowsReleased, 0u);
    // The first unlock may only lower the count, since the other holder still uses the address.
    EXPECT_EQ(s->LockBase, first);
    EXPECT_EQ(Unlock(s), 0u);
    EXPECT_EQ(g_engine.shadowsReleased, 1u);
    EXPECT_EQ(s->LockBase, nullptr);
    EXPECT_EQ(s->LockViewSlot, SURFACE_LOCK_VIEW_NONE);
    // The last unlock also marks the surface as changed, so a linear copy made earlier is known to
    // be out of date.
    EXPECT_EQ(s->KindFlags & SURFACE_KIND_CHANGED_SINCE_LINEAR, SURFACE_KIND_CHANGED_SINCE_LINEAR);
    // A further unlock without a lock releases nothing.
    EXPECT_EQ(Unlock(s), 0u);
    EXPECT_EQ(g_engine.shadowsReleased, 1u);
    EXPECT_EQ(s->LockCount, 0u);
}

TEST_F(SurfaceLockTest, FailedLockViewLeavesTheSurfaceAsBefore) {
    HAL_SURFACE* s = Surface(2, SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_TILED);
    SURFACE_LEVEL_LAYOUT layout{};
    s->LevelLayout = &layout;
    // A rotation sends the lock through slot 17, which is scripted to fail on the next line.
    s->Bits |= 16u << SURFACE_BITS_ROTATION_SHIFT;
    g_engine.prepareAnswer = 1;
    void* data = reinterpret_cast<void*>(1);
    uint32_t done = 0;
    EXPECT_EQ(Lock(s, 0, nullptr, &data, &done), 5u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(s->LockCount, 0u);
    EXPECT_EQ(s->LockBase, nullptr);
    EXPECT_EQ(s->LockViewSlot, SURFACE_LOCK_VIEW_NONE);
    // The shadow is made before slot 17 is asked, so the failure has to give it back; one made and
    // one released shows that it did.
    EXPECT_EQ(g_engine.shadowsMade, 1u);
    EXPECT_EQ(g_engine.shadowsReleased, 1u);
    EXPECT_EQ(hal.LastError, E_FAIL);
    // The next lock starts from scratch and succeeds.
    g_engine.prepareAnswer = 0;
    hal.LastError = 0;
    ASSERT_EQ(Lock(s, 0, nullptr, &data, &done), 0u);
    EXPECT_EQ(data, g_engine.view.data());
    EXPECT_EQ(s->LockCount, 1u);
    EXPECT_EQ(Unlock(s), 0u);
    // One commit in total means that the failed lock committed nothing and the successful one did
    // so once.
    EXPECT_EQ(g_engine.commits, 1u);
}

TEST_F(SurfaceLockTest, PrimaryUnderALockViewModeGetsNoShadow) {
    // The mode is set on the GPU and not on the surface. With it a tiled primary is handed out at
    // its own address, although the same flags would otherwise lead to a shadow.
    Gpu().LockViewMode = 1;
    HAL_SURFACE* s = Surface(2, SURFACE_KIND_PRIMARY | SURFACE_KIND_TILED);
    void* data = nullptr;
    uint32_t done = 0;
    ASSERT_EQ(Lock(s, 0, nullptr, &data, &done), 0u);
    EXPECT_EQ(data, s->CpuAddress);
    EXPECT_EQ(g_engine.shadowsMade, 0u);
    EXPECT_EQ(Unlock(s), 0u);
    EXPECT_EQ(g_engine.shadowsReleased, 0u);
}

// ---- linear copies

TEST_F(SurfaceLockTest, NonLocalTiledLockDownloadsEveryTimeAndReadOnlyUnlockDoesNotUpload) {
    HAL_SURFACE* s = Surface(4, SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_TILED);
    void* data = nullptr;
    uint32_t done = 0;
    // The second round shows that the first one left nothing to reuse: the copy is gone after the
    // unlock, so the next lock has to download again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(Lock(s, SURFACE_LOCK_READ_ONLY, nullptr, &data, &done), 0u);
        EXPECT_EQ(g_engine.downloads, static_cast<uint32_t>(round + 1)) << "downloaded at every lock";
        // The request to refresh is taken back once the download is done, while the lock is still
        // held.
        EXPECT_EQ(s->KindFlags & SURFACE_KIND_REFRESH_LINEAR, 0u);
        EXPECT_EQ(s->LockCount, 1u);
        EXPECT_EQ(Unlock(s), 0u);
        EXPECT_EQ(s->LinearShadow, nullptr);
        // Both bits of 0x81000000 must be set after the unlock, even though the lock was
        // read-only.
        EXPECT_EQ(s->KindFlags & 0x81000000u, 0x81000000u);
        EXPECT_EQ(s->LockCount, 0u);
    }
    // A writable lock follows on the same surface, and the heap count after it shows that this way
    // of unlocking gives its copy back as well.
    ASSERT_EQ(Lock(s, 0, nullptr, &data, &done), 0u);
    EXPECT_EQ(Unlock(s), 0u);
    EXPECT_EQ(Blocks(), 0u);
}

TEST_F(SurfaceLockTest, LockHintOnASurfaceBelowTheBlockMinimumsStaysInsideItsMemory) {
    // 4 x 4 pixels of 32 bits: 64 bytes of its own, padded to 16 x 16 (1024 bytes) by the block minimums.
    HAL_SURFACE* s = Surface(4, SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_TILED, SURFACE_FORMAT_A8R8G8B8, 4, 4);
    // With the hint the lock hands out the surface's own memory instead of a separate copy, which
    // is why its small size matters here.
    s->Bits |= SURFACE_BITS_LOCK_HINT;
    auto* own = static_cast<uint8_t*>(s->CpuAddress);
    for (uint32_t i = 0; i < s->Size; ++i)
        own[i] = static_cast<uint8_t>(i);
    // These are the spare bytes that the helper puts behind each surface. A copy that used the
    // padded 1024 bytes in place of the surface's 64 would overwrite them.
    std::memset(own + s->Size, 0xCC, 64); // canaries after the surface's own memory
    void* data = nullptr;
    uint32_t done = 0;
    ASSERT_EQ(Lock(s, 0, nullptr, &data, &done), 0u);
    EXPECT_EQ(data, s->CpuAddress);
    ASSERT_NE(s->PaddingBuffer, nullptr);
    EXPECT_EQ(static_cast<uint8_t*>(s->PaddingBuffer)[5], 5u) << "the surface's memory was saved";
    // The write covers the first 16 bytes, among them byte 5, which is looked at again after the
    // unlock.
    std::memset(data, 0x77, 16);
    EXPECT_EQ(Unlock(s), 0u);
    EXPECT_EQ(s->PaddingBuffer, nullptr);
    for (uint32_t i = 0; i < 64; ++i)
        ASSERT_EQ(own[s->Size + i], 0xCC) << "canary " << i;
    // Byte 5 was overwritten with 0x77 above, so finding 5 again shows that the padding buffer was
    // copied back over the surface.
    EXPECT_EQ(own[5], 5u) << "the saved memory came back";
    EXPECT_EQ(Blocks(), 0u);
}

// ---- failures reach the front end

TEST_F(SurfaceLockTest, RefusedLocksLeaveANullAddressAndAFailingLastError) {
    struct Row {
        const char* name;
        uint32_t pool, kind;
        RECT rect;
        bool useRect;
        uint32_t rotation;
        uint32_t prepareAnswer;
        bool failCopy;
        uint32_t result;
        HRESULT error;
    };
    const uint32_t tiledRt = SURFACE_KIND_RENDER_TARGET | SURFACE_KIND_TILED;
    // The refusals fall into three groups: a rectangle that does not fit gives 1 and E_INVALIDARG,
    // a lock view that cannot be prepared gives 5 and E_FAIL, and a linear copy that cannot be
    // allocated gives 3 and E_OUTOFMEMORY. Right and bottom are exclusive, so 64 would still fit
    // and 65 does not; {8, 0, 8, 4} is empty.
    const Row rows[] = {
        {"right beyond the width",
         2,
         SURFACE_KIND_RENDER_TARGET,
         {0, 0, kWidth + 1, 4},
         true,
         0,
         0,
         false,
         1,
         E_INVALIDARG},
        {"system memory, bottom beyond the height", 1, 0, {0, 0, 4, kHeight + 1}, true, 0, 0, false, 1, E_INVALIDARG},
        {"left not below right", 1, 0, {8, 0, 8, 4}, true, 0, 0, false, 1, E_INVALIDARG},
        {"negative top", 2, tiledRt, {0, -1, 4, 4}, true, 0, 0, false, 1, E_INVALIDARG},
        {"no lock view", 2, tiledRt, {}, false, 3, 1, false, 5, E_FAIL},
        {"no linear copy", 4, tiledRt, {}, false, 0, 0, true, 3, E_OUTOFMEMORY},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The last error is cleared for each row, since a value left from the previous one could
        // match by accident.
        hal.LastError = 0;
        HAL_SURFACE* s = Surface(r.pool, r.kind);
        SURFACE_LEVEL_LAYOUT layout{};
        s->LevelLayout = &layout;
        s->Bits |= r.rotation << SURFACE_BITS_ROTATION_SHIFT;
        g_engine.prepareAnswer = r.prepareAnswer;
        if (r.failCopy)
            plat::win32::HeapFailFrom(1);
        // The pointer starts as 1, so the null found later must have been written by the lock and
        // was not simply there from the start.
        void* data = reinterpret_cast<void*>(1);
        uint32_t done = 0;
        EXPECT_EQ(Lock(s, 0, r.useRect ? &r.rect : nullptr, &data, &done), r.result);
        // The forced failure is switched off at once, before anything else in the test needs the
        // heap.
        plat::win32::HeapFailNth(0);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(hal.LastError, r.error);
        // A refused lock must not be counted, because the caller got no address and will not
        // unlock it.
        EXPECT_EQ(s->LockCount, 0u);
        EXPECT_EQ(s->LinearShadow, nullptr);
    }
    EXPECT_EQ(Blocks(), 0u);
}

TEST_F(SurfaceLockTest, ProcessAddressesAreRefused) {
    HAL_SURFACE* s = Surface(2, SURFACE_KIND_RENDER_TARGET);
    void* data = reinterpret_cast<void*>(1);
    // The value 0x10000 stands in the request's process handle field. On the Direct3D device
    // context used here such a request is turned down and the data pointer is set to null.
    SURFACE_LOCK_REQUEST request{s, 0, nullptr, nullptr, nullptr, &data, 0x10000, nullptr};
    EXPECT_EQ(HalLock(&hal, &request), 1u);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(s->LockFlags, 0u) << "nothing changed";
}

// ---- the CPU transfer

TEST_F(SurfaceLockTest, CpuTransferCopiesInOnePieceOrRowByRow) {
    struct Row {
        const char* name;
        uint32_t format;
        uint32_t width, height;
        uint32_t sourcePitch, targetPitch;
        RECT rect;
        uint32_t rowBytes, rows, sourceOffset, targetOffset;
    };
    // The second row starts at pixel (1, 2): 2 * 16 + 4 = 36 in the source and 2 * 24 + 4 = 52 in
    // the target. For DXT3 the corner (4, 8) is block (1, 2), so 2 * 64 + 16 = 144, and the 12
    // texels across are 3 blocks of 16 bytes, or 48.
    const Row rows[] = {
        {"equal pitches, whole rows", SURFACE_FORMAT_A8R8G8B8, 4, 8, 16, 16, {0, 2, 4, 6}, 16, 4, 32, 32},
        {"wider target rows", SURFACE_FORMAT_A8R8G8B8, 4, 8, 16, 24, {1, 2, 3, 6}, 8, 4, 36, 52},
        {"DXT1 at block offsets", SURFACE_FORMAT_DXT1, 16, 16, 32, 32, {4, 4, 12, 12}, 16, 2, 40, 40},
        {"DXT3 at block offsets", SURFACE_FORMAT_DXT3, 16, 16, 64, 64, {4, 8, 16, 16}, 48, 2, 144, 144},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        HAL_SURFACE* source = Surface(1, 0, r.format, r.width, r.height);
        HAL_SURFACE* target = Surface(1, 0, r.format, r.width, r.height);
        // Each side is given its pitch in a different field, AlignedPitch for the source and Pitch
        // for the target, because those are the fields the transfer reads.
        source->AlignedPitch = r.sourcePitch;
        target->Pitch = r.targetPitch;
        std::vector<uint8_t> from(4096), to(4096, 0xEE);
        // Neighbouring bytes differ by 7, so a copy that started at a wrong offset close by would
        // not compare equal.
        for (size_t i = 0; i < from.size(); ++i)
            from[i] = static_cast<uint8_t>(i * 7 + 1);
        target->CpuAddress = to.data();
        target->Size = static_cast<uint32_t>(to.size());
        BLT_REQUEST blt{};
        blt.Source = source;
        blt.Target = target;
        blt.SourceRect = &r.rect;
        blt.TargetRect = &r.rect;
        // The pixels come from this memory and not from the source surface's own address; the
        // surface supplies the format and the pitch.
        blt.SourceMemory = from.data();
        blt.TransferKind = 4;
        ASSERT_EQ(CpuTransfer(&hal, &blt), 0u);
        // For block formats the step from row to row is that of a row of blocks, so the pitches
        // listed for the DXT cases are not used directly: 16 texels of DXT1 are 4 blocks of 8
        // bytes, or 32.
        const uint32_t sourcePitch = (source->KindFlags & SURFACE_KIND_BLOCKS) ? BlockRowPitch(source) : r.sourcePitch;
        const uint32_t targetPitch = (target->KindFlags & SURFACE_KIND_BLOCKS) ? BlockRowPitch(target) : r.targetPitch;
        for (uint32_t row = 0; row < r.rows; ++row)
            EXPECT_EQ(std::memcmp(to.data() + r.targetOffset + row * targetPitch,
                                  from.data() + r.sourceOffset + row * sourcePitch, r.rowBytes),
                      0)
                << "row " << row;
        // Bytes outside the rows stay untouched.
        EXPECT_EQ(to[r.targetOffset - 1], 0xEE);
        // The first byte after the last row must still hold the fill value, which catches a copy
        // that writes one row or one block too many.
        EXPECT_EQ(to[r.targetOffset + (r.rows - 1) * targetPitch + r.rowBytes], 0xEE);
        // When a row fills the whole pitch, the byte after it belongs to the next row, so there is
        // no gap to look at.
        if (targetPitch > r.rowBytes) {
            EXPECT_EQ(to[r.targetOffset + r.rowBytes], 0xEE) << "row by row leaves the gap";
        }
    }
}

// ---- the lock address

TEST_F(SurfaceLockTest, LockAddressAcceptsRightEqualToTheWidthOnly) {
    HAL_SURFACE* s = Surface(2, SURFACE_KIND_TEXTURE);
    void* out = nullptr;
    // The right edge is exclusive, so a value of 64 on a surface 64 wide still names its last
    // column. The address is 60 pixels of 4 bytes into the first row.
    const RECT edge{60, 0, kWidth, 4};
    ASSERT_EQ(ComputeLockAddress(&hal, s, 0, &edge, &out), 0u);
    EXPECT_EQ(Offset(s->CpuAddress, out), 60u * 4u);
    const RECT beyond{60, 0, kWidth + 1, 4};
    EXPECT_EQ(ComputeLockAddress(&hal, s, 0, &beyond, &out), 1u);
    EXPECT_EQ(out, nullptr);
}

TEST_F(SurfaceLockTest, BlockFormatLocksThroughALinearCopyOfItsBlocks) {
    limits[HW_LIMIT_CAPS2] = 0x2;
    for (uint32_t format : {SURFACE_FORMAT_DXT1, SURFACE_FORMAT_DXT3}) {
        SCOPED_TRACE(format);
        // A DXT1 block takes 8 bytes and a DXT3 block 16; both cover 4 x 4 texels.
        const uint32_t blockBytes = format == SURFACE_FORMAT_DXT1 ? 8 : 16;
        // 5 x 6 texels: 2 x 2 blocks; the video rows of blocks start every 32 bytes.
        HAL_SURFACE* s = Surface(2, SURFACE_KIND_TEXTURE, format, 5, 6);
        auto* video = static_cast<uint8_t*>(s->CpuAddress);
        // The pattern covers the surface's 64 bytes, the helper's minimum, which is just enough
        // for two rows of blocks 32 bytes apart.
        for (uint32_t i = 0; i < s->Size; ++i)
            video[i] = static_cast<uint8_t>(i);
        void* data = nullptr;
        uint32_t done = 0;
        // The rectangle begins at texel (4, 4), which is block (1, 1). It ends at the surface's
        // edge of 5 x 6, so its last block is only partly covered.
        const RECT rect{4, 4, 5, 6};
        ASSERT_EQ(Lock(s, 0, &rect, &data, &done), 0u);
        ASSERT_NE(s->LinearShadow, nullptr);
        auto* copy = static_cast<uint8_t*>(s->LinearShadow->CpuAddress);
        // The copy is packed: its rows are 16 bytes for DXT1 and 32 for DXT3, while those in video
        // memory are 32 bytes apart in both cases. The locked address is therefore 16 + 8 = 24
        // bytes in for DXT1 and 32 + 16 = 48 for DXT3.
        const uint32_t rowBytes = 2 * blockBytes;
        EXPECT_EQ(Offset(copy, data), rowBytes + blockBytes) << "one row of blocks and one block in";
        for (uint32_t row = 0; row < 2; ++row)
            EXPECT_EQ(std::memcmp(copy + row * rowBytes, video + row * 32, rowBytes), 0) << "row " << row;
        // The bit is cleared while the lock is held, so finding it set afterwards can only be the
        // work of the unlock.
        s->Bits &= ~SURFACE_BITS_CONTENT_CHANGED;
        EXPECT_EQ(Unlock(s), 0u);
        EXPECT_NE(s->Bits & SURFACE_BITS_CONTENT_CHANGED, 0u) << "written back through the blit at unlock";
        ResetPlaceholderCalls();
        // The test gives the linear copy back itself and clears the pointer, so that the heap
        // count after the loop can reach 0.
        RESOURCE_RELEASE_REQUEST release{s->LinearShadow, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
        DestroyHalResource(&hal, &release);
        s->LinearShadow = nullptr;
    }
    EXPECT_EQ(Blocks(), 0u);
}

// ---- buffers

TEST_F(SurfaceLockTest, BufferLocksMapTheirMemoryAndCount) {
    // Both pools follow the same counting; what differs is the state bit, which is set for the
    // local buffer and not for the one in system memory.
    for (uint32_t pool : {1u, 2u}) {
        SCOPED_TRACE(pool);
        HAL_SURFACE* s = Surface(pool, SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 256, 1);
        void* first = nullptr;
        void* second = nullptr;
        uint32_t done = 0;
        // Two locks may be held at once and both get the start of the buffer, since no rectangle
        // was given.
        ASSERT_EQ(Lock(s, SURFACE_LOCK_NO_OVERWRITE, nullptr, &first, &done), 0u);
        ASSERT_EQ(Lock(s, SURFACE_LOCK_NO_OVERWRITE, nullptr, &second, &done), 0u);
        EXPECT_EQ(first, s->CpuAddress);
        EXPECT_EQ(second, s->CpuAddress);
        EXPECT_EQ(done, 1u);
        EXPECT_EQ(s->LockCount, 2u);
        EXPECT_EQ(s->State & SURFACE_STATE_BUFFER_LOCKED, pool == 2 ? 1u : 0u);
        EXPECT_EQ(Unlock(s), 0u);
        EXPECT_EQ(Unlock(s), 0u);
        // This third unlock has no lock to match it, and the unsigned count must stop at 0 instead
        // of wrapping.
        EXPECT_EQ(Unlock(s), 0u);
        EXPECT_EQ(s->LockCount, 0u) << "never below 0";
    }
    // Two locks in each of the two pools make 4 notes, so the engine hears of system-memory
    // buffers as well.
    EXPECT_EQ(g_engine.noteLocks, 4u);
}

TEST_F(SurfaceLockTest, IndexReplicationCopiesOnceAndRecreatesForANewCount) {
    CONTEXT_3D* context = With3D();
    SURFACE_CREATE_INFO info = Request(SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 64, 1, 2);
    ASSERT_EQ(Create(&info), 0u);
    HAL_SURFACE* buffer = result;
    // The buffer reads from host memory of its own; the companions lock through the runtime into another block.
    std::vector<uint8_t> own(64), companion(256, 0);
    // The real handle is put aside and replaced by 0, so that the buffer is read through its own
    // address while the companion goes through the fake runtime lock. It must be restored before
    // the buffer is destroyed.
    const uint32_t handle = buffer->AllocationHandle;
    buffer->AllocationHandle = 0;
    buffer->CpuAddress = own.data();
    Doubles().lockAddress = companion.data();
    auto* bytes = own.data();
    for (uint32_t i = 0; i < 64; ++i)
        bytes[i] = static_cast<uint8_t>(i);
    // Three copies of 8 bytes are asked for, taken from offset 16, so the companion holds bytes 16
    // to 23 at offsets 0, 8 and 16.
    ASSERT_EQ(CopyIndexDataLocked(&hal, buffer, 3, 8, 16), 0u);
    HAL_SURFACE* replica = buffer->IndexReplica;
    ASSERT_NE(replica, nullptr);
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_EQ(std::memcmp(companion.data() + k * 8, bytes + 16, 8), 0);
    // The same request again copies nothing.
    std::memset(companion.data(), 0, 24);
    ASSERT_EQ(CopyIndexDataLocked(&hal, buffer, 3, 8, 16), 0u);
    EXPECT_EQ(companion[0], 0u);
    EXPECT_EQ(buffer->IndexReplica, replica);
    // As long as the companion stays the same, the stream bindings that refer to it remain good
    // and nothing has to be marked.
    EXPECT_EQ(context->anyDirty, 0u);
    // A new count recreates the companion and marks the stream bindings.
    ASSERT_EQ(CopyIndexDataLocked(&hal, buffer, 5, 8, 16), 0u);
    ASSERT_NE(buffer->IndexReplica, nullptr);
    EXPECT_EQ(context->anyDirty, 1u);
    // The last of the five copies lies at 4 * 8 = 32, past the 24 bytes that the first request
    // filled.
    EXPECT_EQ(std::memcmp(companion.data() + 32, bytes + 16, 8), 0);
    // Ranges outside the buffer copy nothing.
    EXPECT_EQ(CopyIndexDataLocked(&hal, buffer, 5, 8, 60), 1u);
    EXPECT_EQ(CopyIndexDataLocked(&hal, buffer, 0x10000, 0x10000, 0), 1u);
    EXPECT_EQ(CopyIndexDataLocked(&hal, buffer, 5, 0xFFFFFFFFu, 16), 1u);
    // The companion is a resource of its own. It is released first and its pointer cleared, so
    // that destroying the buffer finds nothing attached.
    RESOURCE_RELEASE_REQUEST release{buffer->IndexReplica, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    DestroyHalResource(&hal, &release);
    buffer->IndexReplica = nullptr;
    buffer->AllocationHandle = handle;
    Destroy(buffer);
    EXPECT_EQ(Blocks(), 0u);
}

// ---- engine copy, fill and flip

TEST_F(SurfaceLockTest, CopyBltGoesToTheEngineOrCopiesOnTheCpu) {
    HAL_SURFACE* a = Surface(2, SURFACE_KIND_RENDER_TARGET);
    HAL_SURFACE* b = Surface(2, SURFACE_KIND_RENDER_TARGET);
    BLT_REQUEST blt{};
    blt.Source = a;
    blt.Target = b;
    // The request carries no flags at all here, so the words the engine sees must have been
    // supplied by the copy function.
    EXPECT_EQ(HalCopyBlt(&hal, &blt), 0u);
    EXPECT_EQ(g_engine.blts, 1u);
    // Without a raster operation the copy is SRCCOPY, in the third word; the second flags stay.
    EXPECT_EQ(g_engine.bltFlags, (std::vector<uint32_t>{0x1, 0, 0xCC0020, 0, 0}));
    uint32_t given[BLT_FLAGS_WORDS] = {0x40, 0x1000, 0, 7, 9};
    blt.Flags = given;
    EXPECT_EQ(HalCopyBlt(&hal, &blt), 0u);
    // Bit 0x1 was missing from the given words, so it is added to 0x40 and the third word is
    // filled with the default operation. The words beside it, 0x1000, 7 and 9, pass through
    // unchanged.
    EXPECT_EQ(g_engine.bltFlags, (std::vector<uint32_t>{0x41, 0x1000, 0xCC0020, 7, 9}));
    // With bit 0x1 already set the third word counts as given, and 0x660046 reaches the engine
    // instead of SRCCOPY.
    given[0] = 0x1;
    given[2] = 0x660046;
    EXPECT_EQ(HalCopyBlt(&hal, &blt), 0u);
    EXPECT_EQ(g_engine.bltFlags[2], 0x660046u) << "a given raster operation stays";
    blt.Flags = nullptr;
    // The counter is put back to 1 so that the checks in the loop below can compare against a
    // fixed number.
    g_engine.blts = 1;

    // A system-memory texture into a non-local one: the CPU copy, clipped on an adapter without tiling and the
    // tiled transfer through the processor's stretch engine with tiling.
    ops.pfnCheckBltSupport = nullptr;
    HAL_SURFACE* system = Surface(1, SURFACE_KIND_TEXTURE);
    HAL_SURFACE* nonLocal = Surface(4, SURFACE_KIND_TEXTURE);
    for (uint32_t tiling : {0u, 1u}) {
        SCOPED_TRACE(tiling);
        ResetPlaceholderCalls();
        Gpu().TileTable[HW_TILE_TILING] = tiling;
        BLT_REQUEST cpu{};
        cpu.Source = system;
        cpu.Target = nonLocal;
        auto* from = static_cast<uint8_t*>(system->CpuAddress);
        auto* to = static_cast<uint8_t*>(nonLocal->CpuAddress);
        for (uint32_t i = 0; i < system->Size; ++i)
            from[i] = static_cast<uint8_t>(i * 7 + tiling);
        EXPECT_EQ(HalCopyBlt(&hal, &cpu), 0u);
        EXPECT_EQ(g_engine.blts, 1u) << "not the engine";
        EXPECT_EQ(std::memcmp(from, to, system->Size), 0) << "copied on the CPU";
        EXPECT_TRUE(PlaceholderCalls().empty());
        // The copy may fill in flags and rectangles of its own while it works, but the caller's
        // request must be as it was when the call returns.
        EXPECT_EQ(cpu.Flags, nullptr) << "the request's own words come back";
        EXPECT_EQ(cpu.SourceRect, nullptr);
    }
}

// The processor copies of a tiled adapter: the transfer and the scaled copy cut the application's rectangles to
// both surfaces, convert between formats, and copy nothing for a rectangle off its surface.
TEST_F(SurfaceLockTest, TiledTransferAndScaledCopyCutRectanglesAndConvert) {
    ops.pfnCheckBltSupport = nullptr;
    Gpu().TileTable[HW_TILE_TILING] = 1;
    HAL_SURFACE* source = Surface(1, SURFACE_KIND_TEXTURE);
    HAL_SURFACE* target = Surface(4, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_X8R8G8B8);
    auto* from = static_cast<uint32_t*>(source->CpuAddress);
    auto* to = static_cast<uint32_t*>(target->CpuAddress);
    // The pitch is turned into a count of 32-bit pixels, 256 / 4 = 64, because the loops below
    // index whole pixels.
    const uint32_t row = source->Pitch / 4;
    for (uint32_t i = 0; i < row * kHeight; ++i)
        from[i] = 0x80000000u | i;
    struct Case {
        const char* name;
        RECT sourceRect, targetRect;
        uint32_t copiedWidth, copiedHeight; // pixels written at the target rectangle's corner
    };
    // The target {63, 62, 67, 66} keeps 1 column and 2 rows inside 64 x 64, and the source {62, 0,
    // 69, 1} keeps 2 columns. A corner that is negative or past the edge, or a rectangle turned
    // inside out, copies nothing at all.
    const Case cases[] = {
        {"inside", {1, 1, 3, 3}, {4, 2, 6, 4}, 2, 2},
        {"target cut at the right and bottom edge",
         {0, 0, 4, 4},
         {kWidth - 1, kHeight - 2, kWidth + 3, kHeight + 2},
         1,
         2},
        {"source cut at its edge", {kWidth - 2, 0, kWidth + 5, 1}, {0, 0, 7, 1}, 2, 1},
        {"source off the surface", {kWidth, 0, kWidth + 2, 1}, {0, 0, 2, 1}, 0, 0},
        {"negative corner", {-1, 0, 2, 1}, {0, 0, 3, 1}, 0, 0},
        {"inverted", {3, 3, 1, 1}, {0, 0, 2, 2}, 0, 0},
    };
    // Both functions have to treat the rectangles alike, so they run through the same cases; a
    // scale of 1 in both directions makes their results comparable.
    for (bool scaled : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (scaled ? " (scaled copy)" : " (tiled transfer)"));
            std::memset(to, 0, target->Size);
            BLT_REQUEST request{};
            request.Source = source;
            request.Target = target;
            request.SourceRect = &c.sourceRect;
            request.TargetRect = &c.targetRect;
            // The result is 0 in the cases with nothing to copy as well, so a caller cannot tell
            // from it whether any pixel was written.
            EXPECT_EQ(scaled ? ScaledCopy(&hal, &request, 1.0f, 1.0f) : TiledTransfer(&hal, &request), 0u);
            uint32_t written = 0;
            for (uint32_t y = 0; y < kHeight; ++y) {
                for (uint32_t x = 0; x < row; ++x) {
                    // The subtraction is unsigned: for x = 3 and a left edge of 4 it gives
                    // 0xFFFFFFFF, so one comparison with the width rules out pixels on either side
                    // of the rectangle.
                    const uint32_t dx = x - uint32_t(c.targetRect.left), dy = y - uint32_t(c.targetRect.top);
                    if (dx < c.copiedWidth && dy < c.copiedHeight) {
                        // X8R8G8B8 keeps the colour; the unused byte reads as opaque.
                        const uint32_t sourcePixel = from[(c.sourceRect.top + dy) * row + c.sourceRect.left + dx];
                        EXPECT_EQ(to[y * row + x] & 0xFFFFFFu, sourcePixel & 0xFFFFFFu) << x << "," << y;
                        ++written;
                    } else {
                        EXPECT_EQ(to[y * row + x], 0u) << "written outside the rectangle at " << x << "," << y;
                    }
                }
            }
            // The count confirms that the whole expected area lies on the surface; otherwise
            // pixels that the loops do not reach would go unchecked.
            EXPECT_EQ(written, c.copiedWidth * c.copiedHeight);
        }
    }
    BLT_REQUEST request{};
    request.Source = source;
    request.Target = target;
    EXPECT_EQ(ScaledCopy(&hal, &request, 0.0f, 1.0f), 1u) << "a scale that is not positive";
    // A NaN fails every ordering comparison, so a test for a scale of 0 or less would not catch
    // it; it has to be refused like the zero above.
    EXPECT_EQ(ScaledCopy(&hal, &request, 1.0f, std::nanf("")), 1u);
    request.Target = nullptr;
    EXPECT_EQ(TiledTransfer(&hal, &request), 1u);
}

TEST_F(SurfaceLockTest, UyvyColourFillFillsBothSurfacesAndKeepsTheCompanionsFormat) {
    HAL_SURFACE* s = Surface(2, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_YUY2);
    HAL_SURFACE* companion = Surface(2, SURFACE_KIND_TEXTURE, SURFACE_FORMAT_UYVY);
    s->SecondFormat = companion;
    BLT_REQUEST fill{};
    fill.Target = s;
    EXPECT_EQ(HalColorFill(&hal, &fill), 0u);
    // Two fills took place, and the second one saw the companion under the YUY2 format although it
    // is a UYVY surface. The change must last only for the call, which is what the next check is
    // about.
    EXPECT_EQ(g_engine.fillFormats, (std::vector<uint32_t>{SURFACE_FORMAT_YUY2, SURFACE_FORMAT_YUY2}));
    EXPECT_EQ(companion->Format, SURFACE_FORMAT_UYVY);
    EXPECT_EQ(static_cast<uint8_t*>(s->CpuAddress)[7], 0xAB);
    EXPECT_EQ(static_cast<uint8_t*>(companion->CpuAddress)[7], 0xAB);
    // The request is used for both fills, so its target has to point at the first surface again
    // when the function returns.
    EXPECT_EQ(fill.Target, s);
    const RECT outside{0, 0, kWidth + 1, 1};
    fill.TargetRect = &outside;
    // A rectangle reaching one pixel past the width gives 0 like a successful fill, but the engine
    // is not called for either surface.
    EXPECT_EQ(HalColorFill(&hal, &fill), 0u);
    EXPECT_EQ(g_engine.fillFormats.size(), 2u) << "nothing filled";
}

TEST_F(SurfaceLockTest, FlipCountsFramesAndMovesTheFrontMarker) {
    HAL_SURFACE* front = Surface(2, SURFACE_KIND_PRIMARY);
    HAL_SURFACE* back = Surface(2, SURFACE_KIND_BACK_BUFFER);
    front->Flags3 = SURFACE_FLAG3_FRONT;
    // The frame counter is compared with its value before the flip, so the test does not depend on
    // where the count started.
    const uint32_t before = SurfaceFrameCount();
    FLIP_REQUEST flip{front, back, 0, 0};
    HalFlip(&hal, &flip);
    EXPECT_EQ(SurfaceFrameCount(), before + 1);
    // The flip leaves this mark behind for the engine sync at the end of the test, which clears
    // it.
    EXPECT_EQ(engine.FlipPending, 1u);
    EXPECT_EQ(front->Flags3 & SURFACE_FLAG3_FRONT, 0u);
    EXPECT_EQ(back->Flags3 & SURFACE_FLAG3_FRONT, SURFACE_FLAG3_FRONT);
    Setting(DS_CorvaneDumpRenderBitmap) = 1;
    HalFlip(&hal, &flip);
    // With the setting on, the second flip does not add to the frame count.
    EXPECT_EQ(SurfaceFrameCount(), before + 1);
    EXPECT_EQ(HalEmitEngineSync(&hal), 0u);
    EXPECT_EQ(engine.FlipPending, 0u);
}

TEST_F(SurfaceLockTest, ProbePixelReadsItsBitCountInsideTheSurface) {
    HAL_SURFACE* s = Surface(2, SURFACE_KIND_RENDER_TARGET);
    auto* bytes = static_cast<uint8_t*>(s->CpuAddress);
    // The bytes rise from 0x10, so each one tells where it was read from: offset 4 holds 0x14.
    for (uint32_t i = 0; i < 16; ++i)
        bytes[i] = static_cast<uint8_t>(0x10 + i);
    Gpu().ProbeOffset = 4;
    uint32_t value = 0;
    for (uint32_t bits : {8u, 16u, 32u, 24u}) {
        s->PixelFormat.BitCount = bits;
        EXPECT_EQ(ReadSurfaceProbePixel(&hal, s, &value), 0u);
        // The bytes are put together in little-endian order, giving 0x1514 for 16 bits and
        // 0x17161514 for 32. A bit count of 24 is not read and gives all ones, although the call
        // still returns 0.
        const uint32_t expected = bits == 8 ? 0x14u : bits == 16 ? 0x1514u : bits == 32 ? 0x17161514u : 0xFFFFFFFFu;
        EXPECT_EQ(value, expected) << bits;
    }
    s->PixelFormat.BitCount = 32;
    // Four bytes from here would end 2 bytes past the surface, so nothing is read and the value is
    // all ones again.
    Gpu().ProbeOffset = s->Size - 2;
    ReadSurfaceProbePixel(&hal, s, &value);
    EXPECT_EQ(value, 0xFFFFFFFFu) << "outside the surface";
}

// ---- two GPUs

TEST_F(SurfaceLockTest, TwoGpuRefreshAtLockAndBroadcastAtUnlock) {
    WithGpus(3);
    Gpu().TileTable[HW_TILE_TILING] = 1;
    CONTEXT_3D* context = With3D();
    struct Row {
        const char* name;
        uint32_t gpuWord;
        uint32_t control;
        uint32_t after;
    };
    // In the first row the word 0x111234 goes out unchanged as the control word and loses its
    // upper bits, leaving 0x1234. In the second, 0x530000 sends 0x220000 and loses bit 0x10000,
    // leaving 0x520000.
    const Row rows[] = {
        {"low word sync", 0x110000u | 0x1234u, 0x110000u | 0x1234u, 0x1234u},
        {"first stale GPU", 0x520000u | 0x10000u, 0x20000u | (2u << 20), 0x420000u | 0x100000u},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_engine.syncs.clear();
        HAL_SURFACE* s = Surface(2, SURFACE_KIND_TEXTURE | SURFACE_KIND_TILED);
        s->GpuWord = r.gpuWord;
        void* data = nullptr;
        uint32_t done = 0;
        ASSERT_EQ(Lock(s, 0, nullptr, &data, &done), 0u);
        ASSERT_EQ(g_engine.syncs.size(), 1u);
        EXPECT_EQ(g_engine.syncs[0], r.control);
        EXPECT_EQ(s->GpuWord, r.after);
        // The mode is raised after the lock and lowered at the end of each row, so the broadcast
        // belongs to the unlock and the next lock starts under the same conditions.
        context->multiGpuMode = 1;
        // These bits ask for the broadcast. With three GPUs it sends one control word each for GPU
        // 1 and GPU 2, 0x60000 and 0xA0000, with the GPU number placed from bit 18 up.
        s->GpuWord |= 0x8F0000u;
        EXPECT_EQ(Unlock(s), 0u);
        EXPECT_EQ(g_engine.syncs, (std::vector<uint32_t>{r.control, 0x20000u | 1u << 18, 0x20000u | 2u << 18}));
        EXPECT_EQ(s->GpuWord & 0x9F0000u, 0u);
        context->multiGpuMode = 0;
    }
    // A discarding lock fetches nothing; a read-only unlock broadcasts nothing.
    g_engine.syncs.clear();
    HAL_SURFACE* s = Surface(2, SURFACE_KIND_TEXTURE | SURFACE_KIND_TILED);
    s->GpuWord = 0x111234u;
    void* data = nullptr;
    uint32_t done = 0;
    ASSERT_EQ(Lock(s, SURFACE_LOCK_DISCARD, nullptr, &data, &done), 0u);
    EXPECT_TRUE(g_engine.syncs.empty());
    // The word stays as it was, so the sync that this lock skipped is still owed and a later lock
    // can make up for it.
    EXPECT_EQ(s->GpuWord, 0x111234u);
    Unlock(s);
    // Discard is added to the read-only flag to keep the lock itself quiet; any sync found after
    // the unlock would then come from the unlock.
    ASSERT_EQ(Lock(s, SURFACE_LOCK_READ_ONLY | SURFACE_LOCK_DISCARD, nullptr, &data, &done), 0u);
    context->multiGpuMode = 1;
    EXPECT_EQ(Unlock(s), 0u);
    EXPECT_TRUE(g_engine.syncs.empty());
}

// ---- ring packets, the shared-surface table and the fence stamp

struct AdapterCalls {
    std::vector<void*> released;   // slot 12 arguments
    std::vector<uint32_t*> stamps; // slot 11 arguments
    uint32_t waits = 0;            // slot 5 calls
    volatile uint32_t* fences = nullptr;
    uint32_t advanceAfter = 0; // the wait that writes the GPUs' newest values (0: never)
    uint32_t newest[4]{};
} g_adapterCalls;

uint32_t RecordRelease(HAL_CONTEXT*, void* entry) {
    // The hook only takes note of the entry and does not free it, so the memory remains the
    // business of the code that called it.
    g_adapterCalls.released.push_back(entry);
    return 0;
}
uint32_t StampFence(HAL_CONTEXT*, void* slot) {
    g_adapterCalls.stamps.push_back(static_cast<uint32_t*>(slot));
    *static_cast<uint32_t*>(slot) = 7;
    return 0;
}
uint32_t WaitAndAdvance(HAL_CONTEXT*, uint32_t) {
    // This imitates GPUs that make progress while the driver polls: on the chosen wait their
    // newest values appear in the fence words. The count is raised before the comparison, so an
    // advanceAfter of 0 matches no wait.
    if (++g_adapterCalls.waits == g_adapterCalls.advanceAfter)
        for (uint32_t i = 0; i < 4; ++i)
            g_adapterCalls.fences[i] = g_adapterCalls.newest[i];
    return 0;
}

class SurfaceRingTest : public SurfaceLockTest {
protected:
    void SetUp() override {
        // The base fixture comes first, since it prepares the adapter whose operations are filled
        // in here.
        SurfaceLockTest::SetUp();
        g_adapterCalls = AdapterCalls{};
        adapterOps_.pfnReleaseSurfaceAccess = RecordRelease;
        adapterOps_.pfnPrepareSurfaceAccess = StampFence;
        adapterOps_.pfnWaitEngine = WaitAndAdvance;
        adapter.Ops = &adapterOps_;
    }
    void TearDown() override {
        // Entries a test left in the table are heap blocks, so they have to be freed before the
        // base fixture counts what is left.
        for (void*& entry : adapter.SharedSurfaces) {
            FreeTagged(entry);
            entry = nullptr;
        }
        adapter.MultiGpuWait = HW_MULTI_GPU_WAIT{};
        adapter.Ops = nullptr;
        SurfaceLockTest::TearDown();
    }
    HW_ADAPTER_OPS adapterOps_{};
};

TEST_F(SurfaceRingTest, PendingRingPacketWaitsForEveryGpuOfItsMask) {
    WithGpus(3);
    Gpu().TileTable[HW_TILE_TILING] = 1;
    CONTEXT_3D* context = With3D();
    context->multiGpuMode = 1;
    struct Row {
        const char* name;
        uint32_t fences[4];    // what the GPUs have written before the unlock
        uint32_t advanceAfter; // the engine wait after which they reach newest
        uint32_t newest[4];
        uint32_t waits, kickoffs, pending;
    };
    // Packet {10, 0xFFFFFFF0, 30}, mask GPUs 0 and 1 (GPU 2's value does not count).
    const Row rows[] = {
        {"already passed, one across the wrap", {12, 0x00000005u, 0}, 0, {}, 0, 0, 0},
        {"passed after two waits", {9, 0xFFFFFFF0u, 0}, 2, {10, 0xFFFFFFF1u, 0}, 2, 1, 0},
        {"never passed: stays pending", {10, 0xFFFFFFEFu, 99}, 0, {}, CMDBUF_RING_WAIT_POLLS, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_adapterCalls.waits = 0;
        Doubles().log.clear();
        // The words are volatile because they stand for memory that the GPUs write while the
        // driver is reading it.
        volatile uint32_t fences[4] = {r.fences[0], r.fences[1], r.fences[2], r.fences[3]};
        g_adapterCalls.fences = fences;
        g_adapterCalls.advanceAfter = r.advanceAfter;
        std::copy(std::begin(r.newest), std::end(r.newest), g_adapterCalls.newest);
        adapter.MultiGpuWait = HW_MULTI_GPU_WAIT{};
        adapter.MultiGpuWait.FenceValues = fences;
        HAL_SURFACE* s = Surface(2, SURFACE_KIND_TEXTURE | SURFACE_KIND_TILED);
        void* data = nullptr;
        uint32_t done = 0;
        ASSERT_EQ(Lock(s, 0, nullptr, &data, &done), 0u);
        // The packet is set once the lock is held, so it is there for the unlock to pick up.
        s->RingPacket[0] = 10;
        s->RingPacket[1] = 0xFFFFFFF0u;
        s->RingPacket[2] = 30;
        // The mask of the GPUs to wait for sits in the owner word from bit 24 up; 0x3 names GPUs 0
        // and 1 and comes back as GpuMask below.
        s->OwnerWord = 0x3u << 24;
        s->GpuWord |= 0x8F0000u;
        g_engine.syncs.clear();
        EXPECT_EQ(Unlock(s), 0u);
        EXPECT_EQ(g_engine.syncs.size(), 2u);
        EXPECT_EQ(adapter.MultiGpuWait.ExpectedFence[0], 10u);
        EXPECT_EQ(adapter.MultiGpuWait.ExpectedFence[1], 0xFFFFFFF0u);
        EXPECT_EQ(adapter.MultiGpuWait.GpuMask, 0x3u);
        EXPECT_EQ(adapter.MultiGpuWait.Pending, r.pending);
        EXPECT_EQ(g_adapterCalls.waits, r.waits);
        // The command buffer is kicked off once if there is anything to wait for, and not at all
        // when the fences have already passed. Without it the GPUs could not reach a fence that is
        // still in the unsent commands.
        EXPECT_EQ(Doubles().Count("CmdBufKickoff"), r.kickoffs);
        EXPECT_EQ(s->GpuWord & 0x9F0000u, 0u);
    }
    // The array lives in the loop above, so the pointer to it is cleared before anything else can
    // use it.
    g_adapterCalls.fences = nullptr;
}

TEST_F(SurfaceRingTest, RingPacketWithoutAFencePageStaysPendingAndBuffersWriteTheirs) {
    WithGpus(2);
    CONTEXT_3D* context = With3D();
    context->multiGpuMode = 2;
    HAL_SURFACE* buffer = Surface(2, SURFACE_KIND_BUFFER);
    buffer->RingPacket[0] = 4;
    buffer->RingPacket[1] = 5;
    buffer->OwnerWord = 0x2u << 24;
    // The fixture leaves the adapter without a page of fence values, so the expected fences are
    // written down but there is nothing to compare them with. The set stays pending and the engine
    // is not polled.
    buffer->GpuWord = 0x8B0000u;
    EXPECT_EQ(SyncBufferAcrossGpus(&hal, buffer), 0u);
    EXPECT_EQ(g_engine.syncs, (std::vector<uint32_t>{0x20000u | 1u << 18}));
    EXPECT_EQ(adapter.MultiGpuWait.Pending, 1u);
    EXPECT_EQ(adapter.MultiGpuWait.GpuMask, 0x2u);
    // The mask 0x2 names GPU 1 alone, and its expected value is the packet's second word.
    EXPECT_EQ(adapter.MultiGpuWait.ExpectedFence[1], 5u);
    EXPECT_EQ(g_adapterCalls.waits, 0u);
    EXPECT_EQ(buffer->GpuWord & 0x9F0000u, 0u);
    // Nothing pending: the adapter's set is left alone.
    adapter.MultiGpuWait = HW_MULTI_GPU_WAIT{};
    // With these bits alone there is nothing to hand on, and the cleared wait set must stay
    // cleared; writing to it would overwrite a wait that another surface still needs.
    buffer->GpuWord = 0x30000u;
    EXPECT_EQ(SyncBufferAcrossGpus(&hal, buffer), 0u);
    EXPECT_EQ(adapter.MultiGpuWait.Pending, 0u);
    EXPECT_EQ(adapter.MultiGpuWait.GpuMask, 0u);
}

TEST_F(SurfaceRingTest, LastUnlockOfALockViewReleasesItsSharedSurfaceEntry) {
    HAL_SURFACE* s = Surface(2, SURFACE_KIND_TEXTURE | SURFACE_KIND_TILED);
    void* data = nullptr;
    uint32_t done = 0;
    ASSERT_EQ(Lock(s, 0, nullptr, &data, &done), 0u);
    ASSERT_EQ(s->LockViewSlot, 0u);
    void* entry = nullptr;
    ASSERT_EQ(AllocTagged(16, TAG_GENERAL, &entry), 0u);
    // The lock took view slot 0, so an entry at index 0 of the table belongs to this surface and
    // the one at index 1 does not.
    adapter.SharedSurfaces[0] = entry;
    void* other = nullptr;
    ASSERT_EQ(AllocTagged(16, TAG_GENERAL, &other), 0u);
    adapter.SharedSurfaces[1] = other;
    ASSERT_EQ(Lock(s, 0, nullptr, &data, &done), 0u);
    EXPECT_EQ(Unlock(s), 0u);
    EXPECT_TRUE(g_adapterCalls.released.empty()) << "a nested unlock keeps the entry";
    EXPECT_EQ(adapter.SharedSurfaces[0], entry);
    EXPECT_EQ(Unlock(s), 0u);
    // The recording hook frees nothing, so the teardown's heap check also requires the release
    // itself to have freed the entry's memory.
    EXPECT_EQ(g_adapterCalls.released, (std::vector<void*>{entry}));
    EXPECT_EQ(adapter.SharedSurfaces[0], nullptr);
    EXPECT_EQ(adapter.SharedSurfaces[1], other) << "another surface's entry stays";
    EXPECT_EQ(s->LockViewSlot, SURFACE_LOCK_VIEW_NONE);
    // A slot beyond the table, or an empty entry, releases nothing.
    s->LockViewSlot = HW_SHARED_SURFACE_SLOTS;
    ReleaseSharedSurfaceSlot(&hal, s);
    s->LockViewSlot = 0;
    ReleaseSharedSurfaceSlot(&hal, s);
    EXPECT_EQ(g_adapterCalls.released.size(), 1u);
}

TEST_F(SurfaceRingTest, EngineSyncStampsTheBuffersFenceSlotOnceOnSeveralGpus) {
    engine.FlipPending = 1;
    // The marker says that the slot has not been written yet, and the sync looks for it to decide
    // whether a stamp is due.
    cmdbuf.FenceSlot = CMDBUF_FENCE_UNSTAMPED;
    EXPECT_EQ(HalEmitEngineSync(&hal), 0u);
    EXPECT_TRUE(g_adapterCalls.stamps.empty()) << "one GPU: no stamp";
    EXPECT_EQ(engine.FlipPending, 0u);
    WithGpus(2);
    EXPECT_EQ(HalEmitEngineSync(&hal), 0u);
    EXPECT_EQ(g_adapterCalls.stamps, (std::vector<uint32_t*>{&cmdbuf.FenceSlot}));
    // The 7 comes from the hook, which writes through the pointer it is given; it also replaces
    // the marker, so the next sync leaves the slot alone.
    EXPECT_EQ(cmdbuf.FenceSlot, 7u);
    EXPECT_EQ(HalEmitEngineSync(&hal), 0u);
    EXPECT_EQ(g_adapterCalls.stamps.size(), 1u) << "a stamped slot stays";
}

// ---- the adapter's mapped ranges: the lock forms that pass a process handle

class MappedRangeTest : public SurfaceLockTest {
protected:
    static constexpr uintptr_t kSegment = 0x100000;
    void SetUp() override {
        // The base fixture sets up a Direct3D device; the context kind is changed to an object at
        // the end, since that is the kind whose locks go through mapped ranges.
        SurfaceLockTest::SetUp();
        // The window is ordinary host memory standing for the mapped segment. Its addresses are
        // only compared in these tests, and the largest offset used must stay below 0x4000.
        window_.assign(0x4000, 0);
        // The translation of the segment's first byte is the window's first byte (the address itself).
        adapter.Mapping = HW_MAPPING_STATE{};
        adapter.Mapping.SegmentBase = kSegment;
        adapter.Mapping.MappingBase = reinterpret_cast<uintptr_t>(window_.data());
        hal.Kind = HAL_CONTEXT_KIND_OBJECT;
    }
    void TearDown() override {
        // Every test leaves its ranges behind for this check: nothing else of the owner may stay shared.
        for (MAPPED_RANGE* n = adapter.Mapping.Ranges; n; n = n->Next)
            n->RefCount = 0;
        // Ranges of two owners are released, because one of the tests also makes a range for the
        // next owner number. This must come before the base teardown, which counts the nodes as
        // heap blocks.
        ReleaseOwnerMappedRanges(&hal, GetOwnerId(&hal), nullptr);
        ReleaseOwnerMappedRanges(&hal, GetOwnerId(&hal) + 1, nullptr);
        EXPECT_EQ(adapter.Mapping.Ranges, nullptr);
        SurfaceLockTest::TearDown();
    }
    HAL_SURFACE* Buffer(uint32_t pool, uintptr_t offset, uint32_t bytes = 256) {
        HAL_SURFACE* b = Surface(pool, SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, bytes / 4, 1);
        // The buffer's place in the segment is what the mapping translates, while CpuAddress still
        // points at the helper's own memory; the two results can therefore be told apart.
        b->AlignedAddress = kSegment + offset;
        b->Size = bytes;
        return b;
    }
    MAPPED_RANGE* Range(void* mapped, uint32_t bytes, uint32_t owner, uint32_t kind = HAL_CONTEXT_KIND_OBJECT) {
        void* block = nullptr;
        EXPECT_EQ(AllocTagged(sizeof(MAPPED_RANGE), TAG_SURFACE, &block), 0u);
        auto* node = static_cast<MAPPED_RANGE*>(block);
        node->MappedAddress = mapped;
        node->Size = bytes;
        node->OwnerId = owner;
        // The range starts out held once, as if one lock had made it; tests that need an idle or a
        // shared range change the count themselves.
        node->RefCount = 1;
        node->Kind = kind;
        // The list takes over the node, and it is freed by a removal or by the release of its
        // owner's ranges.
        EXPECT_EQ(InsertMappedRange(&hal, node), 0u);
        return node;
    }
    uint8_t* Window(uintptr_t offset) { return window_.data() + offset; }
    std::vector<uint8_t> window_;
};

// Two maps of one buffer under the per-owner handle share one range counted twice; two unmaps count it back to
// 0 and it stays on the list (found again, not made again); removing it is refused while it is shared.
TEST_F(MappedRangeTest, PerOwnerMapsShareOneRange) {
    // With this placement bit the per-owner handle makes a range on first use; another test shows
    // that without it the same handle is refused.
    hal.CompatibilityFlags |= PLACEMENT_BUFFER_PAGE_ALIGN;
    HAL_SURFACE* b = Buffer(SURFACE_POOL_LOCAL, 0x200);
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(MapBufferForCpu(&hal, b, &first, SURFACE_HANDLE_PER_OWNER), 0u);
    ASSERT_EQ(MapBufferForCpu(&hal, b, &second, SURFACE_HANDLE_PER_OWNER), 0u);
    EXPECT_EQ(first, Window(0x200)) << "the translation of the buffer's place in the segment";
    EXPECT_EQ(second, first);
    MAPPED_RANGE* node = FindMappedRange(&hal, GetOwnerId(&hal), b->AlignedAddress);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Next, nullptr) << "one range only";
    EXPECT_EQ(node->RefCount, 2u);
    EXPECT_EQ(node->Size, b->Size);
    EXPECT_EQ(b->LockCount, 2u);
    // The answer 7 says that the range is still shared. It stays on the list, as the lookups that
    // follow confirm.
    EXPECT_EQ(RemoveMappedRange(&hal, node), 7u);
    EXPECT_EQ(FindMappedRangeByOwner(&hal, GetOwnerId(&hal)), node);
    EXPECT_EQ(FindMappedRangeByKey(&hal, GetOwnerId(&hal), reinterpret_cast<uintptr_t>(first)), node);
    // The owner is part of the key, so the same address under another owner number finds nothing.
    EXPECT_EQ(FindMappedRangeByKey(&hal, GetOwnerId(&hal) + 1, reinterpret_cast<uintptr_t>(first)), nullptr);
    EXPECT_EQ(UnmapBufferForCpu(&hal, b), 0u);
    EXPECT_EQ(UnmapBufferForCpu(&hal, b), 0u);
    // This third unmap has no map to match it, and neither count may drop below 0.
    EXPECT_EQ(UnmapBufferForCpu(&hal, b), 0u);
    EXPECT_EQ(node->RefCount, 0u) << "never below 0";
    EXPECT_EQ(adapter.Mapping.Ranges, node) << "not freed by the unmaps";
    ASSERT_EQ(MapBufferForCpu(&hal, b, &first, SURFACE_HANDLE_PER_OWNER), 0u);
    EXPECT_EQ(adapter.Mapping.Ranges, node);
    EXPECT_EQ(node->RefCount, 1u);
    // One remaining holder does not prevent the removal; it was a count of 2 that was refused
    // above.
    EXPECT_EQ(RemoveMappedRange(&hal, node), 0u);
    EXPECT_EQ(adapter.Mapping.Ranges, nullptr);
}

// What answers the buffer's own CPU address without any range: a Direct3D device (handle 0), a kind-8 device,
// and memory that is neither local nor non-local with a CPU view.
TEST_F(MappedRangeTest, OwnAddressesNeedNoRange) {
    hal.CompatibilityFlags |= PLACEMENT_BUFFER_PAGE_ALIGN;
    struct Case {
        const char* what;
        uint32_t kind, pool;
        // Each row lacks something that the mapping needs: the object kind in the first two, the
        // right pool in the third, and a second view in the last.
        uintptr_t handle;
    } cases[] = {
        {"Direct3D device", HAL_CONTEXT_KIND_DEVICE, SURFACE_POOL_LOCAL, 0},
        {"kind-8 device", HAL_CONTEXT_KIND_SHARED, SURFACE_POOL_LOCAL, SURFACE_HANDLE_PER_OWNER},
        {"system-memory buffer", HAL_CONTEXT_KIND_OBJECT, SURFACE_POOL_SYSTEM, SURFACE_HANDLE_PER_OWNER},
        {"non-local without view", HAL_CONTEXT_KIND_OBJECT, SURFACE_POOL_NONLOCAL, SURFACE_HANDLE_PER_OWNER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hal.Kind = c.kind;
        HAL_SURFACE* b = Buffer(c.pool, 0x100);
        void* address = nullptr;
        EXPECT_EQ(MapBufferForCpu(&hal, b, &address, c.handle), 0u);
        // The surface's own address differs from its translation in the window, so this comparison
        // shows that no mapping took part.
        EXPECT_EQ(address, b->CpuAddress);
        EXPECT_EQ(adapter.Mapping.Ranges, nullptr);
    }
}

// A handle names the range mapped from the segment's start: the buffer's offset is added, a non-local buffer
// seen through the second view gets its offset, and under the aperture mapping mode loses the aperture base.
// An unknown handle, or a buffer reaching past the range, gets no address and leaves no lock counted.
TEST_F(MappedRangeTest, HandlesNameARangeFromTheSegmentStart) {
    // The range covers the first 0x1000 bytes of the segment, and its address serves as the
    // handle.
    MAPPED_RANGE* whole = Range(Window(0), 0x1000, GetOwnerId(&hal));
    const uintptr_t handle = reinterpret_cast<uintptr_t>(Window(0));
    limits[HW_LIMIT_CAPS] |= 0x4000;
    adapter.Mapping.SecondViewOffset = 0x800;
    adapter.Mapping.ApertureBase = 0x40;
    struct Case {
        const char* what;
        uint32_t pool, flags3, mode;
        // The second view lies 0x800 further on, so offset 0x300 becomes 0xB00. The aperture mode
        // then takes the base of 0x40 off again, giving 0xAC0. A local buffer stays at 0x300 in
        // both modes.
        uintptr_t offset, expected;
    } cases[] = {
        {"local", SURFACE_POOL_LOCAL, 0, 0, 0x300, 0x300},
        {"non-local through the second view", SURFACE_POOL_NONLOCAL, 0x800, 0, 0x300, 0xB00},
        {"non-local under the aperture mode", SURFACE_POOL_NONLOCAL, 0x800, HW_MAPPING_MODE_APERTURE, 0x300, 0xAC0},
        {"local under the aperture mode", SURFACE_POOL_LOCAL, 0, HW_MAPPING_MODE_APERTURE, 0x300, 0x300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        adapter.Mapping.MappingMode = c.mode;
        HAL_SURFACE* b = Buffer(c.pool, c.offset);
        b->Flags3 = c.flags3;
        void* address = nullptr;
        EXPECT_EQ(MapBufferForCpu(&hal, b, &address, handle), 0u);
        EXPECT_EQ(address, Window(c.expected));
        EXPECT_EQ(b->LockCount, 1u);
    }
    // A caller who names a range already holds it, so the four maps above add nothing to its
    // count; the lock is counted on the buffer alone.
    EXPECT_EQ(whole->RefCount, 1u) << "a named range is not counted";

    // The buffer would run from 0xF80 to 0x1080, and the range ends at 0x1000. It is refused
    // whole, although its first half lies inside.
    HAL_SURFACE* b = Buffer(SURFACE_POOL_LOCAL, 0xF80, 0x100); // ends 0x80 past the range
    void* address = reinterpret_cast<void*>(1);
    EXPECT_EQ(MapBufferForCpu(&hal, b, &address, handle), 1u);
    EXPECT_EQ(address, nullptr);
    // A handle has to be the exact start of a range; 4 bytes into it counts as unknown.
    EXPECT_EQ(MapBufferForCpu(&hal, Buffer(SURFACE_POOL_LOCAL, 0), &address, handle + 4), 1u);
    EXPECT_EQ(b->LockCount, 0u);
    // Without the placement bit the per-owner handle is only a handle, and names no range.
    EXPECT_EQ(MapBufferForCpu(&hal, Buffer(SURFACE_POOL_LOCAL, 0), &address, SURFACE_HANDLE_PER_OWNER), 1u);
    EXPECT_EQ(whole->Next, nullptr) << "no range made";
}

// The lookups: by handle (optionally not a kind-8 device's range), the newest first; the release of an owner's
// ranges frees those at most one lock holds and keeps shared ones and other owners'.
TEST_F(MappedRangeTest, LookupsAndTheOwnersRelease) {
    const uint32_t me = GetOwnerId(&hal);
    // The four ranges differ in what the lookups and the release go by: one of a shared context,
    // one held twice, one of another owner and one that nobody holds.
    MAPPED_RANGE* eight = Range(Window(0x100), 0x100, me, HAL_CONTEXT_KIND_SHARED);
    MAPPED_RANGE* shared = Range(Window(0x200), 0x100, me);
    shared->RefCount = 2;
    MAPPED_RANGE* theirs = Range(Window(0x300), 0x100, me + 1);
    MAPPED_RANGE* idle = Range(Window(0x400), 0x100, me);
    idle->RefCount = 0;
    EXPECT_EQ(adapter.Mapping.Ranges, idle) << "new ranges first";
    const auto key = [&](uintptr_t offset) { return reinterpret_cast<uintptr_t>(Window(offset)); };
    EXPECT_EQ(FindMappedRangeByHandle(&hal, key(0x100), 0), eight);
    // With the last argument set, the range of a shared context is passed over, so the same
    // address that was found a line earlier gives null.
    EXPECT_EQ(FindMappedRangeByHandle(&hal, key(0x100), 1), nullptr);
    EXPECT_EQ(FindMappedRangeByHandle(&hal, key(0x300), 1), theirs);
    EXPECT_EQ(FindMappedRangeByHandle(&hal, 0, 0), nullptr);
    EXPECT_EQ(FindMappedRangeByOwner(&hal, me + 1), theirs);
    EXPECT_EQ(FindMappedRangeByOwner(&hal, me + 2), nullptr);

    // Two ranges go: the one held once and the idle one. The one held twice stays, and so does the
    // other owner's, although that is held only once.
    EXPECT_EQ(ReleaseOwnerMappedRanges(&hal, me, nullptr), 2u);
    std::vector<MAPPED_RANGE*> left;
    for (MAPPED_RANGE* n = adapter.Mapping.Ranges; n; n = n->Next)
        left.push_back(n);
    // The two that remain keep their order, newest first, after nodes were taken out at the head
    // and at the end of the list.
    EXPECT_EQ(left, (std::vector<MAPPED_RANGE*>{theirs, shared}));
    // A removed range leaves the list whole; one not on the list is refused.
    EXPECT_EQ(RemoveMappedRange(&hal, theirs), 0u);
    EXPECT_EQ(adapter.Mapping.Ranges, shared);
    EXPECT_EQ(RemoveMappedRange(&hal, nullptr), 1u);
    // This context has no adapter and so no list to work on; the insert refuses and the lookup
    // answers null.
    HAL_CONTEXT bare{};
    EXPECT_EQ(InsertMappedRange(&bare, shared), 1u) << "no adapter, no list";
    EXPECT_EQ(FindMappedRangeByOwner(&bare, me), nullptr);
}

// The lock address of a local surface under a handle: the per-owner mapping is made on first use and becomes
// the lock base, the rectangle's offset added; a handle that names nothing leaves no lock base and answers 1.
TEST_F(MappedRangeTest, LocalLockAddressThroughTheMapping) {
    hal.CompatibilityFlags |= PLACEMENT_BUFFER_PAGE_ALIGN;
    HAL_SURFACE* s = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_RENDER_TARGET, SURFACE_FORMAT_A8R8G8B8, 16, 16);
    // The surface sits 0x1000 into the segment, so its mapping starts at that offset in the
    // window.
    s->AlignedAddress = kSegment + 0x1000;
    const RECT rect{2, 3, 6, 8};
    void* address = nullptr;
    ASSERT_EQ(ComputeLockAddress(&hal, s, SURFACE_HANDLE_PER_OWNER, &rect, &address), 0u);
    EXPECT_EQ(s->LockBase, Window(0x1000));
    // A row is 16 pixels of 4 bytes, or 64, so the corner (2, 3) lies 3 * 64 + 2 * 4 = 200 bytes
    // into the surface. The lock base itself stays at the surface's start.
    EXPECT_EQ(address, Window(0x1000 + 3 * 64 + 2 * 4));
    ASSERT_EQ(ComputeLockAddress(&hal, s, SURFACE_HANDLE_PER_OWNER, nullptr, &address), 0u);
    EXPECT_EQ(address, Window(0x1000));
    EXPECT_EQ(adapter.Mapping.Ranges->Next, nullptr) << "found again, not made again";

    // A handle naming the segment's range: the surface's offset in the segment.
    hal.CompatibilityFlags &= ~PLACEMENT_BUFFER_PAGE_ALIGN;
    // From here on the handle names a range that covers the segment from its start, so the
    // surface's own offset has to be added; the final address is the same as before.
    Range(Window(0), 0x2000, GetOwnerId(&hal));
    ASSERT_EQ(ComputeLockAddress(&hal, s, reinterpret_cast<uintptr_t>(Window(0)), &rect, &address), 0u);
    EXPECT_EQ(address, Window(0x1000 + 3 * 64 + 2 * 4));
    EXPECT_EQ(ComputeLockAddress(&hal, s, 12345, &rect, &address), 1u);
    EXPECT_EQ(address, nullptr);
    // The lock base from the successful call before must not survive the refusal, or later code
    // could use an address that no longer belongs to a lock.
    EXPECT_EQ(s->LockBase, nullptr);
}

// ---- small operations beside the copy paths

uint32_t TiledRowPitch(HAL_CONTEXT*, uint32_t width, uint32_t format, uint32_t kind) {
    // A tiled row of 64-byte tiles of 4-byte texels; any other request would be a fault of the caller.
    return kind == SURFACE_KIND_TILED && format == SURFACE_FORMAT_A8R8G8B8 ? (width * 4 + 63) / 64 * 64 : 0;
}
uint32_t TilesOf16Rows(HAL_CONTEXT*, uint32_t, uint32_t* width, uint32_t* height) {
    *width = 16;
    *height = 16;
    return 0;
}
// The counter is global and shared by two tests, so each of them sets it to 0 before use.
uint32_t g_forwardedConverts = 0;
uint32_t ForwardedConvert(HAL_CONTEXT*, BLT_REQUEST*, ENGINE_CONVERT_REQUEST*) {
    ++g_forwardedConverts;
    return 0;
}

TEST_F(SurfaceLockTest, TiledBufferSizeRoundsTheHeightToWholeTiles) {
    ops.pfnComputePitch = TiledRowPitch;
    ops.pfnGetTileSize = TilesOf16Rows;
    struct Case {
        uint32_t width, height, bytes;
    } cases[] = {{16, 16, 64 * 16}, {17, 1, 128 * 16}, {100, 33, 448 * 48}, {1, 0, 0}};
    for (const Case& c : cases) {
        uint32_t out = 1;
        EXPECT_EQ(ComputeTiledBufferSize(&hal, c.width, c.height, SURFACE_FORMAT_A8R8G8B8, &out), 0u);
        EXPECT_EQ(out, c.bytes) << c.width << " x " << c.height;
    }
    uint32_t out = 1;
    // The row alone is 0x10000000 bytes, and 0x1000 of them make 2^40. The product must be formed
    // in more than 32 bits, where it would otherwise come out as 0 and look like an empty surface.
    EXPECT_EQ(ComputeTiledBufferSize(&hal, 0x4000000, 0x1000, SURFACE_FORMAT_A8R8G8B8, &out), 1u) << "past 32 bits";
    // The out word started as 1, so the failed call did clear it, and a caller that ignores the
    // result does not find an old size there.
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(ComputeTiledBufferSize(&hal, 16, 16, SURFACE_FORMAT_A8R8G8B8, nullptr), 1u);
    EXPECT_GE(GetSurfaceObjectSize(), sizeof(HAL_SURFACE));
}

TEST_F(SurfaceLockTest, AttachmentPairsAndTheDeferredListRecord) {
    HAL_SURFACE* a = Surface(2, SURFACE_KIND_RENDER_TARGET);
    HAL_SURFACE* b = Surface(2, SURFACE_KIND_RENDER_TARGET);
    EXPECT_EQ(LinkAttachmentPair(a, b), 0u);
    // One call sets both directions of the link, so a walk through the chain works from either
    // end.
    EXPECT_EQ(a->NextAttachment, b);
    EXPECT_EQ(b->PreviousAttachment, a);
    EXPECT_EQ(LinkAttachmentPair(a, nullptr), 1u);
    EXPECT_EQ(LinkAttachmentPair(nullptr, b), 1u);
    EXPECT_EQ(LinkAttachmentPair(a, a), 1u) << "a surface is not its own neighbour";
    // The refused calls in between must leave the existing pair alone; a link to null or to the
    // surface itself would break the chain or make a walk along it endless.
    EXPECT_EQ(a->NextAttachment, b);
    void* first = nullptr;
    void* again = nullptr;
    EXPECT_EQ(GetDeferredListRecord(&first), 0u);
    EXPECT_EQ(GetDeferredListRecord(&again), 0u);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(first, again) << "one record for the process";
    EXPECT_EQ(GetDeferredListRecord(nullptr), 1u);
}

TEST_F(SurfaceLockTest, EngineConvertIsForwardedOnItsChipFamiliesOnly) {
    ops.pfnEngineConvertBlt = ForwardedConvert;
    g_forwardedConverts = 0;
    BLT_REQUEST request{};
    ENGINE_CONVERT_REQUEST convert{};
    for (uint32_t family : {0u, 1u, 2u, 3u}) {
        Gpu().Head.FamilyIndex = family;
        // Families 1 and 2 pass the request to the engine slot. The others answer 2 without
        // calling it, even though the slot is filled in, so the caller can tell this from the 1
        // that other functions here give for bad arguments.
        EXPECT_EQ(HalEngineConvertBlt(&hal, &request, &convert), family == 1 || family == 2 ? 0u : 2u) << family;
    }
    EXPECT_EQ(g_forwardedConverts, 2u);
}

// A buffer copy map: a non-local written buffer and a readable source are mapped directly; a local written
// buffer is stood in for by the engine's zeroed scratch area (the written-byte mask, then the copy), which the
// engine keeps and grows; CpuCopyRect ends the map and unlocks what was mapped.
TEST_F(SurfaceLockTest, BufferCopyMapsWhatItCanAndStandsInForTheRest) {
    HAL_SURFACE* source = Surface(SURFACE_POOL_SYSTEM, SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 64, 1);
    HAL_SURFACE* nonLocal = Surface(SURFACE_POOL_NONLOCAL, SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 64, 1);
    HAL_SURFACE* local = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 64, 1);
    BLT_REQUEST request{};
    request.Source = source;
    request.Target = nonLocal;
    CPU_BLT_MAP map{};
    ASSERT_EQ(PrepareBufferCopy(&hal, &request, &map), 0u);
    EXPECT_EQ(map.SourceData, source->CpuAddress);
    EXPECT_EQ(map.TargetData, nonLocal->CpuAddress);
    EXPECT_EQ(map.Flags, CPU_BLT_MAP_SOURCE_DIRECT | CPU_BLT_MAP_TARGET_DIRECT);
    EXPECT_EQ(map.TemporaryBuffer, nullptr);
    // Both sides could be mapped directly, so no scratch area was made; the engine allocates it
    // only when it is first needed.
    EXPECT_EQ(engine.Staging, nullptr);

    request.Target = local;
    ASSERT_EQ(PrepareBufferCopy(&hal, &request, &map), 0u);
    ASSERT_NE(engine.Staging, nullptr);
    ASSERT_NE(map.TemporaryBuffer, nullptr);
    EXPECT_EQ(map.TemporaryBuffer, engine.Staging->Buffer);
    // The area is used in two halves. The local buffer has 256 bytes, so the mask takes the first
    // 256, the data starts right behind them, and 512 bytes are needed in all.
    EXPECT_EQ(map.TargetData, static_cast<uint8_t*>(map.TemporaryBuffer) + local->Size);
    EXPECT_EQ(map.TargetBytes, local->Size);
    EXPECT_GE(engine.Staging->Size, 2 * local->Size);
    EXPECT_EQ(engine.Staging->Size % orx_test::kAlignBuffer, 0u) << "grown to the adapter's buffer alignment";
    const auto* bytes = static_cast<const uint8_t*>(map.TemporaryBuffer);
    EXPECT_TRUE(std::all_of(bytes, bytes + 2 * local->Size, [](uint8_t b) { return b == 0; }));
    // The area is filled with 0x5A before it is used again, because a mask left over from the
    // previous copy would mark bytes as written that the new copy has not touched.
    std::memset(map.TemporaryBuffer, 0x5A, 2 * local->Size);
    void* kept = engine.Staging->Buffer;
    ASSERT_EQ(PrepareBufferCopy(&hal, &request, &map), 0u);
    EXPECT_EQ(engine.Staging->Buffer, kept) << "a large enough area is kept";
    EXPECT_TRUE(std::all_of(bytes, bytes + 2 * local->Size, [](uint8_t b) { return b == 0; })) << "and zeroed";

    // A larger pair grows it; the end of the map leaves the engine's area alone.
    HAL_SURFACE* big = Surface(SURFACE_POOL_LOCAL, SURFACE_KIND_BUFFER, SURFACE_FORMAT_A8R8G8B8, 1024, 1);
    request.Target = big;
    ASSERT_EQ(PrepareBufferCopy(&hal, &request, &map), 0u);
    EXPECT_GE(engine.Staging->Size, 2 * big->Size);
    ops.pfnEngineConvertBlt = ForwardedConvert;
    Gpu().Head.FamilyIndex = 1;
    g_forwardedConverts = 0;
    EXPECT_EQ(CpuCopyRect(&hal, &request, &map), 0u);
    EXPECT_EQ(g_forwardedConverts, 1u) << "the stand-in goes up to the local buffer";
    EXPECT_NE(engine.Staging->Buffer, nullptr);
    // The area belongs to the engine and outlives the map, so the test has to free it for the heap
    // check. The buffer goes first, because the record is what holds its pointer.
    FreeZeroedBuffer(engine.Staging->Buffer);
    FreeTagged(engine.Staging);
    engine.Staging = nullptr;

    EXPECT_EQ(PrepareBufferCopy(&hal, nullptr, &map), 1u);
    // A buffer copy needs both a source and a target, and a missing source is refused just like a
    // missing request.
    request.Source = nullptr;
    EXPECT_EQ(PrepareBufferCopy(&hal, &request, &map), 1u);
}

} // namespace
