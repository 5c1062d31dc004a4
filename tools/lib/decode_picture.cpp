/*
 * Decodes one small intra picture whose input is computed here, so that each coefficient is known
 * in advance. Three helpers build the picture parameters, the control records and the residual in
 * ordinary memory; DecodeIntraPicture then creates the decode device and the target, copies each
 * block of data into a locked buffer and submits all three between begin and end frame. Once the
 * decode device exists, success and failure leave through the same closure, which unlocks,
 * destroys the device and settles the answer.
 */
#include "tools/lib/decode_picture.h"

#include <cstdio>
#include <cstring>

#include "platform/runtime/d3dddi_resource.h"
#include "platform/runtime/d3dddi_video.h"
#include "platform/runtime/dxva.h"

namespace orx_tools {

namespace {

constexpr uint32_t kFormatTz40 = 0x30347A54; // 'Tz40': the MPEG-2 decoders' target format
// The compressed-buffer types (D3DDDIFORMAT) of the three buffers.
constexpr uint32_t kPictureParameters = 150, kMacroblockControl = 151, kResidual = 152;
constexpr uint32_t kBlocks = 6;              // four luma and two chroma blocks per macroblock
constexpr uint32_t kCoefficientBytes = 4;    // one IDCT coefficient: index and value
constexpr uint16_t kIntra = 0x1;             // wMBtype: an intra macroblock
constexpr uint16_t kAllBlocksCoded = 0x0FC0; // wPatternCode: the six blocks
constexpr uint8_t kFrame = 3;                // bPicStructure
// 6 x 4 = 24 bytes. ControlRecords takes its offsets from this and Residual its size, so the two
// stay in step.
constexpr uint32_t kResidualPerMacroblock = kBlocks * kCoefficientBytes;

// The longest text is ten characters and the terminator, which fits the 16 bytes.
std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Fields not set here stay zero. The sizes are stored less one, so 2 macroblocks give 1 and a
// 16-pixel macroblock gives 15.
DXVA_PictureParameters Picture() {
    DXVA_PictureParameters p{};
    p.wPicWidthInMBminus1 = kDecodeWidthMacroblocks - 1;
    p.wPicHeightInMBminus1 = kDecodeHeightMacroblocks - 1;
    p.bMacroblockWidthMinus1 = 15;
    p.bMacroblockHeightMinus1 = 15;
    p.bBlockWidthMinus1 = 7;
    p.bBlockHeightMinus1 = 7;
    p.bBPPminus1 = 7;
    p.bPicStructure = kFrame;
    p.bPicIntra = 1;
    p.bChromaFormat = 1; // 4:2:0
    // An intra picture predicts from no other picture; 0xFFFF is DXVA's index for no reference.
    p.wForwardRefPictureIndex = 0xFFFF;
    p.wBackwardRefPictureIndex = 0xFFFF;
    return p;
}

// Macroblock i at address i, its residual (one coefficient per block) at i x 24 bytes, given in dwords.
std::vector<uint8_t> ControlRecords() {
    std::vector<uint8_t> bytes(kDecodeMacroblocks * sizeof(DXVA_MBctrl_I_OffHostIDCT_1));
    for (uint32_t i = 0; i < kDecodeMacroblocks; ++i) {
        DXVA_MBctrl_I_OffHostIDCT_1 r{};
        r.wMBaddress = static_cast<uint16_t>(i);
        r.wMBtype = kIntra;
        // Macroblock 3 starts at byte 72, so it stores 18. The skip count shares this word in its
        // top byte, which stays zero for offsets this small.
        r.dwMB_SNL = i * kResidualPerMacroblock / 4; // no skip run
        r.wPatternCode = kAllBlocksCoded;
        // Must agree with Residual, which writes exactly one coefficient for each block.
        for (uint8_t& n : r.bNumCoef)
            n = 1;
        std::memcpy(bytes.data() + i * sizeof r, &r, sizeof r);
    }
    return bytes;
}

// The DC coefficient of every block: index 0, value 64 + macroblock.
std::vector<uint8_t> Residual() {
    std::vector<uint8_t> bytes(kDecodeMacroblocks * kResidualPerMacroblock);
    for (uint32_t i = 0; i < kDecodeMacroblocks * kBlocks; ++i) {
        // The value sits in the upper half of the word and the index in the lower. Block 13
        // belongs to macroblock 2 (13 / 6), so its word is 66 << 16 = 0x00420000.
        const uint32_t word = (64u + i / kBlocks) << 16;
        std::memcpy(bytes.data() + i * kCoefficientBytes, &word, kCoefficientBytes);
    }
    return bytes;
}

} // namespace

DecodePictureAnswers DecodeIntraPicture(const D3DDDI_DEVICEFUNCS& funcs, D3DDDI_HANDLE device,
                                        const DecodeResourceMaker& make) {
    DecodePictureAnswers a;
    // Returns a copy of the answers gathered so far, so resources already made still reach the
    // caller, and ok stays false.
    auto failed = [&](const std::string& what, HRESULT hr) {
        a.failed = what + " " + Hex(uint32_t(hr));
        return a;
    };
    const uint32_t width = 16 * kDecodeWidthMacroblocks, height = 16 * kDecodeHeightMacroblocks;
    D3DDDIARG_CREATEDECODEDEVICE create{};
    create.pGuid = &DXVA2_ModeMPEG2_IDCT;
    create.VideoDesc.SampleWidth = width;
    create.VideoDesc.SampleHeight = height;
    create.VideoDesc.Format = kFormatTz40;
    HRESULT hr = funcs.pfnCreateDecodeDevice(device, &create);
    // S_OK with a null handle counts as a failure too. Nothing exists yet to release, so this exit
    // does not go through finish.
    if (hr != S_OK || !create.hDecode)
        return failed("pfnCreateDecodeDevice", hr);
    a.decoder = create.hDecode;
    std::vector<D3DDDI_HANDLE> locked;
    // An empty `what` means that everything succeeded so far. A failing unlock then becomes the
    // reported failure, but it never replaces an earlier one. The buffers are unlocked before the
    // decode device goes.
    auto finish = [&](const std::string& what, HRESULT answer) {
        std::string first = what;
        for (D3DDDI_HANDLE h : locked) {
            const D3DDDIARG_UNLOCK unlock{h, 0, 0};
            const HRESULT unlocked = funcs.pfnUnlock(device, &unlock);
            if (first.empty() && unlocked != S_OK) {
                first = "unlock of a compressed buffer";
                answer = unlocked;
            }
        }
        (void)funcs.pfnDestroyDecodeDevice(device, a.decoder);
        // Cleared before the answers are copied out, so the caller never receives the handle of a
        // destroyed device.
        a.decoder = nullptr;
        if (!first.empty())
            return failed(first, answer);
        a.ok = true;
        return a;
    };

    HRESULT made = S_OK;
    D3DDDI_HANDLE target = make("decode target", kFormatTz40, D3DDDI_RESOURCE_DECODERENDERTARGET, width, height, &made);
    if (!target)
        return finish("decode target", made);
    a.resources.push_back(target);
    const DXVA_PictureParameters picture = Picture();
    const std::vector<uint8_t> control = ControlRecords(), residual = Residual();
    struct Buffer {
        const char* name;
        uint32_t type;
        const void* data;
        uint32_t bytes;
        D3DDDI_HANDLE handle;
    };
    // The entries point into the locals above, which must live until the copies below are done.
    Buffer buffers[] = {{"picture parameters", kPictureParameters, &picture, sizeof picture, nullptr},
                        {"macroblock control", kMacroblockControl, control.data(), uint32_t(control.size()), nullptr},
                        {"residual", kResidual, residual.data(), uint32_t(residual.size()), nullptr}};
    for (Buffer& b : buffers) {
        // A compressed buffer is a single row: its width is its size in bytes, 96 for the
        // residual.
        b.handle = make(b.name, b.type, D3DDDI_RESOURCE_DECODECOMPRESSEDBUFFER, b.bytes, 1, &made);
        if (!b.handle)
            return finish(b.name, made);
        a.resources.push_back(b.handle);
        D3DDDIARG_LOCK lock{};
        lock.hResource = b.handle;
        hr = funcs.pfnLock(device, &lock);
        if (hr != S_OK || !lock.pSurfData)
            return finish(std::string("lock of the ") + b.name, hr);
        // Recorded only once the lock has given a mapping, as finish unlocks whatever is listed
        // here.
        locked.push_back(b.handle);
        std::memcpy(lock.pSurfData, b.data, b.bytes);
    }

    const D3DDDIARG_SETDECODERENDERTARGET set{a.decoder, target, 0};
    if ((hr = funcs.pfnSetDecodeRenderTarget(device, &set)) != S_OK)
        return finish("pfnSetDecodeRenderTarget", hr);
    D3DDDIARG_DECODEBEGINFRAME begin{a.decoder, nullptr, 0};
    if ((hr = funcs.pfnDecodeBeginFrame(device, &begin)) != S_OK)
        return finish("pfnDecodeBeginFrame", hr);
    DXVADDI_DECODEBUFFERDESC descs[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
        descs[i].hBuffer = buffers[i].handle;
        descs[i].CompressedBufferType = buffers[i].type;
        descs[i].DataSize = buffers[i].bytes;
        // Picture parameters describe the whole picture and count no macroblocks; the other two
        // buffers carry all four.
        descs[i].NumMBsInBuffer = buffers[i].type == kPictureParameters ? 0 : kDecodeMacroblocks;
        descs[i].Width = width;
        descs[i].Height = height;
    }
    const D3DDDIARG_DECODEEXECUTE execute{a.decoder, 3, descs};
    if ((hr = funcs.pfnDecodeExecute(device, &execute)) != S_OK)
        return finish("pfnDecodeExecute", hr);
    D3DDDIARG_DECODEENDFRAME end{};
    end.hDecode = a.decoder;
    if ((hr = funcs.pfnDecodeEndFrame(device, &end)) != S_OK)
        return finish("pfnDecodeEndFrame", hr);
    return finish("", S_OK);
}

} // namespace orx_tools
