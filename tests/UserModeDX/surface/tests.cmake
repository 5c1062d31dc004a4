# The surface tests answer the device layer's allocation locks themselves (recording doubles), and may give the
# application patch table an entry it does not have (the raw mip-chain copy).
orx_test_stand_ins(${prog} tavrune LH_LockAllocation LH_UnlockAllocation LookupPatchFlags)
