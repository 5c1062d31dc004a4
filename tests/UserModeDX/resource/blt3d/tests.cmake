# The engine's 3D copy over a recorded Blt3D (each request with its constants, program tokens and the surfaces as
# the draw sees them); the video module's scaler state and the plane views' creation and release are doubles.
orx_test_stand_ins(${prog} tavrune Blt3D VideoScalerMode VideoScalerFlags VideoScalerSharpness CreateTempSurface
  DestroyTempSurface)
