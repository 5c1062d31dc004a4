# Helpers of the top-level build. Sources are found by folder, so adding a file needs no edit here.

find_program(ORX_CCACHE ccache)
if(ORX_CCACHE)
  # The test programs use a precompiled header; ccache caches such compiles only when told that the header's
  # macros and time stamps do not change the objects.
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${ORX_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_SLOPPINESS=pch_defines,time_macros ${ORX_CCACHE})
endif()

# The Python interpreter itself, not a launcher in front of it: a python3 on the PATH may be a version manager's
# shim, a script that spends over a second of CPU choosing the interpreter each time it starts it, and the build's
# Python steps (the stand-in archives) and many CTest entries (the checks, every benchmark smoke) start one each.
if(NOT DEFINED Python3_EXECUTABLE)
  find_program(ORX_PYTHON3_ON_PATH python3)
  if(ORX_PYTHON3_ON_PATH)
    execute_process(COMMAND ${ORX_PYTHON3_ON_PATH} -c "import sys; print(sys.executable)" RESULT_VARIABLE found
                    OUTPUT_VARIABLE interpreter OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(found EQUAL 0 AND EXISTS "${interpreter}")
      set(Python3_EXECUTABLE "${interpreter}" CACHE FILEPATH "The Python interpreter (not a launcher script)")
    endif()
  endif()
endif()

# Programs and libraries are linked with lld where the compiler can use it (scripts/setup installs it): every
# test and benchmark program links a whole driver or two, and the many links are a good part of a build on a small
# machine. ORX_LLD=OFF keeps the system's default linker.
option(ORX_LLD "Link with lld when the compiler can use it" ON)
if(ORX_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld ORX_HAVE_LLD)
  if(ORX_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Warnings for our own code (never for GoogleTest's).
function(orx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(ORX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# 32-bit programs may not run on every kernel: fall back to qemu-i386 when they do not.
function(orx_setup_emulator)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    return()
  endif()
  set(src ${CMAKE_BINARY_DIR}/orx_probe32.c)
  set(exe ${CMAKE_BINARY_DIR}/orx_probe32)
  file(WRITE ${src} "int main(void){return 0;}\n")
  execute_process(COMMAND ${CMAKE_C_COMPILER} -m32 ${src} -o ${exe} RESULT_VARIABLE built OUTPUT_QUIET ERROR_QUIET)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "cannot build 32-bit programs: install g++-multilib (scripts/setup)")
  endif()
  execute_process(COMMAND ${exe} RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET)
  if(ran EQUAL 0)
    message(STATUS "32-bit programs run natively")
  else()
    find_program(ORX_QEMU_I386 qemu-i386 REQUIRED)
    message(STATUS "32-bit programs run under ${ORX_QEMU_I386}")
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORX_QEMU_I386} CACHE FILEPATH "" FORCE)
  endif()
endfunction()

function(orx_setup_googletest)
  orx_setup_emulator()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own sources are test code too, compiled as the test programs are (orx_test_code_options):
  # unoptimised, gtest-all.cc took a third less to compile; the sanitizers' checks are for our code.
  orx_test_code_options(options)
  foreach(lib IN ITEMS gtest gtest_main gmock gmock_main)
    target_compile_options(${lib} PRIVATE ${options})
  endforeach()
endfunction()

# The options of test code (the test programs, tests/support, the header images, GoogleTest's own sources), after
# the preset's. In the Debug presets test code is compiled without optimisation (-O0 after the preset's -O1): a
# test source is mostly GoogleTest's assertion macros, whose expansion made a test object cost five times a
# driver object to compile, three quarters of it in optimisation; the tests check the drivers' code, which keeps
# the preset's options. The undefined-behaviour sanitizer checks the drivers', the platform's and the tools'
# code, not the test code's own: its checks of GoogleTest's macro expansions were about a third of a test unit's
# compile time. The address sanitizer instruments test code as before (an overrun of a test's buffer by the code
# under test is found either way).
function(orx_test_code_options out)
  set(options)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(options -O0)
  endif()
  if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=[^ ]*undefined")
    list(APPEND options -fno-sanitize=undefined)
  endif()
  set(${out} ${options} PARENT_SCOPE)
endfunction()

function(orx_sources out)
  set(files)
  foreach(folder IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.c)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# The driver and platform libraries compile their sources a few at a time as one unit (a unity build):
# a driver source spends most of its compile time parsing the driver and platform headers it includes, once per
# source. ORX_LIB_UNITY_BATCH sources make one unit (1 compiles each source alone). The sources of a unit share
# one translation unit, so a file-local name (anonymous namespace, static, macro) must be unique among the
# sources a unit may group: the libraries built this way are listed in cmake/lib_unity.cmake, and a source of
# theirs whose file-local names clash with a neighbour's is listed there and compiled alone. Generated parsers
# and scanners are always compiled alone (Generators.cmake). A unit includes each source once, so
# -Wsubobject-linkage (a type with internal linkage used by one defined in an included file) does not apply.
set(ORX_LIB_UNITY_BATCH 16 CACHE STRING "Driver and platform sources compiled as one unit, at most (1: each alone)")
include(${CMAKE_CURRENT_LIST_DIR}/lib_unity.cmake)
# Writes the units of a target by hand rather than with CMake's UNITY_BUILD, whose units include each source by
# its absolute path: the compiler cache keys a compile on the unit's text, so every unit missed the cache in any
# other checkout. These units name each source from the source tree's root (found through the target's include
# path), in the order and batches CMake would make. A source listed as alone, a generated one and one marked
# SKIP_UNITY_BUILD_INCLUSION compile by themselves.
function(orx_unity_units target batch alone)
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  get_target_property(sources ${target} SOURCES)
  set(unit_dir ${CMAKE_BINARY_DIR}/unity/${target})
  set(members)
  set(count 0)
  set(index 0)
  set(units)
  set(kept)
  foreach(src IN LISTS sources)
    get_filename_component(src ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${src})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT src MATCHES "\\.(cpp|cc|cxx)$" OR rel MATCHES "^\\.\\." OR src MATCHES "^${CMAKE_BINARY_DIR}/"
       OR skip OR rel IN_LIST ${alone})
      list(APPEND kept ${src})
      continue()
    endif()
    string(APPEND members "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL batch)
      file(CONFIGURE OUTPUT ${unit_dir}/unity_${index}.cpp CONTENT "${members}" @ONLY)
      list(APPEND units ${unit_dir}/unity_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(members)
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    file(CONFIGURE OUTPUT ${unit_dir}/unity_${index}.cpp CONTENT "${members}" @ONLY)
    list(APPEND units ${unit_dir}/unity_${index}.cpp)
  endif()
  # The target compiles its units in place of the sources they include; the sources themselves keep no
  # property, so another target may still compile one of them alone.
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
endfunction()

function(orx_library_unity target folder)
  if(NOT ORX_LIB_UNITY_BATCH GREATER 1 OR NOT folder IN_LIST ORX_LIB_UNITY_FOLDERS)
    return()
  endif()
  orx_unity_units(${target} ${ORX_LIB_UNITY_BATCH} ORX_LIB_UNITY_ALONE)
endfunction()

# One library per subsystem folder. A subsystem names the subsystems it calls (USES); the boundary check
# (tools/check/boundaries.py) fails when its objects call into a subsystem it does not name, so a new call
# across subsystems is a visible edit here. A folder without sources yet makes no library.
#   orx_add_subsystem(<driver> <folder> [USES <folder>...] [UPWARD <folder>...])
# USES names the subsystems below it in the layer order of tools/check/boundaries.py; UPWARD names a subsystem it
# calls although that one sits in its own layer or above (each such edge carries its reason in CMakeLists.txt).
function(orx_add_subsystem driver folder)
  cmake_parse_arguments(S "" "" "USES;UPWARD" ${ARGN})
  orx_sources(files ${folder})
  string(REPLACE "/" "_" name "orx_${folder}")
  string(REPLACE ";" "," uses "${S_USES};${S_UPWARD}")
  string(REPLACE ";" "," upward "${S_UPWARD}")
  set_property(GLOBAL APPEND PROPERTY ORX_BOUNDARIES "${folder}:${uses}:${upward}")
  if(NOT files)
    return()
  endif()
  add_library(${name} OBJECT ${files})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC orx_platform)
  orx_warnings(${name})
  orx_library_unity(${name} ${folder})
  set_property(GLOBAL APPEND PROPERTY ORX_SUBSYSTEMS_${driver} ${name})
  set_property(GLOBAL APPEND PROPERTY ORX_SUBSYSTEM_OBJECTS "${folder}=$<JOIN:$<TARGET_OBJECTS:${name}>,|>")
endfunction()

# A driver: the objects of its subsystems as one archive (<driver>_static) and, for tests and tools, that
# archive linked whole (<driver>_whole), so that a program gets every object and never depends on which archive
# member the linker happens to pull. A test double of a real function is declared (orx_test_stand_ins).
function(orx_add_driver driver)
  get_property(subsystems GLOBAL PROPERTY ORX_SUBSYSTEMS_${driver})
  set(objects)
  foreach(s IN LISTS subsystems)
    list(APPEND objects $<TARGET_OBJECTS:${s}>)
  endforeach()
  add_library(${driver}_static STATIC ${objects})
  target_include_directories(${driver}_static PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${driver}_static PUBLIC orx_platform)
  add_library(${driver}_whole INTERFACE)
  target_link_libraries(${driver}_whole INTERFACE "$<LINK_LIBRARY:WHOLE_ARCHIVE,${driver}_static>" orx_platform)
  # The object list of the driver, for the stand-in archives of test programs.
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/checks/${driver}.objects CONTENT "$<JOIN:${objects},\n>\n")
endfunction()

# The loadable driver: exports only what the map file names.
function(orx_add_driver_module module mapfile driver)
  get_property(subsystems GLOBAL PROPERTY ORX_SUBSYSTEMS_${driver})
  set(objects)
  foreach(s IN LISTS subsystems)
    list(APPEND objects $<TARGET_OBJECTS:${s}>)
  endforeach()
  add_library(${module} SHARED ${objects})
  target_link_libraries(${module} PRIVATE orx_platform)
  target_link_options(${module} PRIVATE -Wl,--version-script=${mapfile})
  # Every symbol resolved at link time, except under clang's sanitizers (the fuzz preset): their run-time
  # is linked into the program that loads the module, never into a shared library.
  if(NOT ORX_FUZZ)
    target_link_options(${module} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${module} PROPERTIES LINK_DEPENDS ${mapfile})
endfunction()

# A test program that stands in for real functions of a driver (not placeholders, which any strong definition
# replaces) says which, in its folder's tests.cmake:
#   orx_test_stand_ins(${prog} <driver> <function>...)
# It then links a variant of the driver archive in which exactly those functions are weak, so that the program's
# own definitions take their place in every call, and each real one stays callable as orx_real_<function>
# (tests/support/stand_ins.h). Any other function defined twice fails the link. The archive is thin: it names the
# driver's objects where they lie and holds changed copies of only the few that define a listed function (a full
# copy of the driver archive per program cost seconds of step time each).
function(orx_test_stand_ins prog driver)
  set(names ${ARGN})
  set(list_file ${CMAKE_BINARY_DIR}/checks/${prog}.stand_ins)
  string(REPLACE ";" "\n" content "${names}")
  file(WRITE ${list_file}.in "${content}\n")
  configure_file(${list_file}.in ${list_file} COPYONLY)
  set(archive ${CMAKE_BINARY_DIR}/checks/lib${prog}_${driver}.a)
  add_custom_command(
    OUTPUT ${archive}
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/check/stand_ins.py --objects
            ${CMAKE_BINARY_DIR}/checks/${driver}.objects --names ${list_file} --output ${archive}
            --objcopy ${CMAKE_OBJCOPY} --readelf ${CMAKE_READELF} --ar ${CMAKE_AR}
    DEPENDS ${driver}_static ${list_file} ${PROJECT_SOURCE_DIR}/tools/check/stand_ins.py
    COMMENT "Stand-in archive of ${driver} for ${prog}")
  add_custom_target(${prog}_${driver}_stand_ins DEPENDS ${archive})
  add_dependencies(${prog} ${prog}_${driver}_stand_ins)
  set_property(TARGET ${prog} APPEND PROPERTY ORX_STAND_IN_DRIVERS ${driver})
  set_property(TARGET ${prog} APPEND PROPERTY LINK_DEPENDS ${archive})
  target_link_libraries(${prog} PRIVATE -Wl,--whole-archive ${archive} -Wl,--no-whole-archive)
endfunction()

function(orx_add_platform)
  orx_sources(files platform)
  add_library(orx_platform SHARED ${files})
  target_include_directories(orx_platform PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(orx_platform PUBLIC ${CMAKE_DL_LIBS})
  orx_warnings(orx_platform)
  orx_library_unity(orx_platform platform)
endfunction()

# The build-tree paths a program needs at run time (the driver modules beside it, the fixtures of the source
# tree) come from one generated header, not from definitions on the command line: the compiler cache keys a
# compile on its command line, and an absolute path there would make every object of a test program miss the
# cache in any other checkout or build folder. Only the few sources that include the header depend on it.
function(orx_build_paths target)
  set(header ${CMAKE_BINARY_DIR}/generated/paths/orx_build_paths.h)
  get_property(done GLOBAL PROPERTY ORX_BUILD_PATHS_HEADER)
  if(NOT done)
    file(GENERATE OUTPUT ${header}
         CONTENT "// Made by cmake: where this build keeps the driver modules, and the source tree.\n#pragma once\n#define ORX_MODULE_DIR \"$<TARGET_FILE_DIR:Orlivex>\"\n#define ORX_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\"\n")
    set_property(GLOBAL PROPERTY ORX_BUILD_PATHS_HEADER ON)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_BINARY_DIR}/generated/paths)
