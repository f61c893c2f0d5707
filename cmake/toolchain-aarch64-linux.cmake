# Cross-compiles for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu,
# and runs what it builds, tests included, under qemu-user:
#
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux.cmake
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(LEXICUT_CROSS_TRIPLET aarch64-linux-gnu)
set(LEXICUT_QEMU_NAME qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
