// Resources through the device functions: creation requests and the surface-layer calls they make, the
// refusals, the undoing of failed creations, opening from the two private-data forms, destruction and the
// residency query, over a recording surface layer and video module.
#include <sys/mman.h>

#include <cstring>
#include <vector>

#include "UserModeDX/ddi/format_translation.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "device_fixture.h"
#include "doubles/resource_doubles.h"
#include "platform/runtime/d3dddi_resource.h"

namespace resource_handlers_test {

namespace {

using orx_test::AsResourceSurface;
using orx_test::DeviceFunctionTest;
using orx_test::ResDoubles;
using orx_test::ResourceSurface;
namespace rt = plat::runtime;

// The value a request carries in hResource on entry. The code here only compares it. A refused
// call must leave it in place, and a successful one replaces it with the driver's own handle.
constexpr uintptr_t kRuntimeResource = 0x5E50;

// Fixture for the creation tests. Request builds an argument block, Create sends it through the
// device function and remembers the handle, and TearDown destroys what is still remembered before
// it checks for leaks. A test that destroys a resource itself has to call Forget, or TearDown
// would destroy it a second time.
class ResourceTest : public DeviceFunctionTest {
protected:
    void SetUp() override {
        DeviceFunctionTest::SetUp();
        orx_test::UseResourceDoubles();
        // The baseline is read after the base fixture and the doubles are set up, so their own
        // heap blocks are part of it. TearDown compares against it before either of them is taken
        // down again, so a difference comes from the test's resources.
        heapBefore = plat::win32::HeapLiveBlocks();
    }
    void TearDown() override {
        // Destruction needs a working device and the recording doubles, so it runs before
        // everything else here. The leak checks that follow mean nothing until the remembered
        // resources are gone.
        for (void* r : live)
            EXPECT_EQ(funcs.pfnDestroyResource(device, r), S_OK);
        EXPECT_EQ(ResDoubles().doubleDestroys, 0u);
        EXPECT_EQ(ResDoubles().LiveSurfaces(), 0u);
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), heapBefore);
        orx_test::ResetResourceDoubles();
        DeviceFunctionTest::TearDown();
    }

    // The request points into infos, so it is good only until the next Request call refills that
    // vector. Requests held side by side share the same surface entries and work only while count
    // and sizes agree. A test may also edit infos after this call to change the request.
    D3DDDIARG_CREATERESOURCE Request(uint32_t format, uint32_t pool, uint32_t flags, uint32_t count,
                                     uint32_t width = 64, uint32_t height = 64) {
        // Each of the count entries gets the same width and height, even for a mip chain, with no
        // caller memory and no pitch.
        infos.assign(count, D3DDDI_SURFACEINFO{width, height, 0, nullptr, 0, 0});
        D3DDDIARG_CREATERESOURCE a{};
        a.Format = format;
        a.Pool = pool;
        a.pSurfList = infos.data();
        a.SurfCount = count;
        a.hResource = reinterpret_cast<void*>(kRuntimeResource);
        a.Flags = flags;
        return a;
    }
    // Creates and keeps the resource for destruction at the end; null on failure.
    LH_RESOURCE* Create(D3DDDIARG_CREATERESOURCE& a) {
        if (funcs.pfnCreateResource(device, &a) != S_OK)
            return nullptr;
        live.push_back(a.hResource);
        return static_cast<LH_RESOURCE*>(a.hResource);
    }
    // The driver handle and the LH_RESOURCE pointer are the same value, so the pointer is enough
    // to find the entry in live.
    void Forget(LH_RESOURCE* r) { std::erase(live, static_cast<void*>(r)); }
    // Returns a reference, so assigning to it changes what the next creation on this device reads.
    uint32_t& Setting(uint32_t id) { return lh->Hal->Settings[id]; }

    std::vector<D3DDDI_SURFACEINFO> infos;
    // Driver handles of the resources still to be destroyed, in order of creation.
    std::vector<void*> live;
    size_t heapBefore = 0;
};

constexpr uint32_t kTexture = D3DDDI_RESOURCE_TEXTURE;
constexpr uint32_t kAutogen = D3DDDI_RESOURCE_AUTOGENMIPMAP;
constexpr uint32_t kCube = D3DDDI_RESOURCE_CUBEMAP;
constexpr uint32_t kRT = D3DDDI_RESOURCE_RENDERTARGET;
constexpr uint32_t kVB = D3DDDI_RESOURCE_VERTEXBUFFER;
constexpr uint32_t kIB = D3DDDI_RESOURCE_INDEXBUFFER;

// Checks how many entries a texture gets and in what order they lie. The longer side decides the
// level count: 256, 128, 64, 32, 16, 8, 4, 2, 1 makes 9 levels, although the side of 64 alone
// would give 7.
TEST_F(ResourceTest, TexturesGetOneCreationCallAndEntriesFromTheirChain) {
    // 256 x 64 with automatic levels: 9 levels, one entry each.
    D3DDDIARG_CREATERESOURCE a = Request(D3DFORMAT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, kTexture | kAutogen, 1, 256, 64);
    LH_RESOURCE* r = Create(a);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Opened, 0u);
    EXPECT_EQ(r->Count, 9u);
    EXPECT_EQ(r->Pool, D3DDDIPOOL_VIDEOMEMORY);
    EXPECT_EQ(r->Flags, kTexture | kAutogen);
    ASSERT_EQ(ResDoubles().creates.size(), 1u);
    const SURFACE_CREATE_INFO& info = ResDoubles().creates[0].info;
    EXPECT_EQ(info.MipLevels, 9u);
    EXPECT_EQ(info.Format, 0x203Cu);
    EXPECT_EQ(info.Pool, 2u);
    EXPECT_EQ(info.hResource, reinterpret_cast<void*>(kRuntimeResource));
    // Compared as a whole word, so an extra kind flag fails the test just as a missing one does.
    EXPECT_EQ(info.KindFlags, 0x20u | 0x800000u | SURFACE_KIND_SWAP_CANDIDATE);
    EXPECT_EQ(ResDoubles().creates[0].pixelFormat.BitCount, 32u);
    for (uint32_t k = 0; k < 9; ++k) {
        // Asserted before the surface is looked into, because the next line dereferences it.
        ASSERT_NE(r->Surfaces[k], nullptr);
        EXPECT_EQ(AsResourceSurface(r->Surfaces[k])->attributes[1001], k) << "level of entry " << k;
    }

    // 128 x 128 cube with automatic levels: 8 levels x 6 faces; every surface gets its face table.
    D3DDDIARG_CREATERESOURCE cube =
        Request(D3DFORMAT_X8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, kTexture | kAutogen | kCube, 1, 128, 128);
    LH_RESOURCE* c = Create(cube);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Count, 48u);
    for (uint32_t face = 0; face < 6; ++face) {
        for (uint32_t level = 0; level < 8; ++level) {
            // Faces are the outer order and levels the inner one, with 8 levels to a face. Face 2,
            // level 3 is therefore entry 2 * 8 + 3 = 19.
            ResourceSurface* s = AsResourceSurface(c->Surfaces[face * 8 + level]);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->attributes[1000], face);
            EXPECT_EQ(s->attributes[1001], level);
            ASSERT_EQ(s->faceTable.size(), 6u);
            // A face table names the surfaces of the same level on all six faces, the surface
            // itself included. For level 3 these are entries 3, 11, 19, 27, 35 and 43, whichever
            // face is asked.
            for (uint32_t f = 0; f < 6; ++f)
                EXPECT_EQ(s->faceTable[f], c->Surfaces[f * 8 + level]) << face << " " << level << " " << f;
        }
    }

    // Without automatic levels the entries follow SurfCount.
    D3DDDIARG_CREATERESOURCE plain = Request(D3DFORMAT_A8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, kTexture, 3, 32, 32);
    // SurfCount and MipLevels are both 3 here: the first gives the number of entries, the second
    // is handed on to the surface layer.
    plain.MipLevels = 3;
    LH_RESOURCE* p = Create(plain);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Count, 3u);
    EXPECT_EQ(ResDoubles().creates.back().info.MipLevels, 3u);
}

