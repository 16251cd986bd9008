# One warning policy for every target of the project; presets turn warnings
# into errors through CMAKE_COMPILE_WARNING_AS_ERROR.
function(quiverly_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive-)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  endif()
endfunction()
