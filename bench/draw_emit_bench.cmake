# The draws start an adapter through the statically linked miniport: they need the start-up stand-ins.
target_sources(bench_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tools/standins/umd_standins.cpp)
