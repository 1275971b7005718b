# The tests of the setup program, which tests/CMakeLists.txt includes.
#
# Its engine on Linux, on a machine in memory that fails at every call. On
# Windows, the engine's rules, and each step of its install and uninstall
# stopped and run again over a table of scenarios, each run in one Windows
# process in a fraction of the time. Then what only the real setup proves,
# as a Windows user or a script meets it: silent or through its wizard, the
# programs run by name from a new console, stopped as Task Manager stops
# it, racing another for the lock; each case in a copy of the prepared Wine
# prefix. The tests' build of the setup, which can be stopped after a step,
# is made by this build; the shipped setup by cpack, so that the tests of
# the setup that ships need `cpack` first.

# test_helper(<name> <source>)
#
# A helper program of the tests, with the build's options: one .exe that
# Wine runs with no DLL of its own.
function(test_helper name source)
  add_executable(${name} ${source})
  console_basics_build_options(${name})
  target_link_options(${name} PRIVATE -static)
endfunction()

if(NOT WIN32)
  # The setup's engine on a machine in memory that fails at every call.
  add_subdirectory(${PROJECT_SOURCE_DIR}/setup ${PROJECT_BINARY_DIR}/setup)
  add_executable(failing_machine machine/failing_machine.cpp machine/simulated_machine.cpp)
  target_link_libraries(failing_machine PRIVATE setup_engine)
  target_include_directories(failing_machine PRIVATE machine)
  console_basics_build_options(failing_machine)
  set(test setup.keeps_its_invariants_on_a_machine_that_fails_at_any_call)
  add_test(NAME ${test} COMMAND failing_machine)
  # Tens of thousands of runs: minutes under the sanitizers.
  set_tests_properties(${test} PROPERTIES LABELS setup TIMEOUT 900)

  # The journal's parser under libFuzzer, from real journals, for a fixed
  # number of inputs from a fixed seed. libFuzzer comes with Clang, built
  # against libstdc++: Clang builds it as a project of its own (fuzz/),
  # whatever compiler and C++ library this build uses.
  find_program(CLANGXX clang++)
  set(test setup.journal_parser_survives_damaged_and_hostile_journals)
  if(CLANGXX)
    include(ExternalProject)
    set(fuzzer ${CMAKE_CURRENT_BINARY_DIR}/fuzz/journal_fuzzer)
    ExternalProject_Add(journal_fuzzer
      SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz
      BINARY_DIR ${CMAKE_CURRENT_BINARY_DIR}/fuzz
      CMAKE_ARGS -G ${CMAKE_GENERATOR} -DCMAKE_CXX_COMPILER=${CLANGXX}
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSOURCE_ROOT=${PROJECT_SOURCE_DIR}
        -DCONSOLE_BASICS_WARNINGS=${CONSOLE_BASICS_WARNINGS}
        -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
      INSTALL_COMMAND ""
      BUILD_ALWAYS YES
      BUILD_BYPRODUCTS ${fuzzer})
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/journal_corpus)
    file(MAKE_DIRECTORY ${corpus})
    add_test(NAME ${test} COMMAND ${fuzzer} -seed=1 -runs=100000 -max_len=4096 ${corpus})
    set_tests_properties(${test} PROPERTIES LABELS setup TIMEOUT 300)
  else()
    skip_test(${test} "clang++ not found (Debian package clang)")
  endif()
endif()

if(NOT CONSOLE_BASICS_SETUP)
  return()
endif()

set(setup ${CONSOLE_BASICS_SETUP_PROGRAM})
windows_properties_test(setup ${setup} "${PROJECT_NAME} ${PROJECT_VERSION} setup" DPI_AWARE
  REQUIRED_FILES ${setup} LABELS setup)
if(PEFILE_PYTHON)
  add_test(NAME setup.carries_our_icon COMMAND ${PEFILE_PYTHON} ${icon_check} ${setup})
  set_tests_properties(setup.carries_our_icon PROPERTIES REQUIRED_FILES ${setup} LABELS setup)
else()
  skip_test(setup.carries_our_icon "no python3 with pefile found (Debian package python3-pefile)")
endif()

