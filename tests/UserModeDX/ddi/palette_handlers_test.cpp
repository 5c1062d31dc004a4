// Palettes through the device: the table by palette handle and its growth, SetPalette's creation with the
// fallback placement, the entry format by the alpha flag, removal with handle 0, UpdatePalette's checks, and
// the release of every palette with the device.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/ddi/lh_resource.h"
#include "UserModeDX/state/render_state_ids.h"
#include "device_fixture.h"
#include "support/stand_ins.h"

// Drives the palette handlers against a recording palette layer. The functions below log each
// call's name and argument words in g_pal and hand out numbered tokens, so a test compares the log
// with the calls it expects from the device. The fixture resets that shared record before each
// test and passes one resource with a single surface to the handlers. Once the device is
// destroyed, the count of live palettes must be back at zero, which catches a leaked palette in
// any test of the fixture.
ORX_REAL_DECLARE(SetTexturePalette);

namespace palette_handlers_test {

namespace {

struct PaletteCall {
    std::string name;
    std::vector<uintptr_t> args;
};

// A surface layer of palettes while switched on: palettes are numbered tokens, any call can fail.
struct PaletteLayer {
    // Only SetTexturePalette looks at this switch and forwards to the real function while it is
    // off; the other layer functions log in either state.
    bool on = false;
    std::vector<PaletteCall> calls;
    std::vector<uint32_t> failCreateKinds; // CreateHalPalette fails for these kinds
    bool createGivesNothing = false;       // ... or succeeds without a palette
    uint32_t updateResult = 0;
    // Starts above zero and moves by 0x10 per created palette, so tokens are non-null and
    // distinct: 0x9A100, then 0x9A110. They are compared, never dereferenced here.
    uintptr_t nextPalette = 0x9A100;
    // Creations minus destructions. The type is unsigned, so one destruction too many wraps to a
    // huge number and fails the zero check in TearDown as well.
    size_t live = 0;

