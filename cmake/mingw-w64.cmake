# Cross-builds for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64), and
# runs the programs it builds (tests, test discovery) under Wine (wine64):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The posix-threads variant: std::thread and std::mutex need it; the win32 one has none.
set(ZRAW_MINGW_PREFIX x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${ZRAW_MINGW_PREFIX}-gcc-posix ${ZRAW_MINGW_PREFIX}-gcc-12-posix
             REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${ZRAW_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${ZRAW_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZRAW_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program carries its C, C++ and thread runtimes, so it runs alone: no
# libstdc++-6.dll or libwinpthread-1.dll to find beside it, under Wine or elsewhere.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Through a wrapper: one Wine prefix inside the build folder, Wine's own messages off,
# and the CR of the program's CR LF line ends removed, which CMake's reading of test
# lists would otherwise keep in every name.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
