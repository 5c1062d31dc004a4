// The 3D engine operations that prepare a 3D context (shader support, handler table, driver constants) and
// release it, the hardware 3D-context slots, the family-1 hook and fence marker, and the information query.
#include <cstring>

#include "UserModeDX/base/heap_services.h"
#include "UserModeDX/engine/engine.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"

static_assert(sizeof(void*) != 4 || sizeof(VS_PROGRAM) == ENGINE_VS_PROGRAM_RECORD_BYTES);

namespace {

// ---- process-wide state: the shader work flag (the shared work area of the 3D contexts is the FVF
// declaration cache of the render state)
uint32_t g_shaderWorkFlag = 0;

// ---- the chip program tables: placeholders until the shader modules provide their tables. Each is a
// distinct object so that the installation can be checked.
struct PROGRAM_TABLE_PLACEHOLDER {
    uint32_t id;
};
constexpr PROGRAM_TABLE_PLACEHOLDER kFfPixelTable[SHADER_FF_PIXEL_TABLES] = {{1}, {2}, {3}, {4}, {5}, {6}, {7}};
constexpr PROGRAM_TABLE_PLACEHOLDER kInitSecondTable[SHADER_SECOND_TABLES] = {{11}, {12}, {13}, {14}, {15}};
constexpr PROGRAM_TABLE_PLACEHOLDER kChipTable[4][SHADER_CHIP_TABLES] = {
    {{21}, {22}, {23}, {24}}, // probed-memory AGP chip
    {{31}, {32}, {33}, {34}}, // memory-modes AGP chip
    {{41}, {42}, {43}, {44}}, // second-BIOS and no-BIOS chips
    {{51}, {52}, {53}, {54}}, // first-BIOS chip
};
constexpr const void* kFfPixelTables[SHADER_FF_PIXEL_TABLES] = {&kFfPixelTable[0], &kFfPixelTable[1], &kFfPixelTable[2],
                                                                &kFfPixelTable[3], &kFfPixelTable[4], &kFfPixelTable[5],
                                                                &kFfPixelTable[6]};
constexpr const void* kSecondTables[SHADER_SECOND_TABLES] = {
    &kInitSecondTable[0], &kInitSecondTable[1], &kInitSecondTable[2], &kInitSecondTable[3], &kInitSecondTable[4]};
constexpr SHADER_CHIP_TABLES_ROW kChipRows[4] = {
    {{&kChipTable[0][0], &kChipTable[0][1], &kChipTable[0][2], &kChipTable[0][3]}, 4},
    {{&kChipTable[1][0], &kChipTable[1][1], &kChipTable[1][2], &kChipTable[1][3]}, 4},
    {{&kChipTable[2][0], &kChipTable[2][1], &kChipTable[2][2], &kChipTable[2][3]}, 4},
    {{&kChipTable[3][0], &kChipTable[3][1], &kChipTable[3][2], &kChipTable[3][3]}, 4},
};

// ---- argument record of the shader slots: the handle first
struct SHADER_SLOT_ARGS {
    int32_t handle;
    uint32_t flag;
};

constexpr uint32_t kDeleteForced = 1;
constexpr uint32_t kNativeScratchPool = 14;
constexpr uint32_t kSettingsWord79 = 79; // filled by no registry value

CONTEXT_3D* CurrentOf(HAL_CONTEXT* hal) {
    return hal ? hal->Current3D : nullptr;
}

uint32_t InitSetting(HAL_CONTEXT* hal, uint32_t index) {
    return hal && hal->Settings ? hal->Settings[index] : 0;
}

uint32_t CapsWord(HAL_CONTEXT* hal, uint32_t word) {
    return hal && hal->EngineLimits ? hal->EngineLimits[word] : 0;
}

template <typename T> T* InitAlloc(HAL_CONTEXT* hal, size_t bytes) {
    void* block = nullptr;
    if (CtxAllocTagged(hal, static_cast<uint32_t>(bytes), TAG_ENGINE_3D, &block) != HAL_OK)
        return nullptr;
    return static_cast<T*>(block);
}

void InitFree(HAL_CONTEXT* hal, void* block) {
    if (block)
        CtxFreeTagged(hal, block);
}

// The pixel-shader table as allocated: the origin less the negative entries.
PS_OBJECT_ENTRY* PixelTableBlock(CONTEXT_3D* c) {
    return c->psTable ? c->psTable - c->psNegativeCount : nullptr;
}

void FreePixelTable(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    InitFree(hal, PixelTableBlock(c));
    c->psTable = nullptr;
    c->psPositiveCount = 0;
    c->psNegativeCount = 0;
}

void FreeDeclTable(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    InitFree(hal, c->declTable);
    c->declTable = nullptr;
    c->declCount = 0;
}

void FreeEntry0Program(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    if (!c->vsTable)
        return;
    InitFree(hal, c->vsTable[0].Program);
    c->vsTable[0].Program = nullptr;
}

void FreeDirtyList(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    InitFree(hal, c->state.regDirtyList);
    c->state.regDirtyList = nullptr;
}

void FreeShaderSupport(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    InitFree(hal, c->shaderSupport);
    c->shaderSupport = nullptr;
    c->engineDrawState = nullptr;
}

bool TakeSharedWorkArea(HAL_CONTEXT* hal) {
    return AcquireFvfDeclCache(hal) == HAL_OK;
}

void DropSharedWorkArea(HAL_CONTEXT* hal) {
    ReleaseFvfDeclCache(hal);
}

void CallShaderSlot(HAL_CONTEXT* hal, SHADER_ARGS_OP op, int32_t handle, uint32_t flag) {
    if (!op)
        return;
    SHADER_SLOT_ARGS args{handle, flag};
    op(hal, &args);
}

// ---- driver vertex constants (the components the vertex-program linker computes are left as they are)
float DepthUnit(HAL_CONTEXT* hal, uint32_t chipType) {
    uint32_t patch2L = hal->GamePatch[GAME_PATCH_2_LOW];
    if (!(patch2L & 0x2000) && !(patch2L & 0x4000000))
        return 0.03125f;
    switch (chipType) {
        case HW_CHIP_AGP_PROBED_MEMORY:
            return 0.046875f;
        case HW_CHIP_AGP_MEMORY_MODES:
        case HW_CHIP_SECOND_BIOS:
        case HW_CHIP_FIRST_BIOS:
            return hal->ApplicationId == 28 ? 0.046875f : 0.015625f;
        default:
            return 0.0f;
    }
}

float WScale(HAL_CONTEXT* hal) {
    if ((hal->GamePatch[GAME_PATCH_2_HIGH] & 0x80) && (hal->ApplicationId == 257 || hal->ApplicationId == 258))
        return 1e-36f;
    if (hal->GamePatch[GAME_PATCH_2_LOW] & 0x10000)
        return 0.9984314f;
    return 1.0f + 1.0f / 65536.0f;
}

} // namespace

