# Builds what Tolvaring ships with the hardening Debian gives its own packages
# (as dpkg-buildflags does): a stack protector, libc's checked string and memory
# calls, and relocations made read-only once resolved, all of them at load time.
# Debian's gcc already makes every program position-independent.
#
# Sanitized builds go without: the sanitizers check those calls themselves, and
# the checked versions would slip past them. _FORTIFY_SOURCE needs an optimised
# build, so Debug builds go without it.
#
# Include it after TolvaringSanitizers.cmake and before the project's first target.

if(NOT tolvaring_sanitizer_list)
    add_compile_options(-fstack-protector-strong)
    add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
