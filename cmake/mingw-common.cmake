# Shared by the two cross toolchains: Debian's MinGW-w64 for TOOLCHAIN_PREFIX,
# and Wine as the tests' emulator (LORN_EMULATOR). The posix thread model by
# default (GoogleTest needs its std::mutex); LORN_THREAD_MODEL=win32 for the
# shipped launcher, whose run-time then needs no threads library.
set(CMAKE_SYSTEM_NAME Windows)

if(NOT LORN_THREAD_MODEL)
  set(LORN_THREAD_MODEL posix)
endif()
set(CMAKE_C_COMPILER ${TOOLCHAIN_PREFIX}-gcc-${LORN_THREAD_MODEL})
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_PREFIX}-g++-${LORN_THREAD_MODEL})
set(CMAKE_RC_COMPILER ${TOOLCHAIN_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Tests run the Windows binaries through Wine with the project's environment.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/${LORN_EMULATOR})
