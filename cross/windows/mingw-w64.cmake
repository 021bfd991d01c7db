# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (POSIX threads variant, which
# std::thread and Asio need) and runs the results under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries and headers come from the mingw sysroot only, never from the host's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine finds no mingw runtime DLLs (libstdc++, winpthread), and a program that misses one exits
# without a word: everything is linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Test programs run under wine in a prefix of their own inside the build folder (never the
# user's ~/.wine); wine's debug output, its desktop-menu helper and its .NET and HTML engines stay
# off (one override entry: a ';' would split this list).
set(MORVANE_WINE /usr/lib/wine/wine64 CACHE FILEPATH "The 64-bit wine loader")
set(MORVANE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "The wine prefix the tests run in")
# A start that wine itself fails is made again by run-under-wine.sh and noted in wine-starts.log.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/run-under-wine.sh" "${CMAKE_BINARY_DIR}/wine-starts.log"
    env "WINEPREFIX=${MORVANE_WINEPREFIX}" WINEDEBUG=-all "WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d"
        "${MORVANE_WINE}")
