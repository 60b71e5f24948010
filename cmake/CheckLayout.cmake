# The include rules of the source tree, run as a test:
#   cmake -DROOT=<source folder> -P CheckLayout.cmake
# - lib/ is the bottom: nothing under it includes a header of clipwell/ or installer/.
# - Only tests (*_test.cpp) and fuzz targets (*_fuzz.cpp) include test code
#   (tests/support/, GoogleTest); helpers that only tests use live under tests/.
# Prints every file that breaks a rule and fails when there is one.

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source folder> -P CheckLayout.cmake")
endif()

# The folders a quoted include of the application or the installer starts with.
set(_upper "")
foreach(_top clipwell installer)
  file(GLOB _dirs LIST_DIRECTORIES true RELATIVE ${ROOT}/${_top} ${ROOT}/${_top}/*)
  foreach(_d IN LISTS _dirs)
    if(IS_DIRECTORY ${ROOT}/${_top}/${_d} AND NOT _d STREQUAL "frontend")
      list(APPEND _upper ${_d})
    endif()
  endforeach()
endforeach()
list(JOIN _upper "|" _upper_re)

set(_broken "")
file(GLOB_RECURSE _lib RELATIVE ${ROOT} ${ROOT}/lib/*.h ${ROOT}/lib/*.cpp)
foreach(_f IN LISTS _lib)
  file(STRINGS ${ROOT}/${_f} _incs REGEX "^[ \t]*#[ \t]*include[ \t]*\"(${_upper_re})/")
  foreach(_i IN LISTS _incs)
    string(STRIP "${_i}" _i)
    list(APPEND _broken "${_f}: ${_i} (lib/ includes nothing of clipwell/ or installer/)")
  endforeach()
endforeach()

set(_product "")
foreach(_top lib clipwell installer)
  file(GLOB_RECURSE _found RELATIVE ${ROOT} ${ROOT}/${_top}/*.h ${ROOT}/${_top}/*.cpp)
  list(APPEND _product ${_found})
endforeach()
list(FILTER _product EXCLUDE REGEX "^clipwell/frontend/")
list(FILTER _product EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
foreach(_f IN LISTS _product)
  file(STRINGS ${ROOT}/${_f} _incs REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<](support/|gtest/|gmock/)")
  foreach(_i IN LISTS _incs)
    string(STRIP "${_i}" _i)
    list(APPEND _broken "${_f}: ${_i} (test code belongs under tests/)")
  endforeach()
endforeach()

if(_broken)
  list(JOIN _broken "\n  " _text)
  message(FATAL_ERROR "layout rules broken:\n  ${_text}")
endif()
list(LENGTH _lib _nlib)
list(LENGTH _product _nproduct)
message(STATUS "layout: ${_nlib} files under lib/ and ${_nproduct} product files follow the include rules")
