# Debian's JUCE comes without its bundled zlib, libpng, libjpeg and FLAC code:
# point every JUCE-compiling target at the system libraries instead.
find_package(PkgConfig REQUIRED)
pkg_check_modules(MUTEBROOK_IMAGE_CODECS REQUIRED IMPORTED_TARGET zlib libpng libjpeg)
pkg_check_modules(MUTEBROOK_FLAC REQUIRED IMPORTED_TARGET flac)

# WITH_AUDIO_FORMATS: the target also compiles juce_audio_formats (FLAC from Debian, no Ogg).
function(mutebrook_use_system_codecs target)
    cmake_parse_arguments(arg "WITH_AUDIO_FORMATS" "" "" ${ARGN})
    target_compile_definitions(${target} PUBLIC
        JUCE_INCLUDE_ZLIB_CODE=0
        JUCE_INCLUDE_PNGLIB_CODE=0
        JUCE_INCLUDE_JPEGLIB_CODE=0)
    target_link_libraries(${target} PUBLIC PkgConfig::MUTEBROOK_IMAGE_CODECS)

    if(arg_WITH_AUDIO_FORMATS)
        target_compile_definitions(${target} PUBLIC JUCE_INCLUDE_FLAC_CODE=0 JUCE_USE_OGGVORBIS=0)
        target_link_libraries(${target} PUBLIC PkgConfig::MUTEBROOK_FLAC)
    endif()
endfunction()

# What we never use stays switched off everywhere.
set(MUTEBROOK_JUCE_OPTIONS
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)
