# The render-state tests stand in for the 3D context's render-state record and record the ids marked dirty, and
# record the engine sync packets the render-target binding asks for and its companion and unpacking calls.
orx_test_stand_ins(${prog} tavrune QueryPixelShaderOutputs Context3DState MarkStateDirty UpdateTargetListeners EmitEngineSyncPacket
  EngineCreateCompanion EngineFormatBltEx TrackSurfaceUse SetPixelVariantFieldWord SetupBltQuad)
