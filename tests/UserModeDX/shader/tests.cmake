# The shader tests stand in for the software vertex processor the shader entry points call, and for the
# declaration slot and builders of the render state (to inject their failures).
orx_test_stand_ins(${prog} tavrune
  SwvpApplyProgramConstants SwvpCreateContext SwvpCreateProgram SwvpDestroyProgram SwvpGetProgramConstantDefs
  SwvpGetProgramInfo SwvpSetOutputFormat GetVertexDeclSlot BuildVertexDeclFromElements BuildShaderVertexDecl)
