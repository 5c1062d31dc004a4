// Lock, unlock, the runtime's allocation lock, present and display mode through the device functions, over
// the recording surface layer and video module and the recording runtime.
#include <cstring>
#include <vector>

#include "UserModeDX/ddi/format_translation.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/surface/allocation_services.h"
#include "UserModeDX/video/video_services.h"
#include "device_fixture.h"
#include "doubles/lock_doubles.h"
#include "doubles/resource_doubles.h"
#include "platform/runtime/d3dddi_resource.h"

namespace {

using orx_test::AsResourceSurface;
using orx_test::DeviceFunctionTest;
using orx_test::LockDbl;
using orx_test::ResDoubles;
namespace rt = plat::runtime;

constexpr uint32_t kVB = D3DDDI_RESOURCE_VERTEXBUFFER;
constexpr uint32_t kDynamic = D3DDDI_RESOURCE_DYNAMIC;
constexpr uint32_t kTexture = D3DDDI_RESOURCE_TEXTURE;
constexpr uint32_t kRT = D3DDDI_RESOURCE_RENDERTARGET;

// Indices into the surface double's attribute array, reached through Attr. The tests write these
// words to put a surface into a state directly, instead of finding creation flags that would lead
// to it.
constexpr uint32_t ATTR_KIND = 1;
constexpr uint32_t ATTR_WIDTH = 6;
constexpr uint32_t ATTR_HEIGHT = 7;
constexpr uint32_t ATTR_BYTE_SIZE = 79;
constexpr uint32_t ATTR_ALIGNED_HEIGHT = 10;
constexpr uint32_t ATTR_FORMAT = 35;
constexpr uint32_t ATTR_STATE = 44;
constexpr uint32_t ATTR_POOL = 54;
constexpr uint32_t ATTR_ALLOCATION = 56;
constexpr uint32_t ATTR_PITCH = 84;

// The literal does not fit a signed 32-bit value, hence the cast. Its top bit makes the HRESULT
// negative, so it counts as a failure wherever a double is told to answer with it.
constexpr HRESULT kRefused = static_cast<HRESULT>(0x8007000Eu);

// Fixture for locks, unlocks, presents and mode changes through the device function table.
// Resources come from Make, requests go through Lock and Unlock, and the tests then compare two
// logs: the surface and video events in LockDbl() and the runtime callbacks in rt. The order
// across the two logs is read from runtimeCallsBefore, the length of the runtime log when an event
// was recorded.
class LockPresentTest : public DeviceFunctionTest {
protected:
    void SetUp() override {
        // The base set-up comes first because it provides the device and function table that Make
        // uses. The doubles go in before a test creates its first resource.
        DeviceFunctionTest::SetUp();
        orx_test::UseResourceDoubles();
        orx_test::UseLockDoubles();
    }
    void TearDown() override {
        orx_test::ResetLockDoubles();
        // Resources are destroyed through the driver's own function while the device and the
        // resource doubles are still in place. The two counters below therefore show whether that
        // path released each surface exactly once, and they must be read before
        // ResetResourceDoubles.
        for (void* r : live)
            EXPECT_EQ(funcs.pfnDestroyResource(device, r), S_OK);
        EXPECT_EQ(ResDoubles().doubleDestroys, 0u);
        EXPECT_EQ(ResDoubles().LiveSurfaces(), 0u);
        orx_test::ResetResourceDoubles();
        DeviceFunctionTest::TearDown();
    }
    // A resource of `count` surfaces; each surface gets an allocation handle of its own.
    LH_RESOURCE* Make(uint32_t format, uint32_t flags, uint32_t count, uint32_t width, uint32_t height,
                      uint32_t pool = D3DDDIPOOL_VIDEOMEMORY) {
        // The list is a member, so the pointer put into the request stays valid during the create
        // call. The next Make overwrites it, so nothing may rely on an earlier list.
        infos.assign(count, D3DDDI_SURFACEINFO{width, height, 0, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE a{};
        a.Format = format;
        a.Pool = pool;
        a.pSurfList = infos.data();
        a.SurfCount = count;
        // On input this is the runtime's own handle for the resource, an arbitrary non-null value
        // here. After a successful create the field holds the driver's LH_RESOURCE, which is what
        // gets stored and cast below.
        a.hResource = reinterpret_cast<void*>(0x5E50);
        a.Flags = flags;
        // A failed create adds nothing to live, so TearDown does not try to destroy it. Callers
        // check the returned pointer for null before using it.
        if (funcs.pfnCreateResource(device, &a) != S_OK)
            return nullptr;
        live.push_back(a.hResource);
        auto* r = static_cast<LH_RESOURCE*>(a.hResource);
        // The loop runs to r->Count and not to count, because the driver can make more surfaces
        // than were listed: a mipmapped cube of 128 has 48 from a single entry. The numbering
        // continues across resources, so a handle in the runtime log identifies one surface.
        for (uint32_t i = 0; i < r->Count; ++i)
            if (r->Surfaces[i])
                Attr(r->Surfaces[i], ATTR_ALLOCATION) = nextHandle++;
        return r;
    }
    // Returns a reference into the double, so the same helper serves to read a word and to set it.
    static uint32_t& Attr(HAL_SURFACE* s, uint32_t id) { return AsResourceSurface(s)->attributes[id]; }
    // Builds a fresh request for each call. The argument out works both ways: its range, and its
    // area when the flag asks for one, go in, and the whole answered request comes back. A copy
    // also goes to last, on failure too, so tests can look at the pointer and pitches without
    // passing out.
    HRESULT Lock(LH_RESOURCE* r, uint32_t index, uint32_t flags, D3DDDIARG_LOCK* out = nullptr) {
        D3DDDIARG_LOCK a{};
        a.hResource = r;
        a.SubResourceIndex = index;
        a.Flags = flags;
        if (out) {
            a.Range = out->Range;
            a.Area = (flags & D3DDDI_LOCK_AREAVALID) ? out->Area : a.Area;
            if (flags & D3DDDI_LOCK_RANGEVALID)
                a.Range = out->Range;
        }
        const HRESULT result = funcs.pfnLock(device, &a);
        if (out)
            *out = a;
        last = a;
        return result;
    }
    HRESULT Unlock(LH_RESOURCE* r, uint32_t index, uint32_t flags = 0) {
        D3DDDIARG_UNLOCK a{r, index, flags};
        return funcs.pfnUnlock(device, &a);
    }
    // Counts the whole runtime log, set-up calls included. It is meant for comparing before and
    // after, not as an absolute number.
    size_t RuntimeCalls() const { return rt::DeviceCallbackCalls().size(); }
    // The index in the runtime's log of the first call of `name` since the set-up.
    size_t IndexOf(const std::string& name) const {
        // The search skips the calls made during set-up. A name that is not found gives the log's
        // length, so a caller has to check the result against the size before trusting it as a
        // position.
        const auto names = rt::DeviceCallbackNames();
        for (size_t i = setUpCallbacks; i < names.size(); ++i)
            if (names[i] == name)
                return i;
        return names.size();
    }

    std::vector<D3DDDI_SURFACEINFO> infos;
    std::vector<void*> live;
    uint32_t nextHandle = 0x700;
    D3DDDIARG_LOCK last{};
};

// ---- lock

TEST_F(LockPresentTest, TheLockWordFollowsTheFlagsTheResourceAndTheStateWord) {
    LH_RESOURCE* dyn = Make(D3DFORMAT_VERTEXDATA, kVB | kDynamic, 1, 4096, 1);
    LH_RESOURCE* tex = Make(D3DFORMAT_A8R8G8B8, kTexture, 1, 64, 64);
    ASSERT_NE(dyn, nullptr);
    ASSERT_NE(tex, nullptr);
    // One lock per row: the request flags and the surface's state word go in, the flag word handed
    // to the surface layer comes out. The bits add up: NoOverwrite gives 0x1000, WriteOnly 0x20
    // and state bit 0x40000 gives 0x10000, so the last row expects 0x11020.
    struct Case {
        LH_RESOURCE* r;
        uint32_t flags;
        uint32_t state;
        uint32_t word;
    };
    const Case cases[] = {
        {tex, D3DDDI_LOCK_READONLY, 0, 0x10},
        {tex, D3DDDI_LOCK_WRITEONLY, 0, 0x20},
        {tex, D3DDDI_LOCK_NOOVERWRITE | D3DDDI_LOCK_DISCARD, 0, 0}, // only a dynamic resource takes them
        {tex, 0, 0x40000, 0x10000},
        {dyn, D3DDDI_LOCK_DISCARD, 0, 0x2000},
        {dyn, D3DDDI_LOCK_NOOVERWRITE | D3DDDI_LOCK_WRITEONLY, 0x40000, 0x11020},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " state " << c.state);
        Attr(c.r->Surfaces[0], ATTR_STATE) = c.state;
        AsResourceSurface(c.r->Surfaces[0])->userMemory = nullptr; // every lock reaches the surface layer
        LockDbl().locks.clear();
        ASSERT_EQ(Lock(c.r, 0, c.flags), S_OK);
        ASSERT_EQ(LockDbl().locks.size(), 1u);
        EXPECT_EQ(LockDbl().locks[0].Flags, c.word);
        EXPECT_EQ(LockDbl().locks[0].Surface, c.r->Surfaces[0]);
        EXPECT_EQ(LockDbl().locks[0].Rect, nullptr);
        EXPECT_EQ(LockDbl().locks[0].ProcessAddress, 0u);
        EXPECT_NE(last.pSurfData, nullptr);
        // The texture has to be given back before its next row. The dynamic buffer stays mapped
        // across an unlock, so its rows rely on the cleared userMemory instead.
        if (c.r == tex) {
            EXPECT_EQ(Unlock(tex, 0), S_OK);
        }
    }
    // NotifyOnly touches nothing, for a lock and an unlock.
    const size_t events = LockDbl().events.size();
    // Both logs are measured before the pair of calls, so that an event or callback from either of
    // them would show as a difference.
    const size_t calls = RuntimeCalls();
    EXPECT_EQ(Lock(tex, 0, D3DDDI_LOCK_NOTIFYONLY | D3DDDI_LOCK_READONLY), S_OK);
    EXPECT_EQ(last.pSurfData, nullptr);
    EXPECT_EQ(Unlock(tex, 0, D3DDDI_UNLOCK_NOTIFYONLY), S_OK);
    EXPECT_EQ(LockDbl().events.size(), events);
    EXPECT_EQ(RuntimeCalls(), calls);
    // An area lock hands the area to the surface layer; a box is not looked at.
    D3DDDIARG_LOCK area{};
    area.Area = RECT{4, 8, 12, 16};
    ASSERT_EQ(Lock(tex, 0, D3DDDI_LOCK_AREAVALID, &area), S_OK);
    ASSERT_NE(LockDbl().locks.back().Rect, nullptr);
    EXPECT_EQ(LockDbl().lockRects.back().left, 4);
    EXPECT_EQ(LockDbl().lockRects.back().bottom, 16);
    EXPECT_EQ(Unlock(tex, 0), S_OK);
    // No area is passed and the flag for one is absent, so the surface layer must get a null
    // rectangle, not the one left from the area lock before.
    ASSERT_EQ(Lock(tex, 0, D3DDDI_LOCK_BOXVALID), S_OK);
    EXPECT_EQ(LockDbl().locks.back().Rect, nullptr);
    EXPECT_EQ(Unlock(tex, 0), S_OK);
}

TEST_F(LockPresentTest, ADynamicBufferKeepsItsMappingForNoOverwriteAndRemapsOnDiscard) {
    // With renaming on, the runtime double answers a discarding lock with a new allocation handle,
    // here 0x900. This lets the test see whether the driver stores the new handle in the surface.
    rt::DeviceCallbackSettings().renameOnDiscard = true;
    rt::DeviceCallbackSettings().nextAllocationHandle = 0x900;
    LH_RESOURCE* vb = Make(D3DFORMAT_VERTEXDATA, kVB | kDynamic, 1, 4096, 1);
    ASSERT_NE(vb, nullptr);
    HAL_SURFACE* s = vb->Surfaces[0];
    // Copied by value, since the Discard below replaces the attribute and the unlock ahead of it
    // must still name the old handle.
    const uint32_t first = Attr(s, ATTR_ALLOCATION);

    // The first lock maps the allocation (a WriteOnly lock: the surface layer submits first).
    ASSERT_EQ(Lock(vb, 0, D3DDDI_LOCK_WRITEONLY), S_OK);
    // Kept for the later locks: as long as no Discard comes, each of them has to return this same
    // address.
    void* mapped = last.pSurfData;
    EXPECT_EQ(mapped, rt::LockedMemory(first));
    EXPECT_EQ(Unlock(vb, 0), S_OK); // stays mapped: no call at all
    EXPECT_EQ(LockDbl().Count("HalUnlock"), 0u);
    EXPECT_EQ(CallbacksSinceSetUp("pfnUnlockCb").size(), 0u);

    // Two NoOverwrite locks: the same memory, no callback.
    const size_t calls = RuntimeCalls();
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(Lock(vb, 0, D3DDDI_LOCK_NOOVERWRITE), S_OK);
        EXPECT_EQ(last.pSurfData, mapped);
        EXPECT_EQ(Unlock(vb, 0), S_OK);
    }
    EXPECT_EQ(RuntimeCalls(), calls);
    EXPECT_EQ(LockDbl().Count("HalLock"), 1u);
    // A ReadOnly lock too.
    ASSERT_EQ(Lock(vb, 0, D3DDDI_LOCK_READONLY), S_OK);
    EXPECT_EQ(last.pSurfData, mapped);
    EXPECT_EQ(RuntimeCalls(), calls);