    size_t Count(const std::string& name) const {
        size_t n = 0;
        for (const PaletteCall& c : calls)
            n += c.name == name;
        return n;
    }
};
PaletteLayer g_pal;

uintptr_t W(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

} // namespace

} // namespace palette_handlers_test

// Logs the request before choosing its outcome, so failed attempts are counted too. The result is
// nulled first and stays null on both failing paths. With failCreateKinds {2}, kind 2 answers 3
// and kind 4 gets a token.
uint32_t CreateHalPalette(HAL_CONTEXT* hal, PALETTE_CREATE_REQUEST* request) {
    using palette_handlers_test::g_pal, palette_handlers_test::W;
    g_pal.calls.push_back({"CreateHalPalette", {W(hal), request->Kind, request->EntryFormat}});
    *request->Result = nullptr;
    for (uint32_t kind : g_pal.failCreateKinds)
        if (kind == request->Kind)
            return 3;
    if (!g_pal.createGivesNothing) {
        *request->Result = reinterpret_cast<HAL_PALETTE*>(g_pal.nextPalette);
        g_pal.nextPalette += 0x10;
        ++g_pal.live;
    }
    return 0;
}
uint32_t UpdateHalPalette(HAL_CONTEXT* hal, HAL_PALETTE* palette, uint32_t first, uint32_t count, const void* entries) {
    using palette_handlers_test::g_pal, palette_handlers_test::W;
    // The address of the entries is logged, not their contents, so a test can tell that the
    // caller's own array was passed through.
    g_pal.calls.push_back({"UpdateHalPalette", {W(hal), W(palette), first, count, W(entries)}});
    return g_pal.updateResult;
}
uint32_t SetHalPaletteFlags(HAL_CONTEXT* hal, HAL_PALETTE* palette, uint32_t format) {
    using palette_handlers_test::g_pal, palette_handlers_test::W;
    g_pal.calls.push_back({"SetHalPaletteFlags", {W(hal), W(palette), format}});
    return 0;
}
uint32_t DestroyHalPalette(HAL_CONTEXT* hal, HAL_PALETTE* palette) {
    using palette_handlers_test::g_pal, palette_handlers_test::W;
    g_pal.calls.push_back({"DestroyHalPalette", {W(hal), W(palette)}});
    --g_pal.live;
    return 0;
}
uint32_t SetTexturePalette(HAL_CONTEXT* hal, HAL_SURFACE* surface, HAL_PALETTE* palette) {
    using palette_handlers_test::g_pal, palette_handlers_test::W;
    if (!g_pal.on)
        return orx_real_SetTexturePalette(hal, surface, palette);
    g_pal.calls.push_back({"SetTexturePalette", {W(hal), W(surface), W(palette)}});
    return 0;
}

namespace palette_handlers_test {

namespace {

constexpr uint32_t kA4R4G4B4 = 4127, kR5G6B5 = 4124;

class PaletteTest : public orx_test::DeviceFunctionTest {
protected:
    void SetUp() override {
        DeviceFunctionTest::SetUp();
        g_pal = PaletteLayer{};
        g_pal.on = true;
        // Whole 8-byte words keep the record aligned and zero-filled. The added one covers a
        // remainder: 20 bytes would give 2 + 1 words, 24 bytes of storage.
        record.resize(LhResourceBytes(1) / sizeof(uint64_t) + 1);
        resource = reinterpret_cast<LH_RESOURCE*>(record.data());
        resource->Count = 1;
        resource->Surfaces[0] = reinterpret_cast<HAL_SURFACE*>(0x5F00);
        orx_test::MarkLog().clear();
    }
    void TearDown() override {
        // Must come before the live check, since the remaining palettes are destroyed with the
        // device. The reset at the end switches the layer off, so later SetTexturePalette calls
        // reach the real function.
        DeviceFunctionTest::TearDown(); // destroys the device and its palettes
        EXPECT_EQ(g_pal.live, 0u);
        g_pal = PaletteLayer{};
    }
    HRESULT Set(uint32_t handle, uint32_t flags) {
        const D3DDDIARG_SETPALETTE a{handle, flags, resource};
        return SetPaletteHandler(lh, &a);
    }
    HRESULT Update(uint32_t handle, uint32_t first, uint32_t count, const void* entries) {
        const D3DDDIARG_UPDATEPALETTE a{handle, first, count};
        return UpdatePaletteHandler(lh, &a, entries);
    }
    bool Marked(uint32_t id) const {
        for (uint32_t m : orx_test::MarkLog())
            if (m == id)
                return true;
        return false;
    }