# Windows helpers of the tests: the engine's rules and its scenarios, one
# case a line; one that goes through the wizard's pages as a person would,
# on a display of the test's own; one that holds setup's lock, as another
# setup would; one that asks WinVerifyTrust about signed files.
test_helper(setup_rules windows/setup_rules.cpp)
test_helper(setup_scenarios windows/setup_scenarios.cpp)
test_helper(setup_wizard windows/setup_wizard.cpp)
test_helper(hold_lock windows/hold_lock.cpp)
test_helper(verify_trust windows/verify_trust.cpp)
target_link_libraries(setup_rules PRIVATE setup_windows)
target_link_libraries(setup_scenarios PRIVATE setup_windows)
target_link_libraries(hold_lock PRIVATE setup_windows)
target_link_options(hold_lock PRIVATE -municode)
target_link_options(verify_trust PRIVATE -municode)
target_link_libraries(verify_trust PRIVATE wintrust)
target_compile_definitions(setup_wizard PRIVATE WIN32_LEAN_AND_MEAN)

# The tests' build of the setup: the shipped setup's script, made as cpack
# makes it (setup/make_setup.cmake), with the plugin that stops after a
# named step, never signed. It is not a package: the build makes it.
set(stops_folder ${CMAKE_CURRENT_BINARY_DIR}/setup_with_stops)
setup_plugin_module(setup_plugin_with_stops ${stops_folder}/plugins windows/stop_after_step.cpp)
cmake_path(GET setup FILENAME setup_name)
set(stops_setup ${stops_folder}/${setup_name})
set(stops_script ${CMAKE_CURRENT_SOURCE_DIR}/windows/make_stops_setup.cmake)
list(TRANSFORM CONSOLE_BASICS_WINDOWS_DOCUMENTS PREPEND ${PROJECT_SOURCE_DIR}/
  OUTPUT_VARIABLE documents)
add_custom_command(OUTPUT ${stops_setup}
  COMMAND ${CMAKE_COMMAND} -DBUILD=${PROJECT_BINARY_DIR} -DFOLDER=${stops_folder}
    -DPLUGIN_DIR=$<TARGET_FILE_DIR:setup_plugin_with_stops> -P ${stops_script}
  DEPENDS ${stops_script} setup_plugin_with_stops ${programs} ${documents}
    ${CONSOLE_BASICS_ICON} ${PROJECT_SOURCE_DIR}/setup/make_setup.cmake
    ${PROJECT_SOURCE_DIR}/setup/setup.nsi.in ${PROJECT_BINARY_DIR}/CPackConfig.cmake
    ${PROJECT_BINARY_DIR}/cmake_install.cmake
  COMMENT "Making the tests' setup, which can be stopped after a step"
  VERBATIM)
add_custom_target(setup_with_stops ALL DEPENDS ${stops_setup})

add_test(NAME setup.ships_no_way_to_stop_it_after_a_step
  COMMAND ${CMAKE_COMMAND} -DSHIPPED=$<TARGET_FILE:setup_plugin>
    -DTESTS=$<TARGET_FILE:setup_plugin_with_stops>
    -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/no_stop_hook.cmake)
