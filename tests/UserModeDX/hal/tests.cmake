# The hardware layer's, the engine's and the base services' tests share their fixtures and doubles.
include(${PROJECT_SOURCE_DIR}/tests/UserModeDX/layer_support/layer_support.cmake)
