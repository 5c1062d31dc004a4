// Fixture of the decode tests: a hardware context with a one-GPU adapter, a command buffer whose operations
// record every committed packet, allocation reference and submission (and can refuse space), and a decode
// device's video context made current. Surfaces carry CPU memory the test owns; buffers are written by a
// builder that follows the published DXVA field layout.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/hal_surface.h"
#include "UserModeDX/video/video_services.h"
#include "doubles/decode_doubles.h"
#include "platform/kernel/control.h"
#include "platform/registry/registry.h"
#include "platform/runtime/dxva.h"
#include "platform/win32/control.h"

namespace orx_test {

// What the command buffer saw: committed packets, the references (packet, word in it, surface, offset, class)
// and the submissions.
struct DecodeCommands {
    struct Reference {
        size_t packet;
        uint32_t word;
        HAL_SURFACE* surface;
        uint32_t offset;
        uint32_t driverClass;
    };
    std::vector<uint32_t> scratch;
    std::vector<std::vector<uint32_t>> packets;
    std::vector<uint32_t> reserved; // dwords asked for, per reservation
    std::vector<Reference> references;
    size_t kickoffs = 0;
    bool refuse = false;
    size_t refuseReferencesAfter = SIZE_MAX;

    // Every committed word in order.
    std::vector<uint32_t> Words() const {
        std::vector<uint32_t> all;
        for (const auto& p : packets)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }
};
DecodeCommands*& CurrentCommands();

// Fields of one macroblock control record, written at the published offsets.
struct MacroblockRecord {
    uint16_t address = 0;
    uint16_t type = 0;
    uint32_t snl = 0; // skip run << 24 | residual offset / 4
    uint16_t pattern = 0;
    uint16_t overflow = 0; // wPC_Overflow, or bNumCoef[0..1] in the IDCT form
    uint8_t coefficients[6] = {};
    bool idctForm = false;
    DXVA_MVvalue vectors[4] = {};
};
std::vector<uint8_t> ControlRecords(const std::vector<MacroblockRecord>& records, bool intra);

class DecodeTest : public ::testing::Test {
protected:
    static constexpr uint32_t kTargetBase = 0x01000000;
    static constexpr uint32_t kResidualBase = 0x02000000;

    void SetUp() override;
    void TearDown() override;

    // A surface with CPU memory of `bytes` at GPU address `address`.
    HAL_SURFACE* MakeSurface(uint32_t pool, uint32_t address, uint32_t width, uint32_t height, uint32_t bytes);
    uint8_t* Memory(HAL_SURFACE* s) { return static_cast<uint8_t*>(DecodeDbl().mapped[s]); }
    uint32_t& StateWord(HAL_SURFACE* s) { return *DecodeDbl().videoState[s]; }
    void SetTarget(uint32_t index, HAL_SURFACE* s);

    // Submits a buffer of `type` whose data is `bytes` in a fresh system-memory surface.
    uint32_t Submit(uint32_t type, const void* bytes, uint32_t size, uint32_t count = 0, uint32_t index = 0);
    uint32_t SubmitPicture(const DXVA_PictureParameters& p) { return Submit(1, &p, sizeof p); }
    // The residual buffer in `residual` (a surface the test made) with its data offset and size.
    uint32_t SubmitResidual(HAL_SURFACE* residual, uint32_t offset, uint32_t size);
    // A picture of w x h macroblocks decoded into target 0 (surface made here), intra or predicted.
    DXVA_PictureParameters Picture(uint32_t w, uint32_t h, bool intra, uint8_t structure = 3);

    DecodeCommands commands;
    CMDBUF_OPS cmdOps{};
    CMDBUF_MANAGER manager{};
    HW_ADAPTER_OPS ops{};
    HW_ADAPTER adapter{};
    HW_GPU_INFO gpu{};
    uint32_t capabilities = 0;
    DRIVER_SETTINGS settings{};
    uint32_t limits[HW_ENGINE_LIMIT_WORDS]{};
    HAL_CONTEXT hal{};
    VIDEO_CONTEXT* video = nullptr;
    struct OwnedSurface {
        HAL_SURFACE surface{};
        std::vector<uint8_t> memory;
        uint32_t state[4] = {};
    };
    std::deque<OwnedSurface> surfaces;
};

} // namespace orx_test
