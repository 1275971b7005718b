# What `cmake --install` puts where, and the packages CPack makes of it: a
# .tar.gz and a .deb on Linux, a .zip and a setup program on Windows.

# Debian allows no "_" in a package name; on Linux the documents are kept
# under the same name as the package, as Debian has it.
string(REPLACE "_" "-" package_name ${PROJECT_NAME})
set(CMAKE_INSTALL_DOCDIR share/doc/${package_name} CACHE PATH
  "Documentation (README, LICENSE, copyright, changelog)")
include(GNUInstallDirs)

# Folders get the same modes whatever the builder's umask, so the packages
# come out the same for everyone.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

install(TARGETS ${programs} COMPONENT programs)
# The product's name as a person reads it: the project's, its words
# apart and each begun in capitals ("Console Basics").
string(REPLACE "_" ";" words ${PROJECT_NAME})
set(CONSOLE_BASICS_DISPLAY_NAME "")
foreach(word IN LISTS words)
  string(SUBSTRING ${word} 0 1 first)
  string(SUBSTRING ${word} 1 -1 rest)
  string(TOUPPER ${first} first)
  string(APPEND CONSOLE_BASICS_DISPLAY_NAME " ${first}${rest}")
endforeach()
string(STRIP "${CONSOLE_BASICS_DISPLAY_NAME}" CONSOLE_BASICS_DISPLAY_NAME)
# Signed as they are installed, when the environment asks for it: the
# packages carry signed programs, the build tree unsigned ones. Each
# signature names the product and its web address, as Windows shows them.
set(sign_script ${CMAKE_CURRENT_LIST_DIR}/sign.cmake)
if(WIN32)
  foreach(program IN LISTS programs)
    install(CODE "set(SIGNED_NAME \"${CONSOLE_BASICS_DISPLAY_NAME}\")
      set(SIGNED_URL \"${CONSOLE_BASICS_HOMEPAGE}\")
      include(\"${sign_script}\")
      sign_file(\"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${program}>\"
        ${CONSOLE_BASICS_RELEASE_TIME})" COMPONENT programs)
  endforeach()
endif()

# Text as the continuation of a Debian field: every line indented by one
# blank, and an empty line between paragraphs written as " .".
function(as_debian_field_text out text)
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text " ${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

set(CPACK_PACKAGE_VENDOR "console_basics developers")

if(WIN32)
  # The documents that the .zip and the setup carry beside the programs.
  set(CONSOLE_BASICS_WINDOWS_DOCUMENTS README.md SETUP.md LICENSE)
  install(FILES ${CONSOLE_BASICS_WINDOWS_DOCUMENTS} DESTINATION . COMPONENT docs)

  # The setup program is made by NSIS's makensis, as CPack's External
  # generator, from the same staged tree as the .zip.
  if(CONSOLE_BASICS_SETUP)
    find_program(MAKENSIS makensis)
    if(NOT MAKENSIS)
      message(FATAL_ERROR "makensis not found: the setup program is made with NSIS "
        "(Debian package nsis), or configure with -DCONSOLE_BASICS_SETUP=OFF.")
    endif()
    if(NOT MINGW)
      message(FATAL_ERROR "The setup program's plugin is built with mingw-w64: "
        "use the windows-x64 preset, or configure with -DCONSOLE_BASICS_SETUP=OFF.")
    endif()
    # The uninstaller that setup writes: the plugin and the script take it
    # from here.
    set(CONSOLE_BASICS_UNINSTALLER uninstall.exe)
    set(CONSOLE_BASICS_SETUP_PLUGIN_DIR ${PROJECT_BINARY_DIR}/setup_plugins)
    add_subdirectory(setup)
    set(CPACK_NSIS_EXECUTABLE ${MAKENSIS})
    set(CPACK_CONSOLE_BASICS_SETUP_PLUGIN_DIR ${CONSOLE_BASICS_SETUP_PLUGIN_DIR})
    set(CPACK_CONSOLE_BASICS_UNINSTALLER ${CONSOLE_BASICS_UNINSTALLER})
    # The exit statuses that the script sets (cmake/setup_facts.cmake).
    set(CPACK_CONSOLE_BASICS_EXIT_REFUSED ${CONSOLE_BASICS_EXIT_REFUSED})
    set(CPACK_CONSOLE_BASICS_EXIT_STOPPED ${CONSOLE_BASICS_EXIT_STOPPED})
    # The name that the wizard shows and its signatures carry, and the
    # icon of the setup and its uninstaller.
    set(CPACK_CONSOLE_BASICS_DISPLAY_NAME ${CONSOLE_BASICS_DISPLAY_NAME})
    set(CPACK_CONSOLE_BASICS_ICON ${CONSOLE_BASICS_ICON})
    # How the setup's files are signed (setup/make_setup.cmake).
    set(CPACK_CONSOLE_BASICS_SIGN_SCRIPT ${sign_script})
    set(CPACK_CONSOLE_BASICS_SIGNED_URL ${CONSOLE_BASICS_HOMEPAGE})
    set(CPACK_CONSOLE_BASICS_RELEASE_TIME ${CONSOLE_BASICS_RELEASE_TIME})
    # What the winget manifests say (cmake/winget.cmake): the package's
    # identifier, the product's name without its blanks for publisher and
    # package alike; the folder the setup is downloaded from; and what the
    # programs' resources and the documents say of it.
    string(REPLACE " " "" winget_name "${CONSOLE_BASICS_DISPLAY_NAME}")
    set(CPACK_CONSOLE_BASICS_WINGET_ID ${winget_name}.${winget_name})
    string(REPLACE "{version}" "${PROJECT_VERSION}" CONSOLE_BASICS_RELEASE_FOLDER_URL
      "${CONSOLE_BASICS_RELEASE_URL}")
    set(CPACK_CONSOLE_BASICS_RELEASE_FOLDER_URL ${CONSOLE_BASICS_RELEASE_FOLDER_URL})
    set(CPACK_CONSOLE_BASICS_HOMEPAGE ${CONSOLE_BASICS_HOMEPAGE})
    set(CPACK_CONSOLE_BASICS_RELEASE_DATE ${CONSOLE_BASICS_RELEASE_DATE})
    set(CPACK_CONSOLE_BASICS_PROGRAMS ${programs})
    set(CPACK_CONSOLE_BASICS_COPYRIGHT "${copyright}")
    # The licence's name, as its first line gives it ("MIT License").
    file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license LIMIT_COUNT 1)
    string(REGEX REPLACE " License$" "" CPACK_CONSOLE_BASICS_LICENSE "${license}")
    set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/setup/make_setup.cmake)
  endif()
else()
  set(doc ${PROJECT_BINARY_DIR}/doc)

  # The machine-readable copyright file: the notice and the terms of LICENSE.
  file(READ LICENSE license)
  string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)\n\n(.*[^\n])" _ "${license}")
  set(copyright_holders "${CMAKE_MATCH_1}")
  as_debian_field_text(license_terms "${CMAKE_MATCH_2}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in ${doc}/copyright @ONLY)

  install(FILES README.md LICENSE ${doc}/copyright
    DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT docs)
endif()

set(CPACK_PACKAGE_CONTACT "${CONSOLE_BASICS_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION [[
swap_values prints two integers, exchanges them through a third variable
and prints them again. echo_integer asks for an integer, reads it with C++
formatted extraction and writes it back.

Both take no options, read no files or environment variables, and exit
with status 0 whatever the input.]])
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# A <package>.sha256 beside each package, and SHA256SUMS listing them all,
# let a user check that a download is whole (sha256sum -c, or certutil
# -hashfile on Windows); a <package>.asc and SHA256SUMS.asc, when the
# environment asks for them (cmake/openpgp.cmake), who made it. They are
# written as every package of the run is made (cmake/publish.cmake), and
# the packages go out together, or not at all.
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/publish.cmake)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)

