// Vertex-program text as an application hands it to the assembler: a device opened through the runtime
// stand-in, then text of any content through AssembleVertexProgramText with the device's hardware context, and
// the handle's program released again. An input is the handle byte, then the text (not NUL-terminated; NULs,
// bytes above 0x7F, over-long tokens and numbers of any length included).
//
// Checked after every input: the result is 0, 1 or 3 and the error code one of the table or -1; no live count
// (heap blocks above all) is above where it was.
#include <cstdio>
#include <cstdlib>

#include "UserModeDX/asm/asm_services.h"
#include "UserModeDX/shader/shader_entry.h"
#include "platform/kernel/control.h"
#include "platform/win32/control.h"
#include "tests/fuzz/fuzz_rig.h"

namespace {

using orx_fuzz::Input;

constexpr size_t kMostTextBytes = 0x10000;

orx_fuzz::DeviceRig& TheRig() {
    static orx_fuzz::DeviceRig* rig = [] {
        orx_fuzz::DeviceRig* r = orx_fuzz::OpenDeviceRig("vertex_program");
        r->counts = orx_fuzz::TakeCounts();
        return r;
    }();
    return *rig;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orx_fuzz::DeviceRig& rig = TheRig();
    Input in(data, size);
    const int32_t handle = static_cast<int32_t>(in.Byte() % 16) + 1;
    const std::vector<uint8_t> text = in.Bytes(kMostTextBytes);
    char error[300];
    ASM_PROGRAM_REQUEST request{};
    request.handle = handle;
    request.text = text.data();
    request.textLength = static_cast<uint32_t>(text.size());
    request.errorBuffer = error;
    request.errorBufferSize = sizeof error;
    ASM_PARAM_BINDING bindings[ASM_MAX_BINDINGS];
    uint32_t declWords[ASM_MAX_DECL_WORDS];
    request.bindings = bindings;
    request.declWords = declWords;
    const uint32_t result = AssembleVertexProgramText(rig.hal, &request);
    if (result != ASM_RESULT_OK && result != ASM_RESULT_FAILED && result != ASM_RESULT_NO_MEMORY) {
        std::fprintf(stderr, "vertex_program: result %u\n", result);
        std::abort();
    }
    if (request.errorCode < ASM_ERROR_NONE || request.errorCode >= static_cast<int32_t>(ASM_ERROR_TABLE_SIZE)) {
        std::fprintf(stderr, "vertex_program: error code %d\n", request.errorCode);
        std::abort();
    }
    if (result == ASM_RESULT_OK) {
        SHADER_HANDLE_ARGS remove{handle, 0};
        ReleaseAsmVertexProgram(rig.hal, &remove);
        HalDeleteVertexShaderFunc(rig.hal, &remove);
    }
    plat::win32::ClearDebugStrings();
    plat::ClearDebugOutput();
    // The context keeps the vertex-shader table it grew for the handle: fewer blocks than before is no leak.
    orx_fuzz::ExpectCounts(rig.counts, "vertex_program", "after the program was released", true);
    rig.counts = orx_fuzz::TakeCounts();
    return 0;
}
