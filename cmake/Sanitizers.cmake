# MUTEBROOK_SANITIZE builds everything, JUCE included, with sanitizers:
#   "address,undefined" or "thread". Each such build lives in its own folder.
# MUTEBROOK_FUZZ adds the libFuzzer targets (clang only); with it every object
# carries coverage for the fuzzer.
set(MUTEBROOK_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined or thread)")
option(MUTEBROOK_FUZZ "Build the fuzz targets (clang)" OFF)

if(MUTEBROOK_SANITIZE)
    add_compile_options(-fsanitize=${MUTEBROOK_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${MUTEBROOK_SANITIZE})

    if(MUTEBROOK_SANITIZE MATCHES "undefined")
        # Any finding must fail the run, not just print.
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

if(MUTEBROOK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "MUTEBROOK_FUZZ needs clang (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