// ---- placeholders of the chip program tables (listed with the unbuilt items)
const void* const* FixedFunctionPixelTables() {
    return kFfPixelTables;
}

const void* const* SecondProgramTables() {
    return kSecondTables;
}

const SHADER_CHIP_TABLES_ROW* ChipProgramTables(uint32_t chipType) {
    switch (chipType) {
        case HW_CHIP_AGP_PROBED_MEMORY:
            return &kChipRows[0];
        case HW_CHIP_AGP_MEMORY_MODES:
            return &kChipRows[1];
        case HW_CHIP_SECOND_BIOS:
        case HW_CHIP_NO_BIOS:
            return &kChipRows[2];
        case HW_CHIP_FIRST_BIOS:
            return &kChipRows[3];
        default:
            return nullptr;
    }
}

void* EngineSharedWorkArea() {
    return FvfDeclCache();
}

uint32_t EngineSharedWorkUsers() {
    return FvfDeclCacheReferences();
}

void ResetEngineProcessState() {
    ResetFvfDeclCache();
    g_shaderWorkFlag = 0;
}

void InstallChipTables(HAL_CONTEXT*, SHADER_SUPPORT* support, uint32_t chipType) {
    if (!support)
        return;
    SHADER_CHIP_TABLE_SET& t = support->tables;
    if (support->flags & SHADER_FLAG_FF_PIXEL_SET) {
        std::memset(&t, 0, sizeof t);
        std::memcpy(t.ffPixel, FixedFunctionPixelTables(), sizeof t.ffPixel);
    }
    if (support->flags & SHADER_FLAG_SECOND_SET)
        std::memcpy(t.second, SecondProgramTables(), sizeof t.second);
    if (const SHADER_CHIP_TABLES_ROW* row = ChipProgramTables(chipType)) {
        std::memcpy(t.chip, row->tables, sizeof t.chip);
        t.chipCount = row->count;
    }
}

