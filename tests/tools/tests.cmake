# The end-to-end program's output is tested by running the program: it is built first and found by its path.
add_dependencies(${prog} orx_e2e)
target_compile_definitions(${prog} PRIVATE ORX_E2E_PROGRAM="$<TARGET_FILE:orx_e2e>")
