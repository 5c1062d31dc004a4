# The draw tests stand in for what the draw entries reach in the hardware context (the sync forwarder, the
# quirk-flag query, the two software-processing bodies), the shader binding, the dirty marking, the draw
# surfaces' preparation and the stride-0 copy, to follow every call the entries make. The hardware context's draw functions stay real: they reach the real table.
orx_test_stand_ins(${prog} tavrune EmitSync3D QueryDrawFlags3D DrawPrimitiveBody DrawIndexedPrimitiveBody
  HalSetVertexShaderDecl HalSetVertexShaderFunc MarkStateDirty HalPrepareDrawSurfaces CopyIndexDataLocked)
