# The core tests stand in for the display services' start-up steps with recorders that note each call
# (doubles/neighbour_doubles.cpp).
orx_test_stand_ins(${prog} orlivex QueryCbiosInfo QueryClock ApplyClock ProbeVideoMemorySize ReadMemoryControllerConfig
                   ClearEngineControlBit DisableGartAccess DetectMemoryConfiguration)
