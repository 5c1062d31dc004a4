// The settings table and its reading.
#include "UserModeDX/hal/driver_settings.h"

#include "UserModeDX/base/chip_traits_services.h"
#include "UserModeDX/hal/request_service.h"
#include "platform/win32/win32.h"

namespace {

// One row per setting word: the index in the block where the value lands, the rule for its default
// and its reading, the registry value name, and the default. ReadDriverSettingsWithFacts walks the
// rows from top to bottom, and that order matters in three places: FrontEndBlend stands before
// FrontEndBlendDeFlicker, and the two ForceAGP buffer rows stand before their ForceLocal partners.
// Elsewhere a row may move freely, because the index and not the position picks the word. The
// names are lookup keys as spelled, ForceAGPMixerBufrer included, so respelling one stops stored
// values from being found.
constexpr DRIVER_SETTING_ROW kRows[] = {
    {DS_VKTDW_HWTnLEnable, SETTING_PLAIN, u"VKTDW_HWTnLEnable", 1},
    {DS_VKTDW_SWTextureUpload, SETTING_PLAIN, u"VKTDW_SWTextureUpload", 0},
    {DS_VKTDW_FBRender, SETTING_PLAIN, u"VKTDW_FBRender", 0},
    {DS_VKTDW_ForceSWTLPath, SETTING_PLAIN, u"VKTDW_ForceSWTLPath", 0},
    {DS_VKTDW_AgpDisable, SETTING_PLAIN, u"VKTDW_AgpDisable", 0},
    {DS_VKTDW_AutoZClear, SETTING_PLAIN, u"VKTDW_AutoZClear", 0x40000000},
    {DS_VKTDW_AutoDClear, SETTING_PLAIN, u"VKTDW_AutoDClear", 0x40000000},
    {DS_VKTDW_AGPVertexBuffer, SETTING_PLAIN, u"VKTDW_AGPVertexBuffer", 0},
    {DS_VKTDW_DisableVBRenaming, SETTING_PLAIN, u"VKTDW_DisableVBRenaming", 0},
    {DS_VKTDW_HWIndexBuffer, SETTING_PLAIN, u"VKTDW_HWIndexBuffer", 1},
    {DS_VKTDW_QueuedFrames, SETTING_ZERO_TAKES_DEFAULT, u"VKTDW_QueuedFrames", 3},
    {DS_VKTDW_MSFFPS, SETTING_PLAIN, u"VKTDW_MSFFPS", 0},
    {DS_VKTDW_MSFFVS, SETTING_PLAIN, u"VKTDW_MSFFVS", 0},
    {DS_VKTDW_AgpTexturing, SETTING_PLAIN, u"VKTDW_AgpTexturing", 0},
    {DS_VKTDW_ForceDInAGP, SETTING_PLAIN, u"VKTDW_ForceDInAGP", 0},
    {DS_VKTDW_ForceZInAGP, SETTING_PLAIN, u"VKTDW_ForceZInAGP", 0},
    {DS_VKTDW_ForceZL1SL1InAGP, SETTING_PLAIN, u"VKTDW_ForceZL1SL1InAGP", 0},
    {DS_VKTDW_ForceRTTextureInAGP, SETTING_PLAIN, u"VKTDW_ForceRTTextureInAGP", 0},
    {DS_VKTDW_ForceDIUInAGP, SETTING_PLAIN, u"VKTDW_ForceDIUInAGP", 0},
    {DS_VKTDW_OptionACEnable, SETTING_PLAIN, u"VKTDW_OptionACEnable", 1},
    {DS_VKTDW_SwapOff, SETTING_PLAIN, u"VKTDW_SwapOff", 0},
    {DS_VKTDW_Vsync, SETTING_PLAIN, u"VKTDW_Vsync", 0x80000000},
    {DS_VKTDW_DMASize, SETTING_PLAIN, u"VKTDW_DMASize", 0x800000},
    {DS_VKTDW_DMAType, SETTING_PLAIN, u"VKTDW_DMAType", 4},
    {DS_VKTDW_DMAOff, SETTING_PLAIN, u"VKTDW_DMAOff", 0},
    {DS_VKTDW_COBOff, SETTING_PLAIN, u"VKTDW_COBOff", 1},
    {DS_VKTDW_Scratch, SETTING_PLAIN, u"VKTDW_Scratch", 0},
    {DS_VKTDW_FastTriLinear, SETTING_PLAIN, u"VKTDW_FastTriLinear", 0x40000000},
    {DS_VKTDW_MultiSampleCount, SETTING_PLAIN, u"VKTDW_MultiSampleCount", 0x80000000},
    {DS_VKTDW_AnisotropicFilter, SETTING_PLAIN, u"VKTDW_AnisotropicFilter", 0x80000000},
    {DS_VKTDW_MipmapLOD, SETTING_PLAIN, u"VKTDW_MipmapLOD", 0x40000000},
    {DS_VKTDW_ForceZDepth, SETTING_PLAIN, u"VKTDW_ForceZDepth", 0x80000000},
    {DS_VKTDW_PerPixelGamma, SETTING_PLAIN, u"VKTDW_PerPixelGamma", 0x80000000},
    {DS_VKTDW_VideoMemorySizeOverride, SETTING_PLAIN, u"VKTDW_VideoMemorySizeOverride", 0},
    {DS_VKTDW_CommandCapture, SETTING_PLAIN, u"VKTDW_CommandCapture", 0},
    {DS_VKTDW_DumpBinaryFile, SETTING_PLAIN, u"VKTDW_DumpBinaryFile", 0},
    {DS_VKTDW_SurfSwapEnable, SETTING_PLAIN, u"VKTDW_SurfSwapEnable", 0},
    {DS_VKTDW_HWHangDumpEnable, SETTING_PLAIN, u"VKTDW_HWHangDumpEnable", 0},
    {DS_VKTDW_GamePatchDisableDrvOverride, SETTING_PLAIN, u"VKTDW_GamePatchDisableDrvOverride", 0},
    {DS_VKTDW_GamePatchDisableRegOverride, SETTING_PLAIN, u"VKTDW_GamePatchDisableRegOverride", 1},
    {DS_VKTDW_GamePatchFlags_Global, SETTING_PLAIN, u"VKTDW_GamePatchFlags_Global", 0},
    {DS_VKTDW_InvalidateCache, SETTING_PLAIN, u"VKTDW_InvalidateCache", 0},
    {DS_VKTDW_VMRStretchBlt, SETTING_PLAIN, u"VKTDW_VMRStretchBlt", 1},
    {DS_VKTDW_MaxRenameBufNum, SETTING_ZERO_TAKES_DEFAULT, u"VKTDW_MaxRenameBufNum", 0xA},
    {DS_VKTDW_ForceZL3, SETTING_PLAIN, u"VKTDW_ForceZL3", 0},
    {DS_VKTDW_DisableHWContextSwitch, SETTING_PLAIN, u"VKTDW_DisableHWContextSwitch", 0},
    {DS_VKTDW_MaxSWVSVBSize, SETTING_PLAIN, u"VKTDW_MaxSWVSVBSize", 0x1000000},
    {DS_VKTDW_SWVSVBInVideo, SETTING_PLAIN, u"VKTDW_SWVSVBInVideo", 0},
    {DS_VKTDW_DisableVBSysCache, SETTING_PLAIN, u"VKTDW_DisableVBSysCache", 0},
    {DS_VKTDW_SWVSCreateOnFly, SETTING_PLAIN, u"VKTDW_SWVSCreateOnFly", 1},
    {DS_VKTDW_GamePatchFlags_0L, SETTING_PLAIN, u"VKTDW_GamePatchFlags_0L", 0},
    {DS_VKTDW_GamePatchFlags_0H, SETTING_PLAIN, u"VKTDW_GamePatchFlags_0H", 0},
    {DS_VKTDW_GamePatchFlags_1L, SETTING_PLAIN, u"VKTDW_GamePatchFlags_1L", 0},
    {DS_VKTDW_GamePatchFlags_1H, SETTING_PLAIN, u"VKTDW_GamePatchFlags_1H", 0},
    {DS_VKTDW_GamePatchFlags_2L, SETTING_PLAIN, u"VKTDW_GamePatchFlags_2L", 0},
    {DS_VKTDW_GamePatchFlags_2H, SETTING_PLAIN, u"VKTDW_GamePatchFlags_2H", 0},
    {DS_VKTDW_GamePatchDataL, SETTING_PLAIN, u"VKTDW_GamePatchDataL", 0},
    {DS_VKTDW_GamePatchDataH, SETTING_PLAIN, u"VKTDW_GamePatchDataH", 0},
    {DS_VKTDW_VsyncOGL, SETTING_PLAIN, u"VKTDW_VsyncOGL", 0x80000000},
    {DS_VKTDW_MipmapLODOGL, SETTING_PLAIN, u"VKTDW_MipmapLODOGL", 0x40000000},
    {DS_VKTDW_MultiSampleCountOGL, SETTING_PLAIN, u"VKTDW_MultiSampleCountOGL", 0x80000000},
    {DS_VKTDW_AnisotropicFilterOGL, SETTING_PLAIN, u"VKTDW_AnisotropicFilterOGL", 0x80000000},
    {DS_VKTDW_ZL1Buffer, SETTING_PLAIN, u"VKTDW_ZL1Buffer", 0x40000000},
    {DS_VKTDW_SL1Buffer, SETTING_PLAIN, u"VKTDW_SL1Buffer", 1},
    {DS_VKTDW_ZL2Enable, SETTING_PLAIN, u"VKTDW_ZL2Enable", 1},
    {DS_VKTDW_DZZL1CacheConfig, SETTING_PLAIN, u"VKTDW_DZZL1CacheConfig", 0},
    {DS_VKTDW_DMIUControl, SETTING_PLAIN, u"VKTDW_DMIUControl", 0},
    {DS_VKTDW_ZMIUControl, SETTING_PLAIN, u"VKTDW_ZMIUControl", 0},
    {DS_VKTDW_ZL1MIUControl, SETTING_PLAIN, u"VKTDW_ZL1MIUControl", 0},
    {DS_VKTDW_FlipTripleBufferEnable, SETTING_PLAIN, u"VKTDW_FlipTripleBufferEnable", 0},
    {DS_VKTDW_CModelNRQOnPWY, SETTING_PLAIN, u"VKTDW_CModelNRQOnPWY", 0},
    {DS_VKTDW_UseCPUBlt, SETTING_PLAIN, u"VKTDW_UseCPUBlt", 0},
    {DS_VKTDW_DisableTileSwizzle, SETTING_PLAIN, u"VKTDW_DisableTileSwizzle", 0},
    {DS_VKTDW_ClipZNearRHWBias, SETTING_PLAIN, u"VKTDW_ClipZNearRHWBias", 0},
    {DS_VKTDW_BankPageSelectInfo, SETTING_PLAIN, u"VKTDW_BankPageSelectInfo", 0},
    {DS_VKTDW_VSReorder, SETTING_PLAIN, u"VKTDW_VSReorder", 1},
    {DS_VKTDW_PPS_PostOptimization, SETTING_PLAIN, u"VKTDW_PPS_PostOptimization", 1},
    {DS_VKTDW_PPS_PartialPrecision, SETTING_PLAIN, u"VKTDW_PPS_PartialPrecision", 0},
    {DS_VKTDW_SSV_Optimization, SETTING_PLAIN, u"VKTDW_SSV_Optimization", 1},
    {DS_VKTDW_Force4Pixel, SETTING_PLAIN, u"VKTDW_Force4Pixel", 0},
    {DS_VKTDW_Force2VSMode, SETTING_PLAIN, u"VKTDW_Force2VSMode", 0},
    {DS_VKTDW_SwCull, SETTING_PLAIN, u"VKTDW_SwCull", 0},
    {DS_VKTDW_NRQ_ClipAll, SETTING_PLAIN, u"VKTDW_NRQ_ClipAll", 0},
    {DS_VKTDW_NRQ_ZfareqZnear, SETTING_PLAIN, u"VKTDW_NRQ_ZfareqZnear", 0},
    {DS_VKTDW_NRQ_SgTgKill, SETTING_PLAIN, u"VKTDW_NRQ_SgTgKill", 0},
    {DS_VKTDW_NRQ_OneInstPVS, SETTING_PLAIN, u"VKTDW_NRQ_OneInstPVS", 0},
    {DS_VKTDW_NRQ_TexSize1x1, SETTING_PLAIN, u"VKTDW_NRQ_TexSize1x1", 0},
    {DS_VKTDW_NRQ_TexSizeHalf, SETTING_PLAIN, u"VKTDW_NRQ_TexSizeHalf", 0},
    {DS_VKTDW_NRQ_TexForceMipEn, SETTING_PLAIN, u"VKTDW_NRQ_TexForceMipEn", 0},
    {DS_VKTDW_NRQ_TexSizeClamp, SETTING_PLAIN, u"VKTDW_NRQ_TexSizeClamp", 0},
    {DS_VKTDW_NRQ_TexClampTo, SETTING_PLAIN, u"VKTDW_NRQ_TexClampTo", 4},
    {DS_VKTDW_NRQ_TexHighLOD, SETTING_PLAIN, u"VKTDW_NRQ_TexHighLOD", 0},
    {DS_VKTDW_NRQ_Tex32to16, SETTING_PLAIN, u"VKTDW_NRQ_Tex32to16", 0},
    {DS_VKTDW_NRQ_NoStencil, SETTING_PLAIN, u"VKTDW_NRQ_NoStencil", 0},
    {DS_VKTDW_NRQ_NoDUpdate, SETTING_PLAIN, u"VKTDW_NRQ_NoDUpdate", 0},
    {DS_VKTDW_NRQ_NoDUpdatePPS, SETTING_PLAIN, u"VKTDW_NRQ_NoDUpdatePPS", 0},
    {DS_VKTDW_NRQ_NoAlphaTest, SETTING_PLAIN, u"VKTDW_NRQ_NoAlphaTest", 0},
    {DS_VKTDW_NRQ_NoAlphaBlend, SETTING_PLAIN, u"VKTDW_NRQ_NoAlphaBlend", 0},
    {DS_VKTDW_NRQ_OneInstPPS, SETTING_PLAIN, u"VKTDW_NRQ_OneInstPPS", 0},
    {DS_VKTDW_NRQ_OneInstRastPS, SETTING_PLAIN, u"VKTDW_NRQ_OneInstRastPS", 0},
    {DS_VKTDW_NRQ_OneInstFFPS, SETTING_PLAIN, u"VKTDW_NRQ_OneInstFFPS", 0},
    {DS_VKTDW_NRQ_NoDependentReads, SETTING_PLAIN, u"VKTDW_NRQ_NoDependentReads", 0},
    {DS_VKTDW_NRQ_Force2Thread, SETTING_PLAIN, u"VKTDW_NRQ_Force2Thread", 0},
    {DS_VKTDW_NRQ_Force3Thread, SETTING_PLAIN, u"VKTDW_NRQ_Force3Thread", 0},
    {DS_VKTDW_NRQ_Force4Thread, SETTING_PLAIN, u"VKTDW_NRQ_Force4Thread", 0},
    {DS_VKTDW_NRQ_Force5Thread, SETTING_PLAIN, u"VKTDW_NRQ_Force5Thread", 0},
    {DS_VKTDW_NRQ_DisableTexPatch, SETTING_PLAIN, u"VKTDW_NRQ_DisableTexPatch", 0},
    {DS_VKTDW_PatchTexLocMixed, SETTING_PLAIN, u"VKTDW_PatchTexLocMixed", 0},
    {DS_VKTDW_PatchZL1Hang, SETTING_PLAIN, u"VKTDW_PatchZL1Hang", 1},
    {DS_VKTDW_HWReset, SETTING_PLAIN, u"VKTDW_HWReset", 1},
    {DS_VKTDW_SWCULLRATIOSWVS, SETTING_PLAIN, u"VKTDW_SWCULLRATIOSWVS", 0x32},
    {DS_VKTDW_SWCULLCONSTSWVS, SETTING_PLAIN, u"VKTDW_SWCULLCONSTSWVS", 0x10},
    {DS_VKTDW_SWCULLMAXOPOSHWVS, SETTING_PLAIN, u"VKTDW_SWCULLMAXOPOSHWVS", 0x600},
    {DS_VKTDW_VShaderAlias, SETTING_PLAIN, u"VKTDW_VShaderAlias", 1},
    {DS_VKTDW_PShaderAlias, SETTING_PLAIN, u"VKTDW_PShaderAlias", 1},
    {DS_VKTDW_DeclShaderAlias, SETTING_PLAIN, u"VKTDW_DeclShaderAlias", 0},
    {DS_VKTDW_RemoveVCacheGaps, SETTING_DEFAULT_OFF_ON_FIRST_BIOS_FAMILY, u"VKTDW_RemoveVCacheGaps", 1},
    {DS_VKTDW_FastSTMPathEnable, SETTING_PLAIN, u"VKTDW_FastSTMPathEnable", 0},
    {DS_VKTDW_SUBPICTYPE, SETTING_PLAIN, u"VKTDW_SUBPICTYPE", 1},
    {DS_VKTDW_DXVAType, SETTING_PLAIN, u"VKTDW_DXVAType", 1},
    {DS_VKTDW_FrameDecode, SETTING_PLAIN, u"VKTDW_FrameDecode", 0},
    {DS_VKTDW_TinzelMode, SETTING_PLAIN, u"VKTDW_TinzelMode", 0},
    {DS_VKTDW_TinzelLevel, SETTING_PLAIN, u"VKTDW_TinzelLevel", 0},
    {DS_VKTDW_TinzelColor, SETTING_PLAIN, u"VKTDW_TinzelColor", 0x80808080},
    {DS_VKTDW_TonalAdjustment, SETTING_PLAIN, u"VKTDW_TonalAdjustment", 0x1EE11E},
    {DS_VKTDW_MedianFilter, SETTING_PLAIN, u"VKTDW_MedianFilter", 0},
    {DS_VKTDW_VideoDetectionOverride, SETTING_PLAIN, u"VKTDW_VideoDetectionOverride", 0},
    {DS_VKTDW_DeinterlaceBltEx, SETTING_PLAIN, u"VKTDW_DeinterlaceBltEx", 1},
    {DS_VKTDW_FrontEndBlend, SETTING_PLAIN, u"VKTDW_FrontEndBlend", 1},
    {DS_VKTDW_FrontEndBlendDeFlicker, SETTING_NEEDS_FRONT_END_BLEND, u"VKTDW_FrontEndBlendDeFlicker", 1},
    {DS_VKTDW_CinematicMode, SETTING_DEFAULT_ON_ON_AGP_PROBED_FAMILY, u"VKTDW_CinematicMode", 0},
    {DS_VKTDW_NonlinearScaling, SETTING_PLAIN, u"VKTDW_NonlinearScaling", 0},
    {DS_VKTDW_NonlinearScaleControl, SETTING_PLAIN, u"VKTDW_NonlinearScaleControl", 0x4B0},
    {DS_VKTDW_ForceAGPDecodeBuffer, SETTING_PLAIN, u"VKTDW_ForceAGPDecodeBuffer", 0},
    {DS_VKTDW_ForceLocalDecodeBuffer, SETTING_PLAIN, u"VKTDW_ForceLocalDecodeBuffer", 0},
    {DS_VKTDW_ForceAGPMixerBufrer, SETTING_PLAIN, u"VKTDW_ForceAGPMixerBufrer", 0},
    {DS_VKTDW_ForceLocalMixerBuffer, SETTING_PLAIN, u"VKTDW_ForceLocalMixerBuffer", 0},
    {DS_VKTDW_AdvancedDeinterlacing, SETTING_PLAIN, u"VKTDW_AdvancedDeinterlacing", 0},
    {DS_VKTDW_DXVAVC1Enable, SETTING_PLAIN, u"VKTDW_DXVAVC1Enable", 0},
    {DS_CorvaneCModelType, SETTING_PLAIN, u"CorvaneCModelType", 0},
    {DS_VKTDW_ENABLEQ9FPGA, SETTING_PLAIN, u"VKTDW_ENABLEQ9FPGA", 0},
    {DS_CorvaneEnableHWVB, SETTING_PLAIN, u"CorvaneEnableHWVB", 0},
    {DS_CorvaneCoarseZEnable, SETTING_PLAIN, u"CorvaneCoarseZEnable", 1},
    {DS_CorvaneFullUpdate, SETTING_PLAIN, u"CorvaneFullUpdate", 0},
    {DS_CorvaneSW2D, SETTING_PLAIN, u"CorvaneSW2D", 0},
    {DS_CorvaneTiledTexEnable, SETTING_PLAIN, u"CorvaneTiledTexEnable", 0},
    {DS_CorvaneTiledRTEnable, SETTING_PLAIN, u"CorvaneTiledRTEnable", 0},
    {DS_CorvaneTiledZWEnable, SETTING_PLAIN, u"CorvaneTiledZWEnable", 0},
    {DS_CorvaneTiledDisplayEnable, SETTING_PLAIN, u"CorvaneTiledDisplayEnable", 0},
    {DS_CorvaneEnableFastZClear, SETTING_PLAIN, u"CorvaneEnableFastZClear", 0},
    {DS_CorvaneFastZ16IndexLen, SETTING_PLAIN, u"CorvaneFastZ16IndexLen", 2},
    {DS_CorvaneFastZ24IndexLen, SETTING_PLAIN, u"CorvaneFastZ24IndexLen", 3},
    {DS_CorvaneFastZ32IndexLen, SETTING_PLAIN, u"CorvaneFastZ32IndexLen", 4},
    {DS_CorvaneEnableTnL, SETTING_PLAIN, u"CorvaneEnableTnL", 0},
    {DS_CorvaneEnableVS, SETTING_PLAIN, u"CorvaneEnableVS", 0},
    {DS_CorvaneEnableHWClip, SETTING_PLAIN, u"CorvaneEnableHWClip", 0},
    {DS_CorvanePSOptRemoveRedundants, SETTING_PLAIN, u"CorvanePSOptRemoveRedundants", 1},
    {DS_CorvanePSOptRemoveUnnecessaryMOV, SETTING_PLAIN, u"CorvanePSOptRemoveUnnecessaryMOV", 1},
    {DS_CorvanePSOptInstReorder, SETTING_PLAIN, u"CorvanePSOptInstReorder", 1},
    {DS_CorvanePSOptCoissue, SETTING_PLAIN, u"CorvanePSOptCoissue", 0},
    {DS_CorvanePSOptSecondDest, SETTING_PLAIN, u"CorvanePSOptSecondDest", 0},
    {DS_CorvanePSOptMerge, SETTING_PLAIN, u"CorvanePSOptMerge", 0},
    {DS_CorvanePSOptRemap, SETTING_PLAIN, u"CorvanePSOptRemap", 0},
    {DS_CorvanePSOptMergeSimpleMove, SETTING_PLAIN, u"CorvanePSOptMergeSimpleMove", 0},
    {DS_CorvaneVSOptRemoveRedundants, SETTING_PLAIN, u"CorvaneVSOptRemoveRedundants", 0},
    {DS_CorvaneVSOptRemoveUnnecessaryMOV, SETTING_PLAIN, u"CorvaneVSOptRemoveUnnecessaryMOV", 0},
    {DS_CorvaneVSOptInstReorder, SETTING_PLAIN, u"CorvaneVSOptInstReorder", 0},
    {DS_CorvaneFFPSCacheEnable, SETTING_PLAIN, u"CorvaneFFPSCacheEnable", 1},
    {DS_VKTDW_HWHangDumpEnable2, SETTING_PLAIN, u"VKTDW_HWHangDumpEnable", 0},
    {DS_CorvaneDumpEnable, SETTING_PLAIN, u"CorvaneDumpEnable", 0},
    {DS_CorvaneFBDumpEnable, SETTING_PLAIN, u"CorvaneFBDumpEnable", 0},
    {DS_CorvaneDumpStart, SETTING_PLAIN, u"CorvaneDumpStart", 1},
    {DS_CorvaneDumpEnd, SETTING_PLAIN, u"CorvaneDumpEnd", 1},
    {DS_CorvaneDumpStride, SETTING_PLAIN, u"CorvaneDumpStride", 1},
    {DS_CorvanePSDumpStyle, SETTING_PLAIN, u"CorvanePSDumpStyle", 0},
    {DS_CorvaneVSDumpEnable, SETTING_PLAIN, u"CorvaneVSDumpEnable", 0},
    {DS_CorvanePPSDumpEnable, SETTING_PLAIN, u"CorvanePPSDumpEnable", 0},
    {DS_CorvaneFFPSDumpEnable, SETTING_PLAIN, u"CorvaneFFPSDumpEnable", 0},
    {DS_CorvaneMSVSDumpEnable, SETTING_PLAIN, u"CorvaneMSVSDumpEnable", 0},
    {DS_CorvaneMSPSDumpEnable, SETTING_PLAIN, u"CorvaneMSPSDumpEnable", 0},
    {DS_CorvaneMSPSSBinaryDumpEnable, SETTING_PLAIN, u"CorvaneMSPSSBinaryDumpEnable", 0},
    {DS_CorvaneSPSEnable, SETTING_PLAIN, u"CorvaneSPSEnable", 0},
    {DS_CorvaneSkipSceneEnable, SETTING_PLAIN, u"CorvaneSkipSceneEnable", 0},
    {DS_CorvaneDumpRenderBitmap, SETTING_PLAIN, u"CorvaneDumpRenderBitmap", 0},
    {DS_CorvaneDump2DCommand, SETTING_PLAIN, u"CorvaneDump2DCommand", 0},
    {DS_CorvaneDumpMode, SETTING_PLAIN, u"CorvaneDumpMode", 0},
    {DS_CorvaneSeparateStencilEnable, SETTING_PLAIN, u"CorvaneSeparateStencilEnable", 0},
    {DS_CorvaneForcePCI, SETTING_PLAIN, u"CorvaneForcePCI", 0},
    {DS_CorvaneDisableTextureCache, SETTING_PLAIN, u"CorvaneDisableTextureCache", 0},
    {DS_CorvaneEnableSWCulling, SETTING_PLAIN, u"CorvaneEnableSWCulling", 0},
    {DS_CorvaneScissorDrop, SETTING_PLAIN, u"CorvaneScissorDrop", 0},
    {DS_CorvaneNullPS, SETTING_PLAIN, u"CorvaneNullPS", 0},
    {DS_CorvaneNoColorWrite, SETTING_PLAIN, u"CorvaneNoColorWrite", 0},
    {DS_CorvaneNoAlphaBlend, SETTING_PLAIN, u"CorvaneNoAlphaBlend", 0},
    {DS_CorvaneZAlwaysFail, SETTING_PLAIN, u"CorvaneZAlwaysFail", 0},
    {DS_CorvaneZDisable, SETTING_PLAIN, u"CorvaneZDisable", 0},
    {DS_CorvaneXYZWDOnly, SETTING_PLAIN, u"CorvaneXYZWDOnly", 0},
    {DS_CorvaneHWNull, SETTING_PLAIN, u"CorvaneHWNull", 0},
    {DS_CorvaneDisable3DEngClock, SETTING_PLAIN, u"CorvaneDisable3DEngClock", 0},
    {DS_CorvaneScreenOff, SETTING_PLAIN, u"CorvaneScreenOff", 0},
    {DS_CorvaneTexReadThreshold, SETTING_PLAIN, u"CorvaneTexReadThreshold", 0},
    {DS_CorvaneZReadFIFOThreshold, SETTING_PLAIN, u"CorvaneZReadFIFOThreshold", 4},
    {DS_CorvaneZWriteFIFOThreshold, SETTING_PLAIN, u"CorvaneZWriteFIFOThreshold", 8},
    {DS_CorvaneVBReadThreshold, SETTING_PLAIN, u"CorvaneVBReadThreshold", 0},
    {DS_CorvaneTexAddrReadFIFOThreshold, SETTING_PLAIN, u"CorvaneTexAddrReadFIFOThreshold", 0},
    {DS_CorvaneColorReadFIFOThreshold, SETTING_PLAIN, u"CorvaneColorReadFIFOThreshold", 0},
    {DS_CorvaneRCDThreshold, SETTING_PLAIN, u"CorvaneRCDThreshold", 0},
    {DS_CorvaneCoarseZReadThreshold, SETTING_PLAIN, u"CorvaneCoarseZReadThreshold", 4},
    {DS_CorvaneDMAReadWritePriMSK, SETTING_PLAIN, u"CorvaneDMAReadWritePriMSK", 0},
    {DS_CorvaneZWritePriMSK, SETTING_PLAIN, u"CorvaneZWritePriMSK", 0xDB},
    {DS_CorvaneZReadPriMSK, SETTING_PLAIN, u"CorvaneZReadPriMSK", 0xC1},
    {DS_CorvaneColorWritePriMSK, SETTING_PLAIN, u"CorvaneColorWritePriMSK", 0xDF},
    {DS_CorvaneColorReadPriMSK, SETTING_PLAIN, u"CorvaneColorReadPriMSK", 0xC3},
    {DS_CorvaneCZReadWritePriMSK, SETTING_PLAIN, u"CorvaneCZReadWritePriMSK", 0x81},
    {DS_CorvaneTexReadPriMSK, SETTING_PLAIN, u"CorvaneTexReadPriMSK", 0xD3},
    {DS_CorvaneVBReadePriMSK, SETTING_PLAIN, u"CorvaneVBReadePriMSK", 0x80},
    {DS_CorvaneDirectAccessFB, SETTING_PLAIN, u"CorvaneDirectAccessFB", 0},
    {DS_CorvaneAutoDClear, SETTING_PLAIN, u"CorvaneAutoDClear", 0},
    {DS_CorvaneVQEnable, SETTING_PLAIN, u"CorvaneVQEnable", 0},
    {DS_CorvaneVQMODE, SETTING_PLAIN, u"CorvaneVQMODE", 0},
    {DS_CorvaneForceAGPDB, SETTING_PLAIN, u"CorvaneForceAGPDB", 0},
    {DS_CorvaneGuardBandL, SETTING_LOW_13_BITS, u"CorvaneGuardBandL", 0},
    {DS_CorvaneGuardBandR, SETTING_LOW_13_BITS, u"CorvaneGuardBandR", 0},
    {DS_CorvaneDisableCoarseZForShadow, SETTING_PLAIN, u"CorvaneDisableCoarseZForShadow", 0},
    {DS_CorvaneLODEnable0, SETTING_PLAIN, u"CorvaneLODEnable0", 0},
    {DS_CorvaneLODEnable1, SETTING_PLAIN, u"CorvaneLODEnable1", 0},
    {DS_CorvaneLODEnable2, SETTING_PLAIN, u"CorvaneLODEnable2", 0},
    {DS_CorvaneLODEnable3, SETTING_PLAIN, u"CorvaneLODEnable3", 0},
    {DS_CorvaneLODEnable4, SETTING_PLAIN, u"CorvaneLODEnable4", 0},
    {DS_CorvaneLODEnable5, SETTING_PLAIN, u"CorvaneLODEnable5", 0},
    {DS_CorvaneLODEnable6, SETTING_PLAIN, u"CorvaneLODEnable6", 0},
    {DS_CorvaneLODEnable7, SETTING_PLAIN, u"CorvaneLODEnable7", 0},
    {DS_CorvaneLODEnable8, SETTING_PLAIN, u"CorvaneLODEnable8", 0},
    {DS_CorvaneLODEnable9, SETTING_PLAIN, u"CorvaneLODEnable9", 0},
    {DS_CorvaneLODEnable10, SETTING_PLAIN, u"CorvaneLODEnable10", 0},
    {DS_CorvaneLODEnable11, SETTING_PLAIN, u"CorvaneLODEnable11", 0},
    {DS_CorvaneLODEnable12, SETTING_PLAIN, u"CorvaneLODEnable12", 0},
    {DS_CorvaneLODEnable13, SETTING_PLAIN, u"CorvaneLODEnable13", 0},
    {DS_CorvaneLODEnable14, SETTING_PLAIN, u"CorvaneLODEnable14", 0},
    {DS_CorvaneLODEnable15, SETTING_PLAIN, u"CorvaneLODEnable15", 0},
    {DS_CorvaneLODSampler0, SETTING_PLAIN, u"CorvaneLODSampler0", 0},
    {DS_CorvaneLODSampler1, SETTING_PLAIN, u"CorvaneLODSampler1", 0},
    {DS_CorvaneLODSampler2, SETTING_PLAIN, u"CorvaneLODSampler2", 0},
    {DS_CorvaneLODSampler3, SETTING_PLAIN, u"CorvaneLODSampler3", 0},
    {DS_CorvaneLODSampler4, SETTING_PLAIN, u"CorvaneLODSampler4", 0},
    {DS_CorvaneLODSampler5, SETTING_PLAIN, u"CorvaneLODSampler5", 0},
    {DS_CorvaneLODSampler6, SETTING_PLAIN, u"CorvaneLODSampler6", 0},
    {DS_CorvaneLODSampler7, SETTING_PLAIN, u"CorvaneLODSampler7", 0},
    {DS_CorvaneLODSampler8, SETTING_PLAIN, u"CorvaneLODSampler8", 0},
    {DS_CorvaneLODSampler9, SETTING_PLAIN, u"CorvaneLODSampler9", 0},
    {DS_CorvaneLODSampler10, SETTING_PLAIN, u"CorvaneLODSampler10", 0},
    {DS_CorvaneLODSampler11, SETTING_PLAIN, u"CorvaneLODSampler11", 0},
    {DS_CorvaneLODSampler12, SETTING_PLAIN, u"CorvaneLODSampler12", 0},
    {DS_CorvaneLODSampler13, SETTING_PLAIN, u"CorvaneLODSampler13", 0},
    {DS_CorvaneLODSampler14, SETTING_PLAIN, u"CorvaneLODSampler14", 0},
    {DS_CorvaneLODSampler15, SETTING_PLAIN, u"CorvaneLODSampler15", 0},
    {DS_CorvaneEnableDitherMipMap, SETTING_PLAIN, u"CorvaneEnableDitherMipMap", 0},
    {DS_CorvaneHenSPRTX, SETTING_PLAIN, u"CorvaneHenSPRTX", 0},
    {DS_CorvaneHenHPRTX, SETTING_PLAIN, u"CorvaneHenHPRTX", 0},
    {DS_CorvaneFullScreenBitBlt, SETTING_PLAIN, u"CorvaneFullScreenBitBlt", 0},
    {DS_CorvaneStencilBufReadPriMSK, SETTING_PLAIN, u"CorvaneStencilBufReadPriMSK", 0x4B},
    {DS_CorvaneStencilBufWritePriMSK, SETTING_PLAIN, u"CorvaneStencilBufWritePriMSK", 0xFF},
    {DS_CorvaneCZWritePriMSK, SETTING_PLAIN, u"CorvaneCZWritePriMSK", 0x49},
    {DS_CorvaneCoarseZWriteThreshold, SETTING_PLAIN, u"CorvaneCoarseZWriteThreshold", 4},
    {DS_VKTDW_DbgMemorySize, SETTING_PLAIN, u"VKTDW_DbgMemorySize", 0},
    {DS_CorvaneGBLeft, SETTING_PLAIN, u"CorvaneGBLeft", 0},
    {DS_CorvaneGBTop, SETTING_PLAIN, u"CorvaneGBTop", 0},
    {DS_CorvaneGBRight, SETTING_PLAIN, u"CorvaneGBRight", 0},
    {DS_CorvaneGBBottom, SETTING_PLAIN, u"CorvaneGBBottom", 0},
    {DS_CorvaneDropAllPointList, SETTING_PLAIN, u"CorvaneDropAllPointList", 0},
    {DS_CorvaneEnableFirePatch, SETTING_PLAIN, u"CorvaneEnableFirePatch", 0},
    {DS_VKTDW_Use_SmartCPUSync, SETTING_MULTI_GPU, u"VKTDW_Use_SmartCPUSync", 1},
    {DS_VKTDW_AFR_Triple_Buffer, SETTING_MULTI_GPU, u"VKTDW_AFR_Triple_Buffer", 1},
    {DS_VKTDW_FORCE_DEFAULTMODE, SETTING_MULTI_GPU, u"VKTDW_FORCE_DEFAULTMODE", 0},
    {DS_VKTDW_DEFAULT_MULTIG_MODE, SETTING_MULTI_GPU, u"VKTDW_DEFAULT_MULTIG_MODE", 0},
    {DS_VKTDW_SFR_SPLIT_TEX, SETTING_MULTI_GPU, u"VKTDW_SFR_SPLIT_TEX", 1},
    {DS_VKTDW_SFR_BLT_MERGE_TEX, SETTING_MULTI_GPU, u"VKTDW_SFR_BLT_MERGE_TEX", 1},
    {DS_VKTDW_SFR_NOT_SPLIT_MIPLEVEL, SETTING_MULTI_GPU, u"VKTDW_SFR_NOT_SPLIT_MIPLEVEL", 1},
    {DS_VKTDW_SFR_ALTERNATE_CUBE, SETTING_MULTI_GPU, u"VKTDW_SFR_ALTERNATE_CUBE", 1},
    {DS_VKTDW_AFR_RENDER_TEX_BOTH, SETTING_MULTI_GPU, u"VKTDW_AFR_RENDER_TEX_BOTH", 0},
    {DS_VKTDW_AFR_BLT_MERGE_TEX, SETTING_MULTI_GPU, u"VKTDW_AFR_BLT_MERGE_TEX", 1},
    {DS_VKTDW_AFR_RENDER_MIP_BOTH, SETTING_MULTI_GPU, u"VKTDW_AFR_RENDER_MIP_BOTH", 1},
    {DS_VKTDW_MULTIG_Skip_FMerge, SETTING_MULTI_GPU, u"VKTDW_MULTIG_Skip_FMerge", 0},
    {DS_VKTDW_MULTIG_Force_Matrix_path, SETTING_MULTI_GPU, u"VKTDW_MULTIG_Force_Matrix_path", 0},
    {DS_VKTDW_TWOPASS_UPLOAD_ENABLE, SETTING_DEFAULT_BY_GPU_COUNT, u"VKTDW_TWOPASS_UPLOAD_ENABLE", 0},
    {DS_VKTDW_GPULOAD_Enabled, SETTING_PLAIN, u"VKTDW_GPULOAD_Enabled", 0},
    {DS_VKTDW_GPULOAD_GraphType, SETTING_PLAIN, u"VKTDW_GPULOAD_GraphType", 0x101},
    {DS_VKTDW_GPULOAD_Period, SETTING_PLAIN, u"VKTDW_GPULOAD_Period", 0},
    {DS_VKTDW_GPULOAD_IdleColor, SETTING_PLAIN, u"VKTDW_GPULOAD_IdleColor", 0xFFFF0000},
    {DS_VKTDW_GPULOAD_MediumColor, SETTING_PLAIN, u"VKTDW_GPULOAD_MediumColor", 0xFFFFFF00},
    {DS_VKTDW_GPULOAD_HighColor, SETTING_PLAIN, u"VKTDW_GPULOAD_HighColor", 0xFF00FF00},
    {DS_VKTDW_GPULOAD_GraphSize, SETTING_PLAIN, u"VKTDW_GPULOAD_GraphSize", 1},
    {DS_VKTDW_GPULOAD_Position, SETTING_PLAIN, u"VKTDW_GPULOAD_Position", 0x40},
    {DS_VKT_GPULOAD_Rect0_LEFT, SETTING_NO_DEFAULT, u"VKT_GPULOAD_Rect0_LEFT", 0},
    {DS_VKT_GPULOAD_Rect0_TOP, SETTING_NO_DEFAULT, u"VKT_GPULOAD_Rect0_TOP", 0},
    {DS_VKT_GPULOAD_Rect0_RIGHT, SETTING_NO_DEFAULT, u"VKT_GPULOAD_Rect0_RIGHT", 0},
    {DS_VKT_GPULOAD_Rect0_BOTTOM, SETTING_NO_DEFAULT, u"VKT_GPULOAD_Rect0_BOTTOM", 0},
    {DS_VKT_GPULOAD_Rect1_LEFT, SETTING_NO_DEFAULT, u"VKT_GPULOAD_Rect1_LEFT", 0},
    {DS_VKT_GPULOAD_Rect1_TOP, SETTING_NO_DEFAULT, u"VKT_GPULOAD_Rect1_TOP", 0},
    {DS_VKT_GPULOAD_Rect1_RIGHT, SETTING_NO_DEFAULT, u"VKT_GPULOAD_Rect1_RIGHT", 0},
    {DS_VKT_GPULOAD_Rect1_BOTTOM, SETTING_NO_DEFAULT, u"VKT_GPULOAD_Rect1_BOTTOM", 0},
};

// Keeps bits 0 to 12, so a guard-band word ends up between 0 and 8191. A stored 0x2005 becomes 5,
// and 0xFFFFFFFF becomes 0x1FFF. Larger values wrap in this way; they are not clamped to the
// maximum.
constexpr uint32_t kGuardBandMask = 0x1FFF;

// Picks out the two rules whose default comes from the chip's traits. The reader stores such a
// default only when the facts say there are GPU records, since the chip type means nothing without
// them. SETTING_DEFAULT_BY_GPU_COUNT is left out on purpose of this test: it looks at the GPU
// count alone, so its default is stored with or without records.
bool ChipDefaultApplies(uint16_t rule) {
    return rule == SETTING_DEFAULT_OFF_ON_FIRST_BIOS_FAMILY || rule == SETTING_DEFAULT_ON_ON_AGP_PROBED_FAMILY;
}

// Works out the default of a row from its rule and the facts, without touching the block or the
// registry. The reader calls it only after deciding that a default is to be stored, so
// SETTING_NO_DEFAULT rows do not get here, and the chip rules get here only with GPU records
// present.
uint32_t DefaultOf(const DRIVER_SETTING_ROW& row, const DRIVER_SETTINGS_FACTS& facts) {
    switch (row.Rule) {
        // For the three computed rules the Default column of the row is ignored, so changing the
        // number in the table has no effect on VKTDW_RemoveVCacheGaps, VKTDW_CinematicMode or
        // VKTDW_TWOPASS_UPLOAD_ENABLE. Their defaults have to be changed here or in the chip
        // traits.
        case SETTING_DEFAULT_OFF_ON_FIRST_BIOS_FAMILY:
            // The trait and the setting have opposite senses: a chip that keeps its vertex cache
            // gaps gets 0 for the setting that removes them, and other chips get 1.
            return UmdChipTraits(facts.ChipType).KeepsVertexCacheGaps ? 0 : 1;
        case SETTING_DEFAULT_ON_ON_AGP_PROBED_FAMILY:
            // Here the trait and the setting agree, so the flag is passed on as 1 or 0.
            return UmdChipTraits(facts.ChipType).CinematicModeByDefault ? 1 : 0;
        case SETTING_DEFAULT_BY_GPU_COUNT:
            // Two or more GPUs give 1; a count of 1 or 0 gives 0. The test uses the count and not
            // the multi-GPU enable word, so the default can be 1 while that word is 0.
            return facts.GpuCount > 1 ? 1 : 0;
        // The remaining rules take the table's number as it is. They differ only in whether the
        // registry is consulted and in what happens to the value afterwards, and both are handled
        // in the reading loop.
        default:
            return row.Default;
    }
}

// Both placements of a pair asked for at once cancel each other.
void ClearConflictingPair(uint32_t* words, uint32_t a, uint32_t b) {
    // Any non-zero value counts as a request. Words of 1 and 1 both become 0, which leaves neither
    // placement forced, while 1 and 0 stay as they are. Only the block changes: the registry keeps
    // both values, so the pair is cancelled again at the next reading.
    if (words[a] && words[b])
        words[a] = words[b] = 0;
}

} // namespace

