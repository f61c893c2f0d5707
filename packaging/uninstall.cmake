# Removes what `cmake --install` put in place from one build folder, as the
# install_manifest.txt that the install wrote there lists it, and then the
# folders of the tool's own that it leaves empty: those named OWN_DIR
# ("lexicut"), and in them those of the names OWN_SUBDIRS lists ("examples").
# Shared folders (bin, share/man/man1, ...) stay, empty or not.
#
#   cmake -DMANIFEST=build/install_manifest.txt -DOWN_DIR=lexicut -P uninstall.cmake
#
# The `uninstall` target of the build runs it. A file that is already gone is
# reported and passed over; one that cannot be removed ends the run with an
# error, and so does a missing manifest.
cmake_minimum_required(VERSION 3.16)

if(NOT MANIFEST OR NOT OWN_DIR)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=FILE -DOWN_DIR=NAME -P uninstall.cmake")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "Nothing to uninstall: cmake --install writes ${MANIFEST}, and there is none")
endif()

file(STRINGS "${MANIFEST}" installed)
set(folders)
set(removed 0)
foreach(file IN LISTS installed)
  if(IS_SYMLINK "${file}" OR (EXISTS "${file}" AND NOT IS_DIRECTORY "${file}"))
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
    if(IS_SYMLINK "${file}" OR EXISTS "${file}")
      message(FATAL_ERROR "Cannot remove ${file}")
    endif()
    math(EXPR removed "${removed} + 1")
  elseif(IS_DIRECTORY "${file}")
    message(STATUS "Not a file, left in place: ${file}")
  else()
    message(STATUS "Already gone: ${file}")
  endif()
  # ABSOLUTE folds the "." of an install to the prefix itself (DESTINATION .).
  get_filename_component(folder "${file}" DIRECTORY)
  get_filename_component(folder "${folder}" ABSOLUTE)
  list(APPEND folders "${folder}")
endforeach()

# The tool's own folders, deepest first, once nothing is left in them.
if(folders)
  list(REMOVE_DUPLICATES folders)
  list(SORT folders ORDER DESCENDING)
endif()
foreach(folder IN LISTS folders)
  while(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
    get_filename_component(name "${folder}" NAME)
    get_filename_component(parent "${folder}" DIRECTORY)
    get_filename_component(parent "${parent}" NAME)
    if(NOT name STREQUAL OWN_DIR AND NOT (name IN_LIST OWN_SUBDIRS AND parent STREQUAL OWN_DIR))
      break()
    endif()
    file(GLOB left LIST_DIRECTORIES true "${folder}/*" "${folder}/.*")
    if(left)
      message(STATUS "Not empty, left in place: ${folder}")
      break()
    endif()
    message(STATUS "Removing: ${folder}/")
    file(REMOVE_RECURSE "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
endforeach()
message(STATUS "Uninstalled: ${removed} file(s) removed")
