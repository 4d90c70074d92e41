# A JUCE build takes minutes; ccache keeps repeated builds (and CI runs on the
# same machine) short. JUCE's juce_Time.cpp uses __TIME__, hence time_macros.
find_program(CCACHE_PROGRAM ccache)

if(CCACHE_PROGRAM)
    set(_mutebrook_launcher "${CMAKE_COMMAND}" -E env CCACHE_SLOPPINESS=time_macros "${CCACHE_PROGRAM}")
    set(CMAKE_C_COMPILER_LAUNCHER ${_mutebrook_launcher})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${_mutebrook_launcher})
endif()
