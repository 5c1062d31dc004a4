# The emulated-BIOS tests stand in for the display services' microsecond stall with a recorder that notes
# every stall (doubles/cbios_doubles.cpp).
orx_test_stand_ins(${prog} orlivex StallMicroseconds)
