# The video tests stand in for the surface's pointer attributes (the video state block and the mapped memory
# of a surface), for the reload of the game patches, for the registry services and for surface creation and
# release, and for the blit front end (the refresh is seen by its blit requests), so that a test chooses what
# they answer and sees every call.
orx_test_stand_ins(${prog} tavrune GetSurfaceAttributePtr LoadGamePatches ReadRegistryDword WriteRegistryValue
  CreateHalResource DestroyHalResource HalBlt)

# The filter programs are read back through the command-stream decoder's instruction reading.
target_link_libraries(${prog} PRIVATE orx_tools)
