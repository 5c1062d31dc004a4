# Fuzz harnesses of the entries that take input from outside (tests/fuzz). Their sources are *.cc, outside
# the test-program glob. Each harness builds twice:
#   - into fuzz_replay, the one program of every harness with a plain main: `fuzz_replay <name> FILES...` runs
#     every file of tests/fuzz/corpus/<name> once through harness <name>; a CTest fuzz_replay_<name> in every
#     preset (deterministic, no libFuzzer). One program, not one per harness: a link with both drivers whole
#     (and the sanitizers) cost more than a harness's compile;
#   - fuzz_<name>: the harness under libFuzzer, only with ORX_FUZZ (the fuzz preset; scripts/fuzz runs it).
# Harnesses link both drivers whole. The harnesses are those of tests/fuzz/harnesses.txt, the one list that
# scripts/fuzz and the fuzzing table of docs/fuzzing.md also come from (the CTest fuzz_harness_table checks the table).
option(ORX_FUZZ "Build the libFuzzer harnesses (clang, the fuzz preset)" OFF)
set(fuzz_dir ${PROJECT_SOURCE_DIR}/tests/fuzz)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${fuzz_dir}/harnesses.txt)
file(STRINGS ${fuzz_dir}/harnesses.txt fuzz_list_lines REGEX "^[a-z0-9_]+ *\\|")
set(ORX_FUZZ_HARNESSES "")
foreach(line IN LISTS fuzz_list_lines)
  string(REGEX REPLACE " *\\|.*" "" harness "${line}")
  list(APPEND ORX_FUZZ_HARNESSES ${harness})
