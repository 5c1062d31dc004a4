# The end-to-end tests load the driver modules (as the graphics kernel and the runtime do) and compare what
# the engine ran with the records of both drivers: they link both drivers for those records.
set_property(TARGET ${prog} APPEND PROPERTY ORX_DRIVERS tavrune orlivex)
# The command-stream decoder compares what the engine ran packet by packet.
target_link_libraries(${prog} PRIVATE orx_tools)
# The fixed-function draw tests compare with the texture-stage cascade reference of the generator's tests.
target_sources(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/tests/UserModeDX/ffpipe/ffps_cascade.cpp)
# They run the programs on the shader tests' native pixel interpreter in its program mode.
target_sources(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/tests/UserModeDX/shader/ps_program_mode.cpp)
# The fixed-function scenes run the vertex program the stream carries on the test-side native executor.
target_sources(${prog} PRIVATE ${PROJECT_SOURCE_DIR}/tests/UserModeDX/shader/vs_interpreters.cpp)
# Its entries are the longest under the emulator (minutes each): CTest starts them first.
set_property(TARGET ${prog} PROPERTY ORX_TEST_COST 300)
