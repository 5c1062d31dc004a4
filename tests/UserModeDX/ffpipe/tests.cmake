# The generator's tests hand out constant slots from their own counter, so the slot a record names is known.
# The frame's tests stand in for the support routines (the doubles record their calls); the support tests call
# the real ones. The vertex program cache's tests record the creation and deletion of its programs (outside them
# the real entry points run).
orx_test_stand_ins(${prog} tavrune AllocFfPsConstSlot AllocFfPsTemp FreeFfPsTemp StageReadsTexture EmitBorderColorEmulation
  EmitStagesByTable SelectStageFormBump BeginGeneralPass BeginPairedPass EmitStageCombinerSingle
  EmitStageCombinerPaired
  EmitBumpEnvPair EmitBumpEnvGeneral
  GetTexCoordComponentCount FetchStageArgument FetchStageArgumentPhase1
  HalCreateVertexShaderFunc HalDeleteVertexShaderFunc BuildFixedVertexShader
  HalSetVertexShaderFunc HalGetPixelStageCount)
# The vertex-program fix-up's blocks are run on sample vertices by the shader tests' native interpreter.
target_sources(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/tests/UserModeDX/shader/vs_interpreters.cpp)
# Whole stage programs run in the program mode of the shader tests' native pixel interpreter.
target_sources(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/tests/UserModeDX/shader/ps_program_mode.cpp)
# The token-form pixel programs run on the shader tests' ps_2_0 reference interpreter.
target_sources(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/tests/UserModeDX/shader/ps_interpreters.cpp)
