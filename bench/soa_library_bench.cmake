include(${CMAKE_CURRENT_SOURCE_DIR}/twins/soa_twins.cmake)
