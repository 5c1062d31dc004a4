// The capability answers of the adapter: the process-wide capability record built from the driver's static
// blocks (format table, DirectDraw core caps, legacy Direct3D blocks, D3DCAPS8 and D3DCAPS9, query list), the
// answer of every caps type, and the DXVA decode and video-processor answers.
#pragma once

#include <cstdint>

#include "platform/runtime/d3d_caps.h"
#include "platform/runtime/d3dddi_adapter.h"

struct HAL_CONTEXT;
struct LH_DEVICE;

inline constexpr HRESULT D3DERR_INVALIDCALL = static_cast<HRESULT>(0x8876086Cu);

inline constexpr uint32_t CAPS_FORMAT_COUNT = 38;
inline constexpr uint32_t CAPS_QUERY_COUNT = 1;
inline constexpr uint32_t CAPS_LEGACY_TEXTURE_FORMATS = 14;
inline constexpr uint32_t CAPS_RECORD_COPIES = 4;

// One legacy texture format: a DirectDraw pixel format reduced to what the legacy runtimes compare.
struct LEGACY_TEXTURE_FORMAT {
    uint32_t Flags; // DDPF_* bits: 0x1 alpha pixels, 0x4 FourCC, 0x40 RGB, 0x20000 luminance, 0x80000 bump
    uint32_t FourCC;
    uint32_t BitCount;
    uint32_t Masks[4]; // red (or luminance, or U), green (V), blue, alpha
};

// The capability record: where the static blocks are and the counts that go with them.
struct CAPS_RECORD {
    uint32_t QueryTypeCount;
    const uint32_t* QueryTypes;
    uint32_t LegacyTextureFormatCount;
    const LEGACY_TEXTURE_FORMAT* LegacyTextureFormats;
    const DDCORECAPS* CoreCaps;
    D3DDEVICEDESC_V1* DeviceDesc;
    D3DHAL_D3DEXTENDEDCAPS* ExtendedCaps;
    D3DCAPS8* Caps8;
    D3DCAPS9* Caps9;
    uint32_t FormatCount;
    const FORMATOP* Formats;
};

// pfnGetCaps by caps type: 0, 1 (a DataSize below the answer, with nothing written; or a type not answered),
// or the video answers' HRESULT.
HRESULT QueryCapsByType(LH_DEVICE* device, const D3DDDIARG_GETCAPS* arguments);
// Fills the copies of the capability record and writes the maximum texture width, height and repeat of
// D3DCAPS8 and D3DCAPS9 from the context's engine limits (words 21 and 20).
void BuildCapsRecord(HAL_CONTEXT* hal, CAPS_RECORD* record);
// The process-wide record (copy 0 .. CAPS_RECORD_COPIES - 1).
CAPS_RECORD* DeviceCapsRecord(uint32_t copy);
// The static blocks themselves, as a device creation last left them.
const D3DCAPS9& StoredCaps9();
const D3DCAPS8& StoredCaps8();
// Puts every process-wide block back to its stored contents (between tests).
void ResetDeviceCaps();

// The API depth formats as the DDI's own depth formats; anything else unchanged.
uint32_t MapDepthFormatToDdi(uint32_t format);
using DEPTH_FORMAT_MAP = uint32_t (*)(uint32_t format);
// The translation the legacy callbacks use; null until a device has refreshed the caps.
DEPTH_FORMAT_MAP InstalledDepthFormatMap();
// The legacy extended-format list: its first word is the entry count, cleared by every caps refresh.
uint32_t* LegacyExtendedFormatList();

// ---- video helpers
bool IsDecodeGuid(const GUID* guid);
bool IsVideoProcessorGuid(const GUID* guid);
bool IsKnownVideoGuid(const GUID* guid);
// S_OK or E_INVALIDARG; the size limit is the engine limits' maximum texture size (word 21).
HRESULT ValidateVideoDesc(HAL_CONTEXT* hal, const DXVADDI_VIDEODESC* desc);

// ---- colour helpers of the video-process blit
void CopyColor4(uint8_t* destination, const uint8_t* source);
// The high byte of each of four 16-bit channels.
void PackAyuv16To8(uint8_t* destination, const uint16_t* source);
