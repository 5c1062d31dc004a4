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
