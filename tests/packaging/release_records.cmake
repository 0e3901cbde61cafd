# The changelog's newest entry and the AppStream metadata's newest release
# are this version, so a new version cannot ship with old records.
#
#   cmake -DVERSION=1.0.0 -DDATE=2026-12-16 -DCHANGELOG=... -DMETAINFO=... -P release_records.cmake

cmake_minimum_required(VERSION 3.25)

set(failures "")

file(READ ${CHANGELOG} changelog)
string(REGEX REPLACE "\n.*" "" first_line "${changelog}")
if(NOT first_line MATCHES "^zemb-patch \\(([^)]+)\\) [a-z-]+; urgency=[a-z]+$")
  string(APPEND failures "the changelog's first line is not an entry header: ${first_line}\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND failures "the changelog's newest entry is ${CMAKE_MATCH_1}, the project is ${VERSION}\n")
endif()

file(READ ${METAINFO} metainfo)
if(NOT metainfo MATCHES "<release version=\"([^\"]+)\" date=\"([^\"]+)\"")
  string(APPEND failures "the metadata has no release\n")
else()
  set(release_version "${CMAKE_MATCH_1}")
  set(release_date "${CMAKE_MATCH_2}")
  if(NOT release_version STREQUAL VERSION)
    string(APPEND failures "the metadata's newest release is ${release_version}, the project is ${VERSION}\n")
  endif()
  if(NOT release_date STREQUAL DATE)
    string(APPEND failures "the metadata's newest release is dated ${release_date}, the pages ${DATE}\n")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
