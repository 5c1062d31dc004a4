// Draw-time entries of the software vertex path: a draw's vertices run through the current vertex shader's CPU
// program into an output buffer, whose address, stride and format word go back into the draw record for the
// draw paths to draw from.
#include <cstring>

#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/state/draw_record_services.h"
#include "UserModeDX/state/state_services.h"
#include "UserModeDX/surface/surface_services.h"
#include "UserModeDX/swvp/swvp_internal.h"
#include "UserModeDX/swvp/swvp_services.h"

namespace {

constexpr uint32_t kDone = 0;
constexpr uint32_t kNothingToDo = 1;
constexpr uint32_t kOutOfMemory = 3;
constexpr uint32_t kFailed = 4;

constexpr uint32_t kMaxStreams = 16;
constexpr uint32_t kFullProgram = 1;
constexpr uint32_t kPositionOnlyProgram = 2;
constexpr uint32_t kAllVariants = 7;
constexpr uint32_t kRunFull = 1;
constexpr uint32_t kRunPositionOnly = 2;

// The shader's CPU-cull eligibility (VS_OBJECT_ENTRY::SwMode).
constexpr uint32_t kCullNotWorthwhile = 0;
constexpr uint32_t kCullWorthwhile = 1;
constexpr uint32_t kCullUndecided = 2;
constexpr uint32_t kTriangleList = 4;
constexpr uint32_t kCullModeState = 22;
// The culling transform: clip codes with guard band, positions divided by w, no viewport.
constexpr uint32_t kCullTransformFlags = SWVP_TS_GUARD_BAND | 0x2;
// The viewport-change bit that the vertex stages read and clear.
constexpr uint32_t kViewportChangedForStages = 0x200;

enum class PATH { Draw, HalDraw, Precompiled };

// The streams a run mapped, unmapped on every way out.
struct MAPPED_STREAMS {
    HAL_CONTEXT* Hal = nullptr;
    HAL_SURFACE* Surfaces[kMaxStreams] = {};
    uint32_t Count = 0;
    ~MAPPED_STREAMS() {
        for (uint32_t i = 0; i < Count; ++i)
            UnmapAllocation(Hal, Surfaces[i]);
    }
};

// The current vertex shader's table entry with its software record, or null.
VS_OBJECT_ENTRY* CurrentShader(CONTEXT_3D* c) {
    if (c->currentVertexShader == 0)
        return nullptr;
    VS_OBJECT_ENTRY* entry = FindVertexShaderEntry(c, c->currentVertexShader);
    return entry && entry->InUse ? entry : nullptr;
}

// The largest element end of each stream the declaration reads (0: the stream is not read).
void StreamExtents(const HW_VERTEX_DECL& decl, uint32_t extents[kMaxStreams]) {
    std::memset(extents, 0, kMaxStreams * sizeof(uint32_t));
    const uint32_t elements = decl.ElementCount < HW_DECL_MAX_ELEMENTS ? decl.ElementCount : HW_DECL_MAX_ELEMENTS;
    for (uint32_t e = 0; e < elements; ++e) {
        const HW_DECL_ELEMENT& el = decl.Elements[e];
        if (el.IsFiller || el.Stream >= kMaxStreams)
            continue;
        const uint32_t end = uint32_t{el.Offset} + el.Size;
        if (end > extents[el.Stream])
            extents[el.Stream] = end;
    }
}

// Compiles the shader's CPU program with the variant mask and lays its output vertex out.
uint32_t CompileProgram(HAL_CONTEXT* hal, CONTEXT_3D* c, VS_OBJECT_ENTRY* entry, uint32_t mask) {
    VS_SW_RECORD* record = entry->SwRecord;
    if (!entry->TokenCopy || entry->TokenCopySize < 4)
        return kFailed;
    if (!record->OutputFormat) {
        void* block = nullptr;
        if (AllocTagged(sizeof(SWVP_OUTPUT_FORMAT), TAG_ENGINE_3D, &block) != 0 || !block)
            return kOutOfMemory;
        std::memset(block, 0, sizeof(SWVP_OUTPUT_FORMAT));
        record->OutputFormat = static_cast<SWVP_OUTPUT_FORMAT*>(block);
    }
    if (SwvpCreateProgram(c->swvpContext, &record->Program, entry->TokenCopy, entry->TokenCopySize, mask,
                          record->CodeSize) != 0 ||
        !record->Program)
        return kFailed;
    SWVP_PROGRAM_INFO* info = nullptr;
    if (SwvpGetProgramInfo(record->Program, &info) != 0 || !info)
        return kFailed;
    record->Compiled = 1;
    record->VariantMask = mask;
    if (c->ops && c->ops->pfnLayoutSwVertexOutput) {
        SW_VERTEX_LAYOUT_REQUEST layout{entry, info, record->OutputFormat};
        c->ops->pfnLayoutSwVertexOutput(hal, &layout);
    }
    return kDone;
}

// Whether every stream the declaration reads holds vertices [base + first, base + first + count) inside its
// vertex buffer (user memory is taken as given).
enum class STREAM_RANGE { Held, NoSource, Outside };
STREAM_RANGE StreamsHoldRange(const CONTEXT_3D* c, const HW_VERTEX_DECL& decl, int64_t base, uint32_t first,
                              uint32_t count) {
    uint32_t extents[kMaxStreams];
    StreamExtents(decl, extents);
    for (uint32_t s = 0; s < kMaxStreams; ++s) {
        if (!(decl.StreamMask >> s & 1))
            continue;
        const CONTEXT3D_STREAM& stream = c->streams[s];
        if (!stream.buffer) {
            if (!stream.cpuAddress)
                return STREAM_RANGE::NoSource;
            continue;
        }
        const int64_t start = base + int64_t{first};
        const int64_t last = start + count - 1;
        if (start < 0 || last < 0)
            return STREAM_RANGE::Outside;
        const int64_t end = int64_t{stream.offset} + int64_t{stream.stride} * last + extents[s];
        if (end > int64_t{HalSurfaceSizeBytes(stream.buffer)})
            return STREAM_RANGE::Outside;
    }
    return STREAM_RANGE::Held;
}

// Hands the program every stream the declaration reads, each from vertex firstVertex on; vertex buffers are
// mapped for as long as mapped lives. False when a buffer cannot be mapped or the program refuses a stream.
bool BindStreams(HAL_CONTEXT* hal, const CONTEXT_3D* c, uint32_t streamMask, int64_t firstVertex, SWVP_PROGRAM* program,
                 MAPPED_STREAMS& mapped) {
    mapped.Hal = hal;
    for (uint32_t s = 0; s < kMaxStreams; ++s) {
        if (!(streamMask >> s & 1))
            continue;
        const CONTEXT3D_STREAM& stream = c->streams[s];
        const uint8_t* address = static_cast<const uint8_t*>(stream.cpuAddress);
        if (stream.buffer) {
            void* mappedAddress = nullptr;
            if (MapAllocation(hal, stream.buffer, &mappedAddress) != 0 || !mappedAddress)
                return false;
            mapped.Surfaces[mapped.Count++] = stream.buffer;
            address = static_cast<const uint8_t*>(mappedAddress);
        }
        const uint64_t skip = uint64_t{stream.offset} + uint64_t{stream.stride} * static_cast<uint64_t>(firstVertex);
        SWVP_STREAM run{address + skip, stream.stride};
        if (SwvpSetStream(program, s, &run) != 0)
            return false;
    }
    return true;
}

// The smallest and largest of the draw's indices (16- or 32-bit).
void ScanIndices(const void* indices, uint32_t count, uint32_t indexSize, uint32_t* low, uint32_t* high) {
    uint32_t lo = 0xFFFFFFFF, hi = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t v = 0;
        if (indexSize == 4) {
            std::memcpy(&v, static_cast<const uint8_t*>(indices) + size_t{i} * 4, 4);
        } else {
            uint16_t w = 0;
            std::memcpy(&w, static_cast<const uint8_t*>(indices) + size_t{i} * 2, 2);
            v = w;
        }
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    *low = lo;
    *high = hi;
}

// The shared draw sequence: the record's vertices through the program into the output buffer.
uint32_t ProcessVertices(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record, PATH path, SWVP_CALLER_OUTPUT* caller = nullptr) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !record)
        return kFailed;
    if (caller)
        caller->Status = SWVP_CALLER_STATUS_OK;
    VS_OBJECT_ENTRY* entry = CurrentShader(c);
    if (!entry)
        return kNothingToDo;
    // The precompiled entry runs only a program made earlier, into the caller's buffer.
    if (path == PATH::Precompiled && (!caller || !caller->Buffer || !entry->SwRecord || !entry->SwRecord->Compiled ||
                                      !entry->SwRecord->Program || !(entry->SwRecord->VariantMask & kFullProgram)))
        return kFailed;
    HW_VERTEX_DECL* decl = c->currentHwDecl;
    if (!decl)
        return kFailed;

    // The processed range: non-indexed draws start at their start vertex; indexed draws add the base vertex
    // to every index and process the vertices between the smallest and the largest index.
    int64_t base = 0;
    uint32_t first = 0, count = record->VertexCount;
    if (record->IndexCount == 0) {
        base = record->StartVertex;
    } else {
        base = static_cast<int32_t>(record->StartVertex);
        if (path == PATH::HalDraw && record->Indices) {
            uint32_t low = 0, high = 0;
            ScanIndices(record->Indices, record->IndexCount, record->IndexSize, &low, &high);
            first = low;
            count = high - low + 1;
        } else {
            if (record->MinIndex == DRAW_MIN_INDEX_UNKNOWN)
                return kFailed;
            first = record->MinIndex;
        }
    }
    if (count == 0)
        return kFailed;

    // Every stream's fetched range must lie inside its vertex buffer; user memory is taken as given. Checked
    // before anything is compiled or mapped.
    if (decl->StreamMask >> kMaxStreams)
        return kFailed;
    switch (StreamsHoldRange(c, *decl, base, first, count)) {
        case STREAM_RANGE::Held:
            break;
        case STREAM_RANGE::NoSource:
            return kFailed;
        case STREAM_RANGE::Outside:
            return path == PATH::HalDraw ? kNothingToDo : kFailed;
    }

    // The software context and the shader's record: the draw module's fallback makes them when missing.
    if (path == PATH::Draw) {
        if (!c->swvpContext && (SwvpCreateContext(&c->swvpContext) != 0 || !c->swvpContext))
            return kOutOfMemory;
        if (!entry->SwRecord) {
            void* block = nullptr;
            if (AllocTagged(sizeof(VS_SW_RECORD), TAG_ENGINE_3D, &block) != 0 || !block)
                return kOutOfMemory;
            std::memset(block, 0, sizeof(VS_SW_RECORD));
            entry->SwRecord = static_cast<VS_SW_RECORD*>(block);
        }
    }
    if (!c->swvpContext || !entry->SwRecord)
        return kFailed;
    if (SwvpResetContext(c->swvpContext) != 0)
        return kFailed;

    // The program: compiled on first use; a position-only program (made for culling) is replaced by a full one.
    VS_SW_RECORD* shader = entry->SwRecord;
    if (path == PATH::Draw && shader->Compiled && shader->VariantMask == kPositionOnlyProgram) {
        SwvpDestroyProgram(&shader->Program);
        shader->Compiled = 0;
        if (const uint32_t r = CompileProgram(hal, c, entry, kAllVariants); r != kDone)
            return r;
    } else if (!shader->Compiled || !shader->Program) {
        if (const uint32_t r = CompileProgram(hal, c, entry, kFullProgram); r != kDone)
            return r;
    }
    SWVP_PROGRAM* program = shader->Program;
    const SWVP_OUTPUT_FORMAT* format = shader->OutputFormat;
    if (!program || !format || format->VertexSize == 0 || format->VertexSize % 4 != 0)
        return kFailed;

    // The output buffer: whole groups of four vertices.
    const uint32_t stride = format->VertexSize;
    const uint64_t dwords = (uint64_t{count} + 3) / 4 * 4 * (stride / 4);
    if (dwords > 0x3FFFFFFF)
        return kFailed;
    uint8_t* output = nullptr;
    if (path == PATH::Precompiled) {
        // The caller's buffer must hold whole groups of four; else it learns the size it needs.
        if (caller->CapacityDwords < dwords) {
            caller->Status = SWVP_CALLER_STATUS_TOO_SMALL;
            caller->CapacityDwords = static_cast<uint32_t>(dwords);
            return kFailed;
        }
        output = static_cast<uint8_t*>(caller->Buffer);
    } else {
        output = static_cast<uint8_t*>(SwvpGetVertexScratch(c, static_cast<uint32_t>(dwords)));
    }
    if (!output)
        return kFailed;

    // The transform: the viewport; for a draw the CPU clips or culls, also one clip code per processed vertex
    // (with the clip record's guard band) into the clip-code array, from its start.
    SWVP_TRANSFORM_STATE transform{};
    transform.Viewport[0] = static_cast<float>(c->viewport.width) * 0.5f;
    transform.Viewport[1] = static_cast<float>(c->viewport.height) * 0.5f;
    transform.Viewport[2] = static_cast<float>(c->viewport.x);
    transform.Viewport[3] = static_cast<float>(c->viewport.y);
    transform.Viewport[4] = c->viewport.maxZ - c->viewport.minZ;
    transform.Viewport[5] = c->viewport.minZ;
    uint32_t transformFlags = SWVP_TS_VIEWPORT;
    if (path == PATH::Precompiled) {
        // Clip-space z from -w to w: the depth range's half extent and its middle map it.
        transformFlags |= SWVP_TS_SYMMETRIC_Z;
        transform.Viewport[4] = (c->viewport.maxZ - c->viewport.minZ) * 0.5f;
        transform.Viewport[5] = (c->viewport.maxZ + c->viewport.minZ) * 0.5f;
    }
    bool codesWritten = false;
    if (path != PATH::Precompiled && (record->DrawFlags & (DRAW_FLAG_CPU_CLIP | DRAW_FLAG_CPU_CULL)) != 0 &&
        c->swcullArea != nullptr && count <= 0xFFFFFFFFu - 3 && SwvpEnsureClipCodeArray(count + 3) != 0) {
        if (c->viewportChange & kViewportChangedForStages) {
            SwvpClipCalls().SetupViewport(c);
            c->viewportChange &= ~kViewportChangedForStages;
        }
        float guard[4] = {};
        SwvpClipCalls().GuardBand(c, guard);
        std::memcpy(transform.GuardBand, guard, sizeof guard);
        transform.ClipDestination = SwvpClipCodeArray();
        transformFlags |= SWVP_TS_GUARD_BAND;
        codesWritten = true;
    }
    if (SwvpSetTransformState(program, transformFlags, &transform) != 0)
        return kFailed;

    // The input declaration: the hardware-context path hands it over once per vertex declaration.
    SWVP_PROGRAM_INFO* info = nullptr;
    if (SwvpGetProgramInfo(program, &info) != 0 || !info)
        return kFailed;
    if (path != PATH::HalDraw || !(decl->DeclFlags & HW_DECL_FLAG_SW_PREPARED)) {
        SWVP_INPUT_DECL input{};
        if (!SwvpBuildInputDeclaration(info, c, &input))
            return kFailed;
        if (SwvpSetInputDeclaration(program, &input, decl->StreamMask) != 0)
            return kFailed;
        if (path == PATH::HalDraw)
            decl->DeclFlags |= HW_DECL_FLAG_SW_PREPARED;
    }

    // The streams, each from its first processed vertex.
    MAPPED_STREAMS mapped;
    if (!BindStreams(hal, c, decl->StreamMask, base + first, program, mapped))
        return kFailed;

    // The run.
    SwvpSetVertexCount(program, count);
    SwvpSetOutputFormat(program, format);
    SwvpUploadDirtyConstants(hal, program, c);
    SwvpSetOutputAddress(program, output);
    SwvpRunProgram(program, kRunFull);

    // The answer: index i of the draw (relative to its base vertex) lies at OutputAddress + stride x i.
    record->OutputDecl = format->FormatWord;
    record->OutputStride = stride;
    record->OutputAddress = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(output) - uintptr_t{stride} * first);
    record->ProcessedFirst = first;
    // Without clip codes for this draw there is no processed range the CPU steps may read.
    record->ProcessedCount = codesWritten ? count : 0;
    record->RingWord = 0;
    record->RingDwords = static_cast<uint32_t>(dwords);
    record->CpuCull = 0;
    return kDone;
}

} // namespace

