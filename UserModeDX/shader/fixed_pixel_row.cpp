// The registered row of the fixed-function pixel programs (fixed_pixel_row.h).
#include "UserModeDX/shader/fixed_pixel_row.h"

#include <cstring>

namespace fixed_pixel_row {
namespace {

constexpr uint32_t kRefused = 4;

constexpr FIXED_PIXEL_PROGRAM_ROW kUnregistered{
    [](CONTEXT_3D*) { return kRefused; },
    [](CONTEXT_3D*, FFPS_RECORD*, uint32_t) {},
    [](CONTEXT_3D*) { return kRefused; },
    [](CONTEXT_3D*, uint32_t, float* out) {
        if (out)
            std::memset(out, 0, 4 * sizeof(float));
        return uint32_t{0};
    },
};

// Starts at the refusing row and is replaced only by a row with all four slots filled, so it is
// never null and callers need no test.
const FIXED_PIXEL_PROGRAM_ROW* g_row = &kUnregistered;

} // namespace
} // namespace fixed_pixel_row

bool RegisterFixedPixelProgramRow(const FIXED_PIXEL_PROGRAM_ROW* row) {
    if (!row || !row->GenerateFixedPixelProgram || !row->EmitFixedPixelProgramEnd || !row->BuildFixedPixelShader ||
        !row->GetFixedPixelShaderConstant)
        return false;
    // Only the pointer is kept, not a copy, so the registered row has to stay alive for as long as
    // programs are reached through it.
    fixed_pixel_row::g_row = row;
    return true;
}

const FIXED_PIXEL_PROGRAM_ROW& FixedPixelPrograms() {
    return *fixed_pixel_row::g_row;
}
