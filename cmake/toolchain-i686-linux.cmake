# Cross-compiles for 32-bit x86 Linux with Debian's g++-i686-linux-gnu, at
# its own baseline (i686, no SSE2: nothing here adds -march or -msse2), and
# runs what it builds, tests included, on the build machine's kernel when it
# runs 32-bit programs, else under qemu-user:
#
#   cmake -S . -B build-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-linux.cmake
set(CMAKE_SYSTEM_PROCESSOR i686)
set(LEXICUT_CROSS_TRIPLET i686-linux-gnu)
set(LEXICUT_QEMU_NAME qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
# An x86-64 kernel may run the programs itself; the top CMakeLists.txt tries.
set(LEXICUT_MAY_RUN_HERE ON)
