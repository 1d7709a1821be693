# Lets a program (test, benchmark, tool) use the plug-in's own code: it links the
# plug-in's shared-code target, which holds the compiled JUCE modules, and takes
# the same include paths and definitions, so nothing is compiled twice and the
# program sees exactly the configuration the plug-in was built with.
function(tolvaring_use_plugin_code target)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:Tolvaring,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:Tolvaring,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:Tolvaring,COMPILE_OPTIONS>)
    target_link_libraries(${target} PRIVATE Tolvaring)
endfunction()
