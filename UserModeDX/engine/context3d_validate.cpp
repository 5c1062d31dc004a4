// Draw-time validation of the current 3D context: the dirty-state pass over the render-state handlers, the
// engine operations in their fixed order, and the choice between a dirty pass and a full emission, which the
// process-wide CurrentContext3D decides; and the dirty groups' slot numbering.
//
// Slots that the validation calls unconditionally are still tested for null: an empty slot is skipped (slot 8
// then counts as "go on", slot 34 as "no restore").
#include <cstring>

#include "UserModeDX/base/results_services.h"
#include "UserModeDX/engine/context3d_engine.h"
#include "UserModeDX/engine/draw_reuse_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/ffpipe/ffpipe_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"

namespace {

inline constexpr uint32_t kFullEmission = 1;
inline constexpr uint32_t kDirtyPass = 0;
inline constexpr uint32_t kSubmitFlagRevalidating = 0x2;

HW_GPU_INFO* Context3dValidateFirstGpu(HAL_CONTEXT* hal) {
    return hal->HwAdapter && hal->HwAdapter->GpuInfo ? &hal->HwAdapter->GpuInfo[0] : nullptr;
}

uint32_t Call(CTX3D_OP op, HAL_CONTEXT* hal, uint32_t empty) {
    return op ? op(hal) : empty;
}

void EmitDirty(HAL_CONTEXT* hal, CONTEXT_3D* c, uint32_t kind, uint32_t* result = nullptr) {
    if (c->ops->pfnEmitDirtyState) {
        uint32_t r = c->ops->pfnEmitDirtyState(hal, kind);
        if (result)
            *result = r;
    }
}

// Resolves the companion of a context's companion surface through its owner, when both exist.
void ResolveContextCompanion(CONTEXT_3D* context) {
    if (context && context->owner && context->companionSurface)
        HalResolveCompanion(context->owner, context->companionSurface);
}

void TrackGpuMask(CONTEXT_3D* c) {
    if (c->gpuMask != c->prevGpuMask) {
        if (c->gpuMask & ~c->prevGpuMask)
            c->gpuMaskGrew = 1;
        c->prevGpuMask = c->gpuMask;
    }
}

} // namespace

// ---- dirty groups
void BuildDirtyGroupSlots(CONTEXT_3D* context) {
    if (!context)
        return;
    const RS_HANDLER_ENTRY* table = context->state.handlerTable;
    uint32_t highest = 0;
    for (uint32_t id = 0; id < RS_ID_COUNT; ++id) {
        // A class past the groups would index outside them; it takes the last group.
        uint32_t cls = table ? table[id].cls & 0xFFFF : 0;
        if (cls >= RS_DIRTY_GROUP_COUNT)
            cls = RS_DIRTY_GROUP_COUNT - 1;
        context->stateClass[id] = static_cast<uint16_t>(cls);
        if (cls > highest)
            highest = cls;
    }
    context->dirtyGroupCount = highest + 1;
    for (uint32_t g = 0; g < RS_DIRTY_GROUP_COUNT; ++g) {
        RS_DIRTY_GROUP& group = context->dirtyGroups[g];
        group.count = 0;
        std::memset(group.slot, 0, sizeof group.slot);
        std::memset(group.mask, 0, sizeof group.mask);
        if (!table || g >= context->dirtyGroupCount)
            continue;
        bool assigned[RS_ID_COUNT] = {};
        uint16_t next = 1;
        for (uint32_t id = 0; id < RS_ID_COUNT; ++id) {
            const RS_HANDLER handler = table[id].handler;
            if (assigned[id] || context->stateClass[id] != g || handler == IgnoreRenderState)
                continue;
            for (uint32_t other = id; other < RS_ID_COUNT; ++other) {
                if (!assigned[other] && context->stateClass[other] == g && table[other].handler == handler) {
                    group.slot[other] = next;
                    assigned[other] = true;
                }
            }
            ++next;
        }
    }
}

