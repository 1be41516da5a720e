# Adding the plug-ins: velmora_add_plugin for a shell of its own, velmora_add_one_knob_plugin per one-knob plug-in.

include(${CMAKE_CURRENT_LIST_DIR}/VelmoraJuce.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/VelmoraJuceTimer.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/VelmoraJuceProcessors.cmake)

set(VELMORA_VENDOR "Velmora")
set(VELMORA_VERSION "0.9.0")
set(VELMORA_MANUFACTURER_CODE "Vlmr")
set(VELMORA_WEBSITE "https://velmora.example" CACHE STRING "The maker's web address opened by the editors' logo")

# JUCE compiles each module inside every target that links it. The modules below read nothing of a plug-in's
# own identity, so they are compiled once, here, with exactly the module set, definitions and visibility a
# plug-in has, and every plug-in links the result. Each plug-in still compiles juce_audio_processors and the
# VST 3 client itself, since those read its JucePlugin_* settings.
set(VELMORA_SHARED_JUCE_MODULES
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra juce_audio_basics)
get_target_property(_velmora_juce_modules_dir juce::juce_core INTERFACE_JUCE_MODULE_PATH)
set(VELMORA_SHARED_JUCE_SOURCES)
foreach(module IN LISTS VELMORA_SHARED_JUCE_MODULES)
    list(APPEND VELMORA_SHARED_JUCE_SOURCES ${_velmora_juce_modules_dir}/${module}/${module}.cpp)
endforeach()

# juce_events comes from the mended copy (cmake/VelmoraJuceTimer.cmake), its timer thread asleep while no timer
# runs: every plug-in, test and benchmark takes it from here. JUCE's own stays in VELMORA_SHARED_JUCE_SOURCES, the
# list the plug-ins mark as compiled elsewhere.
velmora_mend_juce_events(_velmora_mended_juce_events)
set(_velmora_juce_events_source ${_velmora_juce_modules_dir}/juce_events/juce_events.cpp)
set(_velmora_compiled_juce_sources ${VELMORA_SHARED_JUCE_SOURCES})
list(FIND _velmora_compiled_juce_sources ${_velmora_juce_events_source} _velmora_position)
list(REMOVE_AT _velmora_compiled_juce_sources ${_velmora_position})
list(INSERT _velmora_compiled_juce_sources ${_velmora_position} ${_velmora_mended_juce_events})

add_library(velmora_juce_modules STATIC ${_velmora_compiled_juce_sources})
# Linking juce_audio_processors gives the same JUCE_MODULE_AVAILABLE_* set as a plug-in; its own sources stay
# with each plug-in, and JUCE's juce_events.cpp, which comes with it, gives way to the mended copy.
target_link_libraries(velmora_juce_modules PRIVATE juce::juce_audio_processors
    INTERFACE juce::pkgconfig_JUCE_IMG_LINUX_DEPS)
set_source_files_properties(
    ${_velmora_juce_events_source}
    ${_velmora_juce_modules_dir}/juce_audio_processors/juce_audio_processors.cpp
    ${_velmora_juce_modules_dir}/juce_audio_processors/juce_audio_processors_ara.cpp
    ${_velmora_juce_modules_dir}/juce_audio_processors/juce_audio_processors_lv2_libs.cpp
    PROPERTIES HEADER_FILE_ONLY TRUE)
velmora_juce_settings(velmora_juce_modules PRIVATE)
target_compile_definitions(velmora_juce_modules PRIVATE
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
    JUCE_STANDALONE_APPLICATION=0
    JucePlugin_Build_Standalone=0)
set_target_properties(velmora_juce_modules PROPERTIES
    POSITION_INDEPENDENT_CODE TRUE
    VISIBILITY_INLINES_HIDDEN TRUE
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden)

# juce_audio_processors, which each plug-in compiles itself, comes from the mended copy
# (cmake/VelmoraJuceProcessors.cmake), its parameters telling the host with no parameter lock held.
velmora_mend_juce_audio_processors(VELMORA_MENDED_JUCE_AUDIO_PROCESSORS)

# Every built plug-in appends itself here; the host test walks the list (see tools/host).
set_property(GLOBAL PROPERTY VELMORA_PLUGIN_TARGETS "")

set(VELMORA_SHARED_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/plugins/shared-resources)

