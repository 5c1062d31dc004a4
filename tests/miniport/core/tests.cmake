# The core tests stand in for the display services' start-up steps with recorders that note each call, and
# run the adapter start over a scripted BIOS object: the back-ends' initialisations stand in so that the
# start's calls into the BIOS are recorded and answered by script (doubles/neighbour_doubles.cpp). The
# video-request dispatcher stands in as a scripted recorder too, so the escapes and the request entry point are
# tested on their own.
orx_test_stand_ins(${prog} orlivex BuildModeList GetDeviceCapability QueryCbiosInfo QueryCbiosCapabilities QueryClock ApplyClock
                   ProbeVideoMemorySize ReadMemoryControllerConfig ClearEngineControlBit DisableGartAccess
                   EnableGartAccess QueryAgpInterface InitGartAperture InitSoftwareAperture
                   DetectMemoryConfiguration CbiosInitContext CbiosInitContext_B CbiosInitContext_C CbiosInt10_D CbiosPost_D
                   CallVideoRequest CollectDebugSnapshot ReadMultiGEnabled SetVideoParametersGuid QueryActiveDevices
                   DetectConnectedDevices UpdateCandidateDeviceMask HdmiInitDeviceSettings ReadChildEdid
                   SetPowerStateLocked InitMemoryClocks ReadEngineIdleSettings ReadSxgaPlus60Setting
                   LoadPowerSavingSettings ReadDisplayPreference ApplyGamma ProgramGammaRamp InitTvDefaults
                   HdmiAudioInitI2S HdmiAudioDpcWork)
