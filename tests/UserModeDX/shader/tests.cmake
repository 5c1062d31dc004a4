# The shader tests stand in for the software vertex processor the shader entry points call.
orx_test_stand_ins(${prog} tavrune
  SwvpApplyProgramConstants SwvpCreateContext SwvpCreateProgram SwvpDestroyProgram SwvpGetProgramConstantDefs
  SwvpGetProgramInfo SwvpSetOutputFormat)