void RunDirtyStateHandlers(CONTEXT_3D* context) {
    if (!context)
        return;
    const RS_HANDLER_ENTRY* table = context->state.handlerTable;
    const bool oncePerSlot = context->familyIndex <= HW_FAMILY_ROW_SIMULATOR_CHIP;
    const uint32_t groups =
        context->dirtyGroupCount < RS_DIRTY_GROUP_COUNT ? context->dirtyGroupCount : RS_DIRTY_GROUP_COUNT;
    for (uint32_t g = 0; g < groups; ++g) {
        RS_DIRTY_GROUP& group = context->dirtyGroups[g];
        // The count is read again after every handler: a handler may list further ids of its class.
        for (uint32_t i = 0; i < group.count && i < RS_ID_COUNT; ++i) {
            const uint32_t id = group.ids[i];
            if (id >= RS_ID_COUNT)
                continue;
            const uint16_t slot = group.slot[id];
            const uint32_t mask = group.mask[slot];
            const RS_HANDLER handler = table ? table[id].handler : nullptr;
            if (handler) {
                if (oncePerSlot) {
                    handler(id, mask, context);
                } else {
                    for (uint32_t k = 0; k < 32; ++k)
                        if (mask & (1u << k))
                            handler(id, k, context);
                }
            }
            group.mask[slot] = 0;
        }
        group.count = 0;
    }
}

// ---- the draw with nothing changed (engine/draw_reuse_services.h)

