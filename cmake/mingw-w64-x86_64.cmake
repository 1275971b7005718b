# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads
# variant) and runs the results under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)

find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-posix)
if(NOT CMAKE_CXX_COMPILER)
  message(FATAL_ERROR
    "${triple}-g++-posix not found: install the cross compiler "
    "(Debian package g++-mingw-w64-x86-64-posix).")
endif()

# Compiles the version resource and manifest into each .exe.
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Lets the tests run the Windows executables here. Wine maps what Windows
# keeps at fixed addresses, such as the shared user data at 0x7ffe0000, as
# a program starts; Debian's wine64 has no preloader to keep them free, so
# with the address space laid out at random about one start in 3,000 finds
# one taken and fails ("failed to map the shared user data: c0000018").
# setarch starts Wine with the layout fixed.
find_program(WINE NAMES wine64 wine PATHS /usr/lib/wine)
find_program(SETARCH setarch)
if(WINE AND SETARCH)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SETARCH} --addr-no-randomize ${WINE})
elseif(WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${WINE})
endif()