uint32_t SwvpProcessVerticesForDraw(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record) {
    return ProcessVertices(hal, record, PATH::Draw);
}

uint32_t SwvpProcessVerticesForHalDraw(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record) {
    return ProcessVertices(hal, record, PATH::HalDraw);
}

uint32_t SwvpProcessVerticesPrecompiled(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record, SWVP_CALLER_OUTPUT* output) {
    return ProcessVertices(hal, record, PATH::Precompiled, output);
}

SWVP_OUTPUT_FORMAT* SwvpPrepareShaderOutput(HAL_CONTEXT* hal) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    VS_OBJECT_ENTRY* entry = c ? CurrentShader(c) : nullptr;
    if (!entry)
        return nullptr;
    if (!c->swvpContext && (SwvpCreateContext(&c->swvpContext) != 0 || !c->swvpContext))
        return nullptr;
    if (SwvpResetContext(c->swvpContext) != 0)
        return nullptr;
    if (!entry->SwRecord) {
        void* block = nullptr;
        if (AllocTagged(sizeof(VS_SW_RECORD), TAG_ENGINE_3D, &block) != 0 || !block)
            return nullptr;
        std::memset(block, 0, sizeof(VS_SW_RECORD));
        entry->SwRecord = static_cast<VS_SW_RECORD*>(block);
    }
    VS_SW_RECORD* record = entry->SwRecord;
    bool ready = record->Compiled && record->Program;
    if (!ready) {
        if (record->Program)
            SwvpDestroyProgram(&record->Program);
        record->Compiled = 0;
        ready = CompileProgram(hal, c, entry, kFullProgram) == kDone;
    } else if (!record->OutputFormat) {
        // A compiled program whose layout was dropped: lay its output out again.
        void* block = nullptr;
        SWVP_PROGRAM_INFO* info = nullptr;
        ready = AllocTagged(sizeof(SWVP_OUTPUT_FORMAT), TAG_ENGINE_3D, &block) == 0 && block &&
                SwvpGetProgramInfo(record->Program, &info) == 0 && info;
        if (block) {
            std::memset(block, 0, sizeof(SWVP_OUTPUT_FORMAT));
            record->OutputFormat = static_cast<SWVP_OUTPUT_FORMAT*>(block);
        }
        if (ready && c->ops && c->ops->pfnLayoutSwVertexOutput) {
            SW_VERTEX_LAYOUT_REQUEST layout{entry, info, record->OutputFormat};
            c->ops->pfnLayoutSwVertexOutput(hal, &layout);
        }
    }
    if (!ready) {
        // No program: the scratch goes, and with it any program left half made.
        if (record->Program)
            SwvpDestroyProgram(&record->Program);
        record->Compiled = 0;
        record->VariantMask = 0;
        FreeTagged(record->OutputFormat);
        record->OutputFormat = nullptr;
        return nullptr;
    }
    return record->OutputFormat;
}

