# The hardening that a distribution's build flags give, as the project's own
# defaults, so that the plain `cmake -S . -B build` builds the same tool a
# packager would: stack protector, FORTIFY, stack-clash protection,
# control-flow protection on x86, PIE, full RELRO and BIND_NOW.
#
# The defaults come first on each command line and the flags of whoever
# builds come after them, so that theirs win: CXXFLAGS and LDFLAGS as CMake
# takes them (CMAKE_CXX_FLAGS, CMAKE_EXE_LINKER_FLAGS), and CPPFLAGS, which
# CMake itself ignores, taken from the environment at the first configure
# into LEXICUT_CPPFLAGS. LEXICUT_HARDENING=OFF leaves the defaults out.
option(LEXICUT_HARDENING "Build with the project's hardening flags" ON)

if(NOT DEFINED CACHE{LEXICUT_CPPFLAGS})
  set(LEXICUT_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING "Preprocessor flags, from CPPFLAGS at the first configure")
endif()

# Each a string of flags, spaced, as CMAKE_CXX_FLAGS is.
set(lexicut_compile_defaults "")
set(lexicut_link_defaults "")
if(LEXICUT_HARDENING AND NOT WIN32 AND NOT LEXICUT_SANITIZE AND NOT LEXICUT_FUZZ
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  include(CheckCXXCompilerFlag)
  foreach(flag -fstack-protector-strong -fstack-clash-protection)
    string(MAKE_C_IDENTIFIER "LEXICUT_HAS${flag}" has)
    check_cxx_compiler_flag(${flag} ${has})
    if(${has})
      string(APPEND lexicut_compile_defaults " ${flag}")
    endif()
  endforeach()
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    check_cxx_compiler_flag(-fcf-protection LEXICUT_HAS_fcf_protection)
    if(LEXICUT_HAS_fcf_protection)
      string(APPEND lexicut_compile_defaults " -fcf-protection")
    endif()
  endif()
  # FORTIFY needs the optimiser (the C library warns without it): not for
  # Debug, nor for a build type without -O unless the flags given have one.
  # Flags that set _FORTIFY_SOURCE themselves are left to do so: a second,
  # different definition would be a warning.
  string(TOUPPER "${CMAKE_BUILD_TYPE}" type)
  set(given "${LEXICUT_CPPFLAGS} ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${type}}")
  if(given MATCHES "(^| )-O([1-3sz]|fast)?( |$)" AND NOT given MATCHES "_FORTIFY_SOURCE")
    string(APPEND lexicut_compile_defaults " -D_FORTIFY_SOURCE=2")
  endif()
  # A static program (the cross builds) is no PIE; its RELRO is harmless.
  if(NOT CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
    string(APPEND lexicut_compile_defaults " -fPIE")
    string(APPEND lexicut_link_defaults " -pie")
  endif()
  string(APPEND lexicut_link_defaults " -Wl,-z,relro,-z,now")
endif()

# CPPFLAGS once: a build that copies them into CXXFLAGS already (as
# debhelper does for CMake) does not get them twice.
set(lexicut_cppflags "${LEXICUT_CPPFLAGS}")
string(STRIP "${lexicut_cppflags}" lexicut_cppflags)
if(NOT lexicut_cppflags STREQUAL "")
  string(FIND " ${CMAKE_CXX_FLAGS} " " ${lexicut_cppflags} " at)
  if(NOT at EQUAL -1)
    set(lexicut_cppflags "")
  endif()
endif()

# Normal variables over the cache's: the cache keeps what was given.
string(STRIP "${lexicut_compile_defaults} ${lexicut_cppflags} ${CMAKE_CXX_FLAGS}" CMAKE_CXX_FLAGS)
string(STRIP "${lexicut_link_defaults} ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)
