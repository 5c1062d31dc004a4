# The surface tests answer the device layer's allocation locks themselves (recording doubles).
orx_test_stand_ins(${prog} tavrune LH_LockAllocation LH_UnlockAllocation)
