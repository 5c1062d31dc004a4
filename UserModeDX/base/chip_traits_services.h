// What each chip type of the GPU record does differently, one row per chip type.
//
// The user-mode driver receives the miniport's chip family code as the chip type of its GPU record (see
// shared/chip_roles.h). The places that behave differently per chip read the behaviour by name from this table
// instead of comparing the chip type with a number of their own. A chip type past the table (or a record
// without one) reads the row with no flag set.
#pragma once

#include <array>
#include <cstdint>

#include "shared/chip_roles.h"

// The per-application rule set a chip takes: which "on this chip only" rows of the compatibility tables apply and
// which bit of the special-case marker of patch word 2 high stands for it.
enum UMD_APP_PROFILE : uint8_t {
    UMD_APP_PROFILE_NONE = 0,
    UMD_APP_PROFILE_SECOND_BIOS = 1, // marker bit 0x80
    UMD_APP_PROFILE_FIRST_BIOS = 2,  // marker bit 0x100
};

// Number of revisions the feature word tells apart; a later revision reads the last entry.
inline constexpr uint32_t UMD_FEATURE_REVISIONS = 4;

struct UMD_CHIP_TRAITS {
    // ---- adapter and engine set-up
    bool Has3DBlock;           // the chip has a 3D block of its own (its contexts get the 3D engine part)
    bool FullEngine;           // the full engine set: the miniport's memory part, the full engine limits,
                               // the flush on wait-idle and the full-engine compatibility rules
    uint32_t EngineLimitCount; // limit entries of the full engine (0 without it)
    uint32_t MaxVertexIndex;   // the largest vertex index of the full engine (0 without it)
    uint32_t EngineCaps;       // the capability word of the full engine limits (0 without it)
    std::array<uint32_t, UMD_FEATURE_REVISIONS> FeatureByRevision; // the adapter's feature word, by revision
    uint32_t SharedContextFeature; // added to the feature word for a shared (kind 8) context
    bool EngineStartWords;         // the extra engine start words follow the engine init
    bool NarrowBankPageWord;       // the bank/page word holds the bank from bit 3 (else from bit 4)
    bool EngineDecodeCheck;        // the 2D engine reads the decode counter
    bool NoDecodeCheckOnMultiGpu;  // the 2D engine never reads it on an adapter of several GPUs
    bool NoHardwareReset;          // a chip told by its device id starts with the hardware-reset setting off
    bool SimulatorDeviceId;        // the simulated chip reports the simulator's device id
    bool SimulatorFamilyRow;       // simulated, it takes the simulator chip's device-configuration row
    bool NoLayoutDescriptors;      // the simulated start fills no layout descriptors
    // ---- device capabilities, programs and video
    bool CapsFromEngine;       // the device caps are built from the chip's caps record and settings
    bool TwoNonMaskableLevels; // the non-maskable multisample type reports two quality levels (else one)
    bool Wmv9Decode;           // the decoder offers the WMV9 mode besides the two MPEG-2 modes
    bool NativeSinCos;         // vertex-program sincos uses the engine's own sine and cosine
    bool ZeroIdctPrecision;    // the IDCT program's precision field is 0 (else 2)
    // ---- setting defaults
    bool KeepsVertexCacheGaps;   // the vertex-cache-gap removal setting defaults to off
    bool CinematicModeByDefault; // the cinematic-mode setting defaults to on
    // ---- per-application compatibility
    UMD_APP_PROFILE AppProfile;   // the per-application rule set
    bool SmallMemoryAgpPlacement; // a board of 32 MB or less places vertex buffers and textures in AGP memory
    // ---- 2D engine and transfers
    bool EngineDoesEveryCopy;      // the engine does every copy, lock download and same-format blit
    bool EngineApertureBracket;    // engine transfers to non-local memory are bracketed by a wait on the
                                   // last sync value (and the early flush form)
    bool LateEngineFlush;          // the transfer sync flushes with the late form of register 0x2050
    bool EngineDetilesDownloads;   // a tiled-to-linear download of the whole pitch goes to the engine
    bool NonLocalCountsAsVideo;    // non-local memory counts as video memory in a copy pair
    bool AgpTextureUploads;        // textures of a small-memory board upload through AGP
    bool EarlyRevisionsUnweighted; // revisions before the first weighted one get no resample weights
    bool ApertureWriteFlag;        // the 2D engine's writes to non-local memory are flagged in register 0x2040
    bool TiledNonLocalCopyTargets; // the engine copy writes a tiled target in non-local memory tiled
    bool SmallPackedAtOrigin;      // small packed sources of the engine copy get no placement offset
    bool WideFlipRing;             // the flip's ring bits start at bit 29 (not 28)
    bool MultiGpuReadTracking;     // a locked surface's CPU reads are tracked for the multi-GPU copies
    bool MultiGpuEnginePatches;    // the engine row takes the multi-GPU patches on a board of several GPUs
    bool ListedApplicationNoSl1;   // the listed application gets no SL1 buffer
    // ---- surfaces
    bool BlockCountedHiZ;            // depth companions count 8 x 8 blocks (a resampled one through the engine)
    bool D24S8StencilCompanion;      // a D24S8 surface keeps a stencil companion
    bool VideoTiledNv12;             // NV12 video and NV1T surfaces are laid out in video tiles
    bool SeparateStencil;            // depth surfaces may keep their stencil apart (with its setting on)
    bool SmallMemoryWholeTargetRule; // the 2048 x 2048 R5G6B5 target rule of a board of 32 MB or less
    // ---- state and queries
    bool ListedApplicationTextureBinding; // the listed application takes the compatible texture binding
    bool SamplerAddressVariants;          // the sampler address and border colour handlers of its own
    bool OwnOcclusionQueries;             // occlusion queries count through the chip's own two operations
    bool ScaledQueryCounts;               // the applications of the patch get scaled query counts
    // ---- draws and vertex streams
    bool ApertureDrawEpilogue;     // a draw into a non-local render target ends with the aperture epilogue
    bool NoStrideZeroExpansion;    // stride-0 streams are not expanded in memory before a draw
    bool ZeroStrideStreamFlag;     // a stride-0 stream is marked in its stream register instead
    bool SyncAfterStreamStrides;   // the stream strides are followed by a 3D sync
    bool NoKind8BorderBookkeeping; // kind-8 contexts skip the sampler border bookkeeping
    bool DxtTextureRule;           // the DXT1 pattern rule of the listed applications applies
    // ---- vertex programs
    bool ShortInputSelectors;   // the patched ubyte4n input selectors are exchanged
    bool PatchedFetchFormats;   // the fetch-table patch selects the first fetch-format table
    bool PatchedTypeConversion; // the type-conversion patch converts element types
    // ---- pixel programs
    bool SpecularInPixelProgram; // the fixed-function pixel program adds the specular colour itself
    bool ComplementSplit;        // a complemented source forces a non-native source format
    bool AlphaSplitFix;          // linked programs get the alpha split fix
    bool WideThreadBudget;       // the larger per-phase thread limits (128/256 instead of 48/64)
    bool NarrowThreadBudget;     // at most 28 threads
    bool MinimalThreadBudget;    // at most 8 threads
    bool SevenBitPhaseFields;    // phase words hold the first and last instruction in seven-bit fields
    bool QuadPhaseFields;        // phase words hold the first instruction in quads
};

