# The generated vertex code's figure for the 32-bit build (bench/i386/swvp_codegen_figure.cpp): the one build
# whose code runs the generated vertex programs. It needs no Google Benchmark (none exists for 32-bit here) and
# no ORX_BENCH. CTest runs it once as a smoke (label bench): its checks against the reference interpreter and
# one short sample, under the emulator where the machine cannot run 32-bit code itself; it judges no figure.
add_executable(bench_swvp_codegen_figure
               ${PROJECT_SOURCE_DIR}/bench/i386/swvp_codegen_figure.cpp
               ${PROJECT_SOURCE_DIR}/bench/support/vs_lane_interpreter.cpp
               ${PROJECT_SOURCE_DIR}/tests/UserModeDX/shader/vs_interpreters.cpp
               ${PROJECT_SOURCE_DIR}/tests/support/shader_token_builder.cpp)
target_include_directories(bench_swvp_codegen_figure PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_swvp_codegen_figure PRIVATE tavrune_whole orx_platform)
target_compile_definitions(bench_swvp_codegen_figure PRIVATE ORX_FIGURE_BUILD_TYPE="${CMAKE_BUILD_TYPE}")
orx_warnings(bench_swvp_codegen_figure)
set(figure_smoke_args --smoke)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  list(APPEND figure_smoke_args --emulated)
endif()
add_test(NAME bench_smoke_swvp_codegen_figure COMMAND bench_swvp_codegen_figure ${figure_smoke_args})
set_tests_properties(bench_smoke_swvp_codegen_figure PROPERTIES LABELS bench)
