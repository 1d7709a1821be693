# The LV2 bundle's Turtle. JUCE writes a bundle's Turtle from the built binary,
# but what it writes is not what LV2 hosts and lv2_validate expect of this
# plug-in, so the bundle carries our own files from lv2/, checked by
# lv2_validate in the tests:
#  - JUCE 7.0.5 as Debian ships it names the plug-in by its product name, a
#    relative URI that hosts resolve against the bundle's folder, unless
#    JucePlugin_LV2URI is defined before its LV2 wrapper reads the generated
#    JuceLV2Defines.h: defined here, on the wrapper, to the same URI.
#  - JUCE lists ui:idleInterface as a required feature and ui:resize and
#    ui:noUserResize as extension data, keys the one program as a preset with
#    an empty label under an undeclared property, and turns the empty maker's
#    e-mail and web site into relative links.
#  - JUCE says nothing of what the plug-in is; ours says it is an analyser.
# The port indices and symbols are those JUCE's wrapper connects: its audio
# ports first, inputs then outputs, then its event, latency, free-wheeling and
# enabled ports.

target_compile_definitions(Tolvaring_LV2 PRIVATE JucePlugin_LV2URI="${TOLVARING_LV2_URI}")

set(TOLVARING_LV2_BINARY "$<TARGET_FILE_NAME:Tolvaring_LV2>")

foreach(turtle manifest.ttl dsp.ttl ui.ttl)
    configure_file("${CMAKE_CURRENT_SOURCE_DIR}/lv2/${turtle}.in" "${CMAKE_CURRENT_BINARY_DIR}/lv2/${turtle}.in" @ONLY)
    file(GENERATE
        OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/lv2/${turtle}"
        INPUT "${CMAKE_CURRENT_BINARY_DIR}/lv2/${turtle}.in")
    # Runs after JUCE's own step, which writes its Turtle when the binary is built.
    add_custom_command(TARGET Tolvaring_LV2 POST_BUILD
        COMMAND "${CMAKE_COMMAND}" -E copy "${CMAKE_CURRENT_BINARY_DIR}/lv2/${turtle}" "$<TARGET_FILE_DIR:Tolvaring_LV2>/${turtle}"
        VERBATIM)
endforeach()
