// The handlers the command-stream interpreter drives, recorded with the words of their arguments.
#include <cstring>

#include "UserModeDX/ddi/device_funcs.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/umd_device.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/engine/engine_services.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "UserModeDX/state/context3d.h"
#include "video_doubles.h"

using namespace orx_test;

namespace {

// Appends one record to the shared call list, so the order of records is the order in which the
// handlers ran. The second field stays null for everything noted from here; a test sees only the
// name and the words.
void Note(const char* name, std::vector<uintptr_t> words = {}) {
    Video().calls.push_back({name, nullptr, std::move(words)});
}

// Copies the float's bit pattern instead of converting its value, so fractions survive in an
// integer word: 1.0f is recorded as 0x3F800000, and 0.0f and -0.0f give different words.
uintptr_t Bits(float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

} // namespace

// The whole batch becomes one record of State, Value pairs: two entries give four words. A count
// of zero still leaves a record, with no words.
void SetRenderStateHandler(LH_DEVICE*, uint32_t count, const LH_STATE_ENTRY* entries) {
    std::vector<uintptr_t> words;
    for (uint32_t i = 0; i < count; ++i) {
        words.push_back(entries[i].State);
        words.push_back(entries[i].Value);
    }
    Note("SetRenderStateHandler", words);
}

// Unlike the render states, each entry gets a record of its own, so a batch of three gives three
// records and an empty batch leaves no trace.
void SetTextureStageStateHandler(LH_DEVICE*, uint32_t count, const LH_STAGE_STATE_ENTRY* entries) {
    for (uint32_t i = 0; i < count; ++i)
        Note("SetTextureStageStateHandler", {entries[i].Stage, entries[i].State, entries[i].Value});
}

HRESULT SetViewportHandler(LH_DEVICE*, const D3DDDIARG_VIEWPORTINFO* a) {
    Note("SetViewportHandler", {a->X, a->Y, a->Width, a->Height});
    return S_OK;
}
HRESULT SetWInfoHandler(LH_DEVICE*, const D3DDDIARG_WINFO* a) {
    Note("SetWInfoHandler", {Bits(a->WNear), Bits(a->WFar)});
    return S_OK;
}
HRESULT SetZRangeHandler(LH_DEVICE*, const D3DDDIARG_ZRANGE* a) {
    Note("SetZRangeHandler", {Bits(a->MinZ), Bits(a->MaxZ)});
    return S_OK;
}
HRESULT SetMaterialHandler(LH_DEVICE*, const D3DDDIARG_SETMATERIAL* a) {
    Note("SetMaterialHandler", {Bits(a->Power)});
    return S_OK;
}
HRESULT SetTransformHandler(LH_DEVICE*, const D3DDDIARG_SETTRANSFORM* a) {
    // The last of the sixteen matrix elements stands for the whole matrix; it is right only if the
    // argument was read from the correct place through to its end.
    Note("SetTransformHandler", {a->State, Bits(a->Matrix[15])});
    return S_OK;
}
HRESULT SetClipPlaneHandler(LH_DEVICE*, const D3DDDIARG_SETCLIPPLANE* a) {
    Note("SetClipPlaneHandler", {a->Index});
    return S_OK;
}
HRESULT SetScissorRectHandler(LH_DEVICE*, const RECT* r) {
    // The edges are signed, so the cast extends the sign to pointer width; a negative edge becomes
    // a very large word.
    Note("SetScissorRectHandler", {static_cast<uintptr_t>(r->right), static_cast<uintptr_t>(r->bottom)});
    return S_OK;
}
HRESULT ClearHandler(LH_DEVICE*, const LH_CLEAR_ARGS* a, uint32_t count, const RECT* rects) {
    // The count goes before the rectangles, and each rectangle adds only its right edge: two
    // rectangles give five words.
    std::vector<uintptr_t> words{a->Flags, a->FillColor, count};
    for (uint32_t i = 0; i < count; ++i)
        words.push_back(static_cast<uintptr_t>(rects[i].right));
    Note("ClearHandler", words);
    // The record is already made at this point, so a clear that is told to fail still appears in
    // the call list.
    return Video().failing.count("ClearHandler") ? E_OUTOFMEMORY : S_OK;
}
HRESULT CreateLightHandler(LH_DEVICE*, const uint32_t* indices, uint32_t count) {
    std::vector<uintptr_t> words(indices, indices + count);
    Note("CreateLightHandler", words);
    return S_OK;
}
// The result depends on the byte count alone: 24 bytes of list answer 28. The list pointer is not
// read or recorded.
uint32_t SetLightListHandler(LH_DEVICE*, const void*, uint32_t count, uint32_t bytes) {
    Note("SetLightListHandler", {count, bytes});
    return 4 + bytes;
}
HRESULT SetStreamSourceUmHandler(LH_DEVICE*, const LH_STREAM_SOURCE_UM_ARGS* a) {
    // The user buffer is recorded as an address and its contents are not read, so a test can check
    // exactly where in its own memory the stream was made to start.
    Note("SetStreamSourceUmHandler", {a->Stream, a->Stride, reinterpret_cast<uintptr_t>(a->UserBuffer), a->SizeLimit});
    return S_OK;
}
HRESULT SetVertexShaderLegacyHandler(LH_DEVICE*, D3DDDI_HANDLE shader) {
    Note("SetVertexShaderLegacyHandler", {reinterpret_cast<uintptr_t>(shader)});
    return S_OK;
}
uint32_t HalDrawPrimitive2(HAL_CONTEXT*, uint32_t type, DRAW_ARGS* draw) {
    Note("HalDrawPrimitive2", {type, draw->StartVertex, draw->PrimitiveCount, draw->StartIsByteOffset});
    return 0;
}
HRESULT CreateQueryHandler(LH_DEVICE*, const LH_QUERY_CREATE* a) {
    Note("CreateQueryHandler", {a->Id, a->Type});
    return S_OK;
}
HRESULT DestroyQueryHandler(LH_DEVICE*, uint32_t id) {
    Note("DestroyQueryHandler", {id});
    return S_OK;
}
HRESULT IssueQueryHandler(LH_DEVICE* device, const LH_QUERY_ISSUE* a) {
    // The counter is recorded as it stands at the time of the call. Nothing here advances it, so
    // both this word and the answer of WriteQueryResponses depend on what the caller has put in
    // the device.
    Note("IssueQueryHandler", {a->Id, a->Operation, device->QueryIssueCounter});
    return S_OK;
}
// Writes a 24-byte response when any query was issued.
uint32_t WriteQueryResponses(LH_DEVICE* device, void* buffer, uint32_t size) {
    // Noted before the checks, so a call that writes nothing is recorded too.
    Note("WriteQueryResponses", {size});
    // Both conditions must hold: with a zero counter, or with 23 bytes of room, the buffer stays
    // untouched and the result is 0.
    if (!device->QueryIssueCounter || size < 24)
        return 0;
    // A fixed filler byte makes the response easy to recognise. Exactly 24 bytes are written even
    // when the buffer is larger, so whatever follows them keeps its old contents.
    std::memset(buffer, 0x58, 24);
    return 24;
}
uint32_t IsApplication(HAL_CONTEXT*, uint32_t id) {
    // Exactly one id can match at a time, and the query itself is not recorded.
    return id == Video().application ? 1 : 0;
}
uint32_t WaitForIdle(HAL_CONTEXT*, void*) {
    Note("WaitForIdle");
    return 0;
}
void UpdateFixedVertexShader(LH_DEVICE* device, uint32_t) {
    Note("UpdateFixedVertexShader");
    // A device may come without a HAL context or a current 3D context; the call is then only
    // recorded. Otherwise the flag is overwritten on every call, so it is cleared as well as set.
    if (device->Hal != nullptr && device->Hal->Current3D != nullptr)
        device->Hal->Current3D->ffSkipDraw = Video().skipDraw;
}
void UpdateFixedPixelShaderDp2(LH_DEVICE*) {
    Note("UpdateFixedPixelShaderDp2");
}

// ---- the handlers behind the indexed and inline draws, palettes, blits, state sets, targets, streams and
// shaders: each notes its arguments and answers E_OUTOFMEMORY (a create -1) while named in `failing`.
namespace {

// The name must be spelled as in the handler's Note call for a test to use one string for both. A
// name in `failing` takes effect only in handlers that look it up.
HRESULT Answer(const char* name) {
    return Video().failing.count(name) ? E_OUTOFMEMORY : S_OK;
}
uintptr_t Word(const void* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}
// The application indices bound last (read by the second indexed draw while it runs).
const void* g_userIndices = nullptr;

} // namespace

HRESULT SetIndicesUmHandler(LH_DEVICE*, const LH_INDICES_UM_ARGS* a) {
    Note("SetIndicesUmHandler", {a->IndexSize, Word(a->UserBuffer)});
    // Only the pointer is kept, without ownership, and it stays until the next call here replaces
    // it. The buffer must therefore outlive every later HalDrawIndexedPrimitive2 with a StartIndex
    // of 0; binding null turns the reading off.
    g_userIndices = a->UserBuffer;
    return S_OK;
}
uint32_t HalDrawIndexedPrimitive(HAL_CONTEXT*, uint32_t type, INDEXED_DRAW_ARGS* d) {
    // BaseVertex goes through 32 bits first, so -1 is recorded as 0xFFFFFFFF on every pointer
    // width. This draw does not read the bound indices.
    Note("HalDrawIndexedPrimitive",
         {type, static_cast<uint32_t>(d->BaseVertex), d->MinIndex, d->NumVertices, d->StartIndex, d->PrimitiveCount});
    return 0;
}
// The indices are read while the draw runs: the words are the draw's and then its indices.
uint32_t HalDrawIndexedPrimitive2(HAL_CONTEXT*, uint32_t type, INDEXED_DRAW_ARGS* d) {
    std::vector<uintptr_t> words{type,
                                 static_cast<uint32_t>(d->BaseVertex),
                                 d->MinIndex,
                                 d->NumVertices,
                                 d->StartIndex,
                                 d->PrimitiveCount,
                                 d->OffsetsInBytes};
    // Indices are read from the start of the bound buffer, so they are added only when the draw
    // starts there too. If the primitives need 6 vertices, the record holds 7 + 6 = 13 words;
    // otherwise it holds the 7 draw words alone.
    if (g_userIndices && d->StartIndex == 0)
        for (uint32_t i = 0; i < VertexCountForPrimitives(type, d->PrimitiveCount); ++i) {
            uint16_t index;
            // Indices are taken as 16-bit, whatever IndexSize was bound: index 3 is at byte 6.
            // Copying bytes avoids relying on the alignment of the user's buffer.
            std::memcpy(&index, static_cast<const uint8_t*>(g_userIndices) + 2 * i, 2);
            words.push_back(index);
        }
    Note("HalDrawIndexedPrimitive2", words);
    return 0;
}
HRESULT SetPaletteHandler(LH_DEVICE*, const D3DDDIARG_SETPALETTE* a) {
    Note("SetPaletteHandler", {a->PaletteHandle, a->PaletteFlags, Word(a->hResource)});
    return Answer("SetPaletteHandler");
}
HRESULT UpdatePaletteHandler(LH_DEVICE*, const D3DDDIARG_UPDATEPALETTE* a, const void* entries) {
    // StartIndex is recorded but does not offset the source: the entries are read from their own
    // beginning. Three entries give six words.
    std::vector<uintptr_t> words{a->PaletteHandle, a->StartIndex, a->NumEntries};
    for (uint32_t i = 0; i < a->NumEntries; ++i)
        words.push_back(static_cast<const uint32_t*>(entries)[i]);
    Note("UpdatePaletteHandler", words);
    return Answer("UpdatePaletteHandler");
}
HRESULT TexBltHandler(LH_DEVICE*, const D3DDDIARG_TEXBLT* a) {
    Note("TexBltHandler", {Word(a->hDstResource), Word(a->hSrcResource), static_cast<uint32_t>(a->DstX),
                           static_cast<uint32_t>(a->SrcRect.right), a->CubeMapFace});
    return S_OK;
}
HRESULT VolBltHandler(LH_DEVICE*, const D3DDDIARG_VOLUMEBLT* a) {
    Note("VolBltHandler", {Word(a->hDstResource), Word(a->hSrcResource), a->DstZ, a->SrcBox.Back});
    return S_OK;
}
HRESULT BufBltHandler(LH_DEVICE*, const D3DDDIARG_BUFFERBLT* a) {
    Note("BufBltHandler", {Word(a->hDstResource), Word(a->hSrcResource), a->DstOffset, a->SrcOffset, a->Size});
    return S_OK;
}
HRESULT LH_Blt(LH_DEVICE*, const D3DDDIARG_BLT* a) {
    // The source comes first here and the destination second, the reverse of the other blits'
    // records.
    Note("LH_Blt", {Word(a->hSrcResource), a->SrcSubResourceIndex, static_cast<uint32_t>(a->SrcRect.right),
                    Word(a->hDstResource), a->DstSubResourceIndex, static_cast<uint32_t>(a->DstRect.right), a->Flags});
    return S_OK;
}
HRESULT ColorFillHandler(LH_DEVICE*, const LH_FILL_ARGS* a) {
    Note("ColorFillHandler", {Word(a->Surface), static_cast<uint32_t>(a->Rect.right), a->Value});
    return S_OK;
}
HRESULT GenerateMipSubLevelsHandler(LH_DEVICE*, const LH_MIP_ARGS* a) {
    Note("GenerateMipSubLevelsHandler", {Word(a->Surface), a->Filter});
    return S_OK;
}
HRESULT BeginStateBlock(LH_DEVICE*, uint32_t handle, uint32_t type) {
    Note("BeginStateBlock", {handle, type});
    // The value 1 is a success code but differs from S_OK, so a caller that tests for equality
    // with S_OK takes another path than one that tests for failure.
    return 1;
}
HRESULT EndStateBlock(LH_DEVICE*) {
    // No handle is passed, so a test ties this record to its BeginStateBlock by their order in the
    // list.
    Note("EndStateBlock");
    return S_OK;
}
HRESULT DeleteStateBlock(LH_DEVICE*, uint32_t handle) {
    Note("DeleteStateBlock", {handle});
    return S_OK;
}
HRESULT ExecuteStateBlock(LH_DEVICE*, uint32_t handle) {
    Note("ExecuteStateBlock", {handle});
    return S_OK;
}
HRESULT CaptureStateBlock(LH_DEVICE*, uint32_t handle) {
    Note("CaptureStateBlock", {handle});
    return S_OK;
}
HRESULT CreateStateBlock(LH_DEVICE*, uint32_t handle, uint32_t type) {
    Note("CreateStateBlock", {handle, type});
    return S_OK;
}
HRESULT SetRenderTargetHandler(LH_DEVICE*, const LH_RENDER_TARGET_ARGS* a) {
    Note("SetRenderTargetHandler", {a->Index, Word(a->ColorTarget), Word(a->DepthTarget)});
    return S_OK;
}
HRESULT SetStreamSourceHandler(LH_DEVICE*, const LH_STREAM_SOURCE_ARGS* a) {
    Note("SetStreamSourceHandler", {a->Stream, Word(a->Surface), a->Offset, a->Stride});
    return S_OK;
}
HRESULT LH_SetStreamSourceFreq(LH_DEVICE*, uint32_t stream, uint32_t value) {
    Note("LH_SetStreamSourceFreq", {stream, value});
    return S_OK;
}
HRESULT SetIndicesHandler(LH_DEVICE*, const LH_INDICES_ARGS* a) {
    Note("SetIndicesHandler", {Word(a->Surface), a->Stride});
    return S_OK;
}
HRESULT CreateVertexShaderDeclHandler(LH_DEVICE*, D3DDDIARG_CREATEVERTEXSHADERDECL* a,
                                      const D3DDDIVERTEXELEMENT* elements) {
    // The handle is recorded as it came in and is not written back. Two elements at offsets 0 and
    // 12 give the handle, 2, 0, 12.
    std::vector<uintptr_t> words{Word(a->ShaderHandle), a->NumVertexElements};
    for (uint32_t i = 0; i < a->NumVertexElements; ++i)
        words.push_back(elements[i].Offset);
    Note("CreateVertexShaderDeclHandler", words);
    // As an HRESULT, -1 is negative and so counts as a failure, while staying distinct from
    // E_OUTOFMEMORY.
    return Video().failing.count("CreateVertexShaderDeclHandler") ? -1 : S_OK;
}
HRESULT CreateVertexShaderFuncHandler(LH_DEVICE*, D3DDDIARG_CREATEVERTEXSHADERFUNC* a, const uint32_t* code) {
    // Size is in bytes, so the first code word is read only when four bytes are there; with less,
    // the pointer is not touched and the word is 0.
    Note("CreateVertexShaderFuncHandler", {Word(a->ShaderHandle), a->Size, a->Size >= 4 ? code[0] : 0u});
    return Video().failing.count("CreateVertexShaderFuncHandler") ? -1 : S_OK;
}
HRESULT CreatePixelShaderHandler(LH_DEVICE*, D3DDDIARG_CREATEPIXELSHADER* a, const uint32_t* code) {
    Note("CreatePixelShaderHandler", {Word(a->ShaderHandle), a->CodeSize, a->CodeSize >= 4 ? code[0] : 0u});
    return Video().failing.count("CreatePixelShaderHandler") ? -1 : S_OK;
}
HRESULT DeleteVertexShaderFuncHandler(LH_DEVICE*, D3DDDI_HANDLE shader) {
    Note("DeleteVertexShaderFuncHandler", {Word(shader)});
    return S_OK;
}
HRESULT DeleteVertexShaderDeclHandler(LH_DEVICE*, D3DDDI_HANDLE declaration) {
    Note("DeleteVertexShaderDeclHandler", {Word(declaration)});
    return S_OK;
}
HRESULT DeletePixelShaderHandler(LH_DEVICE*, D3DDDI_HANDLE shader) {
    Note("DeletePixelShaderHandler", {Word(shader)});
    return S_OK;
}
HRESULT SetVertexShaderFuncHandler(LH_DEVICE*, D3DDDI_HANDLE shader) {
    Note("SetVertexShaderFuncHandler", {Word(shader)});
    // Binding a shader function can be made to fail, unlike binding a declaration, which succeeds
    // whatever `failing` holds.
    return Answer("SetVertexShaderFuncHandler");
}
HRESULT SetVertexShaderDeclHandler(LH_DEVICE*, D3DDDI_HANDLE declaration) {
    Note("SetVertexShaderDeclHandler", {Word(declaration)});
    return S_OK;
}
HRESULT SetPixelShaderHandler(LH_DEVICE*, D3DDDI_HANDLE shader) {
    Note("SetPixelShaderHandler", {Word(shader)});
    return Answer("SetPixelShaderHandler");
}
// The constant handlers note the register, the count and the last word of their data.
#define ORX_CONSTANT_DOUBLE(name, wordsPerRegister)                                                                    \
    HRESULT name(LH_DEVICE*, const LH_SHADER_CONST_ARGS* a) {                                                          \
        const auto* data = static_cast<const uint32_t*>(a->Data);                                                      \
        Note(#name, {a->Register, a->Count, a->Count ? data[a->Count * (wordsPerRegister)-1] : 0u});                   \
        return S_OK;                                                                                                   \
    }
// The second argument is the number of 32-bit words per register: two registers of 4 end at
// data[7], three of 1 at data[2]. A count of zero reads no data and records 0, which keeps the
// index from wrapping below zero. Float constants are recorded as raw bits.
ORX_CONSTANT_DOUBLE(SetVertexShaderConstHandler, 4)
ORX_CONSTANT_DOUBLE(SetVertexShaderConstIHandler, 4)
ORX_CONSTANT_DOUBLE(SetVertexShaderConstBHandler, 1)
ORX_CONSTANT_DOUBLE(SetPixelShaderConstHandler, 4)
ORX_CONSTANT_DOUBLE(SetPixelShaderConstIHandler, 4)
ORX_CONSTANT_DOUBLE(SetPixelShaderConstBHandler, 1)
#undef ORX_CONSTANT_DOUBLE
uint32_t HalNoteLock(HAL_CONTEXT*, HAL_SURFACE* surface, uint32_t argument) {
    // The surface is recorded by address alone, so the test may pass any pointer it can recognise.
    Note("HalNoteLock", {Word(surface), argument});
    return 0;
}
