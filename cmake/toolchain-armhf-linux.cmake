# Cross-compiles for 32-bit ARM Linux, hard float, with Debian's
# g++-arm-linux-gnueabihf at its own baseline (ARMv7 with VFP, no NEON), and
# runs what it builds, tests included, under qemu-user:
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf-linux.cmake
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(LEXICUT_CROSS_TRIPLET arm-linux-gnueabihf)
set(LEXICUT_QEMU_NAME qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
