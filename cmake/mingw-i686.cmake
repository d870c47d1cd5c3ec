# Cross build for 32-bit Windows: the shipped programs.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TOOLCHAIN_PREFIX i686-w64-mingw32)
set(LORN_EMULATOR wine-run)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
