# The end-to-end program runs the chain through the miniport linked statically, with the user-mode stand-ins
# of tools/standins, and reads the records of both drivers.
target_link_libraries(${prog} PRIVATE orlivex_whole tavrune_whole)
# The EDID block the adapter model's DDC port carries comes from the tests' fixtures.
target_compile_definitions(${prog} PRIVATE ORX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
target_sources(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/tools/standins/umd_standins.cpp)