    std::vector<uint64_t> record;
    LH_RESOURCE* resource = nullptr;
};

TEST_F(PaletteTest, SetPaletteCreatesOnceBindsAndChoosesTheEntryFormat) {
    // Flag 0x2000 selects format 4127 and its absence 4124. The row with 0x2001 shows that the
    // flag is tested as a bit, not by comparing the whole word.
    struct Row {
        uint32_t handle, flags, format;
    } rows[] = {{5, 0x2000, kA4R4G4B4}, {6, 0, kR5G6B5}, {7, 0x2001, kA4R4G4B4}};
    for (const Row& row : rows) {
        g_pal.calls.clear();
        orx_test::MarkLog().clear();
        EXPECT_EQ(Set(row.handle, row.flags), S_OK);
        ASSERT_EQ(g_pal.Count("CreateHalPalette"), 1u);
        EXPECT_EQ(g_pal.calls[0].args[1], 2u); // kind 2 first
        EXPECT_EQ(g_pal.calls[0].args[2], row.format);
        HAL_PALETTE* palette = GetPaletteEntry(lh, row.handle);
        ASSERT_NE(palette, nullptr);
        ASSERT_EQ(g_pal.calls.size(), 3u);
        EXPECT_EQ(g_pal.calls[1].name, "SetTexturePalette");
        EXPECT_EQ(g_pal.calls[1].args[1], W(resource->Surfaces[0]));
        EXPECT_EQ(g_pal.calls[1].args[2], W(palette));
        EXPECT_EQ(g_pal.calls[2].name, "SetHalPaletteFlags");
        EXPECT_EQ(g_pal.calls[2].args[2], row.format);
        EXPECT_TRUE(Marked(RSID_PALETTE_BINDING));
    }
    // The handle's palette is reused.
    g_pal.calls.clear();
    EXPECT_EQ(Set(5, 0x2000), S_OK);
    EXPECT_EQ(g_pal.Count("CreateHalPalette"), 0u);
    EXPECT_EQ(g_pal.Count("SetTexturePalette"), 1u);
    // Handles 5, 6 and 7 all fit the first step of 1024 entries. Handle 5000 lies beyond it and
    // must read as null, not past the array.
    EXPECT_EQ(lh->PaletteCount, 1024u);
    EXPECT_EQ(GetPaletteEntry(lh, 0), nullptr);
    EXPECT_EQ(GetPaletteEntry(lh, 5000), nullptr);
}

// Handle 0 binds a null palette to the surface. It creates nothing, allocates no table and does
// not mark the binding state.
TEST_F(PaletteTest, HandleZeroRemovesTheTexturesPalette) {
    EXPECT_EQ(Set(0, 0x2000), S_OK);
    ASSERT_EQ(g_pal.calls.size(), 1u);
    EXPECT_EQ(g_pal.calls[0].name, "SetTexturePalette");
    EXPECT_EQ(g_pal.calls[0].args[2], 0u);
    EXPECT_EQ(lh->PaletteCount, 0u);
    EXPECT_FALSE(Marked(RSID_PALETTE_BINDING));
    // Without a surface nothing happens.
    resource->Count = 0;
    EXPECT_EQ(Set(3, 0), E_INVALIDARG);
    EXPECT_EQ(g_pal.calls.size(), 1u);
}

TEST_F(PaletteTest, CreationFallsBackToKindFourThenRunsOutOfMemory) {
    g_pal.failCreateKinds = {2};
    EXPECT_EQ(Set(9, 0), S_OK);
    ASSERT_EQ(g_pal.Count("CreateHalPalette"), 2u);
    EXPECT_EQ(g_pal.calls[1].args[1], 4u);
    EXPECT_NE(GetPaletteEntry(lh, 9), nullptr);

    g_pal.calls.clear();
    g_pal.failCreateKinds = {};
    g_pal.createGivesNothing = true; // success without a palette counts as failure
    // Kinds 2 and 4 are both tried, and each returns 0 with a null result. The handler has to look
    // at the pointer as well as the code, and must stop before binding or storing anything.
    EXPECT_EQ(Set(10, 0), E_OUTOFMEMORY);
    EXPECT_EQ(g_pal.Count("CreateHalPalette"), 2u);
    EXPECT_EQ(g_pal.Count("SetTexturePalette"), 0u);
    EXPECT_EQ(GetPaletteEntry(lh, 10), nullptr);
}

TEST_F(PaletteTest, TableGrowthThatCannotBeMadeDestroysTheNewPalette) {
    // A handle whose table would pass 32 bits of bytes.
    EXPECT_EQ(Set(0xFFFFFFF0u, 0), E_OUTOFMEMORY);
    // The palette exists before the table is asked to grow, so a refused growth has to destroy it;
    // otherwise no table entry would lead to it and it would leak.
    EXPECT_EQ(g_pal.Count("DestroyHalPalette"), 1u);
    EXPECT_EQ(g_pal.live, 0u);
    // A heap that refuses the growth.
    PrivateHeapFailNthOfTag(TAG_GENERAL, 1);
    const HRESULT refused = SetPaletteEntry(lh, 3000, reinterpret_cast<HAL_PALETTE*>(0x77));
    // Switched off before the checks, because the growth steps further down need the heap to work
    // again.
    PrivateHeapFailNthOfTag(TAG_GENERAL, 0);
    EXPECT_EQ(refused, E_OUTOFMEMORY);
    EXPECT_EQ(lh->PaletteCount, 0u);
    // Growth to the next multiple of 1024 above the handle, entries kept.
    EXPECT_EQ(SetPaletteEntry(lh, 1023, reinterpret_cast<HAL_PALETTE*>(0x10)), S_OK);
    EXPECT_EQ(lh->PaletteCount, 1024u);
    EXPECT_EQ(SetPaletteEntry(lh, 1024, reinterpret_cast<HAL_PALETTE*>(0x20)), S_OK);
    EXPECT_EQ(lh->PaletteCount, 2048u);
    EXPECT_EQ(GetPaletteEntry(lh, 1023), reinterpret_cast<HAL_PALETTE*>(0x10));
    EXPECT_EQ(SetPaletteEntry(lh, 0, reinterpret_cast<HAL_PALETTE*>(0x30)), S_OK); // stores nothing
    EXPECT_EQ(GetPaletteEntry(lh, 0), nullptr);
    // Not palettes of the surface layer: cleared before the device goes.
    std::memset(lh->Palettes, 0, sizeof(HAL_PALETTE*) * lh->PaletteCount);
}

TEST_F(PaletteTest, UpdatePaletteChecksHandleAndRange) {
    const uint32_t entries[256] = {};
    EXPECT_EQ(Update(4, 0, 16, entries), E_INVALIDARG); // never set
    EXPECT_EQ(Update(0, 0, 16, entries), E_INVALIDARG);
    ASSERT_EQ(Set(4, 0), S_OK);
    HAL_PALETTE* palette = GetPaletteEntry(lh, 4);
    orx_test::MarkLog().clear();
    g_pal.calls.clear();
    EXPECT_EQ(Update(4, 16, 240, entries), S_OK);
    ASSERT_EQ(g_pal.calls.size(), 1u);
    EXPECT_EQ(g_pal.calls[0].args, (std::vector<uintptr_t>{W(lh->Hal), W(palette), 16, 240, W(entries)}));
    EXPECT_TRUE(Marked(RSID_PALETTE_CONTENTS));
    EXPECT_EQ(Update(4, 17, 240, entries), E_INVALIDARG);
    EXPECT_EQ(Update(4, 0xFFFFFFFF, 2, entries), E_INVALIDARG);
    EXPECT_EQ(Update(4, 0, 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(g_pal.calls.size(), 1u);
    g_pal.updateResult = 2;
    orx_test::MarkLog().clear();
    EXPECT_EQ(Update(4, 0, 1, entries), E_FAIL);
    EXPECT_FALSE(Marked(RSID_PALETTE_CONTENTS));
}

TEST_F(PaletteTest, TheDeviceFunctionsAnswerSuccessAndTheDeviceReleasesEveryPalette) {
    const D3DDDIARG_SETPALETTE set{12, 0, resource};
    EXPECT_EQ(funcs.pfnSetPalette(device, &set), S_OK);
    // Handle 2000 makes the table grow from 1024 to 2048 entries while palette 12 is alive. If the
    // growth lost entry 12, the update below would not reach the layer and TearDown would find a
    // live palette.
    const D3DDDIARG_SETPALETTE other{2000, 0x2000, resource};
    EXPECT_EQ(funcs.pfnSetPalette(device, &other), S_OK);
    EXPECT_EQ(g_pal.live, 2u);
    const uint32_t entries[4] = {};
    const D3DDDIARG_UPDATEPALETTE update{12, 0, 4};
    EXPECT_EQ(funcs.pfnUpdatePalette(device, &update, entries), S_OK);
    EXPECT_EQ(g_pal.Count("UpdateHalPalette"), 1u);
    // TearDown destroys the device: both palettes are destroyed (checked there).
}

} // namespace

} // namespace palette_handlers_test
