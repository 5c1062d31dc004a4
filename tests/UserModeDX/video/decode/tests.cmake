# The decode tests read buffers and pictures from CPU memory the test owns (the surface's mapped memory and
# video state block answer from the test's tables), see the refresh as blit requests, and record the requests
# of the blend copy pass and the cinematic overlay update, which other modules serve, and the dirty marks of
# the 3D state.
orx_test_stand_ins(${prog} tavrune GetSurfaceAttributePtr HalBlt ExecuteDecodeCopyPass UpdateCinematicOverlay
  MarkStateDirty)
