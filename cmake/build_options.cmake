# The build options of the root CMakeLists.txt, set on one target we
# compile: the programs, the setup program's engine and plugin, which is
# shipped inside the setup and so is built as they are, and the tests'
# helpers. Each target is added to the global property
# console_basics_targets, the one list that lint reads
# (tests/cmake/lint.cmake).
#
#   console_basics_build_options(<target>)
function(console_basics_build_options target)
  set_property(GLOBAL APPEND PROPERTY console_basics_targets ${target})
  target_compile_features(${target} PRIVATE cxx_std_17)
  set_target_properties(${target} PROPERTIES CXX_EXTENSIONS OFF)
  if(CONSOLE_BASICS_WARNINGS)
    target_compile_options(${target} PRIVATE
      "$<IF:$<CXX_COMPILER_ID:MSVC>,/W4,-Wall;-Wextra;-Wpedantic;-Wconversion;-Wshadow>")
  endif()
  if(CONSOLE_BASICS_SANITIZERS)
    set(sanitize -fsanitize=${CONSOLE_BASICS_SANITIZERS} -fno-sanitize-recover=all)
    target_compile_options(${target} PRIVATE ${sanitize} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE ${sanitize})
  endif()
  if(CONSOLE_BASICS_STATIC)
    # No shared C++ runtime to find and relocate at start-up, and on Windows
    # one .exe that needs no runtime DLL beside it.
    if(MSVC)
      set_target_properties(${target} PROPERTIES
        MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    else()
      target_link_options(${target} PRIVATE -static)
    endif()
  endif()
  if(CONSOLE_BASICS_TRIM AND NOT MSVC)
    # A smaller file maps fewer pages at start-up.
    target_compile_options(${target} PRIVATE -ffunction-sections -fdata-sections)
    target_link_options(${target} PRIVATE -Wl,--gc-sections -s)
  endif()
  if(CONSOLE_BASICS_REPRODUCIBLE AND NOT MSVC)
    target_compile_options(${target} PRIVATE
      -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
    if(MINGW)
      target_link_options(${target} PRIVATE -Wl,--no-insert-timestamp)
    endif()
  endif()
endfunction()