// The recently-used lists, one per software context that has one (process-wide, like the scratch buffers).
namespace {

struct PROGRAM_MRU {
    const SWVP_CONTEXT* Owner;
    int32_t Handles[SWVP_PROGRAM_MRU_ENTRIES];
    uint32_t Count;
    PROGRAM_MRU* Next;
};
PROGRAM_MRU* g_programMrus = nullptr;

PROGRAM_MRU* FindMru(const SWVP_CONTEXT* owner, bool make) {
    for (PROGRAM_MRU* m = g_programMrus; m; m = m->Next)
        if (m->Owner == owner)
            return m;
    if (!make)
        return nullptr;
    auto* m = static_cast<PROGRAM_MRU*>(DrvAlloc(sizeof(PROGRAM_MRU)));
    if (!m)
        return nullptr;
    std::memset(m, 0, sizeof *m);
    m->Owner = owner;
    m->Next = g_programMrus;
    g_programMrus = m;
    return m;
}

void RemoveAt(PROGRAM_MRU* m, uint32_t i) {
    std::memmove(m->Handles + i, m->Handles + i + 1, (m->Count - i - 1) * sizeof(int32_t));
    --m->Count;
}

} // namespace

uint32_t SwvpTouchProgramMru(HAL_CONTEXT* hal, int32_t handle) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    // Without a software context no CPU program exists to keep track of.
    PROGRAM_MRU* m = c && c->swvpContext ? FindMru(c->swvpContext, true) : nullptr;
    if (!m)
        return 0;
    for (uint32_t i = 0; i < m->Count; ++i) {
        if (m->Handles[i] == handle) {
            // Present: moved to the newest end.
            RemoveAt(m, i);
            m->Handles[m->Count++] = handle;
            return 0;
        }
    }
    if (m->Count == SWVP_PROGRAM_MRU_ENTRIES) {
        // Full: the oldest one's program is released and it leaves the list.
        const int32_t oldest = m->Handles[0];
        RemoveAt(m, 0);
        SwvpReleaseShaderProgram(hal, oldest);
    }
    m->Handles[m->Count++] = handle;
    return 0;
}

