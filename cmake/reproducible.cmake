# The same sources give the same bytes, whatever the folder, the time and
# the umask of the build.
#
# SOURCE_DATE_EPOCH, the time that every step which stamps one takes: the
# environment's when it is given, else the date of the top entry of
# debian/changelog, the release's. LEXICUT_SOURCE_DATE_EPOCH holds it for
# the build: CPack takes it for the times in the package (packaging/), the
# linker of a Windows program for its PE time stamp.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(LEXICUT_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  # " -- NAME <ADDRESS>  Sun, 03 Jan 2027 00:00:00 +0000", the entry's
  # trailer, the first one of the file.
  file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog trailer REGEX "^ -- .*  [A-Z][a-z][a-z], " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*  [A-Z][a-z][a-z], " "" date "${trailer}")
  set(LEXICUT_SOURCE_DATE_EPOCH "")
  find_program(LEXICUT_DATE date)
  if(date AND LEXICUT_DATE)
    execute_process(COMMAND ${LEXICUT_DATE} -u -d "${date}" +%s OUTPUT_VARIABLE LEXICUT_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
  if(NOT LEXICUT_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(WARNING "No date in debian/changelog that date(1) reads: the package takes the time of its build")
    set(LEXICUT_SOURCE_DATE_EPOCH "")
  endif()
endif()

# The source folder out of what the compiler writes (file names in debug
# information and in __FILE__).
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=)
endif()

# The folders that an install makes 0755 under any umask; the install rules
# give the files 0644 and the programs 0755 themselves. CPack's staging
# is mended after the fact (packaging/cpack_modes.cmake): it makes folders
# on the way that this setting does not reach.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# A Windows program is linked with the time as its PE time stamp: MinGW-w64's
# linker takes SOURCE_DATE_EPOCH from its environment.
if(WIN32 AND LEXICUT_SOURCE_DATE_EPOCH AND NOT CMAKE_VERSION VERSION_LESS 3.21)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${LEXICUT_SOURCE_DATE_EPOCH})
endif()