// Gives other code the same rows the reader uses, for instance to list the names and defaults. The
// table is constant and has static storage, so the pointer stays valid for the life of the module
// and must not be freed.
const DRIVER_SETTING_ROW* DriverSettingRows(uint32_t* count) {
    // The count is optional, but the table has no end marker, so a caller that walks the rows
    // needs it to know where to stop.
    if (count)
        *count = static_cast<uint32_t>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

// Fills the settings block of a view in one pass over the table. For a row it first stores the
// default, then lets the registry replace it, optionally writes a missing value back, and last
// applies the rule's correction. The facts supply what the registry cannot tell: chip type, GPU
// count, whether GPU records exist, and the multi-GPU switch. Words that no row names, other than
// the three set before the loop, are left as the caller had them.
uint32_t ReadDriverSettingsWithFacts(HAL_CONTEXT* context, uint32_t viewIndex, DRIVER_SETTINGS* block,
                                     const DRIVER_SETTINGS_FACTS* facts) {
    // A null block ends the call before the registry is opened, so there is nothing to close on
    // this path. The return value is 0 here as well as after a full reading, so it does not tell
    // the two apart.
    if (!block)
        return 0;
    // Stands in when the caller passes no facts, so that the code below can read the members
    // through one reference without testing the pointer each time. It has to be a named local
    // because the reference is used until the end of the function.
    const DRIVER_SETTINGS_FACTS none{};
    const DRIVER_SETTINGS_FACTS& f = facts ? *facts : none;
    uint32_t* words = block->Words;

    // Every value comes from one opening of the settings key.
    REGISTRY_BATCH registry{};
    OpenRegistryBatch(context, viewIndex, &registry);
    // Write-back is opt-in: it needs a switch value that can be read from the same key and is not
    // zero. If the switch is absent or 0, the reading leaves the registry unchanged. It is read
    // before the loop because the very first row may already need it.
    uint32_t writeOptions = 0;
    bool writeBack =
        ReadRegistryDwordIn(&registry, DRIVER_SETTINGS_WRITE_BACK_VALUE, &writeOptions) == HAL_OK && writeOptions != 0;

    // This word and the next have no row in the table, so the loop would not reach them and they
    // would keep whatever the caller's block held. Clearing them here gives them a known value on
    // every reading.
    words[DS_Cleared147] = 0;
    words[DS_Cleared148] = 0;
    // The switch comes from the facts through a pointer, not from the registry, and a null pointer
    // counts as off. It must be set before the loop, because the SETTING_MULTI_GPU rows test this
    // word to decide whether they are read; set later, they would be judged by the block's old
    // contents.
    words[DS_MultiGpuEnable] = f.MultiGpuEnable ? *f.MultiGpuEnable : 0;

    for (const DRIVER_SETTING_ROW& row : kRows) {
        // A reference into the block, so the default, the registry read, the write-back and the
        // corrections below all work on the same word. The index is not checked here: a new row
        // needs one that lies inside the block's Words.
        uint32_t& word = words[row.Index];
        // Two cases leave the word alone before the read. SETTING_NO_DEFAULT rows, the eight
        // GPULOAD rectangle edges, get no default at all, and the two chip-ruled rows get none
        // while there are no GPU records. In both cases the caller's earlier contents stay unless
        // the registry supplies a value, so the block should hold something meaningful before the
        // call.
        bool storeDefault = row.Rule != SETTING_NO_DEFAULT && (!ChipDefaultApplies(row.Rule) || f.HasGpuRecords);
        if (storeDefault)
            word = DefaultOf(row, f);
        // A row whose feature is off skips the registry but still has its default. With
        // FrontEndBlend at 0, FrontEndBlendDeFlicker therefore stays 1, and with multi-GPU off
        // VKTDW_Use_SmartCPUSync stays 1. Code that uses such a word has to look at the governing
        // switch too. The FrontEndBlend test sees the final value of that setting, since its row
        // has already been handled.
        bool read = true;
        if (row.Rule == SETTING_NEEDS_FRONT_END_BLEND)
            read = words[DS_VKTDW_FrontEndBlend] != 0;
        else if (row.Rule == SETTING_MULTI_GPU)
            read = words[DS_MultiGpuEnable] != 0;
        // The order of the conditions carries the logic. A skipped row is neither read nor
        // written; otherwise the read is tried, and a success replaces the default and ends the
        // test. Only a failed read with write-back on goes into the body. The default had to be
        // stored beforehand, since it is what remains in the word and what gets written when the
        // value is missing.
        if (read && ReadRegistryDwordIn(&registry, row.Name, &word) != HAL_OK && writeBack) {
            // The request takes a view mask, where opening the key took the index. It points at
            // the word inside the block, so what is written is the word before the corrections
            // below: a missing VKTDW_QueuedFrames is written as 3. The result of the write is not
            // looked at, so a failure leaves the block's value unaffected.
            REGISTRY_WRITE_REQUEST request{ViewMask(viewIndex), row.Name, REG_DWORD, &word, sizeof word};
            WriteRegistryValueIn(&registry, &request);
        }
        // Corrections come after the read so that they also cover values found in the registry. A
        // stored 0 for VKTDW_QueuedFrames turns into 3, and for VKTDW_MaxRenameBufNum into 10, so
        // these two words never leave the loop as zero. The two guard-band words are cut to their
        // low 13 bits. The registry keeps the uncorrected number.
        if (row.Rule == SETTING_ZERO_TAKES_DEFAULT && word == 0)
            word = row.Default;
        else if (row.Rule == SETTING_LOW_13_BITS)
            word &= kGuardBandMask;
        // The conflict check hangs on the second row of a pair, because only then are both words
        // final. At the first row the partner would still hold the block's old contents, and a
        // stale non-zero value could cancel a valid request. Moving a ForceLocal row above its
        // ForceAGP partner would bring that about.
        if (row.Index == DS_VKTDW_ForceLocalDecodeBuffer)
            ClearConflictingPair(words, DS_VKTDW_ForceAGPDecodeBuffer, DS_VKTDW_ForceLocalDecodeBuffer);
        else if (row.Index == DS_VKTDW_ForceLocalMixerBuffer)
            ClearConflictingPair(words, DS_VKTDW_ForceAGPMixerBufrer, DS_VKTDW_ForceLocalMixerBuffer);
    }
    // Pairs with the opening above. Between the two there is no return, and a new early exit in
    // the loop would have to close the batch as well.
    CloseRegistryBatch(&registry);
    return 0;
}
