# The tests of signed releases, which tests/CMakeLists.txt includes: each
# case packages this build with cpack, as a maintainer does, with the
# environment that asks for signatures and keys that it makes and deletes.
# Authenticode where the build makes the setup, OpenPGP on every build that
# makes packages.

if(NOT Python3_Interpreter_FOUND)
  skip_test(signing.signs_a_release "python3 not found")
elseif(CONSOLE_BASICS_SETUP OR NOT WIN32)
  set(signing_script ${CMAKE_CURRENT_SOURCE_DIR}/signing.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${signing_script})
  set(signing_kind linux)
  if(CONSOLE_BASICS_SETUP)
    set(signing_kind windows)
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${signing_script} --list ${signing_kind}
    OUTPUT_VARIABLE signing_cases OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(NOT signing_cases)
    message(FATAL_ERROR "${signing_script} --list ${signing_kind} names no case.")
  endif()
  set(signing_args --build ${PROJECT_BINARY_DIR} --cpack ${CMAKE_CPACK_COMMAND}
    --cmake ${CMAKE_COMMAND})
  foreach(program IN LISTS programs)
    list(APPEND signing_args --program ${program})
  endforeach()
  foreach(signing_case IN LISTS signing_cases)
    if(CONSOLE_BASICS_SETUP)
      add_test(NAME signing.${signing_case}
        COMMAND ${Python3_EXECUTABLE} ${signing_script} ${signing_args}
          "--wine=${CMAKE_CROSSCOMPILING_EMULATOR}" --wineserver ${WINESERVER}
          --prefix ${wine_template} --verify-trust $<TARGET_FILE:verify_trust>
          --cases ${cases} --uninstaller ${CONSOLE_BASICS_UNINSTALLER}
          "--signed-name=${CONSOLE_BASICS_DISPLAY_NAME}" "--signed-url=${CONSOLE_BASICS_HOMEPAGE}"
          ${signing_case})
      set_tests_properties(signing.${signing_case} PROPERTIES REQUIRED_FILES ${setup})
    else()
      add_test(NAME signing.${signing_case}
        COMMAND ${Python3_EXECUTABLE} ${signing_script} ${signing_args} ${signing_case})
    endif()
    set_tests_properties(signing.${signing_case} PROPERTIES
      LABELS signing SKIP_REGULAR_EXPRESSION "SKIPPED: " TIMEOUT 600)
  endforeach()
endif()