# The embedded files every plug-in carries after its presets: the two Inter fonts (from Debian's
# fonts-inter, copied so that JUCE names them "InterMedium_otf" and "InterLight_otf"), the notation font and
# the logo once they exist in plugins/shared-resources.
function(_velmora_common_resources out_var)
    set(font_dir /usr/share/fonts/opentype/inter)
    set(copy_dir ${CMAKE_BINARY_DIR}/velmora_fonts)
    foreach(pair "Inter-Medium.otf;InterMedium.otf" "Inter-Light.otf;InterLight.otf")
        list(GET pair 0 from)
        list(GET pair 1 to)
        if(NOT EXISTS ${font_dir}/${from})
            message(FATAL_ERROR "${font_dir}/${from} is missing: install fonts-inter (scripts/setup)")
        endif()
        configure_file(${font_dir}/${from} ${copy_dir}/${to} COPYONLY)
    endforeach()
    set(result ${copy_dir}/InterMedium.otf ${copy_dir}/InterLight.otf)
    foreach(file Notarel.otf VelmoraLogo.svg)
        if(EXISTS ${VELMORA_SHARED_RESOURCE_DIR}/${file})
            list(APPEND result ${VELMORA_SHARED_RESOURCE_DIR}/${file})
        endif()
    endforeach()
    set(${out_var} ${result} PARENT_SCOPE)
endfunction()

#[[
velmora_add_plugin(<Target>
    SHELL <name>                  # the shell's folder under plugins/ ("one-knob", "delay", ...)
    SOURCES <file> ...            # the shell's own sources (processor, editor, configuration)
    PRESET_DIR <dir>              # every *.xml file there is one embedded preset, named after it
    DISPLAY_NAME <name>           # getName, the "Plugin" attribute of the saved state, the title
    NAMESPACE <ns>                # classes become Velmora::<ns>::PluginProcessor / PluginEditor
    PLUGIN_CODE <4 chars>
    CATEGORIES <Fx> <EQ> ...      # VST 3 sub-category, joined with "|"
    DEFAULT_PRESET <name>         # may name no preset: the first sorted name is chosen then
    DEFAULT_INDEX <index>         # the default's expected index in the sorted list (checked by the host test)
    [RESOURCES <file> ...]        # extra embedded files after the presets (Rotary's "Chain_Link.svg")
    [HOST_CHECKS <option> <value> ...] # what the host test expects of this plug-in beyond its name, vendor,
                                  # version, presets and default: options of velmora-render --check, given as they
                                  # stand ("--measure" "preset,amount,Hz,dB,tolerance dB" ...); the options, their
                                  # values and what each checks are defined once, in tools/host/CheckOptions.cpp,
                                  # and an option the tool does not know fails the plug-in's host test
    [CHECKS_NEED <key> ...])      # registry keys the host checks need; until all are registered HOST_CHECKS are
                                  # left out

