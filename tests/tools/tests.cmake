# The end-to-end program's output is tested by running the program: it is built first and found by its path.
# Where 32-bit programs need an emulator, the test (itself run under it) starts the program through the same
# emulator: a shell started from an emulated process runs natively and cannot execute a 32-bit program itself.
add_dependencies(${prog} orx_e2e)
set(e2e_runner "")
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " e2e_runner)
  string(APPEND e2e_runner " ")
endif()
target_compile_definitions(${prog} PRIVATE ORX_E2E_COMMAND="${e2e_runner}$<TARGET_FILE:orx_e2e>")

# The loaded-module run is tested the same way; its frame is read back with the PNG library where the program
# writes one.
add_dependencies(${prog} orx_run)
target_compile_definitions(${prog} PRIVATE ORX_RUN_COMMAND="${e2e_runner}$<TARGET_FILE:orx_run>")
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_package(PNG)
endif()
if(PNG_FOUND)
  target_link_libraries(${prog} PRIVATE PNG::PNG)
  target_compile_definitions(${prog} PRIVATE ORX_TEST_HAVE_PNG=1)
endif()

# The hand-written list the loaded-module run's command stream is compared with.
target_compile_definitions(${prog} PRIVATE
  ORX_LOADED_RUN_PACKETS="${PROJECT_SOURCE_DIR}/tests/endtoend/loaded_run_packets.txt")

# The end-to-end tests of a process share one run of the program (seconds, many more under the sanitizers or the
# emulator), and each entry starts it once: two entries spread the loaded-module runs over two cores without
# running the end-to-end program more often than that.
set_property(TARGET ${prog} PROPERTY ORX_TEST_SHARDS 2)
# Each entry runs the programs under test once, about a minute and a half under the emulator: started early.
set_property(TARGET ${prog} PROPERTY ORX_TEST_COST 90)

# The benchmark table is tested by running it on planted results with the build's Python interpreter.
target_compile_definitions(${prog} PRIVATE ORX_PYTHON="${Python3_EXECUTABLE}"
                                           ORX_BENCH_TABLE="${PROJECT_SOURCE_DIR}/tools/bench_table.py")
