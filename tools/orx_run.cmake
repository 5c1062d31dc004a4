# The loaded-module run links neither driver: it opens both modules beside it. It writes its frame as a PNG
# file where the PNG library is available for the target (not in the 32-bit build).
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  find_package(PNG)
endif()
if(PNG_FOUND)
  target_link_libraries(${prog} PRIVATE PNG::PNG)
  target_compile_definitions(${prog} PRIVATE ORX_HAVE_PNG=1)
endif()
