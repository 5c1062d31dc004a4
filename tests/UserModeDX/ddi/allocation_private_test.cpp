// The allocation private data as the miniport receives it during pfnAllocateCb, the handles recorded from
// the runtime's answer, and the freeing of allocations and resources.
#include <cstddef>
#include <cstring>
#include <functional>
#include <vector>

#include "UserModeDX/surface/allocation_services.h"
#include "device_fixture.h"

namespace {

using orx_test::AsSurface;
using orx_test::DevDoubles;
using orx_test::DeviceFunctionTest;
using orx_test::FakeSurface;
namespace rt = plat::runtime;

// Turns a plain number into a pointer-shaped handle. Nothing lies behind such a handle, so the
// cases compare it by value and must not read through it.
void* Handle(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Copies four bytes out instead of casting, since a byte vector promises no word access at the
// offset. The offset is not checked: the caller must keep offset + 4 within the vector, as in the
// last read below, 148 + 4 = 152.
uint32_t WordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t w = 0;
    std::memcpy(&w, bytes.data() + offset, 4);
    return w;
}

// Holds one complete allocation request and the objects it points at. The request refers to
// record, info and surface by address, so a test changes a case by editing those members and then
// calls LH_CreateAllocation with the same request.
class AllocationTest : public DeviceFunctionTest {
protected:
    // The base set-up has to run first, because lh and its Hal are read right after it.
    void SetUp() override {
        DeviceFunctionTest::SetUp();
        hal = lh->Hal;
        // Gives the 32 bytes the distinct values 0xA0 to 0xBF, so that a copy which is shifted or
        // cut short fails the comparison of the descriptor's pixel format.
        for (uint8_t i = 0; i < 32; ++i)
            pixelFormat[i] = static_cast<uint8_t>(0xA0 + i);
        // The keys are surface attribute numbers. The descriptor test expects these values back,
        // for example 6 and 7 as width and height, 9 and 10 as the aligned sizes and 22 as the
        // aligned pitch of 704 pixels at 4 bytes, 2816.
        surface.attributes = {{1, 0x100}, {6, 640},   {7, 480}, {9, 704},     {10, 512},
                              {12, 32},   {22, 2816}, {73, 11}, {35, 0x2015}, {54, 2}};
        // Pointers 101 and 102 lead to one record, which is why the descriptor's embedded and
        // current allocations are expected to be equal.
        surface.pointers = {{34, pixelFormat}, {101, &embedded}, {102, &embedded}};
        DevDoubles().surfaces.push_back(&surface);

        uint32_t* words = reinterpret_cast<uint32_t*>(&info);
        // The fill runs over the structure as raw words, pointer members included. The assignments
        // after it must therefore stay after it: they replace made-up pointers with null or with a
        // known handle.
        for (uint32_t i = 0; i < sizeof(SURFACE_CREATE_INFO) / 4; ++i)
            words[i] = 0x1000 + i; // every word distinct
        // This word can decide whether the runtime is asked at all: EdgeCases stores
        // SURFACE_CREATE_NO_KERNEL_ALLOCATION here and then expects no callback.
        info.FlagWord2 = 0x4;
        // Not zero, so that a source id taken from the create info differs from the 0 expected
        // when there is no create info.
        info.VidPnSourceId = 1;
        info.CallerMemory = nullptr;
        info.PixelFormat = nullptr;
        info.hResource = Handle(0x777);
        info.ppSurface = nullptr;
        info.SharedData = nullptr;

        request = {};
        request.SegmentKind = UMD_SEGMENT_APERTURE;
        request.Flags = UMD_ALLOCATION_FROM_TOP;
        request.Size = 0x10000;
        request.Alignment = 4096;
        // This value and the next two are small distinct markers. A swap of these words shows in
        // the byte-exact table, where they stand at offsets 16, 20 and 24.
        request.RoundedSize = 0x11;
        request.CpuAddress = 0x22;
        request.AlignedAddress = 0x33;
        // The call writes its results into this record, so a test that uses another record must
        // redirect this pointer first.
        request.Allocation = &record;
        request.hResource = Handle(0x777);
        request.Surface = AsSurface(&surface);
        // A recognisable address with no descriptor behind it. With a surface the call sends a
        // descriptor of its own; without one this word travels as it is.
        request.SurfaceDesc = reinterpret_cast<const UMD_SURFACE_DESC*>(uintptr_t{0x5150});
        request.CreateInfo = &info;
    }