uint32_t EngineInitShaderSupport(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = CurrentOf(hal);
    if (!c)
        return HAL_FAILED;
    // Native register numbers of the chip.
    switch (c->chipType) {
        case HW_CHIP_AGP_PROBED_MEMORY:
        case HW_CHIP_AGP_MEMORY_MODES:
            c->nativeRegisters[0] = 0, c->nativeRegisters[1] = 1, c->nativeRegisters[2] = 2;
            break;
        case HW_CHIP_SECOND_BIOS:
        case HW_CHIP_FIRST_BIOS:
            c->nativeRegisters[0] = 0, c->nativeRegisters[1] = 0, c->nativeRegisters[2] = 2;
            break;
        default:
            break;
    }
    // The vertex-path slots of the context's row.
    uint32_t software = InitSetting(hal, DS_VKTDW_ForceSWTLPath) != 0 ? 1 : 0;
    if (c->ops)
        SelectVertexPathSlots(c->ops, software);

    // The record and its game-patch flags.
    auto* support = InitAlloc<SHADER_SUPPORT>(hal, sizeof(SHADER_SUPPORT));
    if (!support)
        return HAL_NO_MEMORY;
    const uint32_t* patch = hal->GamePatch;
    if ((patch[GAME_PATCH_0_LOW] & 0x1000) || (patch[GAME_PATCH_0_HIGH] & 0x10))
        support->flags |= SHADER_FLAG_FF_PIXEL_SET;
    if (patch[GAME_PATCH_2_LOW] & 0x40000)
        support->flags |= SHADER_FLAG_SECOND_SET;
    c->patchCompatFlag = (InitSetting(hal, DS_VKTDW_GamePatchFlags_Global) & 0x100) ? 1 : 0;
    support->nearClipBias = InitSetting(hal, DS_VKTDW_ClipZNearRHWBias);

    // Dirty list and the capability copies.
    support->initWord0 = 0;
    support->initWord1 = 0;
    auto* dirtyList = InitAlloc<HW_REG_DIRTY_LIST>(hal, sizeof(HW_REG_DIRTY_LIST));
    if (!dirtyList) {
        InitFree(hal, support);
        return HAL_NO_MEMORY;
    }
    c->caps2 = CapsWord(hal, 2);
    c->caps0 = CapsWord(hal, HW_LIMIT_TEXTURE_STAGES);
    c->caps1 = CapsWord(hal, HW_LIMIT_WORD1);
    // The sampler counts a written texture's stages are looked up by (MarkSurfaceContentChanged): the pixel
    // samplers and the vertex samplers the caps block reports, as the sampler defaults count them.
    c->samplerCount = c->caps1;
    c->vertexSamplerCount = c->caps2;

    // The handler table in use: the context's own copy of the chosen table, with its rows patched.
    SelectRenderStateTable(c, hal);

    // Pixel-shader table, the program record of vertex-shader entry 0, declaration table.
    constexpr int32_t side = ENGINE_PS_TABLE_ENTRIES / 2;
    auto* pixelTable = InitAlloc<PS_OBJECT_ENTRY>(hal, ENGINE_PS_TABLE_ENTRIES * sizeof(PS_OBJECT_ENTRY));
    auto* program = pixelTable ? InitAlloc<VS_PROGRAM>(hal, sizeof(VS_PROGRAM)) : nullptr;
    auto* declTable =
        program ? InitAlloc<VS_DECL_RECORD*>(hal, ENGINE_DECL_TABLE_ENTRIES * sizeof(VS_DECL_RECORD*)) : nullptr;
    // The process-wide shared work area, made by the first context.
    bool shared = declTable && TakeSharedWorkArea(hal);
    if (!shared) {
        // Free what was made, in reverse.
        InitFree(hal, declTable);
        InitFree(hal, pixelTable);
        InitFree(hal, program);
        InitFree(hal, dirtyList);
        InitFree(hal, support);
        return HAL_NO_MEMORY;
    }
    c->shaderSupport = support;
    c->engineDrawState = support;
    c->state.regDirtyList = dirtyList;
    c->psTable = pixelTable + side;
    c->psPositiveCount = side;
    c->psNegativeCount = side;
    if (c->vsTable)
        c->vsTable[0].Program = program;
    else
        InitFree(hal, program); // no vertex-shader table to hold it
    c->declTable = declTable;
    c->declCount = ENGINE_DECL_TABLE_ENTRIES;

    // Chip tables.
    c->validateError = 0;
    InstallChipTables(hal, support, c->chipType);
    g_shaderWorkFlag = 0;

    // Flag word.
    if (InitSetting(hal, DS_VKTDW_VSReorder) != 0 && InitSetting(hal, kSettingsWord79) == 0)
        support->flags |= SHADER_FLAG_REORDER_VARIANTS;
    support->flags |= SHADER_FLAG_INIT_14 | SHADER_FLAG_INIT_24;
    support->frameCounter = 0;
    support->splitWord = 0;
    support->savedAppValue = SHADER_SAVED_APP_VALUE_INITIAL;
    return HAL_OK;
}

