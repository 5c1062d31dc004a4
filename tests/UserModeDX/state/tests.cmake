# The render-state tests stand in for the 3D context's render-state record and record the ids marked dirty.
orx_test_stand_ins(${prog} tavrune Context3DState MarkStateDirty UpdateTargetListeners)
