// The fixed-function pixel programs' row for the shader layer (shader/fixed_pixel_row.h): registered when the
// driver is loaded, so that the subsystems' own tests and tools reach the generators as the driver does.
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/shader/shader_services.h"

namespace ffpipe_pixel_row {
namespace {

constexpr FIXED_PIXEL_PROGRAM_ROW kFixedPixelPrograms{&GenerateFixedPixelProgram, &EmitFixedPixelProgramEnd,
                                                      &BuildFixedPixelShader, &GetFixedPixelShaderConstant};

[[maybe_unused]] const bool kRegistered = RegisterFixedPixelProgramRow(&kFixedPixelPrograms);

} // namespace
} // namespace ffpipe_pixel_row
