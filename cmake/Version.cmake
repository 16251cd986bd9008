# The version lives in resources/version.h, which the resource compiler reads
# too; this turns it into QUIVERLY_VERSION for project() and packaging.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/../resources/version.h" _quiverly_version_lines
     REGEX "^#define QUIVERLY_VERSION_(MAJOR|MINOR|PATCH|BUILD) [0-9]+$")
foreach(_part MAJOR MINOR PATCH BUILD)
  string(REGEX MATCH "QUIVERLY_VERSION_${_part} ([0-9]+)" _match "${_quiverly_version_lines}")
  if(NOT _match)
    message(FATAL_ERROR "resources/version.h has no QUIVERLY_VERSION_${_part}")
  endif()
  set(_quiverly_${_part} "${CMAKE_MATCH_1}")
endforeach()
set(QUIVERLY_VERSION "${_quiverly_MAJOR}.${_quiverly_MINOR}.${_quiverly_PATCH}.${_quiverly_BUILD}")