    // Records what the miniport would read during the call: the private data and the descriptor it points at.
    void CaptureDuringCall() {
        // The checker runs inside the allocate callback. It copies the descriptor there because
        // the test looks at it only after LH_CreateAllocation has returned, and the descriptor
        // belongs to that call.
        rt::DeviceCallbackSettings().allocateChecker = [this](const D3DDDICB_ALLOCATE& a) {
            // A failed ASSERT leaves only this lambda, not the test. The call then goes on, and
            // the test fails with nothing captured.
            ASSERT_EQ(a.NumAllocations, 1u);
            const auto* data = static_cast<const UMD_ALLOCATION_PRIVATE_DATA*>(a.pAllocationInfo[0].pPrivateDriverData);
            sentDescPointer = data->Data.SurfaceDesc;
            // Without a surface the pointer is the request's marker 0x5150, which cannot be read,
            // so the copy needs both pointers to be set.
            if (data->Data.SurfaceDesc && data->Data.Surface)
                std::memcpy(&sentDesc, data->Data.SurfaceDesc, sizeof sentDesc);
        };
    }

    // A record holding earlier handles, so that the cases show which paths clear them.
    void SetUpRecord() {
        record = VIDMEM_ALLOCATION{};
        // 0xABAB differs from the handles the runtime gives in these cases. Afterwards 0xABAB
        // means the record was left alone, 0 means it was cleared and 0x100 means it was filled.
        record.hAllocation = 0xABAB;
        record.hResource = Handle(0xABAB);
        request.Allocation = &record;
    }