endfunction()

function(orx_add_tools)
  file(GLOB lib_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/lib/*.cpp)
  if(lib_files)
    add_library(orx_tools STATIC ${lib_files})
    target_link_libraries(orx_tools PUBLIC orx_platform)
    orx_warnings(orx_tools)
  endif()
  file(GLOB programs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*.cpp)
  foreach(src IN LISTS programs)
    get_filename_component(prog ${src} NAME_WE)
    add_executable(${prog} ${src})
    target_link_libraries(${prog} PRIVATE orx_platform)
    if(TARGET orx_tools)
      target_link_libraries(${prog} PRIVATE orx_tools)
    endif()
    orx_warnings(${prog})
    # The program finds the driver modules beside itself.
    add_dependencies(${prog} Orlivex Tavrune)
    orx_build_paths(${prog})
    # A program may add settings of its own in tools/<program>.cmake (it sees ${prog}).
    if(EXISTS ${PROJECT_SOURCE_DIR}/tools/${prog}.cmake)
      include(${PROJECT_SOURCE_DIR}/tools/${prog}.cmake)
    endif()
  endforeach()
endfunction()

# A test program runs as a few CTest entries, each one process that runs a share of its tests (GoogleTest's
# sharding: test i of the program runs in shard i modulo the count). A process per test cost more than the
# tests themselves: the sanitizers' and, in the 32-bit build, the emulator's start-up each time. The count
# grows with the program's tests (ORX_TESTS_PER_SHARD, counted in its sources) so that long programs still
# spread over the cores; a program whose tests each take long (they start programs of their own) sets its count
# in its tests.cmake: set_property(TARGET ${prog} PROPERTY ORX_TEST_SHARDS <count>). A failed entry prints its
# process's GoogleTest output, which names each failed test; one test runs alone with
# `<program> --gtest_filter=Suite.Name`.
set(ORX_TESTS_PER_SHARD 40 CACHE STRING "Tests of a program that one CTest entry runs, about")
function(orx_add_gtest_shards prog label)
  set(count 0)
  foreach(src IN LISTS ARGN)
    file(STRINGS ${src} lines REGEX "^ *(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P) *\\(")
    list(LENGTH lines n)
    math(EXPR count "${count} + ${n}")
  endforeach()
  math(EXPR shards "(${count} + ${ORX_TESTS_PER_SHARD} - 1) / ${ORX_TESTS_PER_SHARD}")
  get_property(wanted TARGET ${prog} PROPERTY ORX_TEST_SHARDS)
  if(wanted)
    set(shards ${wanted})
  endif()
  if(shards LESS 1)
    set(shards 1)
  endif()
  # CTest starts the entries of the highest cost first. A clone has no record of earlier runs' times, and the
  # entries would start in the order of the folders: on two cores an entry of several minutes that starts last
  # runs alone at the end. A program whose entries take long sets their cost in its tests.cmake:
  # set_property(TARGET ${prog} PROPERTY ORX_TEST_COST <seconds under the emulator, about>).
  get_property(cost TARGET ${prog} PROPERTY ORX_TEST_COST)
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    set(name ${prog})
    if(shards GREATER 1)
      set(name ${prog}_${i}_of_${shards})
    endif()
    add_test(NAME ${name} COMMAND ${prog})
    set_tests_properties(${name} PROPERTIES LABELS "${label}"
                         ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
    if(cost)
      set_tests_properties(${name} PROPERTIES COST ${cost})
    endif()
  endforeach()
endfunction()

# A test program's sources are compiled a few at a time as one unit (a unity build): each test source
# otherwise spends most of its compile time loading the shared header image and parsing the driver and platform
# headers it includes, once per source; a unit of several sources pays that once and instantiates GoogleTest's
# assertion templates once (a unit of eight cost a third of its eight sources compiled alone). ORX_TEST_UNITY_BATCH
# sources make one unit (1 compiles each source alone). The sources of a unit share one translation unit, so a
# file-local name (anonymous namespace, static, macro) must be unique within its test folder: a source whose
# file-local names still clash with another's of its folder is listed in cmake/test_unity.cmake and
# compiled alone; the test folders built this way are listed there too (a folder joins once its sources compile
# as one unit). A using-directive at namespace scope reaches the sources after it in its unit as well. -Wsubobject-linkage warns of a type in an anonymous namespace used by a type outside it in an
# included file, which a header shared by several translation units must not do; a unit includes each source
# once, so the warning is off for them.
set(ORX_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled as one unit, at most (1: each source alone)")
include(${CMAKE_CURRENT_LIST_DIR}/test_unity.cmake)
function(orx_test_unity target folder)
  if(NOT ORX_TEST_UNITY_BATCH GREATER 1 OR NOT folder IN_LIST ORX_TEST_UNITY_FOLDERS)
    return()
  endif()
  orx_unity_units(${target} ${ORX_TEST_UNITY_BATCH} ORX_TEST_UNITY_ALONE)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/word_size_tests.cmake)
# tests/<folder>/: one GoogleTest program per folder that holds test sources; its doubles/ subfolder joins it.
function(orx_add_test_programs)
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.cpp)
  set(dirs)
  foreach(f IN LISTS all)
    get_filename_component(d ${f} DIRECTORY)
    get_filename_component(leaf ${d} NAME)
    if(NOT leaf STREQUAL "doubles" AND NOT d STREQUAL "${PROJECT_SOURCE_DIR}/tests/support")
      list(APPEND dirs ${d})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES dirs)

  # Test code is compiled with orx_test_code_options (unoptimised, without the undefined-behaviour sanitizer).
  orx_test_code_options(test_code_options)

  file(GLOB support CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
  if(support)
    add_library(orx_test_support STATIC ${support})
    target_link_libraries(orx_test_support PUBLIC orx_platform GTest::gtest)
    target_include_directories(orx_test_support PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    orx_warnings(orx_test_support)
    target_compile_options(orx_test_support PRIVATE ${test_code_options})
  endif()

  # GoogleTest's header and the standard headers most tests use, parsed once for every test program: a test
  # source otherwise spends most of its compile time in them. The programs reuse this one header image, so it
  # is built with the same options and definitions as they are. Outside the Debug presets (test code optimised)
  # the 32-bit build goes without it: there g++ 12 sees out-of-bounds copies in std::string's inlined code of
  # some tests (-Warray-bounds) when the standard headers come first through the image, and the build fails on
  # warnings; unoptimised test code inlines nothing and shows none.
  if(CMAKE_SIZEOF_VOID_P EQUAL 8 OR test_code_options)
    add_library(orx_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    target_link_libraries(orx_test_pch PRIVATE GTest::gtest)
    target_include_directories(orx_test_pch PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    # Built as the programs' own sources are (position-independent executable code), not as a library's.
    set_target_properties(orx_test_pch PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(orx_test_pch PRIVATE -fPIE)
    orx_warnings(orx_test_pch)
    target_compile_options(orx_test_pch PRIVATE ${test_code_options})
    target_precompile_headers(orx_test_pch PRIVATE <gtest/gtest.h> <algorithm> <array> <cmath> <cstdint> <cstring>
                              <functional> <limits> <map> <memory> <random> <set> <string> <vector>)
  endif()

  foreach(d IN LISTS dirs)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${d})
    string(REPLACE "/" "_" prog "test_${rel}")
    file(GLOB srcs ${d}/*.cpp ${d}/doubles/*.cpp)
    # The 32-bit build leaves out the tests whose outcome cannot depend on the word size (word_size_tests.cmake).
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      foreach(src IN LISTS srcs)
        file(RELATIVE_PATH src_rel ${PROJECT_SOURCE_DIR} ${src})
        if(src_rel IN_LIST ORX_TESTS_64BIT_ONLY)
          list(REMOVE_ITEM srcs ${src})
        endif()
      endforeach()
      if(NOT srcs)
        continue()
      endif()
    endif()
    add_executable(${prog} ${srcs})
    target_include_directories(${prog} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${prog} PRIVATE GTest::gtest_main GTest::gmock orx_platform)
    if(TARGET orx_test_support)
      target_link_libraries(${prog} PRIVATE orx_test_support)
    endif()
    # The drivers a program links, whole: a test of a driver links that driver; tests whose data crosses from
    # the user-mode driver into the miniport, and the tools' tests, link both. tests.cmake may add drivers
    # (ORX_DRIVERS) or declare stand-ins; the drivers are linked after it.
    set(drivers)
    if(rel MATCHES "^miniport")
      set(drivers orlivex)
    elseif(rel MATCHES "^UserModeDX")
      set(drivers tavrune)
    elseif(rel MATCHES "^roundtrip")
      set(drivers tavrune orlivex)
    elseif(rel MATCHES "^tools" AND TARGET orx_tools)
      target_link_libraries(${prog} PRIVATE orx_tools)
      set(drivers orlivex tavrune)
    endif()
    set_property(TARGET ${prog} PROPERTY ORX_DRIVERS ${drivers})
    # Integration tests load the driver modules from the build tree.
    add_dependencies(${prog} Orlivex Tavrune)
    orx_build_paths(${prog})
    orx_warnings(${prog})
    target_compile_options(${prog} PRIVATE ${test_code_options})
    if(TARGET orx_test_pch)
      target_precompile_headers(${prog} REUSE_FROM orx_test_pch)
    endif()
    # A test folder may add CTest entries of its own in tests.cmake (it sees ${prog} and ${d}).
    if(EXISTS ${d}/tests.cmake)
      include(${d}/tests.cmake)
    endif()
    orx_test_unity(${prog} tests/${rel})
    orx_add_gtest_shards(${prog} "${rel}" ${srcs})
    get_property(drivers TARGET ${prog} PROPERTY ORX_DRIVERS)
    get_property(stand_in_drivers TARGET ${prog} PROPERTY ORX_STAND_IN_DRIVERS)
    foreach(driver IN LISTS drivers)
      if(NOT driver IN_LIST stand_in_drivers)
        target_link_libraries(${prog} PRIVATE ${driver}_whole)
      endif()
    endforeach()
    set_property(GLOBAL APPEND PROPERTY ORX_TEST_PROGRAMS ${prog})
  endforeach()
endfunction()

# Checks of the tree, run by CTest:
#   - no function is declared in two headers of a driver (declarations.py);
#   - no placeholder is linked beside the real function of its name, and how many remain per folder
#     (placeholders.py, over the built objects of the drivers and of every test program);
#   - each subsystem calls only the subsystems it names and includes only their interface headers
#     (boundaries.py);
#   - a test program's stand-in archive replaces exactly the functions it lists (stand_ins.py, on a small
#     driver it builds).
# Each check also runs on a planted fault and must find it.
function(orx_add_checks)
  set(check_dir ${PROJECT_SOURCE_DIR}/tools/check)
  foreach(driver_folder IN ITEMS UserModeDX miniport)
    add_test(NAME check_declarations_${driver_folder}
             COMMAND ${Python3_EXECUTABLE} ${check_dir}/declarations.py ${PROJECT_SOURCE_DIR} ${driver_folder} shared)
  endforeach()
  add_test(NAME check_declarations_finds_a_planted_second_declaration
           COMMAND ${Python3_EXECUTABLE} ${check_dir}/declarations.py --self-test)
  add_test(NAME check_registers COMMAND ${Python3_EXECUTABLE} ${check_dir}/registers.py ${PROJECT_SOURCE_DIR})
  add_test(NAME check_registers_finds_a_planted_register_number
           COMMAND ${Python3_EXECUTABLE} ${check_dir}/registers.py --self-test)

  get_property(programs GLOBAL PROPERTY ORX_TEST_PROGRAMS)
  set(lines)
  foreach(prog IN LISTS programs)
    get_property(drivers TARGET ${prog} PROPERTY ORX_DRIVERS)
    string(REPLACE ";" "," drivers "${drivers}")
    list(APPEND lines "${prog} ${CMAKE_BINARY_DIR}/CMakeFiles/${prog}.dir ${drivers}")
  endforeach()
  string(REPLACE ";" "\n" content "${lines}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/checks/programs.txt CONTENT "${content}\n")
  add_test(NAME check_placeholders
           COMMAND ${Python3_EXECUTABLE} ${check_dir}/placeholders.py --build ${CMAKE_BINARY_DIR}
                   --programs ${CMAKE_BINARY_DIR}/checks/programs.txt --source ${PROJECT_SOURCE_DIR}
                   --objdump ${CMAKE_OBJDUMP})
  add_test(NAME check_placeholders_finds_a_planted_double_definition
           COMMAND ${Python3_EXECUTABLE} ${check_dir}/placeholders.py --self-test --cxx ${CMAKE_CXX_COMPILER}
                   --source ${PROJECT_SOURCE_DIR} --objdump ${CMAKE_OBJDUMP})

  add_test(NAME check_stand_ins_replace_exactly_the_listed_functions
           COMMAND ${Python3_EXECUTABLE} ${check_dir}/stand_ins.py --self-test --cxx ${CMAKE_CXX_COMPILER}
                   --objcopy ${CMAKE_OBJCOPY} --readelf ${CMAKE_READELF} --ar ${CMAKE_AR})

  get_property(boundaries GLOBAL PROPERTY ORX_BOUNDARIES)
  get_property(objects GLOBAL PROPERTY ORX_SUBSYSTEM_OBJECTS)
  string(REPLACE ";" "\n" boundaries "${boundaries}")
  string(REPLACE ";" "\n" objects "${objects}")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/checks/boundaries.txt CONTENT "${boundaries}\n")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/checks/subsystem_objects.txt CONTENT "${objects}\n")
  add_test(NAME check_boundaries
           COMMAND ${Python3_EXECUTABLE} ${check_dir}/boundaries.py --source ${PROJECT_SOURCE_DIR}
                   --uses ${CMAKE_BINARY_DIR}/checks/boundaries.txt
                   --objects ${CMAKE_BINARY_DIR}/checks/subsystem_objects.txt --nm ${CMAKE_NM})
  add_test(NAME check_boundaries_finds_a_planted_crossing
           COMMAND ${Python3_EXECUTABLE} ${check_dir}/boundaries.py --self-test)
  set_tests_properties(check_placeholders check_boundaries PROPERTIES LABELS checks)
endfunction()
