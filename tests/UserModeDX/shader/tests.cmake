# The shader tests stand in for the software vertex processor the shader entry points call, for the
# declaration slot and builders of the render state (to inject their failures), and for the pixel compiler's
# table of stored streams (the tests install their own for the per-application cases), and for the native
# optimiser (to ask the link for its retries) and three of its passes (to record the fixed-function program's
# calls), and for the generator, the link and the constant and epilogue steps the draw-time pixel validation calls
# and the token-form fixed-function generator (each passes on to the real one outside that validation's tests),
# and for the token-form program's constants (constants 0 and 1 only).
orx_test_stand_ins(${prog} tavrune
  HalSurfaceFirstDword SwvpApplyProgramConstants SwvpCreateContext SwvpCreateProgram SwvpDestroyProgram SwvpGetProgramConstantDefs
  SwvpGetProgramInfo SwvpSetOutputFormat GetVertexDeclSlot BuildVertexDeclFromElements BuildShaderVertexDecl
  PixelStoredStreams SwvpReleaseShaderProgram
  OptimizeNativePixelProgram RenameInstructionRegisters RemapNativeTemps RewritePhaseTail
  GenerateFixedPixelProgram EmitFixedPixelProgramEnd LinkPixelProgram LayoutPixelProgramPhases
  PatchPixelProgramForTextures ResetPixelProgramConstants AppendPixelProgramEpilogue SelectPixelConstUploads
  ComputePixelProgramConstants ResetFfPsConstSlots BuildFixedPixelShader GetFixedPixelShaderConstant)