    HAL_CONTEXT* hal = nullptr;
    FakeSurface surface;
    uint8_t pixelFormat[32];
    VIDMEM_ALLOCATION embedded{};
    SURFACE_CREATE_INFO info{};
    VIDMEM_ALLOCATION record{};
    UMD_ALLOCATION_DATA request{};
    UMD_SURFACE_DESC sentDesc{};
    // Kept only to compare addresses. What it pointed at is preserved in sentDesc.
    const UMD_SURFACE_DESC* sentDescPointer = nullptr;
};

TEST_F(AllocationTest, PrivateDataAndDescriptorAsTheMiniportReadsThem) {
    CaptureDuringCall();
    rt::DeviceCallbackSettings().nextAllocationHandle = 0x100; // the handle the runtime gives this allocation
    // Starts the capture buffer at 0xEE, so the checks for zero bytes can pass only if the checker
    // really copied a descriptor over it.
    std::memset(&sentDesc, 0xEE, sizeof sentDesc);
    ASSERT_EQ(LH_CreateAllocation(hal, &request), S_OK);
    ASSERT_EQ(CallbacksSinceSetUp().size(), 1u);
    const rt::CallbackCall call = CallbacksSinceSetUp()[0];
    EXPECT_EQ(call.name, "pfnAllocateCb");
    EXPECT_EQ(call.device, orx_test::RuntimeHandle(orx_test::kRuntimeDevice));
    EXPECT_EQ(call.resourceData, (std::vector<uint8_t>{0xBE, 0xBA, 0xFE, 0xCA}));
    EXPECT_EQ(call.resource, Handle(0x777));
    ASSERT_EQ(call.numAllocations, 1u);
    // The two values have different origins: the source id 1 comes from the create info, the
    // primary flag from the surface's kind 0x100.
    EXPECT_EQ(call.vidPnSourceIds[0], 1u);
    EXPECT_EQ(call.allocationFlags[0], D3DDDI_ALLOCATIONINFO_PRIMARY);
    const std::vector<uint8_t>& bytes = call.allocationData[0];
    // Has to be an ASSERT, since the copy below reads this many bytes from the vector.
    ASSERT_EQ(bytes.size(), sizeof(UMD_ALLOCATION_PRIVATE_DATA));

    // Field by field.
    UMD_ALLOCATION_PRIVATE_DATA sent;
    std::memcpy(&sent, bytes.data(), sizeof sent);
    EXPECT_EQ(sent.Data.SegmentKind, UMD_SEGMENT_APERTURE);
    EXPECT_EQ(sent.Data.Flags, UMD_ALLOCATION_FROM_TOP);
    EXPECT_EQ(sent.Data.Size, 0x10000u);
    EXPECT_EQ(sent.Data.Alignment, 4096u);
    EXPECT_EQ(sent.Data.AlignedAddress, 0x33u);
    EXPECT_EQ(sent.Data.Allocation, &record);
    EXPECT_EQ(sent.Data.hResource, Handle(0x777));
    EXPECT_EQ(sent.Data.Surface, AsSurface(&surface));
    EXPECT_NE(sent.Data.SurfaceDesc, request.SurfaceDesc); // the call's own descriptor
    // The recorded private data holds the same descriptor address as the checker saw, which ties
    // sentDesc to this allocation.
    EXPECT_EQ(sent.Data.SurfaceDesc, sentDescPointer);
    EXPECT_EQ(sent.Data.CreateInfo, &info);
    // The copy matches the create info but for one word: the pitch, filled with 0x1007 in SetUp,
    // is replaced by the surface's 2816.
    SURFACE_CREATE_INFO expectedCopy = info;
    expectedCopy.Pitch = 2816; // the surface's aligned pitch
    EXPECT_EQ(std::memcmp(&sent.CreateInfoCopy, &expectedCopy, sizeof expectedCopy), 0);

    // The offsets hold only where pointers take four bytes: 12 request words make 48 bytes, 26
    // words of create info make 104, together 152. Other builds rely on the checks by field above.
    if (sizeof(void*) == 4) {
        // Byte-exact on the target: the request at 0-47 with the descriptor at 40, the copy at 48.
        EXPECT_EQ(bytes.size(), 152u);
        const uint32_t head[12] = {1,
                                   2,
                                   0x10000,
                                   4096,
                                   0x11,
                                   0x22,
                                   0x33,
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&record)),
                                   0x777,
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&surface)),
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sentDescPointer)),
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&info))};
        for (size_t i = 0; i < 12; ++i)
            EXPECT_EQ(WordAt(bytes, i * 4), head[i]) << "offset " << i * 4;
        for (size_t i = 0; i < 26; ++i) {
            // Word 7 is the pitch, at byte 48 + 28 = 76 of the private data.
            const uint32_t expected = i == 7 ? 2816u : reinterpret_cast<const uint32_t*>(&info)[i];
            EXPECT_EQ(WordAt(bytes, 48 + i * 4), expected) << "offset " << 48 + i * 4;
        }
    }

    // The descriptor as it stood during the call: the named offsets filled, every other byte zero.
    std::vector<uint8_t> desc(sizeof sentDesc);
    std::memcpy(desc.data(), &sentDesc, desc.size());
    EXPECT_EQ(sentDesc.KindFlags, 0x100u);
    EXPECT_EQ(sentDesc.Width, 640u);
    EXPECT_EQ(sentDesc.Height, 480u);
    EXPECT_EQ(sentDesc.AlignedWidth, 704u);
    EXPECT_EQ(sentDesc.AlignedHeight, 512u);
    EXPECT_EQ(sentDesc.BitsPerPixel, 32u);
    EXPECT_EQ(sentDesc.AlignedPitch, 2816u);
    EXPECT_EQ(sentDesc.TilesAcross, 11u);
    EXPECT_EQ(sentDesc.FormatCode, 0x2015u);
    EXPECT_EQ(std::memcmp(sentDesc.PixelFormat, pixelFormat, 32), 0);
    EXPECT_EQ(sentDesc.EmbeddedAllocation, &embedded);
    EXPECT_EQ(sentDesc.CurrentAllocation, sentDesc.EmbeddedAllocation);
    // This loop and the two after it cover the gaps between the filled fields. Their bounds come
    // from offsetof, so they follow the structure when pointers are wider.
    for (size_t i = 0; i < offsetof(UMD_SURFACE_DESC, KindFlags); ++i)
        EXPECT_EQ(desc[i], 0) << i;
    for (size_t i = offsetof(UMD_SURFACE_DESC, Reserved16); i < offsetof(UMD_SURFACE_DESC, Width); ++i)
        EXPECT_EQ(desc[i], 0) << i;
    for (size_t i = offsetof(UMD_SURFACE_DESC, Reserved124); i < offsetof(UMD_SURFACE_DESC, FormatCode); ++i)
        EXPECT_EQ(desc[i], 0) << i;

    // What the call leaves behind: the record, the surface's handles, the request without a stale pointer.
    EXPECT_EQ(record.AddressA, VIDMEM_ADDRESS_RUNTIME);
    EXPECT_EQ(record.AddressB, VIDMEM_ADDRESS_RUNTIME);
    EXPECT_EQ(record.Size, 0x10000u);
    EXPECT_EQ(record.Alignment, 4096u);
    EXPECT_EQ(record.SegmentKind, UMD_SEGMENT_APERTURE);
    EXPECT_EQ(record.hResource, Handle(0x777));
    EXPECT_EQ(record.hAllocation, 0x100u);
    // Taken from surface attribute 54. The test without a surface expects 0 here.
    EXPECT_EQ(record.Pool, 2u);
    // Attributes 55, 56 and 57 receive the resource handle, the allocation handle and the kernel
    // resource handle from the runtime's answer.
    EXPECT_EQ(surface.attributes[55], 0x777u);
    EXPECT_EQ(surface.attributes[56], 0x100u);
    EXPECT_EQ(surface.attributes[57], 0x4000u);
    EXPECT_EQ(request.SurfaceDesc, reinterpret_cast<const UMD_SURFACE_DESC*>(uintptr_t{0x5150}));
    EXPECT_EQ(request.Size, 0x10000u);
    EXPECT_EQ(hal->LastError, 0);
}

