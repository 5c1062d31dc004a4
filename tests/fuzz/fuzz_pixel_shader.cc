// Pixel-shader creation as the runtime reaches it: a device opened through the runtime stand-in (the
// user-mode driver's OpenAdapter and CreateDevice, the graphics kernel and the miniport behind them), then a
// token stream of any content handed to the device's pixel-shader entry (the harness calls the entry below
// the device function with the arguments the device layer builds) and the shader deleted again. Until the
// pixel checks and emitters exist every instruction is refused once decoded, so what this reaches is the
// version test, the handle table, the stream copies and the decoder of the first instructions. The stream lies on
// read-only pages and ends exactly where an inaccessible page begins, so a read past its last token faults. An input is
// the handle byte, then the token stream.
//
// Checked after every input: no live count (heap blocks above all) is above where it was.
#include <cstdio>
#include <cstdlib>

#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/shader/shader_entry.h"
#include "platform/kernel/control.h"
#include "platform/runtime/d3dddi_devicefuncs.h"
#include "platform/runtime/kernel_runtime.h"
#include "platform/win32/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr size_t kMostTokenBytes = 0x10000;

orx_fuzz::DeviceRig& TheRig() {
    static orx_fuzz::DeviceRig* rig = [] {
        orx_fuzz::DeviceRig* r = orx_fuzz::OpenDeviceRig("pixel_shader");
        // The first compile makes the context's lasting work blocks (the handle table of the first handles):
        // one shader made and deleted before the counts are taken.
        static const uint32_t kWarmUp[] = {0xFFFF0101, 0x00000001, 0x800F0000, 0xA0E40000, 0x0000FFFF};
        for (int32_t handle = 1; handle <= 64; ++handle) {
            SHADER_CREATE_ARGS args{handle, kWarmUp, nullptr, sizeof kWarmUp, 0};
            if (HalCreatePixelShader(r->hal, &args) == 0) {
                int32_t remove = handle;
                HalDeletePixelShader(r->hal, &remove);
            }
        }
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx_fuzz::DeviceRig& rig = TheRig();
    Input in(data, size);
    // Handles the runtime gives: small positive numbers mostly, sometimes any.
    const uint8_t h = in.Byte();
    const int32_t handle = h & 0x80 ? static_cast<int32_t>(in.Word()) : static_cast<int32_t>(h % 64) + 1;
    std::vector<uint8_t> bytes = in.Bytes(kMostTokenBytes);
    bytes.resize(bytes.size() & ~size_t{3}); // the runtime hands whole tokens
    {
        orx_fuzz::ReadOnlyStream stream(bytes);
        SHADER_CREATE_ARGS args{handle, stream.Tokens(), nullptr, static_cast<uint32_t>(bytes.size()), 0};
        const uint32_t created = HalCreatePixelShader(rig.hal, &args);
        if (created == 0) {
            int32_t remove = handle;
            HalDeletePixelShader(rig.hal, &remove);
        }
    }
    plat::win32::ClearDebugStrings();
    plat::ClearDebugOutput();
    // The context keeps work blocks of its compiles between calls, and a failed compile may give them back:
    // fewer blocks than before is no leak, and the count then goes down with them.
    orx_fuzz::ExpectCounts(rig.counts, "pixel_shader", "after the shader was deleted", true);
    rig.counts = orx_fuzz::TakeCounts();
    return 0;
}