uint32_t SwvpRemoveProgramMru(HAL_CONTEXT* hal, int32_t handle) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    PROGRAM_MRU* m = c && c->swvpContext ? FindMru(c->swvpContext, false) : nullptr;
    for (uint32_t i = 0; m && i < m->Count; ++i) {
        if (m->Handles[i] == handle) {
            RemoveAt(m, i);
            break;
        }
    }
    return 0;
}

uint32_t SwvpProgramMruList(const SWVP_CONTEXT* context, int32_t* handles) {
    const PROGRAM_MRU* m = FindMru(context, false);
    if (!m)
        return 0;
    if (handles)
        std::memcpy(handles, m->Handles, m->Count * sizeof(int32_t));
    return m->Count;
}

void SwvpForgetProgramMru(const SWVP_CONTEXT* context) {
    for (PROGRAM_MRU** at = &g_programMrus; *at; at = &(*at)->Next) {
        if ((*at)->Owner == context) {
            PROGRAM_MRU* gone = *at;
            *at = gone->Next;
            DrvFree(gone);
            return;
        }
    }
}

void SwvpClearFloatDirtyBit(CONTEXT_3D* context, uint32_t reg) {
    if (!context || reg >= VS_FLOAT_CONSTANTS)
        return;
    context->constMaskVs[reg / 32] &= ~(1u << (reg % 32));
}

