# Cross build for 64-bit Windows with MinGW-w64 (Debian's
# g++-mingw-w64-x86-64-posix); the programs and the unit tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SNDLIFT_MINGW_TRIPLE x86_64-w64-mingw32)
# The posix thread model: std::thread and std::mutex work in it.
set(CMAKE_C_COMPILER ${SNDLIFT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SNDLIFT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SNDLIFT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${SNDLIFT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every .exe stands alone: the C++ runtime and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(SNDLIFT_WINE wine)
if(SNDLIFT_WINE)
  # Through a wrapper that makes a start again that Wine failed silently.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_run.sh ${SNDLIFT_WINE})
endif()