namespace {

inline constexpr uint32_t kTriangleListMark = 0x8; // drawKind bit 3: set by every triangle-list draw
inline constexpr uint32_t kDrawReuseRecords = 16;  // contexts tracked at once; others always validate

inline constexpr uint32_t kRevalidatePixelMark = 0x20; // programChange bit 5: a draw swapped the pixel program
inline constexpr uint32_t kPixelChangeFlags = DRAW_CHANGE_PIXEL_THREADS | DRAW_CHANGE_PIXEL_EPILOGUE;

// What the pixel program validation reads beyond the pixel part of the state, and which the vertex program
// validation or a draw may change without a device function: the vertex program it is linked to (its output
// layout), the primitive, the raster words it derives the coordinate sets and thread control from, the
// fixed-function stage words and the variant bound.
struct PIXEL_INPUTS {
    uintptr_t vertexProgram, pixelVariant;
    uint32_t componentCode, outputSelect, savedRestrictions, texCoordCount;
    uint32_t vertexControl, epilogueControl, outputWord, pixelFlags, stageCountWord;
    uint32_t stageDescriptors[FFPS_STAGES][3];
    uint32_t primitiveType, vsActive, componentMap, programAbsent, pretransformed, currentPixelShader;
    uint32_t textureStateCounter, activeStageCount, pixelBindFlags, rasterWord, shadeWord;
    bool operator==(const PIXEL_INPUTS&) const = default;
};

PIXEL_INPUTS PixelInputsOf(const CONTEXT_3D* c) {
    PIXEL_INPUTS in{};
    const ENGINE_DRAW_STATE* d = c->engineDrawState;
    if (d) {
        in.pixelVariant = reinterpret_cast<uintptr_t>(d->pixelBind.currentVariant);
        in.textureStateCounter = d->textureStateCounter;
        in.pixelBindFlags = d->pixelBindFlags;
        if (const VS_VARIANT* w = d->currentVertexProgram) {
            in.vertexProgram = reinterpret_cast<uintptr_t>(w);
            in.componentCode = w->ComponentCode;
            in.outputSelect = w->OutputSelect;
            in.savedRestrictions = w->SavedRestrictions;
            in.texCoordCount = w->TexCoordCount;
        }
    }
    if (const FFPS_RECORD* f = c->state.constBlock ? FfpsRecordOf(c->state.constBlock) : nullptr) {
        in.vertexControl = f->vertexProgram.vertexControl;
        in.epilogueControl = f->vertexProgram.epilogueControl;
        in.outputWord = f->outputWord;
        in.pixelFlags = f->pixelFlags;
        in.stageCountWord = f->stageCountWord;
        std::memcpy(in.stageDescriptors, f->stageDescriptors, sizeof in.stageDescriptors);
    }
    if (c->state.regImage) {
        in.rasterWord = c->state.regImage->words[IMG_REG_1F1C];
        in.shadeWord = c->state.regImage->words[IMG_REG_1F00];
    }
    in.primitiveType = c->primitiveType;
    in.vsActive = c->vsActive;
    in.componentMap = c->componentMap;
    in.programAbsent = c->programAbsent;
    in.pretransformed = c->pretransformed;
    in.currentPixelShader = static_cast<uint32_t>(c->currentPixelShader);
    in.activeStageCount = c->texturing.activeStageCount;
    return in;
}

// What the last validated draw of a context depended on.
struct DRAW_REUSE_RECORD {
    const CONTEXT_3D* context; // null: a free entry
    uint32_t valid;            // confirmed by the draw entry after a draw that validated once and marked nothing
    uint32_t taken;            // the last validation ran to its end and took the words below
    uint32_t validations;      // full validations since the draw entry began the current draw
    uint32_t generation;       // the process's state generation the validation ran under
    uint32_t primitiveType, indexed, drawPath;
    // Words the validation consumes that a draw may leave behind: they must still hold what it left (drawKind
    // without its per-draw mark, which the slot sets again for every triangle list and the validation clears).
    uint32_t drawKind, programChange, vsShaderFlags, ffVertexChange, vsProgramChanged;
    // The pixel part: the generation of the pixel state and what else the pixel program validation read, as they
    // stood after it last ran to its end (pixelTaken) in a validation that ran to its end (taken).
    uint32_t pixelTaken;
    uint32_t pixelGeneration;
    PIXEL_INPUTS pixelInputs;
};

// Process-wide, like the current context, and as unsynchronised: the runtime calls one device at a time.
struct DRAW_REUSE_TABLE {
    uint32_t generation;
    uint32_t pixelGeneration; // STATE_PART_PIXEL
    uint32_t lastUsed;        // the entry found last, looked at first
    DRAW_REUSE_RECORD records[kDrawReuseRecords];
    DRAW_REPEAT_KEY repeat; // the last draw that went the short way; context null: none
};
DRAW_REUSE_TABLE g_drawReuse{};

DRAW_REUSE_RECORD* FindDrawReuse(const CONTEXT_3D* c) {
    DRAW_REUSE_RECORD* last = &g_drawReuse.records[g_drawReuse.lastUsed % kDrawReuseRecords];
    if (last->context == c)
        return last;
    for (uint32_t i = 0; i < kDrawReuseRecords; ++i)
        if (g_drawReuse.records[i].context == c) {
            g_drawReuse.lastUsed = i;
            return &g_drawReuse.records[i];
        }
    return nullptr;
}

// The context's entry, taken from the free ones when it has none; null when every entry is in use.
DRAW_REUSE_RECORD* DrawReuseEntry(const CONTEXT_3D* c) {
    if (DRAW_REUSE_RECORD* r = FindDrawReuse(c))
        return r;
    for (uint32_t i = 0; i < kDrawReuseRecords; ++i)
        if (!g_drawReuse.records[i].context) {
            g_drawReuse.records[i] = DRAW_REUSE_RECORD{};
            g_drawReuse.records[i].context = c;
            g_drawReuse.lastUsed = i;
            return &g_drawReuse.records[i];
        }
    return nullptr;
}

// The pixel program the engine holds is still the one the state asks for: the last draw of this context
// validated the pixel part to its end and was confirmed, the pixel part has not moved since, this validation
// writes into the same buffer for the same context, and nothing the vertex validation or a draw may change alone
// differs from what the pixel validation last read. `now` is what it would read now.
bool PixelPartHeld(const CONTEXT_3D* c, const DRAW_REUSE_RECORD& r, bool confirmed, const PIXEL_INPUTS& now) {
    const ENGINE_DRAW_STATE* d = c->engineDrawState;
    const HW_REG_DIRTY_LIST* list = c->state.regDirtyList;
    return confirmed && r.pixelTaken && r.pixelGeneration == g_drawReuse.pixelGeneration && !c->fullEmit &&
           !c->gpuMaskGrew && (c->programChange & kRevalidatePixelMark) == 0 && d && d->pixelBind.currentVariant &&
           d->pixelBind.stateChanged == 0 && (d->changeFlags & kPixelChangeFlags) == 0 &&
           (!list || (list->pixelSlotMask[0] | list->pixelSlotMask[1]) == 0) && now == r.pixelInputs;
}

void TakeDrawReuseSnapshot(const CONTEXT_3D* c, DRAW_REUSE_RECORD* r) {
    ++r->validations;
    r->taken = 1;
    r->generation = g_drawReuse.generation;
    r->primitiveType = c->primitiveType;
    r->indexed = c->indexed;
    r->drawPath = c->drawPath;
    r->drawKind = c->drawKind & ~kTriangleListMark;
    r->programChange = c->programChange;
    r->vsShaderFlags = c->vsShaderFlags;
    r->ffVertexChange = c->ffVertexChange;
    r->vsProgramChanged = c->vsProgramChanged;
}

} // namespace

