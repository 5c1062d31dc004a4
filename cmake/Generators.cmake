# Parsers and scanners generated at build time: GNU bison for grammars, re2c for scanners (scripts/setup
# installs both). The generated sources live in the build tree only and are compiled with the target that
# names them; their shared settings are UserModeDX/asm/asm_parse_support.h.
find_program(ORX_BISON bison REQUIRED)
find_program(ORX_RE2C re2c REQUIRED)

# orx_bison_parser(<target> <grammar.y>): <name>.tab.cpp and <name>.tab.h beside each other in the build tree.
# Every warning, an unexpected conflict among them, fails the build.
function(orx_bison_parser target grammar)
  get_filename_component(name ${grammar} NAME_WE)
  set(dir ${CMAKE_BINARY_DIR}/generated/${target})
  add_custom_command(
    OUTPUT ${dir}/${name}.tab.cpp ${dir}/${name}.tab.h
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${ORX_BISON} -Wall -Werror --no-lines --header=${dir}/${name}.tab.h -o ${dir}/${name}.tab.cpp
            ${grammar}
    MAIN_DEPENDENCY ${grammar}
    COMMENT "Generating the parser ${name}")
  target_sources(${target} PRIVATE ${dir}/${name}.tab.cpp ${dir}/${name}.tab.h)
  # The skeleton defines helpers that a grammar may leave unused, and initialises its default location with
  # four fields of the six (a grammar sets its own initial location).
  # Compiled alone in a unity build: the skeleton's macros and file-local helpers are the parser's own.
  set_source_files_properties(${dir}/${name}.tab.cpp TARGET_DIRECTORY ${target} PROPERTIES COMPILE_OPTIONS
                              "-Wno-unused-function;-Wno-missing-field-initializers" SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()

# orx_re2c_scanner(<target> <scanner.re> [DEPENDS <generated header>...]): <name>.cpp in the build tree, with
# start conditions and without any runtime library or global state.
function(orx_re2c_scanner target scanner)
  cmake_parse_arguments(S "" "" "DEPENDS" ${ARGN})
  get_filename_component(name ${scanner} NAME_WE)
  set(dir ${CMAKE_BINARY_DIR}/generated/${target})
  add_custom_command(
    OUTPUT ${dir}/${name}.cpp
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${ORX_RE2C} --conditions --no-generation-date --no-version --no-debug-info -W -Werror
            -o ${dir}/${name}.cpp ${scanner}
    MAIN_DEPENDENCY ${scanner}
    DEPENDS ${S_DEPENDS}
    COMMENT "Generating the scanner ${name}")
  target_sources(${target} PRIVATE ${dir}/${name}.cpp)
  # Compiled alone in a unity build: the scanner's macros and file-local helpers are its own.
  set_source_files_properties(${dir}/${name}.cpp TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(${target} PRIVATE ${dir})
endfunction()
