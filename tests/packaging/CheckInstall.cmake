# Installs the build into a staging prefix and packs it as a .deb, then checks
# that both hold the program (stripped, hardened), its menu entry, icons,
# metainfo, manual page, copyright and changelog where Debian and desktops
# look. The .deb stays in <STAGE>/package for lintian.
# The .deb's version carries the release it was built on (Debian's +debNN),
# in its file name and its changelog.
# -DBUILD_DIR=<build tree> -DSTAGE=<scratch directory> -DAPP_ID=<application id> -DVERSION=<the program's version>
file(REMOVE_RECURSE "${STAGE}")

execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${STAGE}/prefix"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

set(expected
  bin/quiverly
  share/applications/${APP_ID}.desktop
  share/metainfo/${APP_ID}.metainfo.xml
  share/man/man1/quiverly.1.gz
  share/doc/quiverly/copyright
  share/doc/quiverly/changelog.gz)
foreach(size 16 32 48 64 128 256)
  list(APPEND expected share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
endforeach()
foreach(path IN LISTS expected)
  if(NOT EXISTS "${STAGE}/prefix/${path}")
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()
execute_process(COMMAND test -x "${STAGE}/prefix/bin/quiverly" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "bin/quiverly is not executable")
endif()

# Stripped, and built as Debian builds: position-independent, full RELRO with
# immediate binding, fortified C library calls.
set(program "${STAGE}/prefix/bin/quiverly")
execute_process(COMMAND file -b "${program}" OUTPUT_VARIABLE kind)
if(NOT kind MATCHES ", stripped" OR NOT kind MATCHES "pie executable")
  message(FATAL_ERROR "bin/quiverly is not a stripped position-independent executable: ${kind}")
endif()
execute_process(COMMAND readelf --wide --program-headers --dynamic --dyn-syms "${program}" OUTPUT_VARIABLE elf)
# The stack protector's __stack_chk_fail is no fortified call.
string(REPLACE "__stack_chk" "" elf "${elf}")
foreach(mark "GNU_RELRO" "\(FLAGS\)[^\n]*BIND_NOW" "\(FLAGS_1\)[^\n]*NOW" "__[a-z]+_chk")
  if(NOT elf MATCHES "${mark}")
    message(FATAL_ERROR "bin/quiverly lacks ${mark}")
  endif()
endforeach()

file(STRINGS "${STAGE}/prefix/share/applications/${APP_ID}.desktop" exec_line REGEX "^Exec=")
if(NOT exec_line STREQUAL "Exec=quiverly")
  message(FATAL_ERROR "unexpected ${exec_line}")
endif()

execute_process(COMMAND cpack -G DEB -B "${STAGE}/package" --config "${BUILD_DIR}/CPackConfig.cmake"
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${errors}")
endif()
file(GLOB debs "${STAGE}/package/quiverly_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one .deb, found: ${debs}")
endif()
execute_process(COMMAND sh -c ". /etc/os-release && echo \"\${ID}_\${VERSION_ID}\"" OUTPUT_VARIABLE release
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(release MATCHES "^debian_([0-9]+)$")
  set(wanted "quiverly_${VERSION}+deb${CMAKE_MATCH_1}_")
  get_filename_component(name ${debs} NAME)
  string(FIND "${name}" "${wanted}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "the package is ${name}, not ${wanted}<architecture>.deb")
  endif()
endif()
execute_process(COMMAND dpkg-deb --field ${debs} Version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND zcat "${STAGE}/prefix/share/doc/quiverly/changelog.gz" OUTPUT_VARIABLE changelog)
if(NOT changelog MATCHES "^quiverly \\(([^)]*)\\)" OR NOT CMAKE_MATCH_1 STREQUAL version)
  message(FATAL_ERROR "the changelog's version is not the package's ${version}: ${changelog}")
endif()
execute_process(COMMAND dpkg-deb --contents ${debs} OUTPUT_VARIABLE contents RESULT_VARIABLE result)
execute_process(COMMAND dpkg-deb --field ${debs} Depends OUTPUT_VARIABLE depends)
foreach(path IN LISTS expected)
  string(FIND "${contents}" "./usr/${path}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not in the package: /usr/${path}")
  endif()
endforeach()
foreach(dependency fonts-wine qt6-wayland libqt6widgets6 libxtst6)
  string(FIND "${depends}" "${dependency}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package does not depend on ${dependency}: ${depends}")
  endif()
endforeach()
