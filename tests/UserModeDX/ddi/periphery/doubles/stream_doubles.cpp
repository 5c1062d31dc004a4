// The handlers the command-stream interpreter drives, recorded with the words of their arguments.
#include <cstring>

#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/draw/draw_services.h"
#include "UserModeDX/hal/app_detect.h"
#include "UserModeDX/hal/hal_context.h"
#include "UserModeDX/hal/hw_adapter.h"
#include "video_doubles.h"

using namespace orx_test;

namespace {

void Note(const char* name, std::vector<uintptr_t> words = {}) {
    Video().calls.push_back({name, nullptr, std::move(words)});
}

uintptr_t Bits(float value) {
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

} // namespace

void SetRenderStateHandler(LH_DEVICE*, uint32_t count, const LH_STATE_ENTRY* entries) {
    std::vector<uintptr_t> words;
    for (uint32_t i = 0; i < count; ++i) {
        words.push_back(entries[i].State);
        words.push_back(entries[i].Value);
    }
    Note("SetRenderStateHandler", words);
}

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
    Note("SetTransformHandler", {a->State, Bits(a->Matrix[15])});
    return S_OK;
}
HRESULT SetClipPlaneHandler(LH_DEVICE*, const D3DDDIARG_SETCLIPPLANE* a) {
    Note("SetClipPlaneHandler", {a->Index});
    return S_OK;
}
HRESULT SetScissorRectHandler(LH_DEVICE*, const RECT* r) {
    Note("SetScissorRectHandler", {static_cast<uintptr_t>(r->right), static_cast<uintptr_t>(r->bottom)});
    return S_OK;
}
HRESULT ClearHandler(LH_DEVICE*, const LH_CLEAR_ARGS* a, uint32_t count, const RECT* rects) {
    std::vector<uintptr_t> words{a->Flags, a->FillColor, count};
    for (uint32_t i = 0; i < count; ++i)
        words.push_back(static_cast<uintptr_t>(rects[i].right));
    Note("ClearHandler", words);
    return Video().failing.count("ClearHandler") ? E_OUTOFMEMORY : S_OK;
}
HRESULT CreateLightHandler(LH_DEVICE*, const uint32_t* indices, uint32_t count) {
    std::vector<uintptr_t> words(indices, indices + count);
    Note("CreateLightHandler", words);
    return S_OK;
}
uint32_t SetLightListHandler(LH_DEVICE*, const void*, uint32_t count, uint32_t bytes) {
    Note("SetLightListHandler", {count, bytes});
    return 4 + bytes;
}
HRESULT SetStreamSourceUmHandler(LH_DEVICE*, const LH_STREAM_SOURCE_UM_ARGS* a) {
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
    Note("IssueQueryHandler", {a->Id, a->Operation, device->QueryIssueCounter});
    return S_OK;
}
// Writes a 24-byte response when any query was issued.
uint32_t WriteQueryResponses(LH_DEVICE* device, void* buffer, uint32_t size) {
    Note("WriteQueryResponses", {size});
    if (!device->QueryIssueCounter || size < 24)
        return 0;
    std::memset(buffer, 0x58, 24);
    return 24;
}
uint32_t IsApplication(HAL_CONTEXT*, uint32_t id) {
    return id == Video().application ? 1 : 0;
}
uint32_t WaitForIdle(HAL_CONTEXT*, void*) {
    Note("WaitForIdle");
    return 0;
}
void UpdateFixedVertexShader(LH_DEVICE*) {
    Note("UpdateFixedVertexShader");
}
void UpdateFixedPixelShaderDp2(LH_DEVICE*) {
    Note("UpdateFixedPixelShaderDp2");
}
