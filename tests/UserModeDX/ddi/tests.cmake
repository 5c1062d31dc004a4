# The device tests stand in for the 3D contexts, the resource engine's creation, the surface attributes, the
# video context and the default state, so that a device's creation and destruction can be followed call by
# call; the dirty marking is recorded on its way to the real one. The handlers the device functions reach are
# recorded on their way to the real ones; the shader layer and the render-target surface services are recorded.
orx_test_stand_ins(${prog} tavrune
  Context3DLink CreateContext3D InsertContext3D ReleaseContext3D SelectContext3D SetContext3DClass
  ForgetCurrentContext3D CreateResourceEngine DestroyResourceEngine
  GetSurfaceAttribute GetSurfaceAttributePtr SetSurfaceAttribute LoadDefaultState MarkStateDirty
  HalSurfaceSyncWord SetHalSurfaceSyncWord CreateVideoContext CreateDrawContext DestroyDrawContext
  HalDrawPrimitive HalDrawIndexedPrimitive HalDrawPrimitive2 HalDrawIndexedPrimitive2 DestroyDeferredSurfaces
  DestroyDeviceShaders DeleteVertexShaderFuncHandler DeleteVertexShaderDeclHandler DeletePixelShaderHandler
  CreateVertexShaderFuncHandler CreateVertexShaderDeclHandler CreatePixelShaderHandler SetPixelShaderConstHandler
  SetPixelShaderConstIHandler SetPixelShaderConstBHandler SetVertexShaderConstHandler SetVertexShaderConstIHandler
  SetVertexShaderConstBHandler ClearHandler SetRenderTargetHandler CreateLightHandler
  HalCreateVertexShaderFunc HalCreateVertexShaderDecl HalCreatePixelShader HalSetVertexShaderFunc
  HalSetVertexShaderDecl HalSetVertexShaderLegacy HalSetPixelShader HalDeleteVertexShaderFunc
  HalDeleteVertexShaderDecl HalDeletePixelShader HalSetPixelShaderConst GetSurfaceCapsEx GetSubResourceSurface
  SyncBufferAcrossGpus
  LH_DestroyResource CreateHalResource DestroyHalResource LinkResourceSurfaces GetNextSubSurface SetSubResourceSurface
  SetSurfaceUserMemory HalBlt VideoCreateMixerBuffers VideoFreeMixerBuffers GetVideoParam)
