# Cross-compiling for 64-bit Windows with MinGW-w64 (the posix thread model, for std::thread).
# ORVANE_WINDOWS_PREFIX names the folder that holds the cross-built dependencies (see
# scripts/windows-deps); only it is searched for libraries and headers, never the host's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ORVANE_MINGW_TARGET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVANE_MINGW_TARGET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TARGET}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVANE_MINGW_TARGET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TARGET})
if(ORVANE_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ORVANE_WINDOWS_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C and C++ runtimes go into the executable: it needs no DLL beyond Windows' own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
