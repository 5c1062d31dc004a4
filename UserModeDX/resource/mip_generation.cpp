// Mip generation through the 3D engine (slot 43): each level of a chain (or of one cube face, whose next-level
// links stay on the face) is drawn from the level above it with the engine's 3D copy (slot 45's function), from a
// temporary copy when the level above does not start on a 4096-byte boundary.
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t KIND_TILED_TEXTURE = 0x80000022;
constexpr uint32_t FLAGS2_LEVELS_CURRENT = 0x2; // state word: the lower levels hold the top level's content
constexpr uint32_t LEVEL_ALIGNMENT = 4096;
constexpr uint32_t MIP_POOL_LOCAL = 2;
constexpr uint32_t F_GENERAL_COPY = 0x100;

void MipRelease(HAL_CONTEXT* hal, HAL_SURFACE* s) {
    if (!s)
        return;
    RESOURCE_RELEASE_REQUEST release{s, RESOURCE_RELEASE_WHOLE_CHAIN, 0, 0};
    DestroyHalResource(hal, &release);
}

// A single-level tiled copy of a level in local memory, or null.
HAL_SURFACE* LevelCopy(HAL_CONTEXT* hal, HAL_SURFACE* top, HAL_SURFACE* level) {
    HAL_SURFACE* s = nullptr;
    SURFACE_CREATE_INFO info{};
    info.Pool = MIP_POOL_LOCAL;
    info.Width = level->Width;
    info.Height = level->Height;
    info.MipLevels = 1;
    info.Format = top->Format;
    info.PixelFormat = &top->PixelFormat;
    info.KindFlags = KIND_TILED_TEXTURE;
    info.ppSurface = &s;
    if (CreateHalResource(hal, &info) != 0 || !s)
        return nullptr;
    if (CopySurfaceBlocks(hal, s, level) != 0) {
        MipRelease(hal, s);
        return nullptr;
    }
    s->Flags2 |= FLAGS2_LEVELS_CURRENT;
    return s;
}

} // namespace

uint32_t ResourceEngineGenerateMipLevels(HAL_CONTEXT* hal, HAL_SURFACE* top, uint32_t filter) {
    if (!hal || !top)
        return RE_BAD_REQUEST;
    const uint32_t levels = top->LevelCount;
    top->Flags2 |= FLAGS2_LEVELS_CURRENT;
    for (HAL_SURFACE* level = top; level && level->NextLevel;) {
        HAL_SURFACE* next = level->NextLevel;
        // 1. The source: the level itself, or a copy starting on a 4096-byte boundary.
        HAL_SURFACE* temp = nullptr;
        HAL_SURFACE* source = level;
        if (level->AlignedAddress % LEVEL_ALIGNMENT != 0) {
            temp = LevelCopy(hal, top, level);
            if (!temp)
                return RE_FAILURE;
            source = temp;
        }
        // 2. The plain copy of the whole level into the whole next level.
        const RECT from{0, 0, LONG(level->Width), LONG(level->Height)};
        const RECT to{0, 0, LONG(next->Width), LONG(next->Height)};
        uint32_t flags[BLT_FLAGS_WORDS]{};
        flags[BLT_FLAGS_MAIN] = F_GENERAL_COPY;
        BLT_REQUEST request{};
        request.Source = source;
        request.SourceRect = &from;
        request.Target = next;
        request.TargetRect = &to;
        request.Flags = flags;
        request.LinearFilter = uint8_t(filter);
        source->LevelCount = 1;
        // 3. A failed level ends the generation with its failure.
        const uint32_t result = ResourceEngineBlt3D(hal, &request);
        source->LevelCount = levels;
        if (result != 0) {
            MipRelease(hal, temp);
            return result;
        }
        // 4. The level is drawn: its companion gets the content.
        WaitForIdle(hal, nullptr);
        ResourceEngineResolveCompanion(hal, next);
        MipRelease(hal, temp);
        // 5. Down to 1 x 1.
        if (level->Width == 1 && level->Height == 1)
            break;
        level = next;
    }
    top->Flags2 |= FLAGS2_LEVELS_CURRENT;
    return RE_OK;
}
