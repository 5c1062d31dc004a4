# The output-device tests stand in for the BIOS call wrappers and the neighbours the HDMI settings call
# (recorders in the test files); the registry, the BIOS object's CEA tables and the settings code are real.
orx_test_stand_ins(${prog} orlivex SetHdmiFormat SetHdmiSetting QueryCbiosModeSupport ReadHdmiStatus)
