# The manifests that a submission to winget's community repository
# (winget-pkgs) needs for this version, in the multi-file form of schema
# 1.6.0: <id>.yaml names the version, <id>.installer.yaml the setup and how
# winget runs it, <id>.locale.en-US.yaml what winget shows of the package.
# publish.cmake writes them as it publishes a run that made the setup, so
# that InstallerSha256 is the hash of the setup as it goes out, signed or
# not.
#
#   write_winget_manifests(<setup file> <folder>)
#
# writes them, and sets WINGET_MANIFESTS to their names.

# What winget makes of each exit status, besides 0, that the setup's table
# in the README gives (tests/windows/winget_manifests.py holds them to it):
# - 1, the user cancelled: cancelledByUser, which winget reports as such.
# - 2, refused, said why and changed nothing: custom. One status covers
#   every refusal (another setup holds the lock, the folder holds others'
#   files or is not a full path, the product is installed in another
#   folder); any one of winget's own meanings (installInProgress,
#   invalidParameter, alreadyInstalled) would mislead for the others.
# - 3, stopped part way, and running setup again finishes the job: custom.
#   winget has no meaning for "run it again", and its reboot meanings would
#   send the user to restart Windows for nothing.
set(WINGET_RETURN_CODES "1=cancelledByUser" "${CPACK_CONSOLE_BASICS_EXIT_REFUSED}=custom"
  "${CPACK_CONSOLE_BASICS_EXIT_STOPPED}=custom")
set(WINGET_MANIFEST_VERSION 1.6.0)

# <text> as a YAML double-quoted scalar.
function(yaml_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# Writes <file> and reads it back (check_written, of publish.cmake, which
# includes this file): a write that failed stops the run before anything
# is published.
function(write_manifest file)
  # Each argument as it was given: ARGN would split one at its semicolons.
  set(text "")
  math(EXPR last "${ARGC} - 1")
  foreach(at RANGE 1 ${last})
    string(APPEND text "${ARGV${at}}")
  endforeach()
  file(WRITE ${file} "${text}")
  check_written(${file} "${text}")
endfunction()

function(write_winget_manifests setup into)
  cmake_path(GET setup FILENAME setup_name)
  file(SHA256 ${setup} hash)
  string(TOUPPER ${hash} hash)
  set(id ${CPACK_CONSOLE_BASICS_WINGET_ID})
  set(version ${CPACK_PACKAGE_VERSION})
  set(schema "# yaml-language-server: $schema=https://aka.ms/winget-manifest")
  set(made "# Made by the build of ${CPACK_PACKAGE_NAME} ${version} (cmake/winget.cmake).")
  # Quoted, as a version such as 1.10 would otherwise be read as a number.
  yaml_string(quoted_version "${version}")
  set(head "${made}\nPackageIdentifier: ${id}\nPackageVersion: ${quoted_version}\n")
  set(tail "ManifestVersion: ${WINGET_MANIFEST_VERSION}\n")

  write_manifest(${into}/${id}.yaml "${schema}.version.${WINGET_MANIFEST_VERSION}.schema.json\n"
    "${head}DefaultLocale: en-US\nManifestType: version\n${tail}")

  set(codes "")
  foreach(pair IN LISTS WINGET_RETURN_CODES)
    string(REPLACE "=" ";" pair ${pair})
    list(GET pair 0 code)
    list(GET pair 1 response)
    string(APPEND codes "- InstallerReturnCode: ${code}\n  ReturnResponse: ${response}\n")
  endforeach()
  set(commands "")
  foreach(program IN LISTS CPACK_CONSOLE_BASICS_PROGRAMS)
    string(APPEND commands "- ${program}\n")
  endforeach()
  yaml_string(url "${CPACK_CONSOLE_BASICS_RELEASE_FOLDER_URL}/${setup_name}")
  yaml_string(product_code "${CPACK_PACKAGE_NAME}")
  write_manifest(${into}/${id}.installer.yaml
    "${schema}.installer.${WINGET_MANIFEST_VERSION}.schema.json\n${head}"
    "InstallerType: nullsoft\n"
    "Scope: user\n"
    "InstallModes:\n- interactive\n- silent\n- silentWithProgress\n"
    "InstallerSwitches:\n  Silent: /S\n  SilentWithProgress: /S\n"
    "ExpectedReturnCodes:\n${codes}"
    "UpgradeBehavior: install\n"
    "Commands:\n${commands}"
    "ProductCode: ${product_code}\n"
    "ReleaseDate: \"${CPACK_CONSOLE_BASICS_RELEASE_DATE}\"\n"
    "Installers:\n"
    "- Architecture: x64\n"
    "  InstallerUrl: ${url}\n"
    "  InstallerSha256: ${hash}\n"
    "ManifestType: installer\n${tail}")

  yaml_string(publisher "${CPACK_PACKAGE_VENDOR}")
  yaml_string(name "${CPACK_CONSOLE_BASICS_DISPLAY_NAME}")
  yaml_string(license "${CPACK_CONSOLE_BASICS_LICENSE}")
  yaml_string(copyright "${CPACK_CONSOLE_BASICS_COPYRIGHT}")
  yaml_string(homepage "${CPACK_CONSOLE_BASICS_HOMEPAGE}")
  yaml_string(summary "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
  # The description's paragraphs, each on one line, as winget wraps them.
  string(REGEX REPLACE "([^\n])\n([^\n])" "\\1 \\2" description
    "${CPACK_PACKAGE_DESCRIPTION}")
  yaml_string(description "${description}")
  write_manifest(${into}/${id}.locale.en-US.yaml
    "${schema}.defaultLocale.${WINGET_MANIFEST_VERSION}.schema.json\n${head}"
    "PackageLocale: en-US\n"
    "Publisher: ${publisher}\n"
    "PackageName: ${name}\n"
    "PackageUrl: ${homepage}\n"
    "License: ${license}\n"
    "Copyright: ${copyright}\n"
    "ShortDescription: ${summary}\n"
    "Description: ${description}\n"
    "ManifestType: defaultLocale\n${tail}")
  set(WINGET_MANIFESTS ${id}.yaml ${id}.installer.yaml ${id}.locale.en-US.yaml PARENT_SCOPE)
endfunction()