// Several render targets in one request take one creation call each, unlike a texture, whose
// levels all come from a single call.
TEST_F(ResourceTest, ASwapChainIsCreatedSurfaceBySurfaceAndLinkedInOrder) {
    D3DDDIARG_CREATERESOURCE a = Request(D3DFORMAT_X8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, kRT, 3, 640, 480);
    // Multisampling is switched off so that the fourth sample word holds nothing but the bits for
    // the call's place in the chain.
    Setting(DS_VKTDW_MultiSampleCount) = 0;
    LH_RESOURCE* r = Create(a);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(ResDoubles().creates.size(), 3u);
    // The first call carries 0x8, the last 0x10 and the one between neither. A request for a
    // single surface is first and last at once and carries 0x18, which the multisampling test
    // relies on.
    const uint32_t options[] = {0x8, 0x0, 0x10};
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(ResDoubles().creates[i].sample.size(), 4u);
        EXPECT_EQ(ResDoubles().creates[i].sample[3], options[i]) << "call " << i;
        EXPECT_EQ(ResDoubles().creates[i].info.KindFlags, 0x80u); // a render target, no swap candidate
    }
    // Three surfaces need two links, 0 to 1 and 1 to 2. There is no link from the last surface
    // back to the first.
    ASSERT_EQ(ResDoubles().links.size(), 2u);
    EXPECT_EQ(ResDoubles().links[0].First, r->Surfaces[0]);
    EXPECT_EQ(ResDoubles().links[0].Second, r->Surfaces[1]);
    EXPECT_EQ(ResDoubles().links[1].First, r->Surfaces[1]);
    EXPECT_EQ(ResDoubles().links[1].Second, r->Surfaces[2]);
    // Each new render target is recorded with the use of a new target.
    ASSERT_EQ(orx_test::DevDoubles().trackedUses.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        // The targets are recorded one at a time, each in slot 0 of its own request, in the order
        // of the chain.
        EXPECT_EQ(orx_test::DevDoubles().trackedUses[i][0], 0x800000u);
        EXPECT_EQ(orx_test::DevDoubles().trackedRequests[i].Targets[0], r->Surfaces[i]);
    }
}

// Runs one creation for each combination of setting and request and looks at the sample words of
// the call. The sample code holds the type in its low bits and the quality from bit 5 up, so type
// 4 with quality 1 gives 4 + 32 = 36. The option bits tell a request by the application (1) from a
// forced one (3).
TEST_F(ResourceTest, MultisamplingFollowsTheSetting) {
    struct Case {
        uint32_t setting;
        uint32_t flags;
        uint32_t type;
        uint32_t quality;
        uint32_t code;
        uint32_t options; // without the first and last call bits
        bool kind40;
    };
    // In the forced rows the application asks for type 0 and still gets samples. The texture row
    // asks for type 2 and gets none, since forcing reaches only render targets and depth buffers
    // and the application no longer decides.
    const Case cases[] = {
        {0, kRT, 4, 0, 0, 0, false},                     // off: the application's request is ignored
        {0x80000000u, kRT, 4, 1, 4 | (1 << 5), 1, true}, // default: the application decides
        {0x80000000u, kRT, 0, 0, 0, 0, false},
        {4, kRT, 0, 0, 4, 3, true},                     // forced: 4 samples on render targets
        {4, D3DDDI_RESOURCE_ZBUFFER, 0, 0, 4, 3, true}, // ... and depth buffers
        {1, kRT, 0, 0, 2, 3, true},                     // lowest bit 0: 2 samples
        {4, kTexture, 2, 0, 0, 0, false},               // ... not on textures
    };
    for (const Case& c : cases) {
        Setting(DS_VKTDW_MultiSampleCount) = c.setting;
        // The depth-buffer rows need a depth format; the others use an ordinary colour format.
        const uint32_t format = c.flags == D3DDDI_RESOURCE_ZBUFFER ? D3DFORMAT_D24S8 : D3DFORMAT_A8R8G8B8;
        D3DDDIARG_CREATERESOURCE a = Request(format, D3DDDIPOOL_VIDEOMEMORY, c.flags, 1);
        a.MultisampleType = c.type;
        a.MultisampleQuality = c.quality;
        ASSERT_NE(Create(a), nullptr);
        const orx_test::CreateCall& call = ResDoubles().creates.back();
        // The words are indexed and copied below, so their number has to be certain first.
        ASSERT_EQ(call.sample.size(), 4u);
        EXPECT_EQ(call.sample[2], c.code) << c.setting << " " << c.flags;
        // Each request has one surface, which is the first and the last call together, hence the
        // added 0x18.
        EXPECT_EQ(call.sample[3], c.options | 0x18) << c.setting << " " << c.flags;
        EXPECT_EQ((call.info.KindFlags & 0x40) != 0, c.kind40) << c.setting << " " << c.flags;
        if (!c.kind40) {
            // The first two sample words hold floats as raw bits, so they are copied rather than
            // converted. Without multisampling both scales must be exactly 1; the multisampled
            // rows leave them unchecked.
            float scale[2];
            std::memcpy(scale, call.sample.data(), sizeof scale);
            EXPECT_EQ(scale[0], 1.0f);
            EXPECT_EQ(scale[1], 1.0f);
        }
    }
}

