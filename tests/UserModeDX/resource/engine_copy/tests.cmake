# The engine surface copy and the blit through temporaries: the command buffer is recorded (cmdbuf_recorder.h);
# the escape, the idle wait, the processor copy, the 3D context's creation, surface creation and release and the
# upload copy, the level copy, the companion resolve and the 3D copy of slot 45 are recorded doubles.
orx_test_stand_ins(${prog} tavrune CallEscapeCb WaitForIdle EngineCopyRect MarkStateDirty EmitPipelineSync
  CreateHalResource DestroyHalResource HalCopyBlt CmdBufKickoff CreateContext3D InsertContext3D ReleaseContext3D
  CopySurfaceBlocks ResourceEngineResolveCompanion ResourceEngineBlt3D)
