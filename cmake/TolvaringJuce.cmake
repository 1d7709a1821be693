# Brings JUCE into the build: Debian's juce-modules-source package by default, or
# a JUCE source tree (7 or 8) when TOLVARING_JUCE_DIR points at one.

set(TOLVARING_JUCE_DIR "" CACHE PATH "A JUCE source tree to build with instead of the installed JUCE package")

if(TOLVARING_JUCE_DIR)
    if(NOT EXISTS "${TOLVARING_JUCE_DIR}/CMakeLists.txt")
        message(FATAL_ERROR "TOLVARING_JUCE_DIR (${TOLVARING_JUCE_DIR}) is not a JUCE source tree")
    endif()

    add_subdirectory("${TOLVARING_JUCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/JUCE" EXCLUDE_FROM_ALL)
else()
    find_package(JUCE CONFIG REQUIRED)
endif()

# Settings every target built on JUCE here shares. The meter needs no web view or
# network access, so the module links neither WebKit nor curl.
add_library(tolvaring_juce_options INTERFACE)
target_compile_definitions(tolvaring_juce_options INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_MODAL_LOOPS_PERMITTED=0)