// ---- CPU culling of indexed triangle lists

uint32_t SwcullTransformPositions(HAL_CONTEXT* hal, float* positions, void* drawRecord) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    auto* draw = static_cast<INDEXED_DRAW_ARGS*>(drawRecord);
    if (!c || !positions || !draw || !c->swcullRecord || !c->swvpContext)
        return 0;
    auto* work = static_cast<SWCULL_WORKSPACE*>(c->swcullRecord);
    VS_OBJECT_ENTRY* entry = CurrentShader(c);
    HW_VERTEX_DECL* decl = c->currentHwDecl;
    if (!entry || !entry->SwRecord || !decl)
        return 0;
    // The processed range: vertices MinIndex .. MinIndex + NumVertices - 1 of the draw's base vertex; the
    // workspace's clip codes hold at most 65,536 of them.
    const uint32_t first = draw->MinIndex, count = draw->NumVertices;
    if (first == DRAW_MIN_INDEX_UNKNOWN || count == 0 || count > SWCULL_MAX_VERTICES)
        return 0;
    if (decl->StreamMask >> kMaxStreams ||
        StreamsHoldRange(c, *decl, draw->BaseVertex, first, count) != STREAM_RANGE::Held)
        return 0;
    if (SwvpResetContext(c->swvpContext) != 0)
        return 0;

    // The program: on first use the position-only variant (all three with the software path forced), then
    // the one decision whether culling pays for this shader.
    const bool softwareOnly = hal->Settings && hal->Settings[DS_VKTDW_ForceSWTLPath] != 0;
    // A shader found not worth culling is not compiled for it again.
    if (entry->SwMode == kCullNotWorthwhile)
        return 0;
    VS_SW_RECORD* shader = entry->SwRecord;
    bool firstCompilation = false;
    if (!shader->Compiled || !shader->Program) {
        if (!entry->TokenCopy)
            return 0;
        const uint32_t mask = softwareOnly ? kAllVariants : kPositionOnlyProgram;
        const uint32_t had = shader->VariantMask;
        if (CompileProgram(hal, c, entry, mask) != kDone)
            return 0;
        shader->VariantMask = had | mask;
        firstCompilation = true;
    }
    if (entry->SwMode == kCullUndecided) {
        bool worthwhile = false;
        if (softwareOnly) {
            const uint32_t ratio = hal->Settings[DS_VKTDW_SWCULLRATIOSWVS];
            const uint32_t constant = hal->Settings[DS_VKTDW_SWCULLCONSTSWVS];
            worthwhile = SwcullWorthwhile(shader->CodeSize, ratio, constant);
        } else {
            worthwhile = hal->Settings && shader->CodeSize[1] < hal->Settings[DS_VKTDW_SWCULLMAXOPOSHWVS];
        }
        if (!worthwhile) {
            entry->SwMode = kCullNotWorthwhile;
            if (!softwareOnly)
                SwvpReleaseShaderProgram(hal, c->currentVertexShader);
            return 0;
        }
        entry->SwMode = kCullWorthwhile;
    }
    // After a first compilation the GPU's backlog must cover the CPU's work on the positions.
    if (firstCompilation) {
        const uint32_t divisor = hal->Settings ? hal->Settings[DS_VKTDW_SwCull] : 0;
        const uint64_t cost = divisor ? uint64_t{shader->CodeSize[1]} * count / divisor : UINT64_MAX;
        if (CmdBufFlush(hal, 1) < cost)
            return 0;
    }
    if (!(shader->VariantMask & kPositionOnlyProgram))
        return 0;
    SWVP_PROGRAM* program = shader->Program;
    const SWVP_OUTPUT_FORMAT* format = shader->OutputFormat;
    if (!program || !format)
        return 0;

    // The context's clip record with its kernels and guard band; its mapping follows the viewport.
    if (SwvpClipCalls().CreateClipState(c) == 0)
        return 0;
    if (c->viewportChange & kViewportChangedForStages) {
        SwvpClipCalls().SetupViewport(c);
        c->viewportChange &= ~kViewportChangedForStages;
    }

    // Clip codes with the record's guard band into the workspace, positions divided by w.
    SWVP_TRANSFORM_STATE transform{};
    float guard[4] = {};
    SwvpClipCalls().GuardBand(c, guard);
    std::memcpy(transform.GuardBand, guard, sizeof guard);
    transform.ClipDestination = work->ClipCodes;
    if (SwvpSetTransformState(program, kCullTransformFlags, &transform) != 0)
        return 0;
    SWVP_PROGRAM_INFO* info = nullptr;
    if (SwvpGetProgramInfo(program, &info) != 0 || !info)
        return 0;
    SWVP_INPUT_DECL input{};
    if (!SwvpBuildInputDeclaration(info, c, &input) || SwvpSetInputDeclaration(program, &input, decl->StreamMask) != 0)
        return 0;

    MAPPED_STREAMS mapped;
    if (!BindStreams(hal, c, decl->StreamMask, int64_t{draw->BaseVertex} + first, program, mapped))
        return 0;
    SwvpSetVertexCount(program, count);
    SwvpSetOutputFormat(program, format);
    SwvpUploadDirtyConstants(hal, program, c);
    SwvpSetOutputAddress(program, positions);
    return SwvpRunProgram(program, kRunPositionOnly) == 0 ? 1 : 0;
}

