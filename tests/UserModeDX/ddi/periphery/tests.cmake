# The command-stream interpreter drives recorded handlers, draws and queries.
# The decode, video-process and overlay entries run over a recording video module: its creation and
# destruction of contexts, its frame and mixer calls, the blit, the command-buffer submission and the display
# source query stand in for the real ones; the parameters other than the mixer needs are the real module's.
orx_test_stand_ins(${prog} tavrune
  LoadOverlayColorControls
  CreateVideoContext DestroyVideoContext SetVideoDecodeKind VideoDecodeBeginFrame VideoDecodeEndFrame
  VideoCreateMixerBuffers VideoFreeMixerBuffers GetVideoParam HalBlt CmdBufKickoff QueryHwAdapterInfo
  SetRenderStateHandler SetTextureStageStateHandler SetViewportHandler SetWInfoHandler SetZRangeHandler
  SetMaterialHandler SetTransformHandler SetClipPlaneHandler SetScissorRectHandler ClearHandler CreateLightHandler
  SetLightListHandler SetStreamSourceUmHandler SetVertexShaderLegacyHandler HalDrawPrimitive2 CreateQueryHandler
  DestroyQueryHandler IssueQueryHandler WriteQueryResponses IsApplication WaitForIdle)
