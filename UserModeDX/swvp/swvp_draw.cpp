// Draw-time entries of the software vertex path: a draw's vertices run through the current vertex shader's CPU
// program into an output buffer, whose address, stride and format word go back into the draw record for the
// draw paths to draw from.
#include <cstring>

#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/hal_services.h"
#include "UserModeDX/shader/shader_services.h"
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

enum class PATH { Draw, HalDraw };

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
uint32_t ProcessVertices(HAL_CONTEXT* hal, SWVP_DRAW_RECORD* record, PATH path) {
    CONTEXT_3D* c = hal ? hal->Current3D : nullptr;
    if (!c || !record)
        return kFailed;
    VS_OBJECT_ENTRY* entry = CurrentShader(c);
    if (!entry)
        return kNothingToDo;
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
    uint32_t extents[kMaxStreams];
    StreamExtents(*decl, extents);
    if (decl->StreamMask >> kMaxStreams)
        return kFailed;
    for (uint32_t s = 0; s < kMaxStreams; ++s) {
        if (!(decl->StreamMask >> s & 1))
            continue;
        const CONTEXT3D_STREAM& stream = c->streams[s];
        if (!stream.buffer) {
            if (!stream.cpuAddress)
                return kFailed;
            continue;
        }
        const int64_t last = base + int64_t{first} + count - 1;
        const int64_t end = last < 0 ? -1 : int64_t{stream.offset} + int64_t{stream.stride} * last + extents[s];
        if (last < 0 || base + int64_t{first} < 0 || end > int64_t{HalSurfaceSizeBytes(stream.buffer)})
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
    auto* output = static_cast<uint8_t*>(SwvpGetVertexScratch(c, static_cast<uint32_t>(dwords)));
    if (!output)
        return kFailed;

    // The transform: the viewport, no clip codes.
    SWVP_TRANSFORM_STATE transform{};
    transform.Viewport[0] = static_cast<float>(c->viewport.width) * 0.5f;
    transform.Viewport[1] = static_cast<float>(c->viewport.height) * 0.5f;
    transform.Viewport[2] = static_cast<float>(c->viewport.x);
    transform.Viewport[3] = static_cast<float>(c->viewport.y);
    transform.Viewport[4] = c->viewport.maxZ - c->viewport.minZ;
    transform.Viewport[5] = c->viewport.minZ;
    if (SwvpSetTransformState(program, SWVP_TS_VIEWPORT, &transform) != 0)
        return kFailed;

    // The input declaration: the hardware-context path hands it over once per vertex declaration.
    SWVP_PROGRAM_INFO* info = nullptr;
    if (SwvpGetProgramInfo(program, &info) != 0 || !info)
        return kFailed;
    if (path == PATH::Draw || !(decl->DeclFlags & HW_DECL_FLAG_SW_PREPARED)) {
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
    mapped.Hal = hal;
    for (uint32_t s = 0; s < kMaxStreams; ++s) {
        if (!(decl->StreamMask >> s & 1))
            continue;
        const CONTEXT3D_STREAM& stream = c->streams[s];
        const uint8_t* address = static_cast<const uint8_t*>(stream.cpuAddress);
        if (stream.buffer) {
            void* mappedAddress = nullptr;
            if (MapAllocation(hal, stream.buffer, &mappedAddress) != 0 || !mappedAddress)
                return kFailed;
            mapped.Surfaces[mapped.Count++] = stream.buffer;
            address = static_cast<const uint8_t*>(mappedAddress);
        }
        const uint64_t skip = uint64_t{stream.offset} + uint64_t{stream.stride} * static_cast<uint64_t>(base + first);
        SWVP_STREAM run{address + skip, stream.stride};
        if (SwvpSetStream(program, s, &run) != 0)
            return kFailed;
    }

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