    // A Discard in between: unlock, then a discarding lock that the runtime renames; the new handle is kept.
    ASSERT_EQ(Lock(vb, 0, D3DDDI_LOCK_DISCARD), S_OK);
    // The variable calls is the log length before the Discard, so it is also the index of the
    // first callback the Discard causes. Exactly two may follow, unlock and then lock.
    const auto names = rt::DeviceCallbackNames();
    ASSERT_EQ(names.size(), calls + 2);
    EXPECT_EQ(names[calls], "pfnUnlockCb");
    EXPECT_EQ(names[calls + 1], "pfnLockCb");
    const auto unlocks = CallbacksSinceSetUp("pfnUnlockCb");
    ASSERT_EQ(unlocks.size(), 1u);
    EXPECT_EQ(unlocks[0].handles, std::vector<uint32_t>{first});
    const auto locks = CallbacksSinceSetUp("pfnLockCb");
    ASSERT_EQ(locks.size(), 2u);
    // Index 0 is the first mapping lock and index 1 the discarding one. The value is the flag word
    // that the surface layer's 0x2000 turns into in the allocation lock test below.
    EXPECT_EQ(locks[1].lockFlags, 0x80u | 0x10u);
    EXPECT_EQ(Attr(s, ATTR_ALLOCATION), 0x900u);
    EXPECT_EQ(last.pSurfData, rt::LockedMemory(0x900));
    EXPECT_NE(last.pSurfData, mapped);
    // The discarding lock does not submit; only the first (WriteOnly) lock did.
    EXPECT_EQ(LockDbl().Count("CmdBufKickoff"), 1u);

