# The emulated-BIOS tests stand in for the display services' microsecond stall with a recorder that notes
# every stall, and for the two screen switches around a device power change with recorders that the 0x4F92
# tests read (doubles/cbios_doubles.cpp); the switches' own tests reach the real ones. The workers of the
# handlers are recorded as well and reach the real ones when a test asks for them, and the mapping service maps
# a test-owned video memory (with failures on request). The EDID and I2C transfers behind the slots are recorded
# for the slot tests; the bus tests reach the real ones. The CEA format look-up and nearest-format search are
# recorded for the fetch-count and slot tests and reach the real ones in the CEA tests; the detection tests reach
# the real EDID reads and DVI native size. The panel size is scripted for the fetch count and real in the panel
# tests. The output routines by device kind are recorded (the HDMI one with its port) and always run the real ones.
# B's panel power-off delay is scripted for the power-down tests. The external TV encoder's register hooks of
# back-end D are recorded (and answer from a test's registers) for the TV data tests.
orx_test_stand_ins(${prog} orlivex StallMicroseconds CbiosDdcReadEdid CbiosDdcReadEdid_B CbiosDdcReadEdid_C
                   CbiosI2CReadBytes CbiosI2CWriteBytes CbiosIgaScreenOff CbiosIgaScreenOn CbiosSetDevicesPower
                   CbiosSetTextMode CbiosSetDevicePowerState CbiosLinkControlOn_B CbiosLinkControlOff_B
                   CbiosLinkControlState_B MapPhysicalRange UnmapPhysicalRange
                   CbiosReadEdid_D CbiosEncoderWrite_D CbiosEncoderRead_D CbiosFindNearestCeaFormat CbiosLookupCeaFormat
                   CbiosGetDviNativeSize CbiosGetPanelSize CbiosGetPanelSize_B
                   CbiosSetCrtOutput CbiosSetTvOutput CbiosSetHdtvOutput CbiosSetPanelOutput CbiosSetDviOutput
                   CbiosSetDvi2Output CbiosSetCrt2Output CbiosSetDvi3Output CbiosSetHdmiOutput
                   CbiosSetCrtOutput_B CbiosSetTvOutput_B CbiosSetHdtvOutput_B CbiosSetPanelOutput_B
                   CbiosSetDviOutput_B CbiosSetDvi2Output_B CbiosSetCrt2Output_B CbiosSetDvi3Output_B
                   CbiosGetPanelOffDelay_B)
