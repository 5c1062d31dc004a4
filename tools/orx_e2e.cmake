# The end-to-end program runs the chain through both drivers linked statically and reads the records of both.
target_link_libraries(${prog} PRIVATE orlivex_whole tavrune_whole)
# The EDID block the adapter model's DDC port carries comes from the tests' fixtures.
target_compile_definitions(${prog} PRIVATE ORX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
