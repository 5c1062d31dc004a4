# The end-to-end program runs the chain through both drivers linked statically and reads the records of both.
target_link_libraries(${prog} PRIVATE orlivex_whole tavrune_whole)
# The EDID block the adapter model's DDC port carries comes from the tests' fixtures (orx_build_paths.h).
# The program's parts, one per subsystem whose lines it prints, beside the chain in tools/orx_e2e.cpp.
file(GLOB e2e_parts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/e2e/*.cpp)
target_sources(${prog} PRIVATE ${e2e_parts})
# Its parts compile a few at a time as one unit, as the driver libraries do (cmake/lib_unity.cmake): the program's
# own source, whose using-directive would reach the parts after it, compiles alone.
orx_library_unity(${prog} tools/e2e)