TEST_F(ResourceTest, ASystemMemoryTextureTakesTheCallersMemoryAndSizes) {
    // The vector ends with the test body, before TearDown destroys the resource, so destruction
    // may not read or free this memory.
    std::vector<uint8_t> memory(8192);
    D3DDDIARG_CREATERESOURCE a = Request(D3DFORMAT_DXT1, D3DDDIPOOL_SYSTEMMEM, kTexture, 1, 1024, 64);
    // Replaces the entry that Request has just filled. The request already points at infos, so the
    // edit must come after Request and before Create. The values are width, height, depth, memory,
    // pitch and the size of the whole slice.
    infos[0] = {1024, 64, 0, memory.data(), 512, 8192};
    LH_RESOURCE* r = Create(a);
    ASSERT_NE(r, nullptr);
    const SURFACE_CREATE_INFO& info = ResDoubles().creates[0].info;
    EXPECT_EQ(info.Pool, 1u);
    EXPECT_EQ(info.CallerMemory, memory.data());
    EXPECT_EQ(info.Pitch, 512u);
    EXPECT_EQ(info.KindFlags & SURFACE_KIND_SWAP_CANDIDATE, 0u); // system memory is no swap candidate
    ResourceSurface* s = AsResourceSurface(r->Surfaces[0]);
    // The surface must use the caller's block itself; a copy would have a different address.
    EXPECT_EQ(s->userMemory, memory.data());
    EXPECT_EQ(s->attributes[6], 1024u);
    EXPECT_EQ(s->attributes[9], 1024u);
    EXPECT_EQ(s->attributes[7], 64u);
    EXPECT_EQ(s->attributes[10], 64u); // 8192 / 512 rows of blocks, four pixel rows each
    EXPECT_EQ(s->attributes[16], 512u);
    EXPECT_EQ(s->attributes[22], 512u);
    EXPECT_EQ(s->attributes[15], 1u);
    EXPECT_EQ(s->attributes[78], 1u);
}

TEST_F(ResourceTest, PlacementRulesMoveSomeResourcesToNonLocalMemory) {
    struct Case {
        const char* what;
        uint32_t format;
        uint32_t pool;
        uint32_t flags;
        uint32_t placed;
    };
    const uint32_t shared = D3DDDI_RESOURCE_SHAREDRESOURCE;
    // Rows come in contrasts. The dynamic flag alone moves a vertex buffer from pool 2 to 4, but
    // not out of system memory. A shared texture moves to 4 unless it is marked not lockable.
    // Residual data ends in 4 from each of the pools tried, and a plain surface asked for in pool
    // 3 is placed in 2.
    const Case cases[] = {
        {"dynamic vertex buffer", D3DFORMAT_VERTEXDATA, 2, kVB | D3DDDI_RESOURCE_DYNAMIC, 4},
        {"static vertex buffer", D3DFORMAT_VERTEXDATA, 2, kVB, 2},
        {"drawn-from-locked buffer", D3DFORMAT_INDEX16, 3, kIB | D3DDDI_RESOURCE_MIGHTDRAWFROMLOCKED, 4},
        {"static index buffer", D3DFORMAT_INDEX16, 2, kIB | D3DDDI_RESOURCE_HINTSTATIC, 4},
        {"dynamic vertex buffer in system memory", D3DFORMAT_VERTEXDATA, 1, kVB | D3DDDI_RESOURCE_DYNAMIC, 1},
        {"shared texture", D3DFORMAT_A8R8G8B8, 2, kTexture | shared, 4},
        {"shared texture, not lockable", D3DFORMAT_A8R8G8B8, 2, kTexture | shared | D3DDDI_RESOURCE_NOTLOCKABLE, 2},
        {"residual data in system memory", D3DFORMAT_RESIDUALDIFFERENCEDATA, 1, 0, 4},
        {"residual data in video memory", D3DFORMAT_RESIDUALDIFFERENCEDATA, 2, 0, 4},
        {"residual data in non-local memory", D3DFORMAT_RESIDUALDIFFERENCEDATA, 4, 0, 4},
        {"plain surface", D3DFORMAT_A8R8G8B8, 3, 0, 2},
    };
    for (const Case& c : cases) {
        D3DDDIARG_CREATERESOURCE a = Request(c.format, c.pool, c.flags, 1);
        ASSERT_NE(Create(a), nullptr) << c.what;
        EXPECT_EQ(ResDoubles().creates.back().info.Pool, c.placed) << c.what;
    }
    // A lockable depth format is marked.
    D3DDDIARG_CREATERESOURCE depth = Request(D3DFORMAT_D16_LOCKABLE, 2, D3DDDI_RESOURCE_ZBUFFER, 1);
    ASSERT_NE(Create(depth), nullptr);
    // Only this one bit is looked at; the other kind flags of a depth buffer are left open.
    EXPECT_EQ(ResDoubles().creates.back().info.KindFlags & 0x400000u, 0x400000u);
}

