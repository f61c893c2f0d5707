# Fails unless the texts that write the developers' contact by hand agree
# with the one that the build takes it from, debian/control's Maintainer
# field: debian/copyright's Upstream-Contact and the signature of
# debian/changelog's newest entry are that NAME <ADDRESS>, the Windows
# README.txt gives the ADDRESS, and every address that these texts, the
# README and the guides write is that ADDRESS.
#
#   cmake -DSOURCE_DIR=DIR "-DCONTACT=NAME <ADDRESS>" -DADDRESS=ADDRESS -P contact_agrees.cmake
cmake_minimum_required(VERSION 3.16)

if(NOT SOURCE_DIR OR NOT CONTACT OR NOT ADDRESS)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=DIR -DCONTACT=... -DADDRESS=... -P contact_agrees.cmake")
endif()
set(failures "")

file(STRINGS ${SOURCE_DIR}/debian/copyright upstream REGEX "^Upstream-Contact: ")
if(NOT upstream STREQUAL "Upstream-Contact: ${CONTACT}")
  string(APPEND failures "debian/copyright: '${upstream}', not 'Upstream-Contact: ${CONTACT}'\n")
endif()

file(STRINGS ${SOURCE_DIR}/debian/changelog signatures REGEX "^ -- ")
list(GET signatures 0 newest)
string(FIND "${newest}" " -- ${CONTACT}  " at)
if(NOT at EQUAL 0)
  string(APPEND failures "debian/changelog: the newest entry is signed '${newest}', not by ${CONTACT}\n")
endif()

file(READ ${SOURCE_DIR}/packaging/windows/README.txt windows_readme)
string(FIND "${windows_readme}" "${ADDRESS}" at)
if(at EQUAL -1)
  string(APPEND failures "packaging/windows/README.txt does not give ${ADDRESS}\n")
endif()

set(texts debian/copyright debian/changelog packaging/windows/README.txt README.md NEWS doc/developers.md
    doc/performance.md)
foreach(text IN LISTS texts)
  file(READ ${SOURCE_DIR}/${text} content)
  string(REGEX MATCHALL "[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+[.][A-Za-z0-9.-]*[A-Za-z0-9]" addresses "${content}")
  foreach(address IN LISTS addresses)
    if(NOT address STREQUAL ADDRESS)
      string(APPEND failures "${text}: the address ${address}, not ${ADDRESS}\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "The contact of debian/control's Maintainer, ${CONTACT}, is not everywhere:\n${failures}")
endif()
message(STATUS "Every text gives ${CONTACT}")
