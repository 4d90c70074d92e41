# The framework's core and audio-basics modules compiled into a static library,
# for the programs that use the automix engine without the plug-in (its tests
# and the benchmark). The plug-in compiles every module it needs into its own
# shared code, so it does not link this.
add_library(mutebrook_juce_basics STATIC EXCLUDE_FROM_ALL)

target_link_libraries(mutebrook_juce_basics
    PRIVATE
        juce::juce_audio_basics
    PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)

target_compile_definitions(mutebrook_juce_basics
    PUBLIC
        ${MUTEBROOK_JUCE_OPTIONS}
    INTERFACE
        $<TARGET_PROPERTY:mutebrook_juce_basics,COMPILE_DEFINITIONS>)

target_include_directories(mutebrook_juce_basics
    INTERFACE $<TARGET_PROPERTY:mutebrook_juce_basics,INCLUDE_DIRECTORIES>)
