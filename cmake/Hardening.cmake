# The hardening that Debian builds its packages with: position-independent
# executables, a read-only relocation table bound at start, a stack protector,
# and checked variants of the C library's buffer functions (these need the
# optimizer, so not in Debug builds).
include(CheckPIESupported)
check_pie_supported()
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_options(-fstack-protector-strong "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(-Wl,-z,relro -Wl,-z,now)
