// Mip generation through the 3D engine: each level of a chain (or of one cube face, whose next-level links stay
// on the face) is drawn from the level above it, from a temporary copy when the level above does not start on a
// 4096-byte boundary. Slot 43 draws each level with the engine's 3D copy (slot 45's function); the direct form
// draws it with the steps of the blit context itself (bindings, quad, draw), without the form choice.
#include "UserModeDX/state/engine_call_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/resource/resource_engine.h"
#include "UserModeDX/resource/resource_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

constexpr uint32_t KIND_TILED_TEXTURE = 0x80000022;
constexpr uint32_t FLAGS2_LEVELS_CURRENT = 0x2; // state word: the lower levels hold the top level's content
constexpr uint32_t LEVEL_ALIGNMENT = 4096;
constexpr uint32_t MIP_POOL_LOCAL = 2;
constexpr uint32_t F_GENERAL_COPY = 0x100;
constexpr uint32_t SHAPE_TEXTURE = 2; // a cube face is sampled as a plain texture for the draw
constexpr uint32_t FILTER_LINEAR = 2; // D3DTEXF_LINEAR
constexpr uint32_t SYNC_KIND_ENGINE = 2;
constexpr uint32_t PACKED_LEVEL_BYTES_PER_PIXEL = 2, PACKED_LEVEL_WIDTH = 32, PACKED_LEVEL_HEIGHT = 64;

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

// One level's draw: the whole source into the whole target with the filter byte.
using MipLevelDraw = uint32_t (*)(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* target, uint32_t filter);

void SetShape(HAL_SURFACE* s, uint32_t bits) {
    s->Bits = (s->Bits & ~SURFACE_BITS_SHAPE_MASK) | (bits & SURFACE_BITS_SHAPE_MASK);
}

