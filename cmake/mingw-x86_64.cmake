# Cross build for 64-bit Windows: the x86-64 twin of the shipped 32-bit
# programs, from the same sources; its tests run under 64-bit Wine on hosts
# that cannot run 32-bit code.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(LORN_EMULATOR wine-run64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