void NoteStateChange(uint32_t parts) {
    ++g_drawReuse.generation;
    if (parts & STATE_PART_PIXEL)
        ++g_drawReuse.pixelGeneration;
}

void NoteDeviceStateChange() {
    NoteStateChange(STATE_PARTS_ALL);
}

uint32_t DrawStateGeneration() {
    return g_drawReuse.generation;
}

const uint32_t* DrawStateGenerationWord() {
    return &g_drawReuse.generation;
}

namespace {
// What may change without the state generation moving (a draw's own marks, a submission, another current
// context, the GPU mask, GPU 0's request to write everything again): none of it may stand against reuse.
bool NothingPendsAgainstReuse(const HAL_CONTEXT* hal, const CONTEXT_3D* c) {
    if (c->anyDirty || c->fullEmit || (hal->SubmitFlags & CMDBUF_SUBMITTED_FLAG) ||
        Context3DProcessState().current != c)
        return false;
    if (c->gpuMask != c->prevGpuMask || c->gpuMaskGrew)
        return false;
    const HW_GPU_INFO* gpu0 = hal->HwAdapter && hal->HwAdapter->GpuInfo ? &hal->HwAdapter->GpuInfo[0] : nullptr;
    return !(gpu0 && gpu0->Engine3D.ReemitWord);
}
} // namespace

bool DrawStateUnchanged(const HAL_CONTEXT* hal) {
    const CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || hal->Kind != HAL_CONTEXT_KIND_DEVICE)
        return false;
    const DRAW_REUSE_RECORD* r = FindDrawReuse(c);
    if (!r || !r->valid || r->generation != g_drawReuse.generation || !NothingPendsAgainstReuse(hal, c))
        return false;
    return c->primitiveType == r->primitiveType && c->indexed == r->indexed && c->drawPath == r->drawPath &&
           (c->drawKind & ~kTriangleListMark) == r->drawKind && c->programChange == r->programChange &&
           c->vsShaderFlags == r->vsShaderFlags && c->ffVertexChange == r->ffVertexChange &&
           c->vsProgramChanged == r->vsProgramChanged;
}

void BeginDrawReuse(HAL_CONTEXT* hal) {
    const CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (DRAW_REUSE_RECORD* r = c ? FindDrawReuse(c) : nullptr)
        r->validations = 0;
}

void ConfirmDrawReuse(HAL_CONTEXT* hal, uint32_t drawResult) {
    const CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    DRAW_REUSE_RECORD* r = c ? FindDrawReuse(c) : nullptr;
    if (!r)
        return;
    // One full validation that ran to its end, nothing marked or changed behind it by the draw, and a draw that
    // succeeded; a draw that did not validate (it went the short way) keeps what the record held.
    bool keep = drawResult == HAL_OK && !c->anyDirty && r->generation == g_drawReuse.generation;
    if (r->validations == 1)
        keep = keep && r->taken;
    else if (r->validations != 0)
        keep = false;
    else
        keep = keep && r->valid;
    r->valid = keep ? 1 : 0;
    r->validations = 0;
}

void ForgetDrawReuse(const CONTEXT_3D* context) {
    ForgetDrawLane();
    if (DRAW_REUSE_RECORD* r = context ? FindDrawReuse(context) : nullptr)
        *r = DRAW_REUSE_RECORD{};
    if (g_drawReuse.repeat.context == context)
        g_drawReuse.repeat = DRAW_REPEAT_KEY{};
}

void ForgetAllDrawReuse() {
    ForgetDrawLane();
    for (DRAW_REUSE_RECORD& r : g_drawReuse.records)
        r = DRAW_REUSE_RECORD{};
    g_drawReuse.repeat = DRAW_REPEAT_KEY{};
}

bool DrawRepeats(const HAL_CONTEXT* hal, uint32_t primitiveType, uint32_t startVertex, uint32_t primitiveCount,
                 uint32_t* header) {
    const DRAW_REPEAT_KEY& k = g_drawReuse.repeat;
    const CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (k.context != c || c == nullptr || k.generation != g_drawReuse.generation || k.primitiveType != primitiveType ||
        k.startVertex != startVertex || k.primitiveCount != primitiveCount || !NothingPendsAgainstReuse(hal, c))
        return false;
    *header = k.header;
    return true;
}

void NoteDrawRepeatable(const CONTEXT_3D* context, uint32_t primitiveType, uint32_t startVertex,
                        uint32_t primitiveCount, uint32_t header) {
    g_drawReuse.repeat =
        DRAW_REPEAT_KEY{context, g_drawReuse.generation, primitiveType, startVertex, primitiveCount, header};
}

