# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the POSIX
# threads variant, which std::thread in the tests needs), and runs what it
# builds, tests included, under Wine (through .ci/wine-start, which starts
# a program again when Wine ended it before it wrote a word, in the Wine of
# .ci/wine-env):
#
#   cmake -S . -B build-mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LEXICUT_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LEXICUT_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LEXICUT_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${LEXICUT_MINGW_TRIPLET}-windres)

# Static, so the .exe needs no C++ runtime DLL beside it: Wine would not find
# one, and the program would end before main without a word.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LEXICUT_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

get_filename_component(lexicut_wine_start ${CMAKE_CURRENT_LIST_DIR}/../.ci/wine-start ABSOLUTE)
set(LEXICUT_WINE ${lexicut_wine_start} CACHE FILEPATH "Wine, to run the Windows programs of this build")
set(CMAKE_CROSSCOMPILING_EMULATOR ${LEXICUT_WINE})
