// A device context with a real adapter and command-buffer manager (cmdbuf_fixture.h) and a current 3D context
// whose render-state record (register image, surfaces, dirty list) the test owns; the chip type, settings,
// game-patch words, capability and feature words are set per test. Committed words are read back from the
// buffer in use and split into packets.
#pragma once

#include <memory>

#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/engine_emit.h"
#include "UserModeDX/engine/engine_emit_internal.h"
#include "UserModeDX/state/shader_support_services.h"
#include "UserModeDX/state/state_services.h"
#include "cmdbuf_fixture.h"
#include "doubles/emit_doubles.h"
#include "packet_splitter.h"

namespace orx_test {

class EmitTest : public CmdBufTest {
protected:
    void SetUp() override {
        CmdBufTest::SetUp();
        ResetEmitDoubles();
        image = std::make_unique<HW_REG_IMAGE>();
        surfaces = std::make_unique<HW_REG_SURFACES>();
        dirty = std::make_unique<HW_REG_DIRTY_LIST>();
        *image = HW_REG_IMAGE{};
        *surfaces = HW_REG_SURFACES{};
        *dirty = HW_REG_DIRTY_LIST{};
        owned3d = std::make_unique<CONTEXT_3D>();
        context3d = owned3d.get();
        context3d->owner = &context;
        context3d->gpuMask = 1;
        context3d->classWord = CONTEXT3D_CLASS_DEVICE;
        context3d->state.regImage = image.get();
        context3d->state.regSurfaces = surfaces.get();
        context3d->state.regDirtyList = dirty.get();
        support = std::make_unique<SHADER_SUPPORT>();
        context3d->shaderSupport = support.get();
        context.Current3D = context3d;
        settings = DRIVER_SETTINGS{};
        context.Settings = settings.Words;
        SetChip(HW_CHIP_AGP_PROBED_MEMORY);
    }
    void TearDown() override {
        ResetCmdBufOps();
        context.Current3D = nullptr;
        ResetEmitDoubles();
        CmdBufTest::TearDown();
    }

    void SetChip(uint32_t chip) {
        Gpu().Head.ChipType = chip;
        context3d->chipType = chip;
        context3d->state.chipType = chip;
    }
    uint32_t& Img(uint32_t n) { return image->words[n]; }
    // Fills every register word with a distinct value (index | 0x5A000000), so that a word names its index.
    void NumberImage() {
        for (uint32_t i = 0; i <= IMG_REG_LAST; ++i)
            image->words[i] = 0x5A000000u | i;
    }

    // Dwords committed into the buffer in use, from a start position.
    std::span<const uint32_t> Committed(uint32_t from = 0) {
        return {context.CommandBuffer + from, State().Position - from};
    }
    std::span<const D3DDDI_PATCHLOCATIONLIST> Patches(uint32_t from = 0) {
        return {context.PatchLocationList + from, State().PatchCount - from};
    }
    SplitStream Split(uint32_t from = 0, uint32_t patchFrom = 0) {
        return SplitPackets(Committed(from), Patches(patchFrom), from);
    }
    std::vector<uint32_t> Words(uint32_t from = 0) {
        auto c = Committed(from);
        return {c.begin(), c.end()};
    }

    // Every reservation's length and every commit's count, through the manager's own row.
    static std::vector<uint32_t>& Reserved() {
        static std::vector<uint32_t> v;
        return v;
    }
    static std::vector<uint32_t>& CommittedCounts() {
        static std::vector<uint32_t> v;
        return v;
    }
    void RecordReservations() {
        Reserved().clear();
        CommittedCounts().clear();
        CMDBUF_OPS* ops = RuntimeCmdBufOps();
        ops->pfnReserve = [](HAL_CONTEXT* h, CMDBUF_RESERVE_REQUEST* r) {
            Reserved().push_back(r->DwordCount);
            return DmaBufReserve(h, r);
        };
        ops->pfnCommit = [](HAL_CONTEXT* h, const uint32_t* n) {
            CommittedCounts().push_back(*n);
            return DmaBufCommit(h, n);
        };
    }

    // Image word n as NumberImage leaves it, and runs of them.
    static uint32_t N(uint32_t n) { return 0x5A000000u | n; }
    static std::vector<uint32_t> Run(uint32_t header, uint32_t first, uint32_t n) {
        std::vector<uint32_t> v{header};
        for (uint32_t k = 0; k < n; ++k)
            v.push_back(N(first + k));
        return v;
    }
    static std::vector<uint32_t> Cat(std::initializer_list<std::vector<uint32_t>> parts) {
        std::vector<uint32_t> v;
        for (const auto& p : parts)
            v.insert(v.end(), p.begin(), p.end());
        return v;
    }
    void Mark(uint32_t block, uint32_t start, uint32_t count) { MarkDirtyListBlock(dirty.get(), block, start, count); }
    // The allocation handle a patch entry's allocation-list entry names.
    uint32_t PatchHandle(const SplitPatch& p) const { return context.AllocationList[p.allocationIndex].hAllocation; }

    EmitSurface* NewSurface(uint32_t handle, uint32_t offset) {
        owned.push_back(std::make_unique<EmitSurface>());
        EmitSurface* s = owned.back().get();
        s->fake.allocationHandle = handle;
        s->allocationOffset = offset;
        RegisterEmitSurface(s);
        return s;
    }
    static HAL_SURFACE* H(EmitSurface* s) { return reinterpret_cast<HAL_SURFACE*>(s); }

    std::unique_ptr<HW_REG_IMAGE> image;
    std::unique_ptr<HW_REG_SURFACES> surfaces;
    std::unique_ptr<HW_REG_DIRTY_LIST> dirty;
    // A real 3D context: its first words stay zero, so that the marker-slot double of the hardware context's
    // tests finds no marker in it.
    std::unique_ptr<CONTEXT_3D> owned3d;
    std::unique_ptr<SHADER_SUPPORT> support;
    CONTEXT_3D* context3d = nullptr;
    DRIVER_SETTINGS settings{};
    std::vector<std::unique_ptr<EmitSurface>> owned;
};

} // namespace orx_test