    // A failed lock of a dynamic buffer forgets the mapping and reports its line.
    LockDbl().lockResult = 0x8876017Cu;
    // The driver prints its failure line to standard output, so the capture has to start before
    // the call and is ended by reading it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(Lock(vb, 0, D3DDDI_LOCK_DISCARD), static_cast<HRESULT>(0x8876017Cu));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LH_Lock::Lock Fail...\n");
    EXPECT_EQ(AsResourceSurface(s)->userMemory, nullptr);
    LockDbl().lockResult = 0;
}

// The unlock ahead of a Discard lock gives the mapping back; when it fails, the mapping is not handed to the
// next NoOverwrite lock as if it were still held: that lock maps the buffer again.
TEST_F(LockPresentTest, ADynamicBufferWhoseUnlockFailedIsMappedAgain) {
    LH_RESOURCE* vb = Make(D3DFORMAT_VERTEXDATA, kVB | kDynamic, 1, 4096, 1);
    ASSERT_NE(vb, nullptr);
    HAL_SURFACE* s = vb->Surfaces[0];
    ASSERT_EQ(Lock(vb, 0, D3DDDI_LOCK_WRITEONLY), S_OK);
    ASSERT_NE(AsResourceSurface(s)->userMemory, nullptr);
    EXPECT_EQ(Unlock(vb, 0), S_OK);

    // This makes the surface layer's unlock fail while its lock still works. The Discard has to
    // unlock the held mapping first, so the error it returns comes from that step and no new
    // mapping is attempted.
    LockDbl().unlockResult = 0x8876017Cu;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Lock(vb, 0, D3DDDI_LOCK_DISCARD), static_cast<HRESULT>(0x8876017Cu));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LH_Lock::Lock Fail...\n");
    EXPECT_EQ(AsResourceSurface(s)->userMemory, nullptr);
    LockDbl().unlockResult = 0;

    ASSERT_EQ(Lock(vb, 0, D3DDDI_LOCK_NOOVERWRITE), S_OK);
    // The two locks are the first WriteOnly one and this NoOverwrite one; the failed Discard never
    // got as far as HalLock. The single unlock is the one that failed, which shows that the driver
    // no longer regards the buffer as mapped.
    EXPECT_EQ(LockDbl().Count("HalLock"), 2u) << "the buffer is mapped again";
    EXPECT_EQ(LockDbl().Count("HalUnlock"), 1u) << "nothing is left to give back first";
    EXPECT_EQ(last.pSurfData, AsResourceSurface(s)->userMemory);
}

