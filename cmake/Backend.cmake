# quiverly_backend(<name> SOURCES <file>... LINK <link args>... GLUE <file>...):
# a desktop backend as two static libraries: <name> from SOURCES, linked with
# LINK as target_link_libraries takes it, and its start-up glue <name>_qt from
# GLUE, on <name> and the window (quiverly_qt), with Qt's moc. The backend
# stays free of Qt unless LINK brings it in; then moc runs on it too.
function(quiverly_backend name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK;GLUE")
  find_package(Qt6 REQUIRED COMPONENTS Widgets)

  add_library(${name} STATIC ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} ${arg_LINK})
  quiverly_warnings(${name})

  add_library(${name}_qt STATIC ${arg_GLUE})
  target_include_directories(${name}_qt PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name}_qt PUBLIC ${name} quiverly_qt Qt6::Widgets)
  quiverly_warnings(${name}_qt)
  set_target_properties(${name}_qt PROPERTIES AUTOMOC ON)
  if("Qt6::Core" IN_LIST arg_LINK)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
endfunction()