void ForgetDrawRepeatKey() {
    g_drawReuse.repeat.context = nullptr;
}

void ForgetDrawRepeat() {
    g_drawReuse.repeat.context = nullptr;
    ForgetDrawLane();
}

// ---- validation
uint32_t ValidateDrawState(HAL_CONTEXT* hal) {
    if (!hal)
        return HAL_OK;
    // Nothing changed since the last validated draw: what it wrote is still what the engine holds. The per-draw
    // words the validation would consume are consumed here.
    if (DrawStateUnchanged(hal)) {
        CONTEXT_3D* c = hal->Current3D;
        c->fallbackAllowed = 0;
        c->validateError = 0;
        c->drawKind &= ~kTriangleListMark;
        hal->DrawValidated = 1;
        return HAL_OK;
    }
    if (hal->Current3D)
        hal->Current3D->fallbackAllowed = 0;
    if (hal->SubmitFlags & CMDBUF_SUBMITTED_FLAG) {
        hal->SubmitFlags &= ~CMDBUF_SUBMITTED_FLAG;
        Context3DProcessState().current = nullptr;
    }
    uint32_t result = ValidateContext3D(hal);
    if (hal->SubmitFlags & CMDBUF_SUBMITTED_FLAG) {
        // The validation itself filled a buffer and handed it to the runtime.
        CONTEXT_3D* c = hal->Current3D;
        if (hal->SubmitFlags & kSubmitFlagRevalidating) {
            if (c && c->ops)
                EmitDirty(hal, c, kFullEmission);
        } else {
            hal->SubmitFlags &= ~CMDBUF_SUBMITTED_FLAG;
            CmdBufReset(hal);
            Context3DProcessState().current = nullptr;
            result = ValidateContext3D(hal);
        }
    }
    hal->SubmitFlags &= ~kSubmitFlagRevalidating;
    return result;
}