TEST_F(LockPresentTest, RangesAreCheckedAndAppliedToBuffersOnly) {
    LH_RESOURCE* vb = Make(D3DFORMAT_VERTEXDATA, kVB, 1, 1024, 1);
    LH_RESOURCE* tex = Make(D3DFORMAT_A8R8G8B8, kTexture, 1, 64, 64);
    ASSERT_NE(vb, nullptr);
    ASSERT_NE(tex, nullptr);
    D3DDDIARG_LOCK a{};
    a.Range = {256, 512};
    ASSERT_EQ(Lock(vb, 0, D3DDDI_LOCK_RANGEVALID, &a), S_OK);
    // The surface layer maps the whole buffer and the range's offset is added to the address
    // afterwards. For the texture below the same range is ignored and the plain start address
    // comes back.
    EXPECT_EQ(a.pSurfData, rt::LockedMemory(Attr(vb->Surfaces[0], ATTR_ALLOCATION)) + 256);
    EXPECT_EQ(Unlock(vb, 0), S_OK);
    ASSERT_EQ(Lock(tex, 0, D3DDDI_LOCK_RANGEVALID, &a), S_OK);
    EXPECT_EQ(a.pSurfData, rt::LockedMemory(Attr(tex->Surfaces[0], ATTR_ALLOCATION)));
    EXPECT_EQ(Unlock(tex, 0), S_OK);

    // Ranges beyond the buffer, one of them wrapping in 32 bits, are refused before anything happens.
    const size_t events = LockDbl().events.size();
    const size_t calls = RuntimeCalls();
    // The buffer holds 1024 bytes. The first range ends at 1100. The second is empty but starts
    // past the end. The third adds up to 0x100 in 32 bits, so a check on the wrapped sum would let
    // it through.
    for (D3DDDIRANGE bad : {D3DDDIRANGE{1000, 100}, D3DDDIRANGE{1025, 0}, D3DDDIRANGE{0xFFFFFF00u, 0x200}}) {
        a = {};
        a.Range = bad;
        // The pointer must be null after a refusal, so the caller is not left with an address for
        // a range it did not get.
        EXPECT_EQ(Lock(vb, 0, D3DDDI_LOCK_RANGEVALID, &a), E_INVALIDARG) << bad.Offset;
        EXPECT_EQ(a.pSurfData, nullptr);
    }
    a = {};
    a.Range = {1000, 24}; // ends exactly at the end
    EXPECT_EQ(Lock(vb, 0, D3DDDI_LOCK_RANGEVALID, &a), S_OK);
    EXPECT_EQ(Unlock(vb, 0), S_OK);
    EXPECT_EQ(LockDbl().events.size(), events + 3); // the last lock (with its submission) and unlock only
    EXPECT_GT(RuntimeCalls(), calls);

    // The surface layer keeps a buffer as one element of its byte size: the range is checked against that size.
    Attr(vb->Surfaces[0], ATTR_WIDTH) = 1;
    Attr(vb->Surfaces[0], ATTR_HEIGHT) = 1;
    Attr(vb->Surfaces[0], ATTR_BYTE_SIZE) = 1024;
    a = {};
    // Ends at 768, which fits 1024 bytes but would be far outside a size computed as width times
    // height, now 1. The range of 1000 and 25 below ends at 1025 and misses by a single byte.
    a.Range = {256, 512};
    ASSERT_EQ(Lock(vb, 0, D3DDDI_LOCK_RANGEVALID, &a), S_OK);
    EXPECT_EQ(a.pSurfData, rt::LockedMemory(Attr(vb->Surfaces[0], ATTR_ALLOCATION)) + 256);
    EXPECT_EQ(Unlock(vb, 0), S_OK);
    a = {};
    a.Range = {1000, 25};
    EXPECT_EQ(Lock(vb, 0, D3DDDI_LOCK_RANGEVALID, &a), E_INVALIDARG);
    EXPECT_EQ(a.pSurfData, nullptr);
}

TEST_F(LockPresentTest, SubResourceIndicesAreCheckedAndCubeIndicesCountFaces) {
    LH_RESOURCE* cube =
        Make(D3DFORMAT_X8R8G8B8, kTexture | D3DDDI_RESOURCE_AUTOGENMIPMAP | D3DDDI_RESOURCE_CUBEMAP, 1, 128, 128);
    LH_RESOURCE* tex = Make(D3DFORMAT_A8R8G8B8, kTexture, 1, 64, 64);
    ASSERT_NE(cube, nullptr);
    // Six faces of eight levels each, 128 down to 1, from one listed surface. A sub-resource index
    // on such a cube counts faces, so index 2 means entry 2 x 8 = 16.
    ASSERT_EQ(cube->Count, 48u);
    ASSERT_EQ(Lock(cube, 2, 0), S_OK);
    EXPECT_EQ(LockDbl().locks.back().Surface, cube->Surfaces[16]);
    EXPECT_EQ(Unlock(cube, 2), S_OK);
    EXPECT_EQ(LockDbl().Last("HalUnlock")->words[0], reinterpret_cast<uintptr_t>(cube->Surfaces[16]));

    const size_t events = LockDbl().events.size();
    const size_t calls = RuntimeCalls();
    // The first present has a bad source index. It is refilled below with a valid source and a
    // destination index of 1 on a single-surface resource, so both ends of a present are checked.
    D3DDDIARG_PRESENT present{cube, 6, nullptr, 0, 0, 0};
    D3DDDIARG_SETDISPLAYMODE mode{tex, 1};
    EXPECT_EQ(Lock(cube, 6, 0), E_INVALIDARG); // 6 x 8 = 48
    // Multiplying this index by the eight levels overflows 32 bits, so it covers the far end of
    // the range as well as the first index past the faces.
    EXPECT_EQ(Lock(cube, 0xFFFFFFFFu, 0), E_INVALIDARG);
    EXPECT_EQ(Unlock(cube, 6), E_INVALIDARG);
    EXPECT_EQ(Lock(tex, 1, 0), E_INVALIDARG);
    EXPECT_EQ(Unlock(tex, 1), E_INVALIDARG);
    EXPECT_EQ(funcs.pfnPresent(device, &present), E_INVALIDARG);
    present = {tex, 0, tex, 1, 0, 0};
    EXPECT_EQ(funcs.pfnPresent(device, &present), E_INVALIDARG);
    EXPECT_EQ(funcs.pfnSetDisplayMode(device, &mode), E_INVALIDARG);
    // An empty entry.
    HAL_SURFACE* kept = tex->Surfaces[0];
    // The entry is emptied for one call and then put back, so the resource still owns its surface
    // when TearDown destroys it and counts what is left.
    tex->Surfaces[0] = nullptr;
    EXPECT_EQ(Lock(tex, 0, 0), E_INVALIDARG);
    tex->Surfaces[0] = kept;
    // A refused index must be caught before any work: neither log may have grown over all the
    // calls above.
    EXPECT_EQ(LockDbl().events.size(), events);
    EXPECT_EQ(RuntimeCalls(), calls);
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnPresentCb").size(), 0u);
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnSetDisplayModeCb").size(), 0u);
}