void SetDriverVertexConstants(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    const bool kind8 = hal->Kind == HAL_CONTEXT_KIND_SHARED;
    const uint32_t patch2L = hal->GamePatch[GAME_PATCH_2_LOW];
    const uint32_t patch2H = hal->GamePatch[GAME_PATCH_2_HIGH];
    const bool patch2HBit4 = (patch2H & 0x10) != 0;
    float(&v)[CONTEXT3D_DRIVER_VS_CONSTANTS][4] = c->driverVsConstants;

    v[0][3] = 1.0f;
    v[1][3] = 0.0f;
    v[2][0] = 0.0f, v[2][1] = 0.5f, v[2][2] = 1.0f, v[2][3] = -1.0f;

    v[3][0] = 32767.0f;
    v[3][1] = 1.0f;
    v[3][3] = 130944.0f;
    if (kind8 && (patch2L & 0x80000000u))
        v[3][3] = 1.0f / 255.0f;
    if (patch2HBit4 && TestGamePatchFlags(hal, 0, GAME_PATCH_2H_APP_CASES, 138))
        v[3][3] = 10.0f;

    v[4][0] = DepthUnit(hal, c->chipType);
    v[4][1] = 0.0f;
    v[4][2] = (hal->ApplicationId == 355 && (patch2H & 0x100)) ? 0.49999f : 0.499f;
    v[4][3] = -127.0f;

    v[6][0] = kind8 ? 225.0f : 256.0f;
    v[6][1] = kind8 ? 1.0f / 225.0f : 1.0f / 256.0f;
    v[6][2] = kind8 ? 10.0f : 16777215.0f;
    v[6][3] = kind8 ? 0.0f : 1.0f;

    v[7][0] = WScale(hal);
    v[7][3] = patch2HBit4 ? 10.0f : 0.0002f;
}

uint32_t EngineInit(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = CurrentOf(hal);
    if (!c)
        return HAL_FAILED;
    // The context's own copy of the chosen handler table with the rows of its chip, hardware context
    // and application (copied again from the table, so that repeated initialisations agree).
    SelectRenderStateTable(c, hal);
    // Slot 57 of the context's row.
    if (c->ops)
        InstallUploadConstantsSlot(c->ops);

    // Opcode table and the fixed-function pixel entry.
    c->opcodeTable = SHADER_OPCODE_TABLE;
    if (c->psTable) {
        PS_OBJECT_ENTRY& entry0 = c->psTable[0];
        entry0.inUse = 1;
        bool noFfPixel = (c->classWord & CONTEXT3D_CLASS_NO_FF_PIXEL) != 0;
        entry0.variantLimit = noFfPixel ? 0 : 128;
        entry0.keyLength = noFfPixel ? 0 : 25;
        uint32_t limit = entry0.variantLimit;
        uint32_t divisor = limit / 8 < 16 ? limit / 8 : 16;
        entry0.constBufferSize = limit < 8 ? 768 * limit : 768 * limit / divisor;
    }

    // The fixed-function programs: pixel handle 0 current, vertex handle 0 with its variant list.
    uint32_t bound = HAL_OK;
    if (c->ops && c->ops->pfnSetPixelShader) {
        SHADER_SLOT_ARGS args{0, 0};
        bound = c->ops->pfnSetPixelShader(hal, &args);
    }
    if (bound != HAL_OK || InitVertexVariantList(c, 0) == 0) {
        if (c->ops)
            CallShaderSlot(hal, c->ops->pfnDeletePixelShader, 0, kDeleteForced);
        return HAL_FAILED;
    }

    // Driver constants and register defaults.
    SetDriverVertexConstants(hal, c);
    EngineLoadRegisterDefaults(hal);
    return HAL_OK;
}

