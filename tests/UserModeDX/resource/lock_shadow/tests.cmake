# The lock shadows and views: surface creation and release, the blit path, the engine copy, the turned copies
# and the multi-GPU tracking are recorded, the memory probe is scripted; the shadows get real heap memory.
orx_test_stand_ins(${prog} tavrune CreateHalResource DestroyHalResource HalBlt EngineCopyRect TrackSurfaceUse
  UnlockSurfaceAllocation CopyFromRotatedSurface CopyToRotatedSurface ProbeWritable)
