# Lets a program (test, benchmark, tool) use one of the meter's code libraries:
# the plug-in's shared-code target (Tolvaring) or the application's
# (TolvaringAppCode). Each holds its own compiled JUCE modules; the program takes
# the same include paths and definitions, so nothing is compiled twice and it
# sees exactly the configuration that code was built with.
function(tolvaring_use_code target library)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE $<TARGET_PROPERTY:${library},COMPILE_OPTIONS>)
    target_link_libraries(${target} PRIVATE ${library})
endfunction()