// The walk of both generators: each level drawn from the one above (the source reads as one level, and a cube
// face as a plain texture, for the draw), waited for, its companion given the content. A failed draw ends the
// walk with its failure.
uint32_t WalkMipChain(HAL_CONTEXT* hal, HAL_SURFACE* top, uint32_t filter, MipLevelDraw draw) {
    const bool cube = (top->KindFlags & SURFACE_KIND_CUBE) != 0;
    const uint32_t levels = top->LevelCount;
    const uint32_t shape = top->Bits & SURFACE_BITS_SHAPE_MASK;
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
        // 2. The draw of the whole level into the whole next level.
        source->LevelCount = 1;
        if (cube)
            SetShape(source, SHAPE_TEXTURE << SURFACE_BITS_SHAPE_SHIFT);
        // 3. A failed level ends the generation with its failure.
        const uint32_t result = draw(hal, source, next, filter);
        source->LevelCount = levels;
        if (cube)
            SetShape(source, shape);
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

// Slot 43's draw: the engine's 3D copy in its plain-copy form.
uint32_t DrawLevelThroughBlt3D(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* target, uint32_t filter) {
    const RECT from{0, 0, LONG(source->Width), LONG(source->Height)};
    const RECT to{0, 0, LONG(target->Width), LONG(target->Height)};
    uint32_t flags[BLT_FLAGS_WORDS]{};
    flags[BLT_FLAGS_MAIN] = F_GENERAL_COPY;
    BLT_REQUEST request{};
    request.Source = source;
    request.SourceRect = &from;
    request.Target = target;
    request.TargetRect = &to;
    request.Flags = flags;
    request.LinearFilter = uint8_t(filter);
    return ResourceEngineBlt3D(hal, &request);
}

// The direct draw, in the blit context: the source on stage 0 with the filter (linear unless the byte says
// otherwise: the sizes differ), the target as render target 0, a quad of exactly the target, the copy program.
uint32_t DrawLevelDirect(HAL_CONTEXT* hal, HAL_SURFACE* source, HAL_SURFACE* target, uint32_t filter) {
    CONTEXT_3D* c = hal->Current3D;
    const RECT from{0, 0, LONG(source->Width), LONG(source->Height)};
    const RECT to{0, 0, LONG(target->Width), LONG(target->Height)};
    const uint32_t sampling = filter != 0 ? filter : FILTER_LINEAR;
    BLT3D_REQUEST r{};
    r.CoordSets = 1;
    r.SourceCount = 1;
    r.Sources[0].Surface = source;
    r.Sources[0].MagFilter = sampling;
    r.Sources[0].MinFilter = sampling;
    r.Destination = target;
    r.SourceRect = &from;
    r.DestinationRect = &to;
    r.ProgramId = BLT3D_COPY_PROGRAM;
    r.ProgramTokens = Blt3DCopyProgramTokens(&r.ProgramCreationWord);
    r.QuadMode = 1;
    uint32_t result = BindBlt3DSurfaces(hal, &r);
    if (result == RE_OK) {
        float vertices[4 * (4 + 2 * BLT3D_COORD_SETS)];
        ComputeBlt3DQuad(hal, &r, vertices);
        result = DrawBlt3DQuad(hal, &r, vertices) == RE_OK ? RE_OK : RE_FAILURE;
        EmitSync3D(hal, SYNC_KIND_ENGINE);
    } else {
        result = RE_FAILURE;
    }
    // The render target, the source's kind flags, the scissor test and the stage's texture as the next level
    // (or the next blit) expects them.
    UnbindBlt3DSurfaces(hal, &r);
    c->renderStates[D3DRS_SCISSORTESTENABLE] = 0;
    MarkStateDirty(c, RSID_SCISSORTESTENABLE);
    c->stages[0].textureHandle = 0;
    c->stages[0].texture = nullptr;
    c->stages[0].hasTexture = 0;
    MarkStateDirty(c, MakeRenderStateId(RSID_TEXTURE, 0));
    return result;
}

// A level whose quads go to fixed places of the packed small-level layout: one that takes a companion, and a
// 16-bit level of exactly 32 x 64.
bool NeedsPackedQuads(HAL_CONTEXT* hal, HAL_SURFACE* level) {
    uint32_t companion = 0;
    DecideSurfaceCompanion(hal, level, &companion);
    return companion != 0 || (level->BytesPerPixel == PACKED_LEVEL_BYTES_PER_PIXEL &&
                              level->Width == PACKED_LEVEL_WIDTH && level->Height == PACKED_LEVEL_HEIGHT);
}

} // namespace

uint32_t ResourceEngineGenerateMipLevels(HAL_CONTEXT* hal, HAL_SURFACE* top, uint32_t filter) {
    if (!hal || !top)
        return RE_BAD_REQUEST;
    return WalkMipChain(hal, top, filter, DrawLevelThroughBlt3D);
}

uint32_t GenerateMipLevelsDirect(HAL_CONTEXT* hal, HAL_SURFACE* top, uint32_t filter) {
    if (!hal || !top || !hal->ResourceEngine)
        return RE_BAD_REQUEST;
    // The packed small-level placement is not drawn here: such a chain is left whole to the caller's other path.
    for (HAL_SURFACE* level = top; level->NextLevel; level = level->NextLevel) {
        if (NeedsPackedQuads(hal, level->NextLevel))
            return RE_NOT_SUPPORTED;
        if (level->Width == 1 && level->Height == 1)
            break;
    }
    CONTEXT_3D* device = hal->Current3D;
    const uint32_t mask = device ? device->gpuMask : 0;
    if (SelectBlt3DContext(hal) != RE_OK)
        return RE_FAILURE;
    SetGpuMask(hal, mask);
    EmitSync3D(hal, SYNC_KIND_ENGINE);
    PrepareBlt3D(hal);
    const uint32_t result = WalkMipChain(hal, top, filter, DrawLevelDirect);
    if (device) {
        EngineCalls().SelectContext3D(hal, device);
        if (device->multiGpuMode != 0)
            MarkStateDirty(device, RSID_RENDER_TARGETS);
    }
    return result;
}