uint32_t SwcullIndexedTriangles(HAL_CONTEXT* hal, uint32_t primitiveType, void* drawRecord, SWCULL_INDEX_LIST* out) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    auto* draw = static_cast<INDEXED_DRAW_ARGS*>(drawRecord);
    if (out)
        *out = SWCULL_INDEX_LIST{};
    if (!c || !draw || !out || !c->swcullRecord || primitiveType != kTriangleList)
        return 0;
    auto* work = static_cast<SWCULL_WORKSPACE*>(c->swcullRecord);
    const uint32_t cullMode = c->renderStates[kCullModeState];
    const uint32_t indexCount = VertexCountForPrimitives(primitiveType, draw->PrimitiveCount);
    const uint32_t count = draw->NumVertices;
    if (indexCount == 0 || count == 0 || count > SWCULL_MAX_VERTICES)
        return 0;

    // The indices, 16-bit, from the start index: the bound buffer (its size known) or the application's memory.
    const bool userIndices = draw->UseUserIndices != 0;
    const CONTEXT3D_INDEX_BINDING& binding = c->indices;
    if (!userIndices && binding.indexSize != 2)
        return 0;
    const uint64_t startBytes = draw->OffsetsInBytes ? draw->StartIndex : uint64_t{draw->StartIndex} * 2;
    if (!userIndices && binding.buffer && startBytes + uint64_t{indexCount} * 2 > HalSurfaceSizeBytes(binding.buffer))
        return 0;

    // Room: 16 bytes of position per vertex (whole groups of four), and the survivor list.
    auto* positions = static_cast<float*>(SwvpGetVertexScratch(c, (count + 3) / 4 * 4 * 4));
    if (!positions)
        return 0;
    if (work->SurvivorCapacity < indexCount) {
        void* block = nullptr;
        if (AllocTagged(indexCount * 2, TAG_ENGINE_3D, &block) != 0 || !block)
            return 0;
        FreeTagged(work->Survivors);
        work->Survivors = static_cast<uint16_t*>(block);
        work->SurvivorCapacity = indexCount;
    }
    if (SwcullTransformPositions(hal, positions, draw) == 0)
        return 0;

    MAPPED_STREAMS mapped;
    mapped.Hal = hal;
    const uint8_t* base = nullptr;
    if (userIndices) {
        base = static_cast<const uint8_t*>(draw->UserIndices);
    } else if (binding.buffer) {
        void* address = nullptr;
        if (MapAllocation(hal, binding.buffer, &address) != 0 || !address)
            return 0;
        mapped.Surfaces[mapped.Count++] = binding.buffer;
        base = static_cast<const uint8_t*>(address);
    } else {
        base = static_cast<const uint8_t*>(binding.cpuAddress);
    }
    if (!base)
        return 0;

    // The cull loop over the transformed range [MinIndex, MinIndex + NumVertices).
    const SWCULL_TRIANGLE_INPUT input{reinterpret_cast<const uint16_t*>(base + startBytes),
                                      indexCount,
                                      positions,
                                      work->ClipCodes,
                                      draw->MinIndex,
                                      count,
                                      cullMode};
    SWCULL_RANGE range{};
    const uint32_t kept = SwcullCullTriangles(&input, work->Survivors, &range);
    // With the software path forced the kept triangles' vertices are processed next: mark them.
    if (hal->Settings && hal->Settings[DS_VKTDW_ForceSWTLPath] != 0)
        for (uint32_t i = 0; i < kept; ++i)
            work->Referenced[work->Survivors[i]] = 1;
    work->MinVertex = range.Low;
    work->MaxVertex = range.High;
    work->PositionBase = draw->MinIndex;
    *out = SWCULL_INDEX_LIST{kept, work->Survivors};
    return 1;
}

