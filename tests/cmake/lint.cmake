# The lint of the sources, which tests/CMakeLists.txt includes last:
# formatted as .clang-format says, clean as .clang-tidy says. clang-format
# reads every C++ file; clang-tidy each one that this build compiles, as
# the compiler reads it: the sources of every target that
# console_basics_build_options has set up (cmake/build_options.cmake), the
# tests' helpers among them.

if(NOT CONSOLE_BASICS_LINT)
  return()
endif()

find_program(CLANG_FORMAT clang-format)
find_program(CLANG_TIDY clang-tidy)
set(every_file)
foreach(folder IN LISTS programs ITEMS setup tests)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/${folder}/*.cpp ${PROJECT_SOURCE_DIR}/${folder}/*.hpp)
  list(APPEND every_file ${files})
endforeach()
set(compiled)
get_property(targets GLOBAL PROPERTY console_basics_targets)
foreach(target IN LISTS targets)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  list(FILTER sources INCLUDE REGEX "[.]cpp$")
  foreach(source IN LISTS sources)
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
    list(APPEND compiled ${source})
  endforeach()
endforeach()
if(NOT compiled)
  message(FATAL_ERROR "No target has said what it compiles: lint would check nothing.")
endif()

if(CLANG_FORMAT)
  add_test(NAME lint.clang_format COMMAND ${CLANG_FORMAT} --dry-run -Werror ${every_file})
else()
  skip_test(lint.clang_format "clang-format not found (Debian package clang-format)")
endif()
set(tidy_args)
if(MINGW AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang reads the Windows files as mingw-w64's g++ does: for its
  # target, with its C++ library and the Windows headers, but with
  # clang's own built-in headers: GCC's name builtins that clang lacks.
  get_filename_component(compiler ${CMAKE_CXX_COMPILER} NAME)
  string(REGEX REPLACE "-g[+][+].*$" "" target "${compiler}")
  list(APPEND tidy_args --extra-arg=--target=${target})
  foreach(folder IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(folder MATCHES "/c[+][+]" OR NOT folder MATCHES "/lib/gcc/")
      list(APPEND tidy_args --extra-arg=-isystem${folder})
    endif()
  endforeach()
endif()
# A test for each file, named after it, so that they run side by side.
list(REMOVE_DUPLICATES compiled)
set(tidy_tests)
foreach(source IN LISTS compiled)
  cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE name)
  list(APPEND tidy_tests lint.clang_tidy.${name})
  if(CLANG_TIDY AND CMAKE_EXPORT_COMPILE_COMMANDS)
    add_test(NAME lint.clang_tidy.${name}
      COMMAND ${CLANG_TIDY} --quiet -p ${PROJECT_BINARY_DIR} ${tidy_args} ${source})
  else()
    skip_test(lint.clang_tidy.${name}
      "needs clang-tidy (Debian package clang-tidy) and CMAKE_EXPORT_COMPILE_COMMANDS")
  endif()
endforeach()
set_tests_properties(lint.clang_format ${tidy_tests} PROPERTIES LABELS lint TIMEOUT 600)