// A refused creation must fail before the surface layer is called and must leave hResource as the
// runtime passed it. The result also matters: the rows separate a lack of room (E_OUTOFMEMORY), an
// unsupported kind or format (D3DERR_NOTAVAILABLE) and a pool outside 1 to 4 (E_INVALIDARG).
TEST_F(ResourceTest, RefusalsWriteNothingAndCreateNothing) {
    struct Case {
        const char* what;
        uint32_t interfaceLevel;
        uint32_t format;
        uint32_t pool;
        uint32_t flags;
        uint32_t width;
        HRESULT result;
    };
    const Case cases[] = {
        {"vertex buffer in video memory, old runtime", 3, D3DFORMAT_VERTEXDATA, 2, kVB, 64, E_OUTOFMEMORY},
        {"index buffer in non-local memory, old runtime", 2, D3DFORMAT_INDEX16, 4, kIB, 64, E_OUTOFMEMORY},
        {"decode target beyond the engine limit", 5, D3DFORMAT_NV21, 2, D3DDDI_RESOURCE_DECODERENDERTARGET, 4096,
         E_OUTOFMEMORY},
        {"video-process target beyond the limit", 5, D3DFORMAT_YUY2, 2, D3DDDI_RESOURCE_VIDEOPROCESSRENDERTARGET, 4096,
         E_OUTOFMEMORY},
        {"UYVY without overlay", 5, D3DFORMAT_UYVY, 2, 0, 64, E_OUTOFMEMORY},
        {"text resource", 5, D3DFORMAT_A8R8G8B8, 2, D3DDDI_RESOURCE_TEXTAPI, 64, D3DERR_NOTAVAILABLE},
        {"D32", 5, D3DFORMAT_D32, 2, D3DDDI_RESOURCE_ZBUFFER, 64, D3DERR_NOTAVAILABLE},
        {"unknown format", 5, 0x12345, 2, 0, 64, D3DERR_NOTAVAILABLE},
        {"pool 0", 5, D3DFORMAT_A8R8G8B8, 0, 0, 64, E_INVALIDARG},
        {"pool 5", 5, D3DFORMAT_A8R8G8B8, 5, 0, 64, E_INVALIDARG},
    };
    // Puts the limit below the width of 4096 used by the two video rows; the other rows are 64
    // wide and stay under it.
    lh->Hal->EngineLimits[HW_LIMIT_MAX_TEXTURE_SIZE] = 2048;
    for (const Case& c : cases) {
        // Set anew for each row, because the two buffer refusals depend on an interface level of 3
        // or lower. The loop leaves the level at 5.
        lh->InterfaceVersion = c.interfaceLevel;
        D3DDDIARG_CREATERESOURCE a = Request(c.format, c.pool, c.flags, 1, c.width, 64);
        EXPECT_EQ(funcs.pfnCreateResource(device, &a), c.result) << c.what;
        EXPECT_EQ(a.hResource, reinterpret_cast<void*>(kRuntimeResource)) << c.what;
    }
    // One check covers all rows, as none of them may have reached the surface layer. It has to
    // stand before the two creations below, which do.
    EXPECT_TRUE(ResDoubles().creates.empty());
    // The old runtime's buffer in system memory is fine; so is UYVY for an overlay.
    lh->InterfaceVersion = 3;
    D3DDDIARG_CREATERESOURCE sys = Request(D3DFORMAT_VERTEXDATA, 1, kVB, 1);
    EXPECT_NE(Create(sys), nullptr);
    D3DDDIARG_CREATERESOURCE overlay = Request(D3DFORMAT_UYVY, 2, D3DDDI_RESOURCE_OVERLAY, 1);
    EXPECT_NE(Create(overlay), nullptr);
}

