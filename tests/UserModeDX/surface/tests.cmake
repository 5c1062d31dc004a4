# The surface tests answer the device layer's allocation locks themselves (recording doubles), and may give the
# application patch table an entry it does not have (the raw mip-chain copy). The 3D blit's tests record the
# context creation, the shader layer and the draw, and the dirty marks on their way to the real marking. The
# render-operation tests record the multi-GPU planning's surfaces. The video hooks of a blit to the primary are
# noted as calls.
orx_test_stand_ins(${prog} tavrune LH_LockAllocation LH_UnlockAllocation LookupPatchFlags HalBlt
  CreateContext3D MarkStateDirty QueryDrawInfo HalCreateVertexShaderDecl HalSetVertexShaderDecl HalSetVertexShaderFunc
  HalCreatePixelShader HalSetPixelShader HalDrawPrimitive2 PlanMultiGpuRendering
  DrawGpuOverlays EmitPresentVBlankWait)
