# The draw tests stand in for what the draw entries reach in the hardware context (the sync forwarder, the
# quirk-flag query, the two software-processing bodies), the shader binding, the dirty marking, the draw
# surfaces' preparation and the stride-0 copy, to follow every call the entries make. The hardware context's
# draw functions stay real: they reach the real table.
# The path choice and the primitive slots (the kind-8 ones and the kind-8 dispatchers included) are recorded for
# the entry tests; their own tests reach the real ones.
# The emitter tests stand in for the state validation, the buffer mapping and the allocation reference; the
# frame and slot tests for the surface-use tracking, the pipeline sync, the CPU culling and its controller, the
# command backlog, the vertex-shader lookup and the pixel program swap of the two-pass alpha test.
orx_test_stand_ins(${prog} tavrune HalSurfaceFirstDword EmitSync3D QueryDrawFlags3D DrawPrimitiveBody DrawIndexedPrimitiveBody
  HalSetVertexShaderDecl HalSetVertexShaderFunc MarkStateDirty HalPrepareDrawSurfaces CopyIndexDataLocked
  ChooseDrawPath DrawTriangleList DrawTriangleStrip DrawTriangleFan DrawLineList DrawLineStrip DrawPointList
  DrawIndexedTriangleList DrawIndexedTriangleStrip DrawIndexedTriangleFan DrawIndexedLineList
  DrawIndexedLineStrip DrawIndexedPointList
  DrawPolygonKind8 DrawQuadStripKind8 DrawQuadsKind8 DrawTriangleListKind8 DrawTriangleStripKind8
  DrawTriangleFanKind8 DrawLineLoopKind8 DrawLineListKind8 DrawLineStripKind8 DrawPointListKind8
  DrawIndexedPolygonKind8 DrawIndexedQuadStripKind8 DrawIndexedQuadsKind8 DrawIndexedTriangleListKind8
  DrawIndexedTriangleStripKind8 DrawIndexedTriangleFanKind8 DrawIndexedLineLoopKind8 DrawIndexedLineListKind8
  DrawIndexedLineStripKind8 DrawIndexedPointListKind8
  DispatchIndexedLineListKind8 DispatchIndexedLineStripKind8 DispatchIndexedTriangleListKind8
  DispatchIndexedTriangleStripKind8
  ValidateDrawState MapAllocation UnmapAllocation GetSurfaceAttribute GetSurfacePool HalSurfaceAllocationOffset
  CmdBufAddAllocation CmdBufKickoff ForgetCurrentContext3D SwvpEnsureClipCodeArray SwvpRingAdvance SwvpRingCpuToGpu
  PrepareDrawRenderTarget SkipDrawByProfile EmitDrawEpilogue TrackSurfaceUse EmitPipelineSync SwcullIndexedTriangles
  SwcullInitController SwcullUpdateController CmdBufFlush FindVertexShaderEntry
  SwvpProcessVerticesForDraw ClipDraw SwcullDrawPrimitive SwcullDrawIndexedPrimitive16 SwcullDrawIndexedPrimitive32
  SwapPixelProgramVariant)
