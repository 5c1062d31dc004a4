# The output-device tests stand in for the BIOS call wrappers and the neighbours the HDMI settings call, and for
# the BIOS gate, the resolution filter and the refresh-table steps the EDID code calls (recorders in the test
# files); the registry, the BIOS object's CEA tables, the settings and the EDID code are real.
orx_test_stand_ins(${prog} orlivex SetHdmiFormat SetHdmiSetting QueryCbiosModeSupport ReadHdmiStatus CallCbios
                   IsAcceptedResolution UpdateCandidateDeviceMask ReadCrtRefreshSettings ReadDviRefreshSettings
                   SelectDeviceRefresh CheckPanelModeLimit)
