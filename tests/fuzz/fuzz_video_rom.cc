// The emulated BIOS's start on a video ROM image from outside the machine, as the adapter start hands it over
// (the 64 KB image of the board's ROM): the parameter block, the register tables with their bank-select
// expansion, the mode records with their side bytes and the timing groups are decoded out of it; then the
// decoded rows are used as a mode set uses them (the timing of a few sizes looked up and programmed into a
// display controller), and the BIOS is destroyed again. An input is a flags byte (the back-end by the chip and
// family that choose it; bit 3: the image starts with the ROM header, the parameter signature and layout
// version 4, so that most inputs reach the decoders), then the image's first bytes (the rest is zeros).
//
// Checked after every input: the live counts (contiguous memory above all) are back once the BIOS is destroyed.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "miniport/cbios/cbios_context.h"
#include "miniport/cbios/cbios_rom.h"
#include "miniport/cbios/cbios_services.h"
#include "miniport/display/display_services.h"
#include "platform/adapter/register_model.h"
#include "platform/kernel/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr size_t kImageBytes = 0x10000;
constexpr uint8_t kLayoutVersion = 4;
constexpr uint32_t kSignatureAt = 0x30;
constexpr uint32_t kVersionAt = 0x32;

// The chip and family that choose each back-end (and one that chooses none).
struct BackEnd {
    ULONG chip, family;
};
constexpr BackEnd kBackEnds[] = {{0x8E00, 11}, {0x8E00, 9}, {0x900F, 9}, {0x3122, 11}, {0x8E00, 10}};

struct Mode {
    ULONG width, height;
    UCHAR refresh;
};
constexpr Mode kModes[] = {{640, 480, 60}, {800, 600, 75}, {1024, 768, 60}, {1280, 1024, 85}};

struct Rig {
    std::unique_ptr<plat::adapter::RegisterModel> model;
    orx_fuzz::LiveCounts counts;
};

Rig& TheRig() {
    static Rig* rig = [] {
        Rig* r = new Rig;
        plat::ResetKernel();
        r->model = std::make_unique<plat::adapter::RegisterModel>();
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Rig& rig = TheRig();
    Input in(data, size);
    const uint8_t flags = in.Byte();
    std::vector<uint8_t> image = in.Bytes(kImageBytes);
    image.resize(kImageBytes, 0);
    if (flags & 8) {
        image[0] = 0x55;
        image[1] = 0xAA;
        image[kSignatureAt] = CBIOS_ROM_SIGNATURE & 0xFF;
        image[kSignatureAt + 1] = CBIOS_ROM_SIGNATURE >> 8;
        image[kVersionAt] = kLayoutVersion;
    }
    auto context = std::make_unique<CBIOS_CONTEXT>();
    std::memset(context.get(), 0, sizeof(CBIOS_CONTEXT));
    context->pMmioBase = rig.model->Window();
    context->pVgaBase = rig.model->Window() + plat::adapter::kVgaMirrorOffset;
    const BackEnd& backEnd = kBackEnds[(flags & 7) % std::size(kBackEnds)];
    context->ulChipId = backEnd.chip;
    context->ulFamily = backEnd.family;
    const CBIOS_ROM_REF rom{image.data(), static_cast<ULONG>(image.size())};
    if (CbiosCreate(context.get(), &rom) == 0) {
        for (const Mode& m : kModes) {
            ULONG timing = 0;
            CbiosCallFindDeviceTiming(context.get(), m.width, m.height, DEVICE_CRT, &timing);
            CbiosCallSetIgaTiming(context.get(), m.width, m.height, m.refresh, 1);
        }
    }
    CbiosCallDestroy(context.get());
    rig.model->ClearLog();
    plat::ClearDebugOutput();
    orx_fuzz::ExpectCounts(rig.counts, "video_rom", "after the BIOS was destroyed");
    return 0;
}