uint32_t EngineRelease(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = CurrentOf(hal);
    if (!c)
        return HAL_OK;
    // Dirty list; the fixed-function programs.
    FreeDirtyList(hal, c);
    if (c->ops) {
        CallShaderSlot(hal, c->ops->pfnDeletePixelShader, 0, kDeleteForced);
        CallShaderSlot(hal, c->ops->pfnDeleteVertexShaderFunc, 0, kDeleteForced);
    }
    FreeEntry0Program(hal, c);
    // Declarations of the odd handles, then their records (a context the device never deletes from, such as
    // the blit's own, still holds them), then their table.
    if (c->ops && c->declTable) {
        for (uint32_t h = 1; h < c->declCount; h += 2)
            CallShaderSlot(hal, c->ops->pfnDeleteVertexShaderDecl, static_cast<int32_t>(h), kDeleteForced);
    }
    for (uint32_t h = 0; c->declTable && h < c->declCount; ++h) {
        if (VS_DECL_RECORD* record = c->declTable[h]) {
            FreeTagged(record->Decl.ConstantValues);
            FreeTagged(record->Decl.ConstantIndices);
            FreeTagged(record);
            c->declTable[h] = nullptr;
        }
    }
    c->currentDecl = nullptr;
    c->currentHwDecl = nullptr;
    FreeDeclTable(hal, c);
    // The shared work area.
    if (c->shaderSupport)
        DropSharedWorkArea(hal);
    // Pixel shaders on both sides of handle 0, then their table.
    if (c->ops && c->psTable) {
        for (int32_t h = 1; h < c->psPositiveCount; ++h)
            CallShaderSlot(hal, c->ops->pfnDeletePixelShader, h, kDeleteForced);
        for (int32_t h = 1; h < c->psNegativeCount; ++h)
            CallShaderSlot(hal, c->ops->pfnDeletePixelShader, -h, kDeleteForced);
    }
    FreePixelTable(hal, c);
    // Companion, hardware slot, scratch.
    c->companionSurface = nullptr;
    if (CapsWord(hal, HW_LIMIT_CAPS) & ENGINE_CAPS_HW_CONTEXT_SLOTS) {
        if (HW_GPU_INFO* gpu = FirstGpuInfo(hal)) {
            for (HW_3D_CONTEXT_SLOT& slot : gpu->Engine3D.Slots) {
                if (slot.Context == c) {
                    slot.Context = nullptr;
                    break;
                }
            }
        }
    }
    if (c->nativeScratch) {
        POOL_BLOCK_RELEASE release{kNativeScratchPool, c->nativeScratch};
        FreePoolBlock(hal, &release);
        c->nativeScratch = nullptr;
    }
    FreeShaderSupport(hal, c);
    return HAL_OK;
}

// ---- hardware 3D-context slots
namespace {

constexpr uint32_t kSlotPacketClass = 0;
constexpr uint32_t kSyncKind = 2;
constexpr uint32_t kRestoreCommand = 0xA0000003;
constexpr uint32_t kSaveSelect = RegisterPacketHeader(R_001C9C_CONTEXT_SAVE_ADDRESS, 1);
constexpr uint32_t kSaveCommand = 0xA0000004;
constexpr uint32_t kRestoreLoad = 0x80300051;

bool EmitWords(HAL_CONTEXT* hal, std::initializer_list<uint32_t> words) {
    uint32_t* at = nullptr;
    CMDBUF_RESERVE_REQUEST request{static_cast<uint32_t>(words.size()), kSlotPacketClass, &at, 0};
    if (CmdBufReserve(hal, &request) != HAL_OK || !at)
        return false;
    for (uint32_t w : words)
        *at++ = w;
    uint32_t n = static_cast<uint32_t>(words.size());
    CmdBufCommit(hal, &n);
    return true;
}

void EmitSync(HAL_CONTEXT* hal, CONTEXT_3D* c) {
    if (c->ops && c->ops->pfnEmitSync)
        c->ops->pfnEmitSync(hal, kSyncKind);
}

void AgeSlots(HW_ENGINE3D_WORDS& words, HW_3D_CONTEXT_SLOT& taken, CONTEXT_3D* c) {
    taken.Context = c;
    taken.Age = 0;
    for (HW_3D_CONTEXT_SLOT& slot : words.Slots)
        ++slot.Age;
}

} // namespace