// Kinds 0x8 and 0x100 make an allocation primary and 0x80 does not. The source id depends only on
// the create info: it is 1 for the non-primary kind 0x80 too, and 0 for the primary kind 0x108
// without info.
TEST_F(AllocationTest, PrimaryFlagAndSourceId) {
    struct Case {
        uint32_t kind;
        bool withInfo;
        uint32_t flags;
        uint32_t sourceId;
    };
    const Case cases[] = {
        {0x8, true, D3DDDI_ALLOCATIONINFO_PRIMARY, 1},
        {0x100, true, D3DDDI_ALLOCATIONINFO_PRIMARY, 1},
        {0x80, true, 0, 1},
        {0x108, false, D3DDDI_ALLOCATIONINFO_PRIMARY, 0},
        {0x0, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.withInfo ? " with" : " without") << " info");
        // Empties the call list, so that index 0 below is this row's call.
        rt::ResetDeviceCallbacks();
        surface.attributes[1] = c.kind;
        request.CreateInfo = c.withInfo ? &info : nullptr;
        ASSERT_EQ(LH_CreateAllocation(hal, &request), S_OK);
        ASSERT_EQ(rt::DeviceCallbackCalls().size(), 1u);
        EXPECT_EQ(rt::DeviceCallbackCalls()[0].allocationFlags[0], c.flags);
        EXPECT_EQ(rt::DeviceCallbackCalls()[0].vidPnSourceIds[0], c.sourceId);
    }
}

TEST_F(AllocationTest, WithoutSurfaceTheRequestsDescriptorWordAndZeroCopyTravel) {
    request.Surface = nullptr;
    request.CreateInfo = nullptr;
    ASSERT_EQ(LH_CreateAllocation(hal, &request), S_OK);
    ASSERT_EQ(CallbacksSinceSetUp().size(), 1u);
    UMD_ALLOCATION_PRIVATE_DATA sent;
    std::memcpy(&sent, CallbacksSinceSetUp()[0].allocationData[0].data(), sizeof sent);
    EXPECT_EQ(sent.Data.SurfaceDesc, request.SurfaceDesc);
    const SURFACE_CREATE_INFO zero{};
    EXPECT_EQ(std::memcmp(&sent.CreateInfoCopy, &zero, sizeof zero), 0);
    // Without a surface there is no kind to make the allocation primary and no pool attribute,
    // hence 0 here and in the record.
    EXPECT_EQ(CallbacksSinceSetUp()[0].allocationFlags[0], 0u);
    EXPECT_EQ(record.Pool, 0u);
}

