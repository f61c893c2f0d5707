# Cross-compiles for IBM Z Linux, a big-endian machine, with Debian's
# g++-s390x-linux-gnu, and runs what it builds, tests included, under
# qemu-user:
#
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-s390x-linux.cmake
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(LEXICUT_CROSS_TRIPLET s390x-linux-gnu)
set(LEXICUT_QEMU_NAME qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
