# The draw tests stand in for what the draw entries reach in the hardware context (the sync forwarder, the
# quirk-flag query, the two software-processing bodies), the shader binding, the dirty marking, the draw
# surfaces' preparation and the stride-0 copy, to follow every call the entries make. The hardware context's
# draw functions stay real: they reach the real table.
# The path choice and the primitive slots are recorded for the entry tests; their own tests reach the real ones.
# The emitter tests stand in for the state validation, the buffer mapping and the allocation reference; the
# frame and slot tests for the surface-use tracking, the pipeline sync, the CPU culling and its controller, the
# command backlog, the vertex-shader lookup and the pixel program swap of the two-pass alpha test.
orx_test_stand_ins(${prog} tavrune EmitSync3D QueryDrawFlags3D DrawPrimitiveBody DrawIndexedPrimitiveBody
  HalSetVertexShaderDecl HalSetVertexShaderFunc MarkStateDirty HalPrepareDrawSurfaces CopyIndexDataLocked
  ChooseDrawPath DrawTriangleList DrawTriangleStrip DrawTriangleFan DrawLineList DrawLineStrip DrawPointList
  DrawIndexedTriangleList DrawIndexedTriangleStrip DrawIndexedTriangleFan DrawIndexedLineList
  DrawIndexedLineStrip DrawIndexedPointList
  ValidateDrawState MapAllocation UnmapAllocation GetSurfaceAttribute GetSurfacePool HalSurfaceAllocationOffset
  CmdBufAddAllocation CmdBufKickoff ForgetCurrentContext3D SwvpEnsureClipCodeArray SwvpRingAdvance SwvpRingCpuToGpu
  PrepareDrawRenderTarget SkipDrawByProfile EmitDrawEpilogue TrackSurfaceUse EmitPipelineSync SwcullIndexedTriangles
  SwcullUpdateController CmdBufFlush FindVertexShaderEntry
  SwvpProcessVerticesForDraw
  SwapPixelProgramVariant)