Every shell links the framework, the editor kit, the shared JUCE modules and the DSP library; the target
records its shell in the VELMORA_SHELL property, so that the tests can pick the shell's own editor test.
#]]
function(velmora_add_plugin target)
    set(one_value SHELL PRESET_DIR DISPLAY_NAME NAMESPACE PLUGIN_CODE DEFAULT_PRESET DEFAULT_INDEX)
    set(multi_value SOURCES CATEGORIES RESOURCES HOST_CHECKS CHECKS_NEED)
    cmake_parse_arguments(ARG "" "${one_value}" "${multi_value}" ${ARGN})

    file(GLOB presets CONFIGURE_DEPENDS ${ARG_PRESET_DIR}/*.xml)
    list(SORT presets)
    _velmora_common_resources(common)

    juce_add_binary_data(${target}_Resources SOURCES ${presets} ${ARG_RESOURCES} ${common})
    set_target_properties(${target}_Resources PROPERTIES POSITION_INDEPENDENT_CODE ON)
    # JUCE's rule depends only on its list of files: a changed preset, font or drawing must be embedded again.
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/juce_binarydata_${target}_Resources/JuceLibraryCode/BinaryData1.cpp
        APPEND DEPENDS ${presets} ${ARG_RESOURCES} ${common})

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_DISPLAY_NAME}"
        COMPANY_NAME "${VELMORA_VENDOR}"
        COMPANY_WEBSITE "${VELMORA_WEBSITE}"
        VERSION "${VELMORA_VERSION}"
        PLUGIN_MANUFACTURER_CODE "${VELMORA_MANUFACTURER_CODE}"
        PLUGIN_CODE "${ARG_PLUGIN_CODE}"
        FORMATS VST3
        VST3_CATEGORIES ${ARG_CATEGORIES}
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT FALSE
        NEEDS_MIDI_OUTPUT FALSE
        IS_MIDI_EFFECT FALSE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        COPY_PLUGIN_AFTER_BUILD FALSE)

    # The shared modules come from velmora_juce_modules: not compiled again in the caller's folder. JUCE's
    # juce_audio_processors.cpp gives way to the mended copy, compiled by the plug-in as JUCE's would be.
    get_target_property(modules_dir juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    set_source_files_properties(${VELMORA_SHARED_JUCE_SOURCES}
        ${modules_dir}/juce_audio_processors/juce_audio_processors.cpp
        PROPERTIES HEADER_FILE_ONLY TRUE)

    target_sources(${target} PRIVATE ${ARG_SOURCES} ${VELMORA_MENDED_JUCE_AUDIO_PROCESSORS})

    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${target} PUBLIC
        VELMORA_PLUGIN_NAMESPACE=${ARG_NAMESPACE}
        VELMORA_DISPLAY_NAME="${ARG_DISPLAY_NAME}"
        VELMORA_DEFAULT_PRESET="${ARG_DEFAULT_PRESET}"
        VELMORA_PLUGIN_CODE="${ARG_PLUGIN_CODE}"
        VELMORA_WEBSITE_URL="${VELMORA_WEBSITE}")
    velmora_juce_settings(${target} PUBLIC)

    # The modules are linked privately: a target that links this library (the tests) must not compile them
    # again; velmora_use_plugin_shared_code gives it their headers.
    target_link_libraries(${target}
        PRIVATE ${target}_Resources velmora_warnings juce::juce_audio_processors velmora_plugin_framework
                velmora_juce_modules
        PUBLIC velmora_core)

    # The host checks measure presets: they need the processors the presets use.
    file(READ ${CMAKE_SOURCE_DIR}/Source/PlaybackEngine/DspProcessors/DspProcessors.cpp registry_source)
    foreach(key IN LISTS ARG_CHECKS_NEED)
        string(FIND "${registry_source}" "{ \"${key}\"" found)
        if(found EQUAL -1)
            message(STATUS "${target}: host checks left out until \"${key}\" is registered")
            set(ARG_HOST_CHECKS)
        endif()
    endforeach()

    list(LENGTH presets num_presets)
    set_target_properties(${target} PROPERTIES
        VELMORA_SHELL "${ARG_SHELL}"
        VELMORA_HOST_CHECKS "${ARG_HOST_CHECKS}"
        VELMORA_DEFAULT_PRESET "${ARG_DEFAULT_PRESET}"
        VELMORA_DEFAULT_INDEX "${ARG_DEFAULT_INDEX}"
        VELMORA_NUM_PRESETS "${num_presets}")
    set_property(GLOBAL APPEND PROPERTY VELMORA_PLUGIN_TARGETS ${target})
endfunction()

#[[
velmora_add_one_knob_plugin(<Target> <the velmora_add_plugin arguments but SHELL, SOURCES and PRESET_DIR>)

Presets are every *.xml file of plugins/one-knob/resources/<Target>/, one per preset, named after it. The
looks are the configuration record in plugins/one-knob/configs/<Target>Config.cpp.
#]]
function(velmora_add_one_knob_plugin target)
    set(shell_dir ${CMAKE_SOURCE_DIR}/plugins/one-knob)
    velmora_add_plugin(${target} ${ARGN}
        SHELL one-knob
        PRESET_DIR ${shell_dir}/resources/${target}
        SOURCES ${shell_dir}/OneKnobProcessor.cpp ${shell_dir}/OneKnobEditor.cpp ${shell_dir}/configs/${target}Config.cpp)
endfunction()

# Lets a test or benchmark link a plug-in's shared-code library (the <Target> juce_add_plugin makes) and
# include JUCE's module headers without compiling the modules again.
function(velmora_use_plugin_shared_code target plugin)
    target_link_libraries(${target} PRIVATE ${plugin})
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:${plugin},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)
    target_compile_options(${target} PRIVATE ${VELMORA_JUCE_COMPILE_OPTIONS})
endfunction()
