# The fixtures and doubles the tests of the hardware layer (hal), the 3D engine (engine) and the base services
# (base) share: a clean platform and private heap per test, the hardware context and adapter fixtures, and the
# doubles of the neighbours those layers reach. Each of the three folders' tests.cmake includes this file.
# The doubles are compiled once, into an object library every one of the three programs links whole, and each
# program declares the same stand-ins, so that a double takes the real function's place in all three alike.
set(orx_layer_support_dir ${CMAKE_CURRENT_LIST_DIR})
if(NOT TARGET orx_umd_layer_doubles)
  file(GLOB orx_layer_doubles_srcs ${orx_layer_support_dir}/doubles/*.cpp)
  add_library(orx_umd_layer_doubles OBJECT ${orx_layer_doubles_srcs})
  target_include_directories(orx_umd_layer_doubles PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(orx_umd_layer_doubles PRIVATE GTest::gtest GTest::gmock orx_platform)
  # Compiled as the programs' own sources are (position-independent executable code), so that it reuses
  # their header image.
  set_target_properties(orx_umd_layer_doubles PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(orx_umd_layer_doubles PRIVATE -fPIE)
  orx_warnings(orx_umd_layer_doubles)
  target_compile_options(orx_umd_layer_doubles PRIVATE ${test_code_options})
  if(TARGET orx_test_pch)
    target_precompile_headers(orx_umd_layer_doubles REUSE_FROM orx_test_pch)
  endif()
  if(ORX_TEST_UNITY_BATCH GREATER 1)
    orx_unity_units(orx_umd_layer_doubles ${ORX_TEST_UNITY_BATCH} ORX_TEST_UNITY_ALONE)
  endif()
  # The placeholder check reads a program's own objects for placeholders; the doubles' objects are read as
  # those of a program of their own that links the user-mode driver.
  set_property(TARGET orx_umd_layer_doubles PROPERTY ORX_DRIVERS tavrune)
  set_property(GLOBAL APPEND PROPERTY ORX_TEST_PROGRAMS orx_umd_layer_doubles)
endif()
target_link_libraries(${prog} PRIVATE orx_umd_layer_doubles)
target_include_directories(${prog} PRIVATE ${orx_layer_support_dir})

# The hardware-layer tests stand in for the 3D contexts, the sync records, the resource engine's creation
# the surface records, the draw module's table and initialisation and the video context the hardware context reaches, so that its own steps can be followed call by call.
# Every double of these starts by handing its call to the real function while the real neighbours are on
# (doubles/real_neighbours.h): the tests of the 3D contexts, the sync records and the engine inside a real
# 3D context turn them on and run the real code throughout.
orx_test_stand_ins(${prog} tavrune QueryPixelShaderOutputs EmitWaitForVBlank
  FreeVideoIntermediateSurfaces RunVideoProcessBlt
  HalSurfaceFirstDword HalSurfaceCompanion SetVertexProgramOutputFlag
  QueryDisplayTileLayout
  LoadOverlayColorControls
  DestroyOverlayUnit FlipOverlayUnits HideOverlays RefreshOverlayAfterUnlock SetOverlayColorKey
  UpdateOverlayFromSurface UpdateOverlayUnits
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
  CreateVideoContext GetVideoParam SetVideoParam SetVideoDecodeKind InitLayoutDescriptors VideoCreateMixerBuffers VideoDecodeExecute
  SwvpRingDestroy SwvpEnsureClipCodeArray SwvpRingAdvance SwvpRingCpuToGpu SwvpProcessVerticesForHalDraw SwvpProcessIndexedVertices SwcullIndexedTriangles
  ClipDraw SwcullDrawPrimitive SwcullDrawIndexedPrimitive16 SwcullDrawIndexedPrimitive32
  VideoFreeMixerBuffers VideoDecodeBeginFrame VideoDecodeEndFrame VideoPrepareResource VideoRefreshSurface
  CreateHalResource DestroyHalResource DestroyDeferredSurfaces GetSubResourceByIndex GetSubResourceByFaceLevel
  SetTexturePalette LinkResourceSurfaces HasSurfaceClone ClearSurfaceClonePending RemoveSurfaceListener
  HalLock HalUnlock HalFlip HalNoteLock SyncBufferAcrossGpus TrackRenderTargetUse
  EmitEngineSyncPacket HalBlt CopyRectStraight CopyRectConverted HalResolveCompanion SetSurfaceColorKey
  SetSurfaceInfoByKind BindPixelShader
  ConfigOneTimeSetup ConfigNoOp ApplyAppCompatFlags QueryDeviceConfig CopyConfigSettings
  QueryTexcoordSampleKind ResolveDeferredColorClear SetConstBlockOutputs QueryKind8StateWord
  CreateHalPalette UpdateHalPalette SetHalPaletteFlags DestroyHalPalette GenerateMipLevelsMultiGpu
  SubstituteRenderTarget TrackSurfaceUse
  SimulatorLibraryLoaded DirectHwAdapterOps
  ReadWholeFile
  ReadUserSettings
  SimFrameMarker SimCommand3 SimCommand4 ServiceVideoIoctl
  PrepareEngineStateForBlt)