// The handles left in the record show how far each call came. A missing callback or a held error
// returns with 0xABAB untouched, while size 0 and a refusal by the runtime leave both handles
// cleared.
TEST_F(AllocationTest, EdgeCases) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int32_t result;
        size_t allocateCalls;
        uint32_t kernelHandle; // record afterwards
        void* resourceHandle;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"size 0", [&] { request.Size = 0; }, E_INVALIDARG, 0, 0, nullptr, [] {}},
        {"no pfnAllocateCb", [&] { device->Callbacks.pfnAllocateCb = nullptr; }, E_FAIL, 0, 0xABAB, Handle(0xABAB),
         [] {}},
        {"held last error", [&] { hal->LastError = E_OUTOFMEMORY; }, 3, 0, 0xABAB, Handle(0xABAB),
         [&] { EXPECT_EQ(hal->LastError, E_OUTOFMEMORY); }},
        {"no kernel allocation", [&] { info.FlagWord2 = SURFACE_CREATE_NO_KERNEL_ALLOCATION; }, S_OK, 0, 0, nullptr,
         [&] {
             EXPECT_EQ(record.AddressA, VIDMEM_ADDRESS_RUNTIME);
             EXPECT_EQ(record.AddressB, VIDMEM_ADDRESS_RUNTIME);
             EXPECT_EQ(record.Size, 0x10000u);
             EXPECT_EQ(record.SegmentKind, UMD_SEGMENT_APERTURE);
             EXPECT_EQ(record.Alignment, 4096u);
             // The surface learns its resource handle even without a kernel allocation, although
             // the record's own handles stay empty.
             EXPECT_EQ(surface.attributes[55], 0x777u);
         }},
        // Only the kernel resource handle is unknown: the allocation keeps the handle it was given.
        {"kernel resource left unset", [&] { rt::DeviceCallbackSettings().kmResourceAnswer = D3DDDI_KMRESOURCE_UNSET; },
         S_OK, 1, 0x100, Handle(0x777),
         [&] {
             EXPECT_EQ(surface.attributes[56], 0x100u);
             // An unset answer is stored as all ones, where a normal answer left 0x4000.
             EXPECT_EQ(surface.attributes[57], 0xFFFFFFFFu);
         }},
        {"the runtime refuses", [&] { rt::DeviceCallbackSettings().results[0] = E_OUTOFMEMORY; }, E_OUTOFMEMORY, 1, 0,
         nullptr, [&] { EXPECT_EQ(hal->LastError, E_OUTOFMEMORY); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reset and the fresh record must come before prepare, which changes callback settings
        // and request fields that they would otherwise overwrite.
        rt::ResetDeviceCallbacks();
        SetUpRecord();
        c.prepare();
        EXPECT_EQ(LH_CreateAllocation(hal, &request), c.result);
        EXPECT_EQ(rt::DeviceCallbackCalls("pfnAllocateCb").size(), c.allocateCalls);
        EXPECT_EQ(record.hAllocation, c.kernelHandle);
        EXPECT_EQ(record.hResource, c.resourceHandle);
        c.check();
        // Put the device back for the next case.
        hal->LastError = 0;
        // Brings back the callback that a row may have set to null.
        device->Callbacks = deviceCallbacks;
        info.FlagWord2 = 0x4;
        request.Size = 0x10000;
        // Removes what this call stored, so that the next row's check cannot pass on an old value.
        surface.attributes.erase(55);
        surface.attributes.erase(56);
        surface.attributes.erase(57);
    }
}

// Two allocations share resource 0x900. Destroying the first frees the resource as a whole, and
// destroying the second must not ask the runtime again. Creating an allocation under the same
// handle later has to make it freeable once more.
TEST_F(AllocationTest, DestroyFreesAResourceOnceAndAgainAfterItsHandleCameBack) {
    VIDMEM_ALLOCATION first{}, second{};
    auto allocate = [&](VIDMEM_ALLOCATION& r, uintptr_t resource) {
        request.Allocation = &r;
        request.hResource = Handle(resource);
        ASSERT_EQ(LH_CreateAllocation(hal, &request), S_OK);
    };
    allocate(first, 0x900);
    allocate(second, 0x900);
    EXPECT_EQ(LH_DestroyAllocation(hal, &first), S_OK);
    EXPECT_EQ(LH_DestroyAllocation(hal, &second), S_OK);
    std::vector<rt::CallbackCall> frees = rt::DeviceCallbackCalls("pfnDeallocateCb");
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].resource, Handle(0x900));
    // A free by resource names no allocations: the handle alone covers both records.
    EXPECT_EQ(frees[0].numAllocations, 0u);

    // The runtime hands the freed handle to a new resource: its allocation is freed too.
    VIDMEM_ALLOCATION reused{};
    allocate(reused, 0x900);
    EXPECT_EQ(LH_DestroyAllocation(hal, &reused), S_OK);
    // The list was not reset in between, so 2 means one further free.
    EXPECT_EQ(rt::DeviceCallbackCalls("pfnDeallocateCb").size(), 2u);
}