TEST_F(LockPresentTest, PitchesAreWrittenAfterEveryLockEvenAFailedOne) {
    LH_RESOURCE* tex = Make(D3DFORMAT_A8R8G8B8, kTexture, 1, 64, 64);
    ASSERT_NE(tex, nullptr);
    HAL_SURFACE* s = tex->Surfaces[0];
    // Each row sets the surface's words and gives the pitches the lock must report. For
    // block-compressed formats they are worked out from the width: 20 texels in DXT5 are 5 blocks
    // of 16 bytes, so 80, whatever pitch is stored. A volume multiplies by its rows: 8 texels high
    // are 2 rows of blocks, so 2 x 32 = 64.
    struct Case {
        uint32_t format;
        uint32_t kind;
        uint32_t width;
        uint32_t pitch;
        uint32_t alignedHeight;
        uint32_t wantPitch;
        uint32_t wantSlice;
    };
    const Case cases[] = {
        {0x203C, 0x20, 64, 256, 64, 256, 256},                // a plain surface: slice = pitch
        {0x203C, 0x20 | 0x80000, 16, 64, 16, 64, 1024},       // a volume: pitch x aligned height
        {0x10000, 0x20 | 0x80000 | 0x1000, 4, 4, 1, 8, 8},    // a DXT1 volume: one row of one block
        {0x10000, 0x20 | 0x1000, 16, 128, 16, 32, 32},        // DXT1 pitch: a row of blocks, not the level's bytes
        {0x20000, 0x20 | 0x2000, 20, 240, 12, 80, 80},        // DXT5: five blocks of 16 bytes
        {0x20000, 0x20 | 0x80000 | 0x2000, 8, 64, 8, 32, 64}, // ... a volume slice: two rows of blocks
        {0x203C, 0x20 | 0x80000, 1, 4, 1, 4, 4},              // ... an uncompressed one may be
        {4143, 0x20, 720, 1024, 480, 720, 720},               // the private decode target: its width
    };
    for (const Case& c : cases) {
        // All five words are written for every row, so no row depends on what the one before left
        // behind.
        Attr(s, ATTR_FORMAT) = c.format;
        Attr(s, ATTR_KIND) = c.kind;
        Attr(s, 6) = c.width;
        Attr(s, ATTR_PITCH) = c.pitch;
        Attr(s, ATTR_ALIGNED_HEIGHT) = c.alignedHeight;
        ASSERT_EQ(Lock(tex, 0, 0), S_OK) << c.format;
        EXPECT_EQ(last.Pitch, c.wantPitch) << c.format << " " << c.kind;
        EXPECT_EQ(last.SlicePitch, c.wantSlice) << c.format << " " << c.kind;
        EXPECT_EQ(Unlock(tex, 0), S_OK);
    }
    // A failed lock: the error, its line, and still the pitches.
    Attr(s, ATTR_FORMAT) = 0x203C;
    Attr(s, ATTR_KIND) = 0x20;
    Attr(s, ATTR_PITCH) = 512;
    LockDbl().lockResult = 0x8007000Eu;
    // A value that differs from the stored pitch of 512. The expectations below show that the
    // reported pitch is taken from the surface's attribute, even though the lock failed.
    LockDbl().writtenPitch = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Lock(tex, 0, 0), kRefused);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LH_Lock::Lock Fail...\n");
    EXPECT_EQ(last.Pitch, 512u);
    EXPECT_EQ(last.SlicePitch, 512u);
    EXPECT_EQ(last.pSurfData, nullptr);
}

TEST_F(LockPresentTest, ASurfaceLockPreparesClonesHintsAndVideoSurfaces) {
    LH_RESOURCE* rt = Make(D3DFORMAT_A8R8G8B8, kRT, 1, 64, 64);
    ASSERT_NE(rt, nullptr);
    HAL_SURFACE* s = rt->Surfaces[0];
    LockDbl().hasClone = 1;
    ASSERT_EQ(Lock(rt, 0, D3DDDI_LOCK_READONLY), S_OK);
    // The whole sequence is compared, so an additional or misplaced step fails as well. The
    // pending clone is dealt with before the hint is set and before the surface is mapped.
    EXPECT_EQ(LockDbl().Names(),
              (std::vector<std::string>{"ClearSurfaceClonePending", "SetSurfaceLockHint", "HalLock", "CmdBufKickoff"}));
    EXPECT_EQ(LockDbl().Last("SetSurfaceLockHint")->words[1], 0u);
    EXPECT_EQ(Unlock(rt, 0), S_OK);
    // A YUY2 surface goes to the video module first, with the request's destinations and the kind word.
    LockDbl().hasClone = 0;
    // The log is emptied so that the index below counts from this lock. The video call has to come
    // second, after one preparing step.
    LockDbl().events.clear();
    Attr(s, ATTR_FORMAT) = 4135;
    ASSERT_EQ(Lock(rt, 0, 0), S_OK);
    ASSERT_EQ(LockDbl().Names()[1], "CallVideoLockOp");
    // This refers into the event log, so it is read before the Unlock below records further
    // events.
    const auto& words = LockDbl().Last("CallVideoLockOp")->words;
    EXPECT_EQ(words[0], reinterpret_cast<uintptr_t>(s));
    EXPECT_EQ(words[1], 0u);                             // no area
    EXPECT_EQ(static_cast<uint32_t>(words[7]), 0x2000u); // a 32-bit word: on 64-bit hosts its slot has padding
    // The video module and the surface layer's lock must be given the same Done pointer, so this
    // word is compared with the one HalLock received.
    EXPECT_EQ(words[4], reinterpret_cast<uintptr_t>(LockDbl().locks.back().Done));
    EXPECT_EQ(Unlock(rt, 0), S_OK);
}

// ---- unlock

TEST_F(LockPresentTest, ASurfaceUnlockSubmitsBeforeTheRuntimeUnlocks) {
    LH_RESOURCE* tex = Make(D3DFORMAT_A8R8G8B8, kTexture, 1, 64, 64);
    // This variable shares its name with the namespace alias, but rt:: below still reaches the
    // runtime doubles: the lookup of a name in front of :: ignores variables.
    LH_RESOURCE* rt = Make(D3DFORMAT_A8R8G8B8, kRT, 1, 64, 64);
    ASSERT_NE(tex, nullptr);
    HAL_SURFACE* s = tex->Surfaces[0];
    ASSERT_EQ(Lock(tex, 0, D3DDDI_LOCK_DISCARD), S_OK);
    LockDbl().events.clear();
    // Two bits are set to show that the unlock clears 0x100 and leaves the other one alone, as
    // checked further down.
    Attr(s, ATTR_STATE) = 0x100 | 0x4;
    ASSERT_EQ(Unlock(tex, 0), S_OK);
    EXPECT_EQ(LockDbl().Names(), (std::vector<std::string>{"CmdBufKickoff", "HalUnlock", "RefreshOverlayAfterUnlock",
                                                           "MarkSurfaceContentChanged"}));
    // The submission comes before the runtime's unlock in the runtime's own order.
    const size_t unlockAt = IndexOf("pfnUnlockCb");
    ASSERT_LT(unlockAt, rt::DeviceCallbackNames().size());
    // The submission was recorded when the runtime log had at most unlockAt entries, so
    // pfnUnlockCb had not been logged yet. The next line says, as greater than n - 1, that the
    // surface layer's unlock came with no fewer runtime calls behind it than the submission.
    EXPECT_LE(LockDbl().events[0].runtimeCallsBefore, unlockAt);
    EXPECT_GT(LockDbl().events[1].runtimeCallsBefore, LockDbl().events[0].runtimeCallsBefore - 1);
    EXPECT_EQ(Attr(s, ATTR_STATE), 0x4u);
    const auto& refresh = LockDbl().Last("RefreshOverlayAfterUnlock")->words;
    EXPECT_EQ(refresh[0], reinterpret_cast<uintptr_t>(s));
    EXPECT_EQ(refresh[1], 0u);
    EXPECT_NE(refresh[2], 0u);

    // A render target has no unlock kind word: no content mark.
    ASSERT_EQ(Lock(rt, 0, 0), S_OK);
    LockDbl().events.clear();
    ASSERT_EQ(Unlock(rt, 0), S_OK);
    EXPECT_EQ(LockDbl().Count("MarkSurfaceContentChanged"), 0u);

    // A failing unlock returns the surface layer's error with its line.
    ASSERT_EQ(Lock(tex, 0, 0), S_OK);
    // Set after the lock, so that the lock succeeds and the error returned can only come from the
    // unlock.
    LockDbl().unlockResult = 0x8876086Cu;
    testing::internal::CaptureStdout();
    EXPECT_EQ(Unlock(tex, 0), static_cast<HRESULT>(0x8876086Cu));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LH_Unlock::Unlock_Helper Failed...\n");
    LockDbl().unlockResult = 0;
}

