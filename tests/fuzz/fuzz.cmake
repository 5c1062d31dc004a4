# Fuzz harnesses of the entries that take input from outside (tests/fuzz). Their sources are *.cc, outside
# the test-program glob. Each harness builds twice:
#   - fuzz_replay_<name>: the harness with a plain main that runs every file of tests/fuzz/corpus/<name> once;
#     a CTest in every preset (deterministic, no libFuzzer);
#   - fuzz_<name>: the harness under libFuzzer, only with ORX_FUZZ (the fuzz preset; scripts/fuzz runs it).
# Harnesses link both drivers whole.
option(ORX_FUZZ "Build the libFuzzer harnesses (clang, the fuzz preset)" OFF)
set(ORX_FUZZ_HARNESSES escape render allocation vertex_shader pixel_shader settings swvp_compiler vertex_program)
set(fuzz_dir ${PROJECT_SOURCE_DIR}/tests/fuzz)
set(fuzz_common ${fuzz_dir}/fuzz_rig.cc)

function(orx_fuzz_program prog harness)
  add_executable(${prog} ${fuzz_dir}/fuzz_${harness}.cc ${fuzz_common} ${ARGN})
  target_include_directories(${prog} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${prog} PRIVATE orlivex_whole tavrune_whole orx_platform)
  orx_warnings(${prog})
endfunction()

foreach(harness IN LISTS ORX_FUZZ_HARNESSES)
  orx_fuzz_program(fuzz_replay_${harness} ${harness} ${fuzz_dir}/replay_main.cc)
  add_test(NAME fuzz_replay_${harness} COMMAND fuzz_replay_${harness} ${fuzz_dir}/corpus/${harness})
  set_tests_properties(fuzz_replay_${harness} PROPERTIES LABELS fuzz)
  if(harness STREQUAL "swvp_compiler")
    # The heap stand-in keeps freed blocks for reuse until the heap is destroyed, which this harness's
    # rig never is; LeakSanitizer's check at exit reports them. The harness's live counts after every input are
    # the check.
    set_tests_properties(fuzz_replay_${harness} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
  if(harness STREQUAL "vertex_shader" OR harness STREQUAL "pixel_shader" OR harness STREQUAL "vertex_program")
    # The device this harness opens lives until the process ends, and LeakSanitizer's check at exit reports
    # blocks its 3D context keeps for later compiles; what one input leaves behind is checked by the harness's
    # live counts after every input instead.
    set_tests_properties(fuzz_replay_${harness} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
  if(ORX_FUZZ)
    orx_fuzz_program(fuzz_${harness} ${harness})
    target_link_options(fuzz_${harness} PRIVATE -fsanitize=fuzzer)
  endif()
endforeach()