# What plain `cpack` makes: the .tar.gz and the .deb (External) on Linux,
# the .zip and the setup program (External) on Windows.
if(NOT WIN32)
  set(CPACK_GENERATOR TGZ External)
elseif(CONSOLE_BASICS_SETUP)
  set(CPACK_GENERATOR ZIP External)
else()
  set(CPACK_GENERATOR ZIP)
endif()

# An archive generator lists a package's entries in the order the file
# system gives them, unless it packs component by component: then it sorts
# them. One archive still holds every component.
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)

# The .deb is made by Debian's own dpkg-deb, from the tree CPack stages: it
# sorts the entries, and its container does not depend on the umask.
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_REQUESTED_VERSIONS 1.0)
if(NOT WIN32)
  set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/debian/package.cmake)
  set(CPACK_EXTERNAL_INSTALL_PREFIX /usr)
endif()
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_generators.cmake)
# What our own package scripts read. CPack hands them only CPACK_ variables,
# so ours carry the project's prefix after that: none can be taken for one of
# CPack's own (CPACK_DEBIAN_* belong to its DEB generator, which never runs).
set(CPACK_CONSOLE_BASICS_DEB_NAME ${package_name})
set(CPACK_CONSOLE_BASICS_DEB_SECTION utils)
as_debian_field_text(CPACK_CONSOLE_BASICS_DEB_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
if(CONSOLE_BASICS_STATIC)
  set(CPACK_CONSOLE_BASICS_DEB_LINTIAN_OVERRIDES ${CMAKE_CURRENT_LIST_DIR}/debian/lintian-overrides)
endif()

# The kinds of package that a run of cpack makes, in the order it makes
# them: the last one's packages publish the run's. With Authenticode, when
# the Windows files are signed.
set(CPACK_CONSOLE_BASICS_GENERATORS ${CPACK_GENERATOR})
set(CPACK_CONSOLE_BASICS_AUTHENTICODE ${WIN32})

include(CPack)

if(CONSOLE_BASICS_SETUP)
  # Where cpack leaves the setup program: the name it gives every package of
  # this build, and "-setup".
  set(CONSOLE_BASICS_SETUP_PROGRAM
    ${PROJECT_BINARY_DIR}/${CPACK_PACKAGE_NAME}-${CPACK_PACKAGE_VERSION}-${CPACK_SYSTEM_NAME}-setup.exe)
endif()