endforeach()
# The rig's header and the platform headers every harness includes, parsed once for all of them: a harness
# spent most of its compile parsing them. The harnesses and the rig reuse this one header image, built with
# their options (position-independent executable code, the preset's flags).
add_library(orx_fuzz_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
target_include_directories(orx_fuzz_pch PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(orx_fuzz_pch PRIVATE orx_platform)
set_target_properties(orx_fuzz_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(orx_fuzz_pch PRIVATE -fPIE)
orx_warnings(orx_fuzz_pch)
target_precompile_headers(orx_fuzz_pch PRIVATE <cstdio> <cstdlib> [["tests/fuzz/fuzz_rig.h"]]
                          [["platform/kernel/control.h"]])
# The rig every harness shares, built once.
add_library(orx_fuzz_rig OBJECT ${fuzz_dir}/fuzz_rig.cc)
target_include_directories(orx_fuzz_rig PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(orx_fuzz_rig PRIVATE orx_platform)
set_target_properties(orx_fuzz_rig PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_compile_options(orx_fuzz_rig PRIVATE -fPIE)
orx_warnings(orx_fuzz_rig)
target_precompile_headers(orx_fuzz_rig REUSE_FROM orx_fuzz_pch)

function(orx_fuzz_program prog harness)
  add_executable(${prog} ${fuzz_dir}/fuzz_${harness}.cc $<TARGET_OBJECTS:orx_fuzz_rig> ${ARGN})
  target_include_directories(${prog} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${prog} PRIVATE orlivex_whole tavrune_whole orx_platform)
  orx_warnings(${prog})
  target_precompile_headers(${prog} REUSE_FROM orx_fuzz_pch)
endfunction()

# The replay program: each harness through a generated wrapper that names its entry orx_fuzz_replay_<name>,
# and the table of names and entries replay_main.cc chooses from.
set(fuzz_replay_dir ${CMAKE_BINARY_DIR}/generated/fuzz_replay)
set(fuzz_replay_sources "")
set(fuzz_replay_declarations "")
set(fuzz_replay_rows "")
foreach(harness IN LISTS ORX_FUZZ_HARNESSES)
  file(CONFIGURE OUTPUT ${fuzz_replay_dir}/fuzz_${harness}.cc CONTENT "// Made by cmake: harness ${harness} in the replay program, its entry renamed.
#define LLVMFuzzerTestOneInput orx_fuzz_replay_${harness}
#include \"tests/fuzz/fuzz_${harness}.cc\"
")
  list(APPEND fuzz_replay_sources ${fuzz_replay_dir}/fuzz_${harness}.cc)
  string(APPEND fuzz_replay_declarations "extern \"C\" int orx_fuzz_replay_${harness}(const uint8_t* data, size_t size);\n")
  string(APPEND fuzz_replay_rows "    {\"${harness}\", orx_fuzz_replay_${harness}},\n")
endforeach()
file(CONFIGURE OUTPUT ${fuzz_replay_dir}/replay_harnesses.cc CONTENT "// Made by cmake: the harnesses of the replay program (tests/fuzz/harnesses.txt).
#include \"tests/fuzz/replay_harnesses.h\"

${fuzz_replay_declarations}
const ReplayHarness kReplayHarnesses[] = {
${fuzz_replay_rows}};
const size_t kReplayHarnessCount = sizeof kReplayHarnesses / sizeof kReplayHarnesses[0];
")
add_executable(fuzz_replay ${fuzz_replay_sources} ${fuzz_replay_dir}/replay_harnesses.cc ${fuzz_dir}/replay_main.cc
                           $<TARGET_OBJECTS:orx_fuzz_rig>)
target_include_directories(fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_replay PRIVATE orlivex_whole tavrune_whole orx_platform)
orx_warnings(fuzz_replay)
target_precompile_headers(fuzz_replay REUSE_FROM orx_fuzz_pch)
set_source_files_properties(${fuzz_replay_dir}/replay_harnesses.cc ${fuzz_dir}/replay_main.cc
                            PROPERTIES SKIP_PRECOMPILE_HEADERS ON)

foreach(harness IN LISTS ORX_FUZZ_HARNESSES)
  add_test(NAME fuzz_replay_${harness} COMMAND fuzz_replay ${harness} ${fuzz_dir}/corpus/${harness})
  set_tests_properties(fuzz_replay_${harness} PROPERTIES LABELS fuzz)
  if(harness STREQUAL "swvp_compiler")
    # The heap stand-in keeps freed blocks for reuse until the heap is destroyed, which this harness's
    # rig never is; LeakSanitizer's check at exit reports them. The harness's live counts after every input are
    # the check.
    set_tests_properties(fuzz_replay_${harness} PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0")
  endif()
  if(harness STREQUAL "vertex_shader" OR harness STREQUAL "pixel_shader" OR harness STREQUAL "vertex_program" OR
     harness STREQUAL "device_args")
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

# A short repeatable fuzzing run of the render harness (fuzz_replay's --mutations: the seeds, then inputs mutated
# from them by a fixed generator) must find a bound fault planted in the command intake: fuzz_planted_render is
# the render harness over a copy of the intake compiled with ORX_PLANTED_BOUND_FAULT (each vertex stream held to
# its first vertex, as the intake once did), standing in for the real intake's entries. The test passes only on
# the harness's finding (the engine reached outside the buffer's allocations, or another process's memory
# changed); the same run over the real intake is fuzz_mutate_render, which must find nothing.
file(CONFIGURE OUTPUT ${fuzz_replay_dir}/render_patch_planted.cpp CONTENT "// Made by cmake: the command intake with its planted bound fault.
#define ORX_PLANTED_BOUND_FAULT 1
#include \"miniport/core/render_patch.cpp\"
")
file(CONFIGURE OUTPUT ${fuzz_replay_dir}/replay_planted.cc CONTENT "// Made by cmake: the one harness of fuzz_planted_render.
#include \"tests/fuzz/replay_harnesses.h\"

extern \"C\" int orx_fuzz_replay_render(const uint8_t* data, size_t size);
const ReplayHarness kReplayHarnesses[] = {{\"render\", orx_fuzz_replay_render}};
const size_t kReplayHarnessCount = 1;
")
add_executable(fuzz_planted_render ${fuzz_replay_dir}/fuzz_render.cc ${fuzz_replay_dir}/replay_planted.cc
                                   ${fuzz_dir}/replay_main.cc ${fuzz_replay_dir}/render_patch_planted.cpp
                                   $<TARGET_OBJECTS:orx_fuzz_rig>)
target_include_directories(fuzz_planted_render PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(fuzz_planted_render PRIVATE tavrune_whole orx_platform)
orx_test_stand_ins(fuzz_planted_render orlivex DxgkDdiRender DxgkDdiPatch ApplyPatchLocation)
orx_warnings(fuzz_planted_render)
set(fuzz_hunt_args --mutations 1 100000 ${fuzz_dir}/corpus/render)
add_test(NAME fuzz_finds_a_planted_bound_fault COMMAND fuzz_planted_render render ${fuzz_hunt_args})
set_tests_properties(fuzz_finds_a_planted_bound_fault PROPERTIES LABELS fuzz PASS_REGULAR_EXPRESSION
  "render: (the engine reached outside the buffer's allocations|byte [0-9]+ of another process's allocation changed).*replay: finding on mutation")
add_test(NAME fuzz_mutate_render COMMAND fuzz_replay render ${fuzz_hunt_args})
set_tests_properties(fuzz_mutate_render PROPERTIES LABELS fuzz)

add_test(NAME fuzz_harness_table COMMAND ${Python3_EXECUTABLE} ${fuzz_dir}/harness_table.py check
                                         ${PROJECT_SOURCE_DIR}/docs/fuzzing.md)
set_tests_properties(fuzz_harness_table PROPERTIES LABELS fuzz)
