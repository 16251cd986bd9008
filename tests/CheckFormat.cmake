# Fails when any C++ source of the repository differs from what clang-format
# makes of it with the repository's .clang-format. The files are listed when
# the test runs, so that a new file is checked without configuring again.
# -DSOURCE_DIR=<repository> -DCLANG_FORMAT=<program>
cmake_minimum_required(VERSION 3.25)  # no symbolic links followed: a Wine prefix links to /

# Build trees (and the Wine prefixes in them) are not sources, and walking
# them would take long.
file(GLOB top_level RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*")
list(FILTER top_level EXCLUDE REGEX "^(build|\\..*)$")
set(sources)
foreach(entry IN LISTS top_level)
  if(IS_DIRECTORY "${SOURCE_DIR}/${entry}")
    file(GLOB_RECURSE found RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/${entry}/*.cpp" "${SOURCE_DIR}/${entry}/*.h")
  else()
    set(found)
    if(entry MATCHES "\\.(cpp|h)$")
      set(found "${entry}")
    endif()
  endif()
  list(APPEND sources ${found})
endforeach()
if(NOT sources)
  message(FATAL_ERROR "no C++ sources under ${SOURCE_DIR}")
endif()
execute_process(COMMAND "${CLANG_FORMAT}" --dry-run -Werror ${sources}
                WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "not formatted: run clang-format -i on the files above")
endif()
