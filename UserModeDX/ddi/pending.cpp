// Placeholders of the device layer: handlers and device-function bodies that later modules of the device
// layer build.
// Each is weak (TAVRUNE_PLACEHOLDER), notes its call (NotePlaceholderCall) and answers as UserModeDX/placeholder.h
// states, or the failure its callers handle where it says so; when its module builds the real function, the
// placeholder leaves this file.
//
//   bodies of the device functions, answers E_NOTIMPL:
//     LH_CreateDecodeDevice LH_DestroyDecodeDevice LH_SetDecodeRenderTarget LH_DecodeBeginFrame LH_DecodeEndFrame
//     LH_DecodeExecute LH_DecodeExtensionExecute
//     LH_CreateVideoProcessDevice LH_DestroyVideoProcessDevice LH_VideoProcessBeginFrame LH_VideoProcessEndFrame
//     LH_SetVideoProcessRenderTarget LH_VideoProcessBlt LH_CreateOverlay LH_UpdateOverlay LH_FlipOverlay
//     LH_DestroyOverlay
#include "UserModeDX/ddi/allocation_private.h"
#include "UserModeDX/ddi/device_handlers.h"
#include "UserModeDX/ddi/state_marking.h"
#include "UserModeDX/placeholder.h"

TAVRUNE_PLACEHOLDER HRESULT LH_CreateDecodeDevice(LH_DEVICE* device, D3DDDIARG_CREATEDECODEDEVICE* arguments) {
    NotePlaceholderCall("LH_CreateDecodeDevice", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

// Takes the decoder handle itself instead of an argument structure, so the handle is what gets
// noted.
TAVRUNE_PLACEHOLDER HRESULT LH_DestroyDecodeDevice(LH_DEVICE* device, D3DDDI_HANDLE decoder) {
    NotePlaceholderCall("LH_DestroyDecodeDevice", {PlaceholderWord(device), PlaceholderWord(decoder)});
    return E_NOTIMPL;
}

TAVRUNE_PLACEHOLDER HRESULT LH_SetDecodeRenderTarget(LH_DEVICE* device,
                                                     const D3DDDIARG_SETDECODERENDERTARGET* arguments) {
    NotePlaceholderCall("LH_SetDecodeRenderTarget", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

// The failure comes before any frame is opened, so there is no state for LH_DecodeEndFrame to
// undo.
TAVRUNE_PLACEHOLDER HRESULT LH_DecodeBeginFrame(LH_DEVICE* device, D3DDDIARG_DECODEBEGINFRAME* arguments) {
    NotePlaceholderCall("LH_DecodeBeginFrame", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

TAVRUNE_PLACEHOLDER HRESULT LH_DecodeEndFrame(LH_DEVICE* device, D3DDDIARG_DECODEENDFRAME* arguments) {
    NotePlaceholderCall("LH_DecodeEndFrame", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

// No buffer described by the arguments is submitted.
TAVRUNE_PLACEHOLDER HRESULT LH_DecodeExecute(LH_DEVICE* device, const D3DDDIARG_DECODEEXECUTE* arguments) {
    NotePlaceholderCall("LH_DecodeExecute", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

TAVRUNE_PLACEHOLDER HRESULT LH_DecodeExtensionExecute(LH_DEVICE* device,
                                                      const D3DDDIARG_DECODEEXTENSIONEXECUTE* arguments) {
    NotePlaceholderCall("LH_DecodeExtensionExecute", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

// The arguments are not const, yet nothing is written to them: after the failure a caller must not
// read a processor handle from the structure.
TAVRUNE_PLACEHOLDER HRESULT LH_CreateVideoProcessDevice(LH_DEVICE* device,
                                                        D3DDDIARG_CREATEVIDEOPROCESSDEVICE* arguments) {
    NotePlaceholderCall("LH_CreateVideoProcessDevice", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

// Releases nothing, and the creation placeholder makes no processor that would need it.
TAVRUNE_PLACEHOLDER HRESULT LH_DestroyVideoProcessDevice(LH_DEVICE* device, D3DDDI_HANDLE processor) {
    NotePlaceholderCall("LH_DestroyVideoProcessDevice", {PlaceholderWord(device), PlaceholderWord(processor)});
    return E_NOTIMPL;
}

// Begin receives the bare processor handle while LH_VideoProcessEndFrame receives a structure, so
// the second noted word differs in meaning between the two.
TAVRUNE_PLACEHOLDER HRESULT LH_VideoProcessBeginFrame(LH_DEVICE* device, D3DDDI_HANDLE processor) {
    NotePlaceholderCall("LH_VideoProcessBeginFrame", {PlaceholderWord(device), PlaceholderWord(processor)});
    return E_NOTIMPL;
}

TAVRUNE_PLACEHOLDER HRESULT LH_VideoProcessEndFrame(LH_DEVICE* device, D3DDDIARG_VIDEOPROCESSENDFRAME* arguments) {
    NotePlaceholderCall("LH_VideoProcessEndFrame", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

TAVRUNE_PLACEHOLDER HRESULT LH_SetVideoProcessRenderTarget(LH_DEVICE* device,
                                                           const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET* arguments) {
    NotePlaceholderCall("LH_SetVideoProcessRenderTarget", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

// No pixels are moved, so the render target keeps its contents.
TAVRUNE_PLACEHOLDER HRESULT LH_VideoProcessBlt(LH_DEVICE* device, const D3DDDIARG_VIDEOPROCESSBLT* arguments) {
    NotePlaceholderCall("LH_VideoProcessBlt", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

// Leaves hOverlay as the caller set it, whereas the definition in overlay_entries.cpp clears it
// first. That definition has the same signature and takes precedence when both are linked.
TAVRUNE_PLACEHOLDER HRESULT LH_CreateOverlay(LH_DEVICE* device, D3DDDIARG_CREATEOVERLAY* arguments) {
    NotePlaceholderCall("LH_CreateOverlay", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

// Fails for every input; the definition in overlay_entries.cpp separates a bad argument from a key
// it cannot honour.
TAVRUNE_PLACEHOLDER HRESULT LH_UpdateOverlay(LH_DEVICE* device, const D3DDDIARG_UPDATEOVERLAY* arguments) {
    NotePlaceholderCall("LH_UpdateOverlay", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

// Nothing is flipped and no command buffer is submitted.
TAVRUNE_PLACEHOLDER HRESULT LH_FlipOverlay(LH_DEVICE* device, const D3DDDIARG_FLIPOVERLAY* arguments) {
    NotePlaceholderCall("LH_FlipOverlay", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}

// Answers E_NOTIMPL even for a null handle, where the definition in overlay_entries.cpp returns
// S_OK.
TAVRUNE_PLACEHOLDER HRESULT LH_DestroyOverlay(LH_DEVICE* device, const D3DDDIARG_DESTROYOVERLAY* arguments) {
    NotePlaceholderCall("LH_DestroyOverlay", {PlaceholderWord(device), PlaceholderWord(arguments)});
    return E_NOTIMPL;
}