// Requests Direct3D 9 cannot make answer E_INVALIDARG before anything is created: surfaces without pixels,
// buffers without bytes, index buffers of a colour format, cube maps with faces that are not square. Their
// well-formed twins are created.
TEST_F(ResourceTest, MalformedRequestsAnswerInvalidArgument) {
    struct Case {
        const char* what;
        uint32_t format, flags, count, width, height;
        HRESULT result;
    };
    const Case cases[] = {
        {"texture 0 x 64", D3DFORMAT_A8R8G8B8, kTexture, 1, 0, 64, E_INVALIDARG},
        {"texture 64 x 0", D3DFORMAT_A8R8G8B8, kTexture, 1, 64, 0, E_INVALIDARG},
        {"render target 0 x 0", D3DFORMAT_X8R8G8B8, kRT, 1, 0, 0, E_INVALIDARG},
        {"vertex buffer of 0 bytes", D3DFORMAT_VERTEXDATA, kVB, 1, 0, 1, E_INVALIDARG},
        {"index buffer of 0 bytes", D3DFORMAT_INDEX16, kIB, 1, 0, 1, E_INVALIDARG},
        {"index buffer in A8R8G8B8", D3DFORMAT_A8R8G8B8, kIB, 1, 64, 1, E_INVALIDARG},
        {"index buffer in X8R8G8B8", D3DFORMAT_X8R8G8B8, kIB, 1, 64, 1, E_INVALIDARG},
        {"cube map 64 x 32", D3DFORMAT_X8R8G8B8, kTexture | kCube, 6, 64, 32, E_INVALIDARG},
        {"cube map 64 x 64", D3DFORMAT_X8R8G8B8, kTexture | kCube, 6, 64, 64, S_OK},
        {"index buffer of 16-bit indices", D3DFORMAT_INDEX16, kIB, 1, 64, 1, S_OK},
        {"index buffer of 32-bit indices", D3DFORMAT_INDEX32, kIB, 1, 64, 1, S_OK},
        {"vertex buffer of 1 byte", D3DFORMAT_VERTEXDATA, kVB, 1, 1, 1, S_OK},
        {"texture 1 x 1", D3DFORMAT_A8R8G8B8, kTexture, 1, 1, 1, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Well-formed rows add creation calls, so a refusal is measured against the count just
        // before it and not against zero.
        const size_t creates = ResDoubles().creates.size();
        D3DDDIARG_CREATERESOURCE a = Request(c.format, D3DDDIPOOL_VIDEOMEMORY, c.flags, c.count, c.width, c.height);
        const HRESULT answer = funcs.pfnCreateResource(device, &a);
        EXPECT_EQ(answer, c.result);
        if (answer == S_OK) {
            // From here hResource holds the driver's handle, so the checks for a refused request
            // no longer apply and the row ends.
            live.push_back(a.hResource);
            continue;
        }
        EXPECT_EQ(a.hResource, reinterpret_cast<void*>(kRuntimeResource));
        EXPECT_EQ(ResDoubles().creates.size(), creates);
    }
    // One face of six not square refuses the whole cube.
    D3DDDIARG_CREATERESOURCE cube = Request(D3DFORMAT_X8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, kTexture | kCube, 6, 32, 32);
    // Without automatic levels a cube of six entries has one per face, so this makes the fifth
    // face 32 x 16 and leaves the other five square. A check of the first entry alone would let
    // the cube through.
    infos[4].Height = 16;
    EXPECT_EQ(funcs.pfnCreateResource(device, &cube), E_INVALIDARG);
}

// A render target or depth surface destroyed while bound leaves its bindings first (the surface is gone after),
// as a texture leaves its stages; a target bound elsewhere stays.
TEST_F(ResourceTest, DestroyingABoundTargetOrDepthSurfaceUnbindsIt) {
    // The test binds a target at index 1, so the device has to offer two.
    lh->Hal->EngineLimits[HW_LIMIT_RENDER_TARGETS] = 2;
    // The three requests all point at the one entry in infos. That works because each asks for a
    // single surface of 64 x 64.
    D3DDDIARG_CREATERESOURCE first = Request(D3DFORMAT_X8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, kRT, 1, 64, 64);
    D3DDDIARG_CREATERESOURCE second = Request(D3DFORMAT_X8R8G8B8, D3DDDIPOOL_VIDEOMEMORY, kRT, 1, 64, 64);
    D3DDDIARG_CREATERESOURCE depth = Request(D3DFORMAT_D24S8, D3DDDIPOOL_VIDEOMEMORY, D3DDDI_RESOURCE_ZBUFFER, 1);
    LH_RESOURCE* a = Create(first);
    LH_RESOURCE* b = Create(second);
    LH_RESOURCE* z = Create(depth);
    ASSERT_TRUE(a && b && z);
    // The resources are bound crosswise, b at index 0 and a at index 1, so that a can go first
    // without touching target 0.
    const D3DDDIARG_SETRENDERTARGET target0{0, b, 0}, target1{1, a, 0};
    const D3DDDIARG_SETDEPTHSTENCIL zbuffer{z};
    ASSERT_EQ(funcs.pfnSetRenderTarget(device, &target0), S_OK);
    ASSERT_EQ(funcs.pfnSetRenderTarget(device, &target1), S_OK);
    ASSERT_EQ(funcs.pfnSetDepthStencil(device, &zbuffer), S_OK);
    CONTEXT_3D* c = lh->Hal->Current3D;
    // These two make sure the bindings are really there; otherwise the null checks after
    // destruction would pass without proving anything.
    ASSERT_EQ(c->givenTargets[1], a->Surfaces[0]);
    ASSERT_EQ(c->givenDepthStencil, z->Surfaces[0]);

    Forget(a);
    EXPECT_EQ(funcs.pfnDestroyResource(device, a), S_OK);
    EXPECT_EQ(c->givenTargets[1], nullptr);
    // Both the binding as it was given and the one in effect must be cleared, since either would
    // keep a pointer to a surface that is gone.
    EXPECT_EQ(c->renderTargets[1], nullptr);
    EXPECT_EQ(c->givenTargets[0], b->Surfaces[0]);
    EXPECT_EQ(c->givenDepthStencil, z->Surfaces[0]);
    Forget(z);
    EXPECT_EQ(funcs.pfnDestroyResource(device, z), S_OK);
    EXPECT_EQ(c->givenDepthStencil, nullptr);
    EXPECT_EQ(c->depthStencil, nullptr);
    EXPECT_EQ(c->givenTargets[0], b->Surfaces[0]);
    // Render target 0 goes as well when its surface does.
    HAL_SURFACE* const target = b->Surfaces[0];
    Forget(b);
    EXPECT_EQ(funcs.pfnDestroyResource(device, b), S_OK);
    // Target 0 is only required not to name the dead surface. Unlike target 1 it is not required
    // to become null.
    EXPECT_NE(c->givenTargets[0], target);
    EXPECT_NE(c->renderTargets[0], target);
}

// Creates a chain of three overlay surfaces and makes a different step fail in each row. Whatever
// was made before the failure, surfaces, mixer buffers and heap blocks alike, has to be given back
// exactly once.
TEST_F(ResourceTest, AFailedCreationLeavesNothingBehind) {
    struct Case {
        const char* what;
        uint32_t mixerFail;
        uint32_t errorOn;
        uint32_t noSurfaceOn;
        HRESULT result;
        size_t creationCalls;
    };
    // The last column shows the order of work. Mixer buffers come before their surface, so a
    // failure at the second set leaves one creation call. An error from the second creation call
    // stops at 2. A call that reports success without a surface is not noticed until the loop is
    // through, so all 3 calls are made.
    const Case cases[] = {
        {"mixer buffers on call 2", 2, 0, 0, E_OUTOFMEMORY, 1},
        {"surface-layer error on call 2", 0, 2, 0, static_cast<HRESULT>(0x8007000Eu), 2},
        {"no surface on call 1", 0, 0, 1, E_OUTOFMEMORY, 3},
    };
    for (const Case& c : cases) {
        // Starts the recording afresh, so call numbers and counts in each row begin from nothing.
        orx_test::UseResourceDoubles();
        ResDoubles().mixerFailOnCall = c.mixerFail;
        ResDoubles().errorOnCall = c.errorOn;
        ResDoubles().errorValue = c.result;
        ResDoubles().noSurfaceOnCall = c.noSurfaceOn;
        D3DDDIARG_CREATERESOURCE a = Request(D3DFORMAT_YUY2, 2, D3DDDI_RESOURCE_OVERLAY, 3);
        EXPECT_EQ(funcs.pfnCreateResource(device, &a), c.result) << c.what;
        EXPECT_EQ(a.hResource, reinterpret_cast<void*>(kRuntimeResource)) << c.what;
        EXPECT_EQ(ResDoubles().creates.size(), c.creationCalls) << c.what;
        EXPECT_EQ(ResDoubles().LiveSurfaces(), 0u) << c.what;
        EXPECT_EQ(ResDoubles().LiveMixerBuffers(), 0) << c.what;
        EXPECT_EQ(ResDoubles().doubleDestroys, 0u) << c.what;
        EXPECT_EQ(plat::win32::HeapLiveBlocks(), heapBefore) << c.what;
        // Clears the error the failed row may have left on the HAL, so that the next row meets
        // only its own failure.
        lh->Hal->LastError = 0;
    }
}

TEST_F(ResourceTest, NewSurfacesAreFilledOrRecordedByKind) {
    // A YUY2 surface is filled black; a render target is recorded instead.
    D3DDDIARG_CREATERESOURCE a = Request(D3DFORMAT_YUY2, 2, 0, 1, 320, 240);
    LH_RESOURCE* r = Create(a);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(ResDoubles().blits.size(), 1u);
    // The fill value travels in the Source field in place of an address, so it is compared as a
    // number and not followed.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ResDoubles().blits[0].Source), 0x8000u);
    EXPECT_EQ(ResDoubles().blits[0].FillMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(ResDoubles().blits[0].Target, r->Surfaces[0]);
    EXPECT_EQ(ResDoubles().bltFlags[0], (std::vector<uint32_t>{0x80, 0, 0, 0, 0}));
    // The fill has to cover the whole surface, so the rectangle ends at the full 320 x 240.
    EXPECT_EQ(ResDoubles().bltRects[0].right, 320);
    EXPECT_EQ(ResDoubles().bltRects[0].bottom, 240);
    // A decode target becomes Tz40 and grows by the decoder's margin when it asks for one.
    ResDoubles().decodeMargin = 1;
    // A decode target wider than this limit is refused, so it is set well above the size used
    // here.
    lh->Hal->EngineLimits[HW_LIMIT_MAX_TEXTURE_SIZE] = 2048;
    D3DDDIARG_CREATERESOURCE decode = Request(D3DFORMAT_NV21, 2, D3DDDI_RESOURCE_DECODERENDERTARGET, 1, 720, 480);
    ASSERT_NE(Create(decode), nullptr);
    EXPECT_EQ(ResDoubles().creates.back().info.Format, SURFACE_FORMAT_TZ40);
    // The margin adds 64 each way: 720 + 64 = 784 and 480 + 64 = 544.
    EXPECT_EQ(ResDoubles().creates.back().info.Width, 784u);
    EXPECT_EQ(ResDoubles().creates.back().info.Height, 544u);
    EXPECT_EQ(ResDoubles().creates.back().pixelFormat.FourCC, D3DFORMAT_TZ40);
}

// ---- opening

std::vector<uint8_t> DriverAllocation(uint32_t origin, uint32_t type, uint32_t source, uint32_t bpp, uint32_t format) {
    // Builds the 216-byte miniport form. Bytes that are not written stay zero. Opening it should
    // give back the words at 96 and 100 as width and height, 116 as pitch, 132 as format and 184
    // as the refresh numerator.
    std::vector<uint8_t> bytes(216);
    // Takes byte offsets and copies the bytes, so alignment does not matter. The caller keeps the
    // offset within the block, as nothing checks it.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + at, &v, 4); };
    put(0, origin);
    put(4, type);
    put(8, source);
    put(12, kRT);
    put(96, 1024);
    put(100, 768);
    put(112, bpp);
    put(116, 4096);
    put(132, format);
    put(184, 60);
    put(188, 1);
    return bytes;
}

std::vector<uint8_t> OwnPrivateData(uint32_t width, uint32_t height, uint32_t levels, uint32_t format) {
    // Builds the driver's own form of 152 bytes. The creation description starts at byte 48 and
    // the 48 bytes before it stay zero here.
    std::vector<uint8_t> bytes(152);
    // Offsets count from the start of the description, so put(4, width) lands at byte 52. The last
    // one used, 88, ends at byte 140 and is still inside the block.
    auto put = [&](size_t at, uint32_t v) { std::memcpy(bytes.data() + 48 + at, &v, 4); };
    put(0, 4);
    put(4, width);
    put(8, height);
    put(12, 1);
    put(20, levels);
    put(24, 7);
    put(28, 256);
    put(32, format);
    put(36, 0xDEAD0000); // caller memory of the other process: not taken
    put(44, 0x20);
    put(48, 2);
    put(52, 0x200000);
    put(56, 0x80);
    put(60, 1);
    put(80, 0x55);
    put(84, 75);
    put(88, 2);
    return bytes;
}

// Adds opening to the creation fixture. The arguments are members because args points at info and
// because the tests read args.hResource after the call, to find either the new resource or the
// untouched runtime value.
class OpenTest : public ResourceTest {
protected:
    HRESULT Open(std::vector<uint8_t>& allocationData, std::vector<uint8_t>* resourceData = nullptr) {
        info = {0x777, allocationData.data(), static_cast<uint32_t>(allocationData.size())};
        // Clears what an earlier call left, above all its handle and its resource data, so Open
        // can be called in a loop.
        args = {};
        args.NumAllocations = 1;
        args.pOpenAllocationInfo = &info;
        args.hKMResource = 0x4444;
        args.hResource = reinterpret_cast<void*>(kRuntimeResource);
        // Left out, the resource data is a null pointer with size 0, which is the case for most of
        // the tests.
        if (resourceData) {
            args.pPrivateDriverData = resourceData->data();
            args.PrivateDriverDataSize = static_cast<uint32_t>(resourceData->size());
        }
        const HRESULT result = funcs.pfnOpenResource(device, &args);
        if (result == S_OK)
            live.push_back(args.hResource);
        return result;
    }
    D3DDDI_OPENALLOCATIONINFO info{};
    D3DDDIARG_OPENRESOURCE args{};
};

TEST_F(OpenTest, TheMiniportFormBuildsALocalSurfaceAndUpdatesTheDisplaySource) {
    std::vector<uint8_t> data = DriverAllocation(1, 1, 0, 16, 0x101C);
    ASSERT_EQ(Open(data), S_OK);
    auto* r = static_cast<LH_RESOURCE*>(args.hResource);
    EXPECT_EQ(r->Opened, 1u);
    EXPECT_EQ(r->Count, 1u);
    // The resource itself records pool 0 when opened, though its surface is built in pool 2.
    EXPECT_EQ(r->Pool, 0u);
    const SURFACE_CREATE_INFO& c = ResDoubles().creates[0].info;
    EXPECT_EQ(c.Pool, 2u);
    EXPECT_EQ(c.Width, 1024u);
    EXPECT_EQ(c.Height, 768u);
    EXPECT_EQ(c.Pitch, 4096u);
    EXPECT_EQ(c.Format, 0x101Cu);
    EXPECT_EQ(c.RefreshNumerator, 60u);
    EXPECT_EQ(c.CallerMemory, nullptr);
    EXPECT_EQ(c.KindFlags, 0x80u | 0x8u); // render target, shared primary
    EXPECT_EQ(c.FlagWord2, 0x40000u | 0x800000u);
    EXPECT_EQ(ResDoubles().creates[0].pixelFormat.Masks[0], 0xF800u); // rebuilt from R5G6B5
    ResourceSurface* s = AsResourceSurface(r->Surfaces[0]);
    // Attribute 57 keeps the runtime's kernel handle for the resource and 56 the one for the
    // allocation. The residency query passes on the value in 56.
    EXPECT_EQ(s->attributes[57], 0x4444u);
    EXPECT_EQ(s->attributes[56], 0x777u);
    // Starts as zeros, so the 16 bits per pixel can only come from the query. They match the 16 in
    // the opened allocation, which shows that opening it updated the display source's mode.
    HW_MODE_BLOCK mode{};
    HW_INFO_REQUEST query{HW_INFO_MODE, 0, 0, &mode};
    ASSERT_EQ(QueryHwAdapterInfo(lh->Hal, &query), 0u);
    EXPECT_EQ(mode.BitsPerPixel, 16u);
}

TEST_F(OpenTest, TheDriversOwnFormRebuildsTheCreatingDescription) {
    std::vector<uint8_t> data = OwnPrivateData(300, 200, 4, 0x2050);
    ASSERT_EQ(Open(data), S_OK);
    const SURFACE_CREATE_INFO& c = ResDoubles().creates[0].info;
    EXPECT_EQ(c.Pool, 4u);
    EXPECT_EQ(c.Width, 300u);
    EXPECT_EQ(c.Height, 200u);
    EXPECT_EQ(c.Depth, 1u);
    EXPECT_EQ(c.MipLevels, 4u);
    EXPECT_EQ(c.Reserved24, 7u);
    EXPECT_EQ(c.Pitch, 256u);
    EXPECT_EQ(c.Format, 0x2050u);
    EXPECT_EQ(c.CallerMemory, nullptr);
    EXPECT_EQ(c.KindFlags, 0x20u);
    EXPECT_EQ(c.Options, 2u);
    // The stored word is 0x200000; opening adds 0x800000, as it also does for the miniport form.
    EXPECT_EQ(c.FlagWord2, 0x200000u | 0x800000u);
    EXPECT_EQ(c.FlagWord3, 0x80u);
    EXPECT_EQ(c.VidPnSourceId, 1u);
    EXPECT_EQ(c.Word80, 0x55u);
    EXPECT_EQ(c.RefreshNumerator, 75u);
    EXPECT_EQ(c.RefreshDenominator, 2u);
    // The handle comes from the call that opens the resource and is not part of the private data.
    EXPECT_EQ(c.hResource, reinterpret_cast<void*>(kRuntimeResource));
    // The private data was given no FourCC, so this one must have been found from format 0x2050.
    EXPECT_EQ(ResDoubles().creates[0].pixelFormat.FourCC, D3DFORMAT_AYUV);
}

// The size of the data picks its form, and the sizes next to 152 are refused. The miniport form is
// also refused when resource data comes with it, although the same kind of block opens when it
// stands alone.
TEST_F(OpenTest, RefusedPrivateDataFailsWithNothingCreated) {
    std::vector<uint8_t> resourceData(8, 1);
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        bool withResourceData;
    };
    std::vector<Case> cases = {
        {"miniport form with origin 0", DriverAllocation(0, 1, 0, 32, 0x203C), false},
        {"miniport form with unknown format", DriverAllocation(1, 0, 0, 32, 0x204B), false},
        {"216 bytes beside resource data", DriverAllocation(1, 0, 0, 32, 0x203C), true},
        {"own form with width 0", OwnPrivateData(0, 200, 1, 0x203C), false},
        {"own form with no levels", OwnPrivateData(16, 16, 0, 0x203C), false},
        {"own form with unknown format", OwnPrivateData(16, 16, 1, 0x4321), false},
        {"151 bytes", std::vector<uint8_t>(151, 1), false},
        {"153 bytes", std::vector<uint8_t>(153, 1), false},
    };
    cases[3].data.resize(152);
    for (Case& c : cases) {
        EXPECT_EQ(Open(c.data, c.withResourceData ? &resourceData : nullptr), E_FAIL) << c.what;
        EXPECT_EQ(args.hResource, reinterpret_cast<void*>(kRuntimeResource)) << c.what;
    }
    // No private data at all.
    std::vector<uint8_t> empty;
    info = {1, nullptr, 0};
    // Filled in place, without Open, to pass a null pointer and size 0 for both the allocation's
    // data and the resource's.
    args = {1, &info, 0, nullptr, 0, reinterpret_cast<void*>(kRuntimeResource), 0, 0};
    EXPECT_EQ(funcs.pfnOpenResource(device, &args), E_FAIL);
    EXPECT_TRUE(ResDoubles().creates.empty());
}

// ---- destruction and residency

TEST_F(ResourceTest, DestructionReleasesTexturesOnceAndChainsSurfaceBySurface) {
    D3DDDIARG_CREATERESOURCE tex = Request(D3DFORMAT_A8R8G8B8, 2, kTexture | kAutogen, 1, 16, 16);
    LH_RESOURCE* t = Create(tex);
    ASSERT_NE(t, nullptr);
    // Kept for the comparison below, because the record and its surface list are gone after the
    // destruction.
    HAL_SURFACE* first = t->Surfaces[0];
    Forget(t);
    EXPECT_EQ(funcs.pfnDestroyResource(device, t), S_OK);
    ASSERT_EQ(ResDoubles().releases.size(), 1u);
    EXPECT_EQ(ResDoubles().releases[0].Surface, first);
    EXPECT_EQ(ResDoubles().releases[0].WholeChain, 1u);
    // A 16 x 16 texture has the levels 16, 8, 4, 2 and 1. One release names the first surface and
    // covers all 5 entries.
    EXPECT_EQ(ResDoubles().releases[0].EntryCount, 5u);

    D3DDDIARG_CREATERESOURCE chain = Request(D3DFORMAT_X8R8G8B8, 2, kRT, 3);
    LH_RESOURCE* c = Create(chain);
    ASSERT_NE(c, nullptr);
    // A copy of the list, since the array belongs to the record that is about to be destroyed.
    std::vector<HAL_SURFACE*> surfaces(c->Surfaces, c->Surfaces + 3);
    Forget(c);
    ResDoubles().releases.clear();
    EXPECT_EQ(funcs.pfnDestroyResource(device, c), S_OK);
    // Surfaces that were created by separate calls are released by separate calls, each with an
    // entry count of 0.
    ASSERT_EQ(ResDoubles().releases.size(), 3u);
    for (const RESOURCE_RELEASE_REQUEST& release : ResDoubles().releases)
        EXPECT_EQ(release.EntryCount, 0u);
    EXPECT_EQ(ResDoubles().doubleDestroys, 0u);
    EXPECT_EQ(ResDoubles().LiveSurfaces(), 0u);

    // A record in memory that cannot be written is refused.
    void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // The page can be read but not written, so a check that only reads the record would not
    // notice. The function is called directly with the driver's device.
    EXPECT_EQ(LH_DestroyResource(lh, page), DDERR_INVALIDOBJECT);
    munmap(page, 4096);
}

TEST_F(ResourceTest, DestroyingAnOverlayGivesBackItsMixerBuffers) {
    D3DDDIARG_CREATERESOURCE a = Request(D3DFORMAT_YUY2, 2, D3DDDI_RESOURCE_OVERLAY, 2, 100, 50);
    LH_RESOURCE* r = Create(a);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(ResDoubles().mixerCreates.size(), 2u);
    // The creation and the release of a surface's buffers must agree in size and format, 100 x 50
    // and 0x1027. The first word differs for an overlay: 1 when they are made, 0x10 when they are
    // given back.
    EXPECT_EQ(ResDoubles().mixerCreates[0], (std::vector<uint32_t>{1, 100, 50, 0x1027, 0}));
    Forget(r);
    EXPECT_EQ(funcs.pfnDestroyResource(device, r), S_OK);
    EXPECT_EQ(ResDoubles().LiveMixerBuffers(), 0);
    EXPECT_EQ(ResDoubles().mixerFrees[0], (std::vector<uint32_t>{0x10, 100, 50, 0x1027, 0}));
}

// A compressed decode buffer takes mixer buffers like an overlay (without the ring) and gives them back at its
// destruction, though it is neither an overlay nor a Tz40 surface.
TEST_F(ResourceTest, DestroyingACompressedBufferGivesBackItsMixerBuffers) {
    D3DDDIARG_CREATERESOURCE a = Request(D3DFORMAT_A8R8G8B8, 2, D3DDDI_RESOURCE_DECODECOMPRESSEDBUFFER, 1, 64, 16);
    LH_RESOURCE* r = Create(a);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(ResDoubles().mixerCreates.size(), 1u);
    EXPECT_EQ(ResDoubles().mixerCreates[0][0], 0u) << "no overlay ring";
    // Shows that buffers are held at this point, so the zero after the destruction proves they
    // were given back.
    EXPECT_NE(ResDoubles().LiveMixerBuffers(), 0);
    Forget(r);
    EXPECT_EQ(funcs.pfnDestroyResource(device, r), S_OK);
    EXPECT_EQ(ResDoubles().LiveMixerBuffers(), 0);
    ASSERT_EQ(ResDoubles().mixerFrees.size(), 1u);
    EXPECT_EQ(ResDoubles().mixerFrees[0][0], 0u);
}

TEST_F(ResourceTest, ResidencyMapsTheRuntimesStatusByName) {
    D3DDDIARG_CREATERESOURCE a = Request(D3DFORMAT_A8R8G8B8, 2, 0, 1);
    LH_RESOURCE* r = Create(a);
    ASSERT_NE(r, nullptr);
    ResourceSurface* s = AsResourceSurface(r->Surfaces[0]);
    // The surface comes from a double and has no real allocation, so the test writes the handles
    // itself. The value in 56 is the one the callback must receive, and the statuses below are
    // filed under it.
    s->attributes[55] = 0x9000; // as the allocation path records them
    s->attributes[56] = 0x321;
    struct Case {
        D3DDDI_RESIDENCYSTATUS status;
        HRESULT result;
    };
    const Case cases[] = {
        {D3DDDIRESIDENCYSTATUS_RESIDENTINGPUMEMORY, S_OK},
        {D3DDDIRESIDENCYSTATUS_RESIDENTINSHAREDMEMORY, S_RESIDENT_IN_SHARED_MEMORY},
        {D3DDDIRESIDENCYSTATUS_NOTRESIDENT, S_NOT_RESIDENT},
        {static_cast<D3DDDI_RESIDENCYSTATUS>(9), E_FAIL},
    };
    D3DDDI_HANDLE handles[] = {r};
    D3DDDIARG_QUERYRESOURCERESIDENCY query{1, handles};
    for (const Case& c : cases) {
        rt::DeviceCallbackSettings().residency[0x321] = c.status;
        EXPECT_EQ(funcs.pfnQueryResourceResidency(device, &query), c.result) << c.status;
    }
    const std::vector<rt::CallbackCall> calls = rt::DeviceCallbackCalls("pfnQueryResidencyCb");
    // Each query of one resource asks the runtime once, so the four rows make four calls. A status
    // the driver does not know is still asked for and only then turned into E_FAIL.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].handles, (std::vector<uint32_t>{0x321}));
    EXPECT_EQ(calls[0].device, orx_test::RuntimeHandle(orx_test::kRuntimeDevice));
    // A failing callback is passed on.
    rt::DeviceCallbackSettings().results[3] = E_OUTOFMEMORY;
    EXPECT_EQ(funcs.pfnQueryResourceResidency(device, &query), E_OUTOFMEMORY);
    // Put back before the empty list, which has to fail by itself and not through the callback.
    rt::DeviceCallbackSettings().results[3] = S_OK;
    // An empty list fails.
    D3DDDIARG_QUERYRESOURCERESIDENCY empty{0, handles};
    // The handle array is valid here; the count of 0 alone makes the query fail.
    EXPECT_EQ(funcs.pfnQueryResourceResidency(device, &empty), E_FAIL);
}

// An opened resource is turned away with E_INVALIDARG before the runtime is asked, which differs
// from the E_FAIL of an empty list or an unknown status.
TEST_F(OpenTest, AnOpenedResourceHasNoResidencyToAskFor) {
    std::vector<uint8_t> data = OwnPrivateData(64, 64, 1, 0x203C);
    ASSERT_EQ(Open(data), S_OK);
    D3DDDI_HANDLE handles[] = {args.hResource};
    D3DDDIARG_QUERYRESOURCERESIDENCY query{1, handles};
    EXPECT_EQ(funcs.pfnQueryResourceResidency(device, &query), E_INVALIDARG);
    EXPECT_TRUE(rt::DeviceCallbackCalls("pfnQueryResidencyCb").empty());
}

} // namespace

} // namespace resource_handlers_test