set_tests_properties(setup.ships_no_way_to_stop_it_after_a_step PROPERTIES LABELS setup)
# The winget manifests that cpack publishes beside the setup.
find_python_with(YAML_PYTHON yaml)
set(test setup.is_described_by_the_winget_manifests_published_beside_it)
if(YAML_PYTHON)
  set(winget_args)
  foreach(program IN LISTS programs)
    list(APPEND winget_args --program ${program})
  endforeach()
  add_test(NAME ${test}
    COMMAND ${YAML_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/windows/winget_manifests.py
      --folder ${PROJECT_BINARY_DIR} --setup ${setup}
      --identifier ${CPACK_CONSOLE_BASICS_WINGET_ID} --version ${PROJECT_VERSION}
      --product-code ${PROJECT_NAME} "--name=${CONSOLE_BASICS_DISPLAY_NAME}"
      "--publisher=${CPACK_PACKAGE_VENDOR}" --release-url ${CONSOLE_BASICS_RELEASE_FOLDER_URL}
      --license ${PROJECT_SOURCE_DIR}/LICENSE --readme ${PROJECT_SOURCE_DIR}/README.md
      ${winget_args})
  set_tests_properties(${test} PROPERTIES REQUIRED_FILES ${setup} LABELS setup)
else()
  skip_test(${test} "no python3 with yaml found (Debian package python3-yaml)")
endif()
add_test(NAME setup.follows_the_path_command_line_and_folder_rules COMMAND setup_rules)
add_test(NAME setup.finishes_every_scenario_after_a_stop_at_any_step COMMAND setup_scenarios)
set_tests_properties(setup.follows_the_path_command_line_and_folder_rules
  setup.finishes_every_scenario_after_a_stop_at_any_step PROPERTIES LABELS setup TIMEOUT 300)
# The longest test: started first, beside the others.
set_tests_properties(setup.finishes_every_scenario_after_a_stop_at_any_step PROPERTIES
  COST 1000)

find_program(XVFB Xvfb)
# The wizard shows the product's name as a person reads it, and our icon.
set(wizard --wizard $<TARGET_FILE:setup_wizard> --icon ${CONSOLE_BASICS_ICON}
  "--display-name=${CONSOLE_BASICS_DISPLAY_NAME}")
if(XVFB)
  list(APPEND wizard --xvfb ${XVFB})
endif()
if(NOT Python3_Interpreter_FOUND OR NOT WINESERVER)
  skip_test(setup.installs_and_uninstalls "needs python3 and Wine (Debian package wine64)")
  return()
endif()
# The cases are the script's table: an edit to it configures again.
set(setup_script ${CMAKE_CURRENT_SOURCE_DIR}/windows/windows_setup.py)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${setup_script})
execute_process(COMMAND ${Python3_EXECUTABLE} ${setup_script}
  --list OUTPUT_VARIABLE setup_cases OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
if(NOT setup_cases)
  message(FATAL_ERROR "${setup_script} --list names no case.")
endif()
# The exit statuses, the steps and the lock's seconds, as the setup has
# them (cmake/setup_facts.cmake).
set(setup_facts ${CMAKE_CURRENT_BINARY_DIR}/setup_facts.json)
write_setup_facts_json(${setup_facts})
# What setup installs is compared with the programs that the setup
# carries, signed when the release is signed, which the test below
# takes out of it and proves the build's own. Without 7z, the cases
# compare it with the build's, unsigned.
find_program(SEVEN_ZIP 7z)
find_program(OSSLSIGNCODE osslsigncode)
set(carried ${CMAKE_CURRENT_BINARY_DIR}/carried)
set(carried_test setup.carries_the_programs_the_build_made_signed_or_not)
set(installed)
if(SEVEN_ZIP)
  add_test(NAME ${carried_test}
    COMMAND ${CMAKE_COMMAND} -DSEVEN_ZIP=${SEVEN_ZIP} -DOSSLSIGNCODE=${OSSLSIGNCODE}
      -DSETUP=${setup} -DOUT=${carried} -DBUILT=${PROJECT_BINARY_DIR}
      "-DPROGRAMS=${programs}" -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/carried_programs.cmake)
  set_tests_properties(${carried_test} PROPERTIES
    REQUIRED_FILES ${setup} LABELS setup FIXTURES_SETUP carried_programs)
  foreach(program IN LISTS programs)
    list(APPEND installed --file bin/${program}.exe=${carried}/bin/${program}.exe)
  endforeach()
else()
  skip_test(${carried_test} "7z not found (Debian package p7zip-full): the setup cases compare what setup installs with the build's programs, unsigned")
  foreach(program IN LISTS programs)
    list(APPEND installed --file bin/${program}.exe=$<TARGET_FILE:${program}>)
  endforeach()
endif()
foreach(document IN LISTS CONSOLE_BASICS_WINDOWS_DOCUMENTS)
  list(APPEND installed --file ${document}=${PROJECT_SOURCE_DIR}/${document})
endforeach()
foreach(setup_case IN LISTS setup_cases)
  add_test(NAME setup.${setup_case}
    COMMAND ${Python3_EXECUTABLE} ${setup_script}
      "--wine=${CMAKE_CROSSCOMPILING_EMULATOR}" --wineserver ${WINESERVER}
      --prefix ${wine_template} --setup ${setup} --stops-setup ${stops_setup}
      --name ${PROJECT_NAME} --version ${PROJECT_VERSION}
      --publisher ${CPACK_PACKAGE_VENDOR}
      --uninstaller ${CONSOLE_BASICS_UNINSTALLER}
      --facts ${setup_facts}
      --hold-lock $<TARGET_FILE:hold_lock>
      ${installed}
      --input ${cases}/echo_integer.echoes_a_positive_number.in
      --expect swap_values=${cases}/swap_values.prints_the_listing.out
      --expect echo_integer=${cases}/echo_integer.echoes_a_positive_number.out
      ${wizard} ${setup_case})
  set_tests_properties(setup.${setup_case} PROPERTIES
    REQUIRED_FILES "${setup};${stops_setup}" LABELS setup SKIP_REGULAR_EXPRESSION "SKIPPED: "
    TIMEOUT 600)
  if(SEVEN_ZIP)
    set_tests_properties(setup.${setup_case} PROPERTIES FIXTURES_REQUIRED carried_programs)
  endif()
endforeach()