TEST_F(LockPresentTest, AYuy2UnlockRefreshesUnderTheVideoSettingAndHidesOverlays) {
    LH_RESOURCE* tex = Make(D3DFORMAT_A8R8G8B8, kTexture, 1, 64, 64);
    ASSERT_NE(tex, nullptr);
    HAL_SURFACE* s = tex->Surfaces[0];
    // Format 4135 hides overlays in all three modes, but refreshes with mode 0x200 or 0x100 and
    // not with 0x300. Format 0x203C never refreshes and hides only when the kind word has bit
    // 0x10. Format 4143 does neither, even with that bit.
    struct Case {
        uint32_t format;
        uint32_t kind;
        uint32_t mode;
        bool refresh;
        bool hide;
    };
    const Case cases[] = {
        {4135, 0x20, 0x200, true, true},     {4135, 0x20, 0x100, true, true}, {4135, 0x20, 0x300, false, true},
        {0x203C, 0x20, 0x200, false, false}, {0x203C, 0x30, 0, false, true},  {4143, 0x30, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.format << " " << c.kind << " " << c.mode);
        lh->Hal->Settings[DS_VKTDW_TinzelMode] = c.mode;
        Attr(s, ATTR_FORMAT) = c.format;
        Attr(s, ATTR_KIND) = c.kind;
        ASSERT_EQ(Lock(tex, 0, 0), S_OK);
        // Cleared between lock and unlock, because the lock can call the video module too and the
        // counts below are about the unlock alone.
        LockDbl().events.clear();
        ASSERT_EQ(Unlock(tex, 0), S_OK);
        EXPECT_EQ(LockDbl().Count("VideoRefreshSurface"), c.refresh ? 1u : 0u);
        // A fatal check, since the block below follows the pointer that Last returns for this
        // event.
        ASSERT_EQ(LockDbl().Count("HideOverlays"), c.hide ? 1u : 0u);
        if (c.hide) {
            const auto& w = LockDbl().Last("HideOverlays")->words;
            EXPECT_EQ(w, (std::vector<uintptr_t>{1, 8, reinterpret_cast<uintptr_t>(s), 0, 0, 0, 0, 0}));
        }
    }
}

// ---- the runtime's allocation lock

TEST_F(LockPresentTest, AllocationLocksTranslateTheLockWordAndRetryARefusedDiscardOnce) {
    HAL_CONTEXT* hal = lh->Hal;
    // The surface layer's lock word and the runtime flags it must become. The base is 0x10; 0x10
    // adds 1, 0x20 adds 2, 0x1000 or 0x2000 adds 0x80 and 0x10000 adds 0x40. So 0x10030 gives 0x10
    // + 1 + 2 + 0x40 = 0x53.
    struct Case {
        uint32_t word;
        uint32_t flags;
    };
    const Case cases[] = {{0, 0x10},      {0x10, 0x11},    {0x20, 0x12},   {0x1000, 0x90},
                          {0x2000, 0x90}, {0x10000, 0x50}, {0x10030, 0x53}};
    for (const Case& c : cases) {
        // The handle is passed by address because a discarding lock may replace it. It is set anew
        // for each row for that reason.
        uint32_t handle = 0x321;
        void* address = nullptr;
        ASSERT_EQ(LH_LockAllocation(hal, &handle, &address, c.word), S_OK);
        EXPECT_EQ(rt::DeviceCallbackCalls("pfnLockCb").back().lockFlags, c.flags) << c.word;
        EXPECT_EQ(rt::DeviceCallbackCalls("pfnLockCb").back().handles, std::vector<uint32_t>{0x321});
        EXPECT_EQ(address, rt::LockedMemory(0x321));
        EXPECT_EQ(hal->LastError, 0);
        EXPECT_EQ(LH_UnlockAllocation(hal, handle), S_OK);
        EXPECT_EQ(rt::DeviceCallbackCalls("pfnUnlockCb").back().handles, std::vector<uint32_t>{0x321});
    }

    // A refused Discard: one submission, then once more with NoExistingReference; the renamed handle.
    rt::ResetDeviceCallbacks();
    // Refuses one discarding lock and no more, so the second attempt succeeds and can be renamed
    // to 0x555.
    rt::DeviceCallbackSettings().refuseNextDiscard = kRefused;
    rt::DeviceCallbackSettings().renameOnDiscard = true;
    rt::DeviceCallbackSettings().nextAllocationHandle = 0x555;
    LockDbl().events.clear();
    uint32_t handle = 0x321;
    void* address = nullptr;
    ASSERT_EQ(LH_LockAllocation(hal, &handle, &address, 0x2000), S_OK);
    const auto locks = rt::DeviceCallbackCalls("pfnLockCb");
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0].lockFlags, 0x90u);
    // The retry repeats the first flags, 0x90, and adds 0x100. It still names the old handle,
    // because a refused lock renames nothing.
    EXPECT_EQ(locks[1].lockFlags, 0x80u | 0x100u | 0x10u);
    EXPECT_EQ(locks[1].handles, std::vector<uint32_t>{0x321});
    ASSERT_EQ(LockDbl().Count("CmdBufKickoff"), 1u);
    EXPECT_EQ(LockDbl().events[0].runtimeCallsBefore, 1u); // between the two locks
    EXPECT_EQ(handle, 0x555u);
    EXPECT_EQ(address, rt::LockedMemory(0x555));

    // A failure without Discard is not retried: null address, the result as the last error, its line.
    rt::ResetDeviceCallbacks();
    // This entry is the answer of pfnLockCb, and entry 8 further down that of pfnUnlockCb. Unlike
    // refuseNextDiscard it stays in force, so each following lock fails too.
    rt::DeviceCallbackSettings().results[7] = kRefused;
    handle = 0x321;
    // Any non-null address will do: it makes visible that the failing call writes null and does
    // not just leave the variable alone.
    address = &handle;
    testing::internal::CaptureStdout();
    EXPECT_EQ(LH_LockAllocation(hal, &handle, &address, 0x10), kRefused);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LH_LockAllocation::LockCb Fail...\n");
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(handle, 0x321u);
    EXPECT_EQ(hal->LastError, kRefused);
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnLockCb").size(), 1u);
    // A refused Discard that is refused again.
    EXPECT_EQ(LH_LockAllocation(hal, &handle, &address, 0x2000), kRefused);
    // One call from the plain failure above plus two from this Discard. The retry happens once,
    // and a second refusal is returned to the caller instead of looping.
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnLockCb").size(), 3u);

    rt::DeviceCallbackSettings().results[8] = kRefused;
    testing::internal::CaptureStdout();
    EXPECT_EQ(LH_UnlockAllocation(hal, 0x321), kRefused);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "LH_UnlockAllocation::UnlockCb Fail...\n");
    EXPECT_EQ(hal->LastError, kRefused);
}

