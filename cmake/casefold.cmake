# Writes the simple case folding table (status C and S of CaseFolding.txt) as
# C++ array entries {code point, folded code point}, ordered by code point.
#   cmake -DINPUT=/usr/share/unicode/CaseFolding.txt -DOUTPUT=casefold.inc -P casefold.cmake
file(STRINGS "${INPUT}" lines REGEX "^[0-9A-F]+; [CS]; [0-9A-F]+;")
list(LENGTH lines count)
if(count LESS 1000)
  message(FATAL_ERROR "${INPUT}: only ${count} simple case foldings found")
endif()
set(out "// Generated from ${INPUT} by cmake/casefold.cmake: ${count} simple case foldings.\n")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([0-9A-F]+); [CS]; ([0-9A-F]+);" _ "${line}")
  string(APPEND out "{0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
endforeach()
file(WRITE "${OUTPUT}.tmp" "${out}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
