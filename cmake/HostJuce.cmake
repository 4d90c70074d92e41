# The host side: JUCE compiled once more, this time with VST 3 (and on Linux
# LV2) hosting, into a static library for the programs that load the built
# bundles as a DAW would (the host tests and the command-line tools). It cannot
# share the plug-in's copy: that one is built as a plug-in, without hosting.
add_library(mutebrook_host_juce STATIC)

target_link_libraries(mutebrook_host_juce
    PRIVATE
        juce::juce_audio_processors
        juce::juce_audio_formats
        juce::juce_cryptography
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

target_compile_definitions(mutebrook_host_juce
    PUBLIC
        ${MUTEBROOK_JUCE_OPTIONS}
        JUCE_PLUGINHOST_VST3=1
        $<$<NOT:$<BOOL:${WIN32}>>:JUCE_PLUGINHOST_LV2=1>
        JUCE_STANDALONE_APPLICATION=1
    INTERFACE
        $<TARGET_PROPERTY:mutebrook_host_juce,COMPILE_DEFINITIONS>)

target_include_directories(mutebrook_host_juce
    INTERFACE $<TARGET_PROPERTY:mutebrook_host_juce,INCLUDE_DIRECTORIES>)

mutebrook_use_system_codecs(mutebrook_host_juce WITH_AUDIO_FORMATS)

set_target_properties(mutebrook_host_juce PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# The LV2 libraries in the framework (serd, sord) call their callbacks through
# pointers of another function type, which the undefined-behaviour sanitizer
# stops on. That is theirs, not ours: the check is off for the framework's
# host-side code only.
if(MUTEBROOK_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(mutebrook_host_juce PRIVATE -fno-sanitize=function)
endif()