uint32_t SwvpProcessIndexedVertices(HAL_CONTEXT* hal, const SWCULL_INDEX_LIST* list, const uint16_t* indices,
                                    uint32_t indexCount, void*, SWVP_DRAW_RECORD*) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !c->swcullRecord || !list)
        return 0;
    auto* work = static_cast<SWCULL_WORKSPACE*>(c->swcullRecord);
    // Compaction of the referenced vertices in ascending order, in groups of four: a group's first entry is its
    // first vertex's distance from the previous group's first vertex (0 for the first group, whose first vertex
    // the stream base gives), the other entries their distance from their own group's first vertex.
    uint32_t n = 0, groupFirst = 0, previousFirst = 0;
    const uint32_t high = work->MaxVertex < SWCULL_MAX_VERTICES ? work->MaxVertex : SWCULL_MAX_VERTICES - 1;
    for (uint32_t v = work->MinVertex; v <= high && work->MinVertex <= work->MaxVertex; ++v) {
        if (!work->Referenced[v])
            continue;
        work->Referenced[v] = 0;
        if (n % 4 == 0) {
            previousFirst = n == 0 ? v : groupFirst;
            groupFirst = v;
            work->Compacted[n] = static_cast<uint16_t>(v - previousFirst);
        } else {
            work->Compacted[n] = static_cast<uint16_t>(v - groupFirst);
        }
        work->Remap[v] = static_cast<uint16_t>(n);
        ++n;
    }
    while (n % 4 != 0)
        work->Compacted[n++] = 0;
    work->CompactedCount = n;
    // The survivor list now indexes the compacted vertices.
    if (indices == work->Survivors && indexCount <= work->SurvivorCapacity)
        for (uint32_t i = 0; i < indexCount; ++i)
            work->Survivors[i] = work->Remap[work->Survivors[i]];
    if (c->swvpContext && SwvpResetContext(c->swvpContext) != 0)
        return 0;
    // The compacted vertices would be processed into a buffer the output hook supplies; it never supplies one.
    SWVP_OUTPUT_BUFFER_REQUEST request{};
    request.Dwords = n * 4;
    SwvpAcquireOutputBufferHook(hal, &request);
    return 0;
}

void SwcullReleaseWorkspace(SWCULL_WORKSPACE* workspace) {
    if (!workspace)
        return;
    FreeTagged(workspace->Survivors);
    workspace->Survivors = nullptr;
    workspace->SurvivorCapacity = 0;
}
