// Vertex-shader creation as the runtime reaches it: a device opened through the runtime stand-in (the
// user-mode driver's OpenAdapter and CreateDevice, the graphics kernel and the miniport behind them), then a
// token stream of any content handed to the device's shader entry (the device function's handler is not
// built yet, so the harness calls the entry below it with the arguments the device layer builds) and the
// shader deleted again. The stream lies on read-only pages and ends exactly where an inaccessible page
// begins, so a read past its last token faults. An input is the handle byte, then the token stream.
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
        orx_fuzz::DeviceRig* r = orx_fuzz::OpenDeviceRig("vertex_shader");
        // The first compile makes the context's lasting work blocks: one shader made and deleted before the
        // counts are taken.
        static const uint32_t kWarmUp[] = {0xFFFE0101, 0x00000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
        SHADER_CREATE_ARGS args{1, kWarmUp, nullptr, sizeof kWarmUp, 0};
        if (HalCreateVertexShaderFunc(r->hal, &args) == 0) {
            SHADER_HANDLE_ARGS remove{1, 0};
            HalDeleteVertexShaderFunc(r->hal, &remove);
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
        const uint32_t created = HalCreateVertexShaderFunc(rig.hal, &args);
        if (created == 0) {
            SHADER_HANDLE_ARGS remove{handle, 0};
            HalDeleteVertexShaderFunc(rig.hal, &remove);
        }
    }
    plat::win32::ClearDebugStrings();
    plat::ClearDebugOutput();
    // The context keeps work blocks of its compiles between calls, and a failed compile may give them back:
    // fewer blocks than before is no leak, and the count then goes down with them.
    orx_fuzz::ExpectCounts(rig.counts, "vertex_shader", "after the shader was deleted", true);
    rig.counts = orx_fuzz::TakeCounts();
    return 0;
}
