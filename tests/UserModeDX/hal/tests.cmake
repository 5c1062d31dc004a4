# The hardware-layer tests stand in for the 3D contexts, the sync records, the resource engine's creation
# the surface records, the draw module's table and initialisation and the video context the hardware context reaches, so that its own steps can be followed call by call.
# Every double of these starts by handing its call to the real function while the real neighbours are on
# (doubles/real_neighbours.h): the tests of the 3D contexts, the sync records and the engine inside a real
# 3D context turn them on and run the real code throughout.
orx_test_stand_ins(${prog} tavrune
  LoadOverlayColorControls
  Context3DGpuMask Context3DLink Context3DMarkerOp Context3DMultiGpuWord CreateContext3D InsertContext3D
  ReleaseContext3D SelectContext3D ForgetCurrentContext3D CreateDrawContext DestroyDrawContext
  HalSetVertexShaderDecl HalSetVertexShaderFunc MarkStateDirty ComputeDerivedDepthState InitVertexVariantList
  MapVertexShaderInputs
  CreateSyncRecord DestroySyncRecord IssueSyncRecord QuerySyncRecord
  CreateResourceEngine DestroyResourceEngine
  CopySurfacePixelFormat GetNextSubSurface GetSubResourceSurface GetSurfaceAltMemory GetSurfaceAttribute
  GetSurfaceAttributePtr GetSurfaceCapsEx GetSurfaceFormat GetSurfacePool GetSurfaceUserMemory
  HalSurfaceAllocationHandle HalSurfaceAllocationOffset HalSurfaceFlagWord HalSurfaceFormatCode HalSurfaceHeight
  HalSurfaceKindFlags HalSurfaceLockCount HalSurfaceWidth HalSyncSurfaceForCpu LockSurfaceAllocation
  MapAllocation MarkSurfaceContentChanged SetHalSurfaceFlagWord SetHalSurfaceKindFlags SetHalSurfaceLockCount
  SetSubResourceSurface SetSurfaceAttribute SetSurfaceAttributePtr SetSurfaceFormat SetSurfaceLockHint
  SetSurfaceUserMemory UnlockSurfaceAllocation VidMemInitHook VidMemTermHook
  InitDrawModule DrawOpsTable
  CreateVideoContext GetVideoParam SetVideoParam SetVideoDecodeKind InitLayoutDescriptors VideoCreateMixerBuffers
  SwvpRingDestroy SwvpEnsureClipCodeArray SwvpRingAdvance SwvpRingCpuToGpu SwvpProcessVerticesForHalDraw SwvpProcessIndexedVertices SwcullIndexedTriangles
  ClipDraw SwcullDrawPrimitive SwcullDrawIndexedPrimitive16 SwcullDrawIndexedPrimitive32
  VideoFreeMixerBuffers VideoDecodeBeginFrame VideoDecodeEndFrame VideoPrepareResource VideoRefreshSurface
  CreateHalResource DestroyHalResource DestroyDeferredSurfaces GetSubResourceByIndex GetSubResourceByFaceLevel
  SetTexturePalette LinkResourceSurfaces HasSurfaceClone ClearSurfaceClonePending RemoveSurfaceListener
  HalLock HalUnlock HalFlip HalNoteLock SyncBufferAcrossGpus TrackRenderTargetUse
  EmitEngineSyncPacket HalBlt CopyRectStraight CopyRectConverted HalResolveCompanion SetSurfaceColorKey
  SetSurfaceInfoByKind BindPixelShader
  ConfigOneTimeSetup ConfigNoOp ApplyAppCompatFlags QueryDeviceConfig CopyConfigSettings
  QueryTexcoordSampleKind ResolveDeferredColorClear
  CreateHalPalette UpdateHalPalette SetHalPaletteFlags DestroyHalPalette GenerateMipLevelsMultiGpu
  SubstituteRenderTarget TrackSurfaceUse
  SimulatorLibraryLoaded
  ReadWholeFile
  ReadUserSettings
  SimFrameMarker SimCommand3 SimCommand4 ServiceVideoIoctl)
