# What the Linux cross builds share; a toolchain file sets the processor,
# LEXICUT_CROSS_TRIPLET (the prefix of Debian's cross compiler) and
# LEXICUT_QEMU_NAME (the emulator of that processor) and includes this.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${LEXICUT_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${LEXICUT_CROSS_TRIPLET}-g++)

# Static, so that qemu-user runs the programs without the target's C
# library: no -L to a sysroot, no binfmt set-up of the machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Libraries and headers of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${LEXICUT_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# qemu-user and qemu-user-static name the same emulator differently.
find_program(LEXICUT_QEMU NAMES ${LEXICUT_QEMU_NAME} ${LEXICUT_QEMU_NAME}-static
             DOC "qemu-user, to run the ${CMAKE_SYSTEM_PROCESSOR} programs of this build")
if(LEXICUT_QEMU)
  # -L /: no folder of the target's libraries, which static programs do not
  # need. With one, qemu looks up every file name of a call under a lock; a
  # child that a test forks while another of its threads holds that lock
  # waits for it for ever.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${LEXICUT_QEMU} -L /)
endif()
