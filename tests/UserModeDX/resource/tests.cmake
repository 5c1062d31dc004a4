# The resource-engine tests stand in for the surface records' size and kind and for the 3D context's release,
# and record the command words, syncs and GPU masks of the fills.
orx_test_stand_ins(${prog} tavrune HalSurfaceHeight HalSurfaceWidth SetHalSurfaceKindFlags ReleaseContext3D
  CreateZBufferResource CreateSurfaceLayout CreateBufferResource DestroyHalResource ReleaseSurfaceChain
  ReleaseSubResources ReleaseSurfaceAllocations CpuBlt CpuCopyRect
  CmdBufReserve CmdBufCommit CmdBufAddAllocation EmitSync3D WaitForIdle SetGpuMask
  EmitPipelineSync ResourceEngineColorFill FillHierarchicalDepth FillHierarchicalStencil MarkStateDirty HalBlt
  FillRectThrough3D CreateContext3D InsertContext3D SelectContext3D HalSetVertexShaderDecl HalDrawPrimitive2
  SetRenderTarget3D ClearThrough3D ResolveFastClears ResolveDeferredColorClear UpdateTargetListeners
  CreateHalResource
  CmdBufKickoff CreateVideoMemory FreeVideoMemory SendVidMemAllocEscape SendVidMemFreeEscape BltByFormatClass
  FreeSurfaceSnapshots TrackSurfaceUse RotateBltSource RotateBltDest
  HalSurfacePendingLock SetHalSurfacePendingLock HalSurfaceResampledRefCount SetHalSurfaceResampledRefCount
  SurfaceCreateMultisample)
