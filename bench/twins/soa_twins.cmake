# The scalar twins of the four-wide kernels, linked into the benchmark that includes this file (it sees
# ${bench_target}): one source built as the true scalar twin (-fno-tree-vectorize) and one as the compiler
# vectorises it.
target_sources(${bench_target} PRIVATE ${PROJECT_SOURCE_DIR}/bench/twins/soa_twins_scalar.cpp
                                     ${PROJECT_SOURCE_DIR}/bench/twins/soa_twins_vectorised.cpp)
set_source_files_properties(${PROJECT_SOURCE_DIR}/bench/twins/soa_twins_scalar.cpp PROPERTIES COMPILE_OPTIONS
                                                                                              -fno-tree-vectorize)
