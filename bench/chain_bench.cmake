# The chain starts an adapter through the statically linked miniport: it needs the start-up stand-ins.
target_sources(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/standins/umd_standins.cpp)
