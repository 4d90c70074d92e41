# Tests, benchmarks and tools that use the plug-in's own classes link the
# plug-in's shared-code target, which already holds the compiled JUCE modules,
# so those are compiled only once for all of them.
function(mutebrook_link_plugin_code target)
    target_link_libraries(${target} PRIVATE Mutebrook)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:Mutebrook,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Mutebrook,COMPILE_DEFINITIONS>)
    target_compile_options(${target} PRIVATE
        $<TARGET_PROPERTY:Mutebrook,COMPILE_OPTIONS>)
endfunction()
