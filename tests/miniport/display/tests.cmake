# The video-request tests stand in for the steps the requests run and for the aperture services the memory
# requests call (doubles/request_doubles.cpp); the tests of those steps themselves call the real ones as
# orx_real_<name>.
orx_test_stand_ins(${prog} orlivex ApplyRefreshOverride CheckCurrentBandwidth SetActiveDevices SetDualViewMark
                   ClearDualViewMark QueryAgpInterface ProbeAgpApertureSize FindFreeAperturePages
                   DispatchPrivateVideoRequest IsTimingInMonitorRange ModeFitsVideoMemory SetColorLut
                   CreateSharedBufferTable ReferenceSharedBuffer ReleaseSharedBuffer ComputeStartupDeviceSet
                   ProgramGammaRamp ApplyGamma ValidateModeList CheckModeBandwidth HdmiGetFormatTiming
                   EdidMatchDetailedTiming TvLoadStandard TvSaveStandard TvQueryCapabilities TvLoadColorControls
                   TvSaveColorControls TvLoadFlickerFilter TvSaveFlickerFilter TvLoadSharpness
                   TvLoadContractionFactor TvSetContractionFactor TvSetPosition TvUpdatePositionRange
                   TvSaveSharpness TvSaveAperture TvSaveApertureType TvLoadPosition TvSetLumaFilter TvSetChromaFilter
                   HdmiAudioIoctl HdmiAudioResetEngine HdmiInitTransmitter HdmiAudioSetDefaultFormat
                   TvEncoderGetProperty TvEncoderSetProperty TvEncoderEnable TvReloadContractionStatus TvRefreshContraction
                   TvRestoreSettings TvComputeOverscanTiming TvRestoreAllSettings
                   TvSetContractionStatus TvApplyContractionStatus TvApplyContractionFactor TvCallPositionOp
                   TvComputePositionLimit TvApplyPosition TvAdjustPosition)
