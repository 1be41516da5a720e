# JUCE set-up shared by every plug-in, the host tool and the JUCE-linked tests.
#
# Debian's JUCE 7.0.5 ships its CMake package without the bundled third-party sources, and its VST 3 SDK copy
# has no VST 2 interfaces; the defines below are the ones that build against it.

if(NOT TARGET juce::juce_core)
    # A second find_package(JUCE) in one build fails on its export set.
    find_package(JUCE 7.0.5 CONFIG REQUIRED)
endif()

# Every plug-in's VST 3 wrapper reads a damaged saved state safely.
include(${CMAKE_CURRENT_LIST_DIR}/VelmoraVst3Wrapper.cmake)

# Settings every JUCE target of the project compiles with. PUBLIC on a plug-in's shared-code library, so
# that the tests linking it see the same module configuration as the plug-in.
set(VELMORA_JUCE_DEFINES
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0)

# GCC 12 in Release reports false dangling pointers inside JUCE's headers.
set(VELMORA_JUCE_COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-Wno-dangling-pointer>)

# Applies the project's JUCE settings to a target.
function(velmora_juce_settings target visibility)
    target_compile_definitions(${target} ${visibility} ${VELMORA_JUCE_DEFINES})
    target_compile_options(${target} ${visibility} ${VELMORA_JUCE_COMPILE_OPTIONS})
    target_compile_features(${target} ${visibility} cxx_std_17)
endfunction()