uint32_t EngineEmitDrawRegisters(HAL_CONTEXT* hal) {
    if (!(CapsWord(hal, HW_LIMIT_CAPS) & ENGINE_CAPS_HW_CONTEXT_SLOTS))
        return 2;
    CONTEXT_3D* c = CurrentOf(hal);
    HW_GPU_INFO* gpu = FirstGpuInfo(hal);
    if (!c || !gpu)
        return 6;
    HW_ENGINE3D_WORDS& words = gpu->Engine3D;
    for (HW_3D_CONTEXT_SLOT& slot : words.Slots) {
        if (slot.Context != c)
            continue;
        // The engine holds this context: restore it from its save area instead of writing every register.
        const uint32_t save = slot.SaveGpuAddress;
        WaitForIdle(hal, nullptr);
        EmitWords(hal, {kRestoreCommand});
        EmitSync(hal, c);
        WaitForIdle(hal, nullptr);
        EmitWords(hal, {kSaveSelect, save | 1, kSaveCommand, save, kRestoreLoad, save + ENGINE_SLOT_SAVE_MARK_BYTE});
        AgeSlots(words, slot, c);
        EmitSync(hal, c);
        WaitForIdle(hal, nullptr);
        return 0;
    }
    // A free slot, else the oldest (the lowest index among equal ages).
    HW_3D_CONTEXT_SLOT* chosen = nullptr;
    for (HW_3D_CONTEXT_SLOT& slot : words.Slots) {
        if (!slot.Context) {
            chosen = &slot;
            break;
        }
    }
    if (!chosen) {
        chosen = &words.Slots[0];
        for (HW_3D_CONTEXT_SLOT& slot : words.Slots) {
            if (slot.Age > chosen->Age)
                chosen = &slot;
        }
    }
    EmitWords(hal, {kSaveSelect, chosen->SaveGpuAddress | 1});
    if (chosen->SaveArea)
        chosen->SaveArea[ENGINE_SLOT_SAVE_MARK_BYTE / 4] = ENGINE_SLOT_SAVE_MARK;
    AgeSlots(words, *chosen, c);
    return 6;
}

uint32_t EngineFamilyHook(HAL_CONTEXT* hal) {
    if (hal && hal->DrawHook)
        hal->DrawHook(hal, nullptr);
    return HAL_OK;
}

uint32_t EngineReserved56(HAL_CONTEXT*) {
    return HAL_OK;
}

uint32_t EngineEmitFenceMarker(HAL_CONTEXT* hal, uint32_t* out) {
    CONTEXT_3D* c = CurrentOf(hal);
    if (!out || !c || !c->state.regImage)
        return 0; // nothing written
    out[0] = ENGINE_FENCE_MARKER;
    out[1] = c->state.regImage->words[IMG_REG_2068];
    return 2;
}

uint32_t EngineQueryInfo(HAL_CONTEXT* hal, uint32_t* out, uint32_t type) {
    CONTEXT_3D* c = CurrentOf(hal);
    if (!out || !c || !c->state.constBlock)
        return HAL_NOTHING_TO_DO;
    uint32_t vector;
    switch (type) {
        case 1:
            vector = 306;
            break;
        case 2:
            vector = 307;
            break;
        case 3:
            vector = 190;
            break;
        default:
            return HAL_NOTHING_TO_DO;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(c->state.constBlock);
    std::memcpy(out, bytes + vector * CONST_BLOCK_VECTOR_BYTES, CONST_BLOCK_VECTOR_BYTES);
    return HAL_OK;
}
