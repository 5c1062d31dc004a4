# The generator's tests hand out constant slots from their own counter, so the slot a record names is known.
orx_test_stand_ins(${prog} tavrune AllocFfPsConstSlot)