// ---- present and display mode

TEST_F(LockPresentTest, ALocalBackBufferIsPresentedItselfAfterTheCommandsAreSubmitted) {
    LH_RESOURCE* chain = Make(D3DFORMAT_X8R8G8B8, kRT, 2, 640, 480);
    LH_RESOURCE* primary = Make(D3DFORMAT_X8R8G8B8, kRT | D3DDDI_RESOURCE_PRIMARY, 1, 640, 480);
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(primary, nullptr);
    Attr(chain->Surfaces[1], ATTR_POOL) = 2;
    // A baseline, so that the checks count the presents of this test and not what happened before
    // it.
    const uint32_t forgets = orx_test::DevDoubles().forgets;
    D3DDDIARG_PRESENT p{chain, 1, nullptr, 0, 0, 0};
    ASSERT_EQ(funcs.pfnPresent(device, &p), S_OK);
    auto presents = rt::DeviceCallbackCalls("pfnPresentCb");
    ASSERT_EQ(presents.size(), 1u);
    // Without a destination the second handle is 0; the first belongs to the surface picked by the
    // index, here the second of the chain.
    EXPECT_EQ(presents[0].handles, (std::vector<uint32_t>{Attr(chain->Surfaces[1], ATTR_ALLOCATION), 0}));
    EXPECT_EQ(presents[0].device, reinterpret_cast<void*>(orx_test::kRuntimeDevice));
    ASSERT_EQ(LockDbl().Count("CmdBufKickoff"), 1u);
    EXPECT_LE(LockDbl().Last("CmdBufKickoff")->runtimeCallsBefore, IndexOf("pfnPresentCb"));
    EXPECT_EQ(orx_test::DevDoubles().forgets, forgets + 1);
    EXPECT_EQ(ResDoubles().blits.size(), 0u);
    EXPECT_EQ(ResDoubles().creates.size(), 3u); // no shadow

    // With a destination, its allocation; a failing callback's error still forgets the current 3D context.
    rt::DeviceCallbackSettings().results[5] = kRefused;
    p = {chain, 0, primary, 0, 0, 0};
    EXPECT_EQ(funcs.pfnPresent(device, &p), kRefused);
    presents = rt::DeviceCallbackCalls("pfnPresentCb");
    ASSERT_EQ(presents.size(), 2u);
    EXPECT_EQ(presents[1].handles, (std::vector<uint32_t>{Attr(chain->Surfaces[0], ATTR_ALLOCATION),
                                                          Attr(primary->Surfaces[0], ATTR_ALLOCATION)}));
    EXPECT_EQ(orx_test::DevDoubles().forgets, forgets + 2);

    // A surface marked not to be presented ends the call quietly.
    Attr(chain->Surfaces[0], ATTR_STATE) = 0x2000;
    EXPECT_EQ(funcs.pfnPresent(device, &p), S_OK);
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnPresentCb").size(), 2u);
}