uint32_t ValidateContext3D(HAL_CONTEXT* hal) {
    if (!hal)
        return HAL_OK;
    HW_GPU_INFO* gpu0 = Context3dValidateFirstGpu(hal);
    CONTEXT_3D* c = hal->Current3D;
    if (c && c->ops) {
        const CONTEXT_3D_OPS* ops = c->ops;
        // The record of the last validated draw holds only once this validation has run to its end.
        DRAW_REUSE_RECORD* reuse = hal->Kind == HAL_CONTEXT_KIND_DEVICE ? DrawReuseEntry(c) : nullptr;
        const bool confirmed = reuse && reuse->valid && reuse->taken;
        if (reuse) {
            reuse->valid = 0;
            reuse->taken = 0;
        }
        bool pixelTaken = false;
        PIXEL_INPUTS pixelInputs{};
        // Mark the draw validated and clear the last validation's error.
        hal->DrawValidated = 1;
        c->validateError = 0;
        // Whether this draw validates streams, and whether a pixel shader is bound.
        c->validateStreams = c->currentVertexShader < 0 || (!(c->classWord & CONTEXT3D_CLASS_NO_STREAMS) &&
                                                            c->vertexInputWord == 0 && c->currentVertexShader != 0);
        c->pixelShaderBound = c->currentPixelShader != 0;
        // Everything is written again when another context was current or GPU 0 asks for it.
        const uint32_t reemit = gpu0 ? gpu0->Engine3D.ReemitWord : 0;
        c->fullEmit = c == Context3DProcessState().current && reemit == 0 ? 0 : 1;
        // The engine's first validation step.
        Call(ops->pfnBeginValidate, hal, 0);
        // A shared context that may re-validate quickly takes the short path.
        if (hal->Kind == HAL_CONTEXT_KIND_SHARED && c->quickRevalidate)
            return ValidateContext3DQuick(hal);
        // Run the handlers of the dirty render states.
        c->quickRevalidate = 0;
        if (c->anyDirty) {
            RunDirtyStateHandlers(c);
            if (c->validateError)
                return HAL_FAILED;
        }
        // Buffers are retired only in direct-hardware submission, which this driver does not use.
        // Follow the GPU mask.
        TrackGpuMask(c);
        // Derived state, the family hook and the draw registers.
        Call(ops->pfnUpdateDerivedState, hal, 0);
        if (ops->pfnFamilyHook)
            ops->pfnFamilyHook(hal);
        if (Call(ops->pfnEmitDrawRegisters, hal, 1) == 0)
            c->fullEmit = 0;
        // Vertex fetch and vertex program.
        if (c->validateFlags & CONTEXT3D_VALIDATE_VERTEX) {
            if (c->validateStreams && c->currentVertexShader >= 0)
                Call(ops->pfnUpdateStreamInputMask, hal, 0);
            Call(ops->pfnValidateVertexFetch, hal, 0);
            if (Call(ops->pfnValidateVertexProgram, hal, 1) == 0)
                return c->validateError ? HAL_FAILED : HAL_OK;
        }
        // The pixel program: a program that could not be made stops the draw before anything is written.
        // A change of the vertex constants alone (a new world matrix) leaves it as the engine holds it.
        if (c->validateFlags & CONTEXT3D_VALIDATE_PIXEL) {
            pixelInputs = PixelInputsOf(c);
            const bool held = reuse && PixelPartHeld(c, *reuse, confirmed, pixelInputs);
            if (!held)
                Call(ops->pfnValidatePixelProgram, hal, 0);
            // The draw's triangle-list mark is consumed here, whether the pixel program was validated or held.
            c->drawKind &= ~kTriangleListMark;
            if (!held) {
                if (c->validateError)
                    return HAL_FAILED;
                pixelInputs = PixelInputsOf(c);
            }
            pixelTaken = true;
        }
        // Write the register image: all of it after a context change or a grown GPU mask, else the dirty blocks.
        if (c->fullEmit) {
            ResolveContextCompanion(Context3DProcessState().current);
            EmitDirty(hal, c, kFullEmission);
        } else {
            EmitDirty(hal, c, c->gpuMaskGrew ? kFullEmission : kDirtyPass);
        }
        // Nothing is dirty now, and this context is the current one.
        c->anyDirty = 0;
        c->fullEmit = 0;
        c->gpuMaskGrew = 0;
        Context3DProcessState().current = c;
        if (reuse) {
            TakeDrawReuseSnapshot(c, reuse);
            reuse->pixelTaken = pixelTaken ? 1 : 0;
            reuse->pixelGeneration = g_drawReuse.pixelGeneration;
            reuse->pixelInputs = pixelInputs;
        }
    }
    // GPU 0's request to write everything again has been served.
    if (gpu0)
        gpu0->Engine3D.ReemitWord = 0;
    return HAL_OK;
}

uint32_t ValidateContext3DQuick(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !c->ops)
        return HAL_OK;
    const CONTEXT_3D_OPS* ops = c->ops;
    CONTEXT_3D* prev = Context3DProcessState().current;
    Context3DProcessState().current = c;
    if (c->anyDirty)
        RunDirtyStateHandlers(c);
    TrackGpuMask(c);
    if (!c->fullEmit && !c->gpuMaskGrew) {
        EmitDirty(hal, c, kDirtyPass);
        c->anyDirty = 0;
        return HAL_OK;
    }
    if (c->validateStreams)
        Call(ops->pfnUpdateStreamInputMask, hal, 0);
    Call(ops->pfnValidateVertexFetch, hal, 0);
    if (Call(ops->pfnValidateVertexProgram, hal, 1) == 0) {
        if (c->fullEmit)
            Context3DProcessState().current = prev;
        return HAL_OK;
    }
    if (ops->pfnValidatePixelProgram) {
        const uint32_t variant = Call(ops->pfnSelectPixelShaderVariant, hal, 0);
        const bool fixed = c->currentPixelShader == 0 && variant != 0 && hal->Settings &&
                           hal->Settings[DS_VKTDW_MSFFPS] != 0 && BuildFixedPixelShader(c) == HAL_OK;
        if (!fixed) {
            ops->pfnValidatePixelProgram(hal);
            c->drawKind &= ~kTriangleListMark; // consumed with the pixel validation, as in the full validation
            if (c->validateError) {
                if (c->fullEmit)
                    Context3DProcessState().current = prev;
                return HAL_FAILED;
            }
        }
    }
    if (Call(ops->pfnEmitDrawRegisters, hal, 1) == 0)
        c->fullEmit = 0;
    if (c->fullEmit)
        ResolveContextCompanion(prev);
    EmitDirty(hal, c, kFullEmission);
    c->anyDirty = 0;
    c->fullEmit = 0;
    c->gpuMaskGrew = 0;
    return HAL_OK;
}
