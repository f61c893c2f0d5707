# Copies a text file with its lines ending in CR LF, as Notepad and the other
# Windows tools expect them; a line that already ends in CR LF keeps one CR.
#
#   cmake -DIN=README.md -DOUT=README.txt -P crlf.cmake
cmake_minimum_required(VERSION 3.16)

if(NOT IN OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DIN=FILE -DOUT=FILE -P crlf.cmake")
endif()
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