TEST_F(LockPresentTest, ASourceTheKernelCannotShowGoesThroughAShadowMadeOnce) {
    // Room for 64 x 32 pixels of 4 bytes. It stands in as the source's own memory and has to
    // outlive both presents, which copy from it.
    std::vector<uint8_t> memory(64 * 4 * 32);
    LH_RESOURCE* sys = Make(D3DFORMAT_A8R8G8B8, kRT, 1, 64, 32, D3DDDIPOOL_SYSTEMMEM);
    ASSERT_NE(sys, nullptr);
    HAL_SURFACE* s = sys->Surfaces[0];
    Attr(s, ATTR_ALLOCATION) = 0; // no kernel allocation
    AsResourceSurface(s)->userMemory = memory.data();
    const size_t createsBefore = ResDoubles().creates.size();
    D3DDDIARG_PRESENT p{sys, 0, nullptr, 0, 0, 0};
    ASSERT_EQ(funcs.pfnPresent(device, &p), S_OK);
    ASSERT_EQ(ResDoubles().creates.size(), createsBefore + 1);
    // The shadow has to match the source in size, format and kind, but with one level, in pool 2
    // and without caller memory. The reference points into the log of creates and is used up
    // before another surface is made.
    const SURFACE_CREATE_INFO& info = ResDoubles().creates.back().info;
    EXPECT_EQ(info.Pool, 2u);
    EXPECT_EQ(info.Width, 64u);
    EXPECT_EQ(info.Height, 32u);
    EXPECT_EQ(info.MipLevels, 1u);
    EXPECT_EQ(info.Format, Attr(s, ATTR_FORMAT));
    EXPECT_EQ(info.KindFlags, Attr(s, ATTR_KIND));
    EXPECT_EQ(info.CallerMemory, nullptr);
    ASSERT_EQ(ResDoubles().links.size(), 1u);
    EXPECT_EQ(ResDoubles().links[0].First, nullptr);
    EXPECT_EQ(ResDoubles().links[0].Second, s);
    // The source keeps its shadow in this pointer slot, which is how the second present finds it
    // again instead of creating another.
    auto* shadow = static_cast<HAL_SURFACE*>(AsResourceSurface(s)->pointers['H']);
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(ResDoubles().links[0].Attached, shadow);
    // The shadow did not come from Make, so it is given a recognisable handle here. The second
    // present must pass it to the runtime.
    Attr(shadow, ATTR_ALLOCATION) = 0xABC;
    ASSERT_EQ(ResDoubles().blits.size(), 1u);
    EXPECT_EQ(ResDoubles().blits[0].Source, s);
    EXPECT_EQ(ResDoubles().blits[0].Target, shadow);
    EXPECT_EQ(ResDoubles().blits[0].SourceMemory, memory.data());
    EXPECT_EQ(ResDoubles().bltFlags[0][0], 0x40u);
    EXPECT_EQ(ResDoubles().bltRects[0].right, 64);
    EXPECT_EQ(ResDoubles().bltRects[0].bottom, 32);

    // The second present copies into the same shadow and presents it.
    ASSERT_EQ(funcs.pfnPresent(device, &p), S_OK);
    EXPECT_EQ(ResDoubles().creates.size(), createsBefore + 1);
    EXPECT_EQ(ResDoubles().links.size(), 1u);
    ASSERT_EQ(ResDoubles().blits.size(), 2u);
    EXPECT_EQ(ResDoubles().blits[1].Target, shadow);
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnPresentCb").back().handles, (std::vector<uint32_t>{0xABC, 0}));

    // A non-local source with an allocation takes the shadow path too; a shadow that cannot be made ends
    // the present quietly.
    LH_RESOURCE* agp = Make(D3DFORMAT_A8R8G8B8, kRT, 1, 64, 32);
    // Make gave this surface an allocation handle, so the pool word alone sends it down the shadow
    // path.
    Attr(agp->Surfaces[0], ATTR_POOL) = 4;
    // Calls are counted from one, so size plus one means the next create. This is computed after
    // Make, otherwise the resource itself would fail and not its shadow.
    ResDoubles().errorOnCall = static_cast<uint32_t>(ResDoubles().creates.size()) + 1;
    const size_t presents = rt::DeviceCallbackCalls("pfnPresentCb").size();
    p = {agp, 0, nullptr, 0, 0, 0};
    EXPECT_EQ(funcs.pfnPresent(device, &p), S_OK);
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnPresentCb").size(), presents);
    // Three more than at the start: the first shadow, the surface of agp and the failed attempt,
    // which is logged as well.
    EXPECT_EQ(ResDoubles().creates.size(), createsBefore + 3);
}

TEST_F(LockPresentTest, AMultisampledSourceIsResolvedAndADecodeTargetAskedTheVideoModule) {
    LH_RESOURCE* ms = Make(D3DFORMAT_A8R8G8B8, kRT, 1, 320, 200);
    ASSERT_NE(ms, nullptr);
    HAL_SURFACE* s = ms->Surfaces[0];
    // This bit marks the surface as multisampled. The present then resolves it in place, with the
    // same surface as source and target of the copy, and needs no shadow.
    Attr(s, ATTR_KIND) |= 0x40;
    D3DDDIARG_PRESENT p{ms, 0, nullptr, 0, 0, 0};
    ASSERT_EQ(funcs.pfnPresent(device, &p), S_OK);
    ASSERT_EQ(ResDoubles().blits.size(), 1u);
    EXPECT_EQ(ResDoubles().blits[0].Source, s);
    EXPECT_EQ(ResDoubles().blits[0].Target, s);
    EXPECT_EQ(ResDoubles().bltFlags[0][0], 0x80100u);
    EXPECT_EQ(ResDoubles().bltRects[0].right, 320);
    EXPECT_EQ(ResDoubles().bltRects[0].bottom, 200);
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnPresentCb").size(), 1u);

    // The private decode target: the video module may refuse (nothing presented) or put another surface.
    Attr(s, ATTR_KIND) &= ~0x40u;
    Attr(s, ATTR_FORMAT) = 4143;
    LockDbl().videoPrepareResult = 2;
    EXPECT_EQ(funcs.pfnPresent(device, &p), S_OK);
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnPresentCb").size(), 1u);
    LH_RESOURCE* other = Make(D3DFORMAT_A8R8G8B8, kRT, 1, 320, 200);
    LockDbl().videoPrepareResult = 0;
    // The video module names a replacement, and its allocation must reach the runtime instead of
    // the one belonging to the surface in the request.
    LockDbl().videoPresent = other->Surfaces[0];
    EXPECT_EQ(funcs.pfnPresent(device, &p), S_OK);
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnPresentCb").back().handles,
              (std::vector<uint32_t>{Attr(other->Surfaces[0], ATTR_ALLOCATION), 0}));
}

TEST_F(LockPresentTest, SetDisplayModeCallsTheRuntimeForPrimariesAndBackBuffersOnly) {
    LH_RESOURCE* tex = Make(D3DFORMAT_A8R8G8B8, kTexture, 1, 64, 64);
    LH_RESOURCE* primary = Make(D3DFORMAT_X8R8G8B8, kRT | D3DDDI_RESOURCE_PRIMARY, 1, 640, 480);
    ASSERT_NE(tex, nullptr);
    ASSERT_NE(primary, nullptr);
    D3DDDIARG_SETDISPLAYMODE m{tex, 0};
    EXPECT_EQ(funcs.pfnSetDisplayMode(device, &m), S_OK);
    // A missing resource is accepted quietly, like one that is not on display: S_OK and no
    // callback.
    m = {nullptr, 0};
    EXPECT_EQ(funcs.pfnSetDisplayMode(device, &m), S_OK);
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnSetDisplayModeCb").size(), 0u);
    // Either kind bit alone is enough for the call, so each is written as the whole kind word.
    for (uint32_t kind : {0x8u, 0x100u}) {
        Attr(primary->Surfaces[0], ATTR_KIND) = kind;
        m = {primary, 0};
        EXPECT_EQ(funcs.pfnSetDisplayMode(device, &m), S_OK);
        ASSERT_FALSE(rt::DeviceCallbackCalls("pfnSetDisplayModeCb").empty());
        EXPECT_EQ(rt::DeviceCallbackCalls("pfnSetDisplayModeCb").back().handles,
                  std::vector<uint32_t>{Attr(primary->Surfaces[0], ATTR_ALLOCATION)});
    }
    // Entry 4 is the answer of pfnSetDisplayModeCb. The request still names the primary with the
    // last kind from the loop, so the callback is reached and its error has to come back
    // unchanged.
    rt::DeviceCallbackSettings().results[4] = kRefused;
    EXPECT_EQ(funcs.pfnSetDisplayMode(device, &m), kRefused);
}

} // namespace