namespace umd_chip_traits_detail {

inline constexpr uint32_t kRows = 12;

constexpr std::array<UMD_CHIP_TRAITS, kRows> BuildRows() {
    std::array<UMD_CHIP_TRAITS, kRows> rows{};
    // Chip type 0: a record without a family.
    rows[0].MinimalThreadBudget = true;
    // The AGP family with the probed memory size.
    rows[CHIP_FAMILY_AGP_PROBED_MEMORY].SevenBitPhaseFields = true;
    rows[CHIP_FAMILY_AGP_PROBED_MEMORY].Has3DBlock = true;
    rows[CHIP_FAMILY_AGP_PROBED_MEMORY].CinematicModeByDefault = true;
    rows[CHIP_FAMILY_AGP_PROBED_MEMORY].CapsFromEngine = true;
    rows[CHIP_FAMILY_NO_BIOS].CapsFromEngine = true;
    // The simulator's chip.
    {
        UMD_CHIP_TRAITS& r = rows[CHIP_FAMILY_SIMULATOR];
        r.SimulatorDeviceId = true;
        r.SimulatorFamilyRow = true;
        r.NoLayoutDescriptors = true;
        r.EngineDoesEveryCopy = true;
        r.SpecularInPixelProgram = true;
        r.TiledNonLocalCopyTargets = true;
        r.SmallPackedAtOrigin = true;
        r.MultiGpuReadTracking = true;
        r.BlockCountedHiZ = true;
        r.D24S8StencilCompanion = true;
        r.VideoTiledNv12 = true;
        r.OwnOcclusionQueries = true;
    }
    // The chip types with separate stencil.
    for (uint32_t chip = 5; chip <= 7; ++chip)
        rows[chip].SeparateStencil = true;
    // The AGP family with the memory modes.
    {
        UMD_CHIP_TRAITS& r = rows[CHIP_FAMILY_AGP_MEMORY_MODES];
        r.Has3DBlock = true;
        r.CapsFromEngine = true;
        r.SyncAfterStreamStrides = true;
        r.QuadPhaseFields = true;
    }
    // The family of the second BIOS back-end.
    {
        UMD_CHIP_TRAITS& r = rows[CHIP_FAMILY_SECOND_BIOS];
        r.Has3DBlock = true;
        r.FullEngine = true;
        r.EngineLimitCount = 32;
        r.MaxVertexIndex = 0x3FFFF;
        r.EngineCaps = 0x56F;
        r.FeatureByRevision = {0x305020, 0x305020, 0x3070A0, 0x3030A0};
        r.SharedContextFeature = 0x2;
        r.NoDecodeCheckOnMultiGpu = true;
        r.AppProfile = UMD_APP_PROFILE_SECOND_BIOS;
        r.SmallMemoryAgpPlacement = true;
        r.CapsFromEngine = true;
        r.TwoNonMaskableLevels = true;
        r.EngineApertureBracket = true;
        r.ApertureWriteFlag = true;
        r.MultiGpuEnginePatches = true;
        r.ListedApplicationNoSl1 = true;
        r.SmallMemoryWholeTargetRule = true;
        r.ListedApplicationTextureBinding = true;
        r.ScaledQueryCounts = true;
        r.LateEngineFlush = true;
        r.AgpTextureUploads = true;
        r.EarlyRevisionsUnweighted = true;
        r.ApertureDrawEpilogue = true;
        r.DxtTextureRule = true;
        r.ShortInputSelectors = true;
        r.PatchedFetchFormats = true;
        r.PatchedTypeConversion = true;
        r.AlphaSplitFix = true;
        r.NarrowThreadBudget = true;
        r.QuadPhaseFields = true;
    }
    // The family without a BIOS back-end.
    rows[CHIP_FAMILY_NO_BIOS].QuadPhaseFields = true;
    // The family of the first BIOS back-end.
    {
        UMD_CHIP_TRAITS& r = rows[CHIP_FAMILY_FIRST_BIOS];
        r.Has3DBlock = true;
        r.FullEngine = true;
        r.EngineLimitCount = 16;
        r.MaxVertexIndex = 0xFFFF;
        r.EngineCaps = 0x4056F;
        r.FeatureByRevision = {0x37CBAF61, 0x37CFAF61, 0x37CFAF61, 0x37CFAF61};
        r.EngineStartWords = true;
        r.NarrowBankPageWord = true;
        r.EngineDecodeCheck = true;
        r.NoHardwareReset = true;
        r.KeepsVertexCacheGaps = true;
        r.CapsFromEngine = true;
        r.Wmv9Decode = true;
        r.NativeSinCos = true;
        r.ZeroIdctPrecision = true;
        r.AppProfile = UMD_APP_PROFILE_FIRST_BIOS;
        r.LateEngineFlush = true;
        r.WideFlipRing = true;
        r.MultiGpuEnginePatches = true;
        r.SamplerAddressVariants = true;
        r.EngineDetilesDownloads = true;
        r.NonLocalCountsAsVideo = true;
        r.NoStrideZeroExpansion = true;
        r.ZeroStrideStreamFlag = true;
        r.NoKind8BorderBookkeeping = true;
        r.ComplementSplit = true;
        r.WideThreadBudget = true;
        r.QuadPhaseFields = true;
    }
    return rows;
}

inline constexpr std::array<UMD_CHIP_TRAITS, kRows> kRowsByChipType = BuildRows();
inline constexpr UMD_CHIP_TRAITS kNoTraits{};

} // namespace umd_chip_traits_detail

// The row of a chip type; a chip type past the table reads the row with no flag set.
constexpr const UMD_CHIP_TRAITS& UmdChipTraits(uint32_t chipType) {
    return chipType < umd_chip_traits_detail::kRows ? umd_chip_traits_detail::kRowsByChipType[chipType]
                                                    : umd_chip_traits_detail::kNoTraits;
}
