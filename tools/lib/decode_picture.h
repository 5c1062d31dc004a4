// One intra MPEG-2 picture of 2 x 2 macroblocks decoded through the device functions, as a player hands it to a
// DXVA decoder in the IDCT mode: a decode device of that mode, a decode target of the mode's target format, the
// picture parameters, the macroblock control records (one per macroblock, every block coded with one
// coefficient) and the IDCT residual in three compressed buffers written through locks, then begin frame,
// execute and end frame. The buffers stay locked until the frame has ended: the user-mode driver reads a
// compressed buffer through its surface's mapping, which exists only while the buffer is locked. The buffers
// are created without the compressed-buffer flag, whose mixer buffers their destruction would not give back. The
// end-to-end program and the loaded-module run both decode it; the words it leads to are the decode words of
// the command stream (the macroblock commands, the picture and reference words, the IDCT program upload).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/runtime/d3dddi_devicefuncs.h"

namespace orx_tools {

inline constexpr uint32_t kDecodeWidthMacroblocks = 2, kDecodeHeightMacroblocks = 2;
inline constexpr uint32_t kDecodeMacroblocks = kDecodeWidthMacroblocks * kDecodeHeightMacroblocks;

// Makes one resource: (what it is for, D3D format, flags, width, height) → the driver's handle, or null with
// the answer in *result. The caller destroys what it made.
using DecodeResourceMaker = std::function<D3DDDI_HANDLE(const char* name, uint32_t format, uint32_t flags,
                                                        uint32_t width, uint32_t height, HRESULT* result)>;

struct DecodePictureAnswers {
    bool ok = false;    // every call answered S_OK
    std::string failed; // the first call that did not, with its answer
    D3DDDI_HANDLE decoder = nullptr;
    std::vector<D3DDDI_HANDLE> resources; // target and buffers, for the caller to destroy
};

// Decodes the picture on `device`; the decode device is destroyed before it returns (the resources are not).
DecodePictureAnswers DecodeIntraPicture(const D3DDDI_DEVICEFUNCS& funcs, D3DDDI_HANDLE device,
                                        const DecodeResourceMaker& make);

} // namespace orx_tools
