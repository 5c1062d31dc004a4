# The compiled code is compared with the tests' reference interpreter on the same programs.
target_sources(${bench_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/UserModeDX/shader/vs_interpreters.cpp
                                     ${PROJECT_SOURCE_DIR}/tests/support/shader_token_builder.cpp)
target_include_directories(${bench_target} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
