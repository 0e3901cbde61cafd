# The Info.plist of the bundle, read as macOS reads it: plistutil parses it
# and writes it back, so only what a parser finds is checked. It must name
# the window's executable and icon, the project's version, the identifier of
# the other systems' metadata and a macOS of 12 or later, by Apple's rules
# for each key.
#
#   cmake -DPLIST=... -DPLISTUTIL=... -DVERSION=1.0.0 -DEXECUTABLE=zemb-patch
#         -DICON=.../zemb-patch.icns -DMETAINFO=....metainfo.xml -P macos_info_plist.cmake

cmake_minimum_required(VERSION 3.25)

set(failures "")
macro(fail text)
  string(APPEND failures "${text}\n")
endmacro()

# Binary and back: plistutil reports a parse error on standard output in
# place of the plist, and exits with 0 all the same.
execute_process(
  COMMAND ${PLISTUTIL} -i ${PLIST} -o - -f bin
  COMMAND ${PLISTUTIL} -i - -o - -f xml
  OUTPUT_VARIABLE parsed
  ERROR_VARIABLE errors)
if(NOT parsed MATCHES "^<\\?xml[^\n]*\n<!DOCTYPE plist[^\n]*\n<plist version=\"1.0\">\n<dict>\n(.*)</dict>\n</plist>\n$")
  message(FATAL_ERROR "plistutil cannot read ${PLIST}: ${parsed}${errors}")
endif()
set(entries "${CMAKE_MATCH_1}")

# The keys and values as parsed: text, true or false (no other kind is used).
set(keys "")
string(REGEX MATCHALL "\t<key>[^<]*</key>\n\t(<string>[^<]*</string>|<true/>|<false/>)\n" pairs "${entries}")
foreach(pair IN LISTS pairs)
  string(REGEX MATCH "<key>([^<]*)</key>\n\t(<string>([^<]*)</string>|<(true|false)/>)" _ "${pair}")
  set(key "${CMAKE_MATCH_1}")
  if(NOT "${CMAKE_MATCH_4}" STREQUAL "")
    set(value_${key} "<${CMAKE_MATCH_4}/>")
  else()
    set(value_${key} "${CMAKE_MATCH_3}")
  endif()
  list(APPEND keys "${key}")
endforeach()
string(REGEX REPLACE "\t<key>[^<]*</key>\n\t(<string>[^<]*</string>|<true/>|<false/>)\n" "" rest "${entries}")
if(NOT rest STREQUAL "")
  fail("the plist holds entries of a kind this check does not know:\n${rest}")
endif()

# A key given twice is one key to a parser, the last value winning.
file(READ ${PLIST} source)
string(REGEX MATCHALL "<key>" source_keys "${source}")
list(LENGTH source_keys written)
list(LENGTH keys read)
if(NOT written EQUAL read)
  fail("${PLIST} writes ${written} keys, a parser finds ${read}: a key is given twice")
endif()

foreach(key IN LISTS keys)
  if(value_${key} STREQUAL "" OR value_${key} MATCHES "[@$]")
    fail("${key} is empty or holds a placeholder: '${value_${key}}'")
  endif()
endforeach()

function(expect key expected)
  if(NOT DEFINED value_${key})
    set(failures "${failures}${key} is missing\n" PARENT_SCOPE)
  elseif(NOT value_${key} STREQUAL expected)
    set(failures "${failures}${key} is '${value_${key}}', not '${expected}'\n" PARENT_SCOPE)
  endif()
endfunction()

expect(CFBundleExecutable "${EXECUTABLE}")
expect(CFBundlePackageType APPL)
expect(CFBundleInfoDictionaryVersion 6.0)
expect(NSPrincipalClass NSApplication)
expect(NSHighResolutionCapable "<true/>")
expect(CFBundleShortVersionString "${VERSION}")
expect(CFBundleVersion "${VERSION}")
get_filename_component(icon_name "${ICON}" NAME)
expect(CFBundleIconFile "${icon_name}")
if(NOT EXISTS "${ICON}")
  fail("CFBundleIconFile names ${icon_name}, which is not in the source tree (${ICON})")
endif()

# One identity on every system: the AppStream id of the Linux desktop entry.
file(READ ${METAINFO} metainfo)
if(NOT metainfo MATCHES "<id>([^<]+)</id>")
  fail("${METAINFO} has no <id>")
else()
  expect(CFBundleIdentifier "${CMAKE_MATCH_1}")
endif()
# Apple's rules: an identifier of letters, digits, hyphens and periods; a
# version of one to three integers; a short name of at most 15 characters.
if(NOT value_CFBundleIdentifier MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  fail("CFBundleIdentifier '${value_CFBundleIdentifier}' is not a reverse-DNS name of letters, digits and hyphens")
endif()
foreach(key CFBundleShortVersionString CFBundleVersion)
  if(NOT value_${key} MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?$")
    fail("${key} '${value_${key}}' is not one to three integers separated by periods")
  endif()
endforeach()
foreach(key CFBundleName CFBundleDisplayName)
  string(LENGTH "${value_${key}}" length)
  if(length EQUAL 0 OR length GREATER 15)
    fail("${key} '${value_${key}}' is not 1 to 15 characters long")
  endif()
endforeach()

if(NOT value_LSMinimumSystemVersion MATCHES "^[0-9]+\\.[0-9]+(\\.[0-9]+)?$")
  fail("LSMinimumSystemVersion '${value_LSMinimumSystemVersion}' is not a version")
elseif(value_LSMinimumSystemVersion VERSION_LESS 12.0)
  fail("LSMinimumSystemVersion is ${value_LSMinimumSystemVersion}: the window is for macOS 12 and later")
endif()

if(failures)
  message(FATAL_ERROR "${PLIST}:\n${failures}")
endif()