TEST_F(AllocationTest, AnAllocationWithoutResourceIsFreedByTheHandleItWasGiven) {
    // The runtime leaves the kernel resource handle of an allocation that belongs to no resource.
    rt::DeviceCallbackSettings().kmResourceAnswer = D3DDDI_KMRESOURCE_UNSET;
    // Chosen to differ from the usual 0x100, so the free below must have used the handle given to
    // this very allocation.
    rt::DeviceCallbackSettings().nextAllocationHandle = 0x5A0;
    request.hResource = nullptr;
    ASSERT_EQ(LH_CreateAllocation(hal, &request), S_OK);
    EXPECT_EQ(record.hAllocation, 0x5A0u);
    EXPECT_EQ(record.hResource, nullptr);

    EXPECT_EQ(LH_DestroyAllocation(hal, &record), S_OK);
    std::vector<rt::CallbackCall> frees = rt::DeviceCallbackCalls("pfnDeallocateCb");
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].resource, nullptr);
    EXPECT_EQ(frees[0].numAllocations, 1u);
    // With no resource handle the free lists the single allocation instead, the opposite of the
    // free by resource above.
    EXPECT_EQ(frees[0].handles, std::vector<uint32_t>{0x5A0});
    EXPECT_EQ(hal->LastError, S_OK);
}

// Covers which records lead to a free call and which error the caller sees. A record with neither
// handle counts as success without a call, whereas a null record fails.
TEST_F(AllocationTest, DestroyCases) {
    struct Case {
        const char* name;
        VIDMEM_ALLOCATION record;
        bool nullRecord;
        std::function<void()> prepare;
        int32_t result;
        size_t calls;
        std::vector<uint32_t> handles;
    };
    VIDMEM_ALLOCATION single{};
    single.hAllocation = 0x321;
    VIDMEM_ALLOCATION nothing{};
    const Case cases[] = {
        {"allocation without resource", single, false, [] {}, S_OK, 1, {0x321}},
        {"neither handle", nothing, false, [] {}, S_OK, 0, {}},
        {"null record", nothing, true, [] {}, E_FAIL, 0, {}},
        {"no pfnDeallocateCb", single, false, [&] { device->Callbacks.pfnDeallocateCb = nullptr; }, E_FAIL, 0, {}},
        {"held last error", single, false, [&] { hal->LastError = E_FAIL; }, 3, 0, {}},
        {"the runtime refuses",
         single,
         false,
         [&] { rt::DeviceCallbackSettings().results[1] = static_cast<HRESULT>(0xC0000017u); },
         static_cast<HRESULT>(0xC0000017u),
         1,
         {0x321}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rt::ResetDeviceCallbacks();
        c.prepare();
        // The table rows are const and the function takes a writable record, so each row works on
        // a copy.
        VIDMEM_ALLOCATION r = c.record;
        EXPECT_EQ(LH_DestroyAllocation(hal, c.nullRecord ? nullptr : &r), c.result);
        std::vector<rt::CallbackCall> frees = rt::DeviceCallbackCalls("pfnDeallocateCb");
        ASSERT_EQ(frees.size(), c.calls);
        // Rows without a call have no first entry to look at.
        if (c.calls) {
            EXPECT_EQ(frees[0].resource, nullptr);
            EXPECT_EQ(frees[0].numAllocations, 1u);
            EXPECT_EQ(frees[0].handles, c.handles);
        }
        // Result 3 reports that an earlier error is still held, here E_FAIL, which stays in place.
        // In the other rows the last error equals the result, S_OK included.
        if (c.result != 3) {
            EXPECT_EQ(hal->LastError, c.result);
        }
        // A held error would turn the next row's call away with 3 before it reached the runtime.
        hal->LastError = 0;
        device->Callbacks = deviceCallbacks;
    }
}

} // namespace
