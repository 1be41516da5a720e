# JUCE 7.0.5's VST 3 wrapper, with two steps mended: reading the "JUCEPrivateData" trailer of a saved state, and
# marking the thread of a host's process call before the wrapper applies that block's parameter changes; and with
# the plug-in message thread it includes taken from the mended copy (cmake/VelmoraLinuxMessageThread.cmake).
#
# JuceVST3Component::setStateInformation finds the trailer that JUCE appends to every state it saves (a zero
# int64, the private data, its size as an int64, then the identifier) and trusts the size it reads there: a
# damaged project gives a size larger than the state, or a "negative" one, and the wrapper then reads far
# outside the host's buffer (ValueTree::readFromData) before the plug-in's own setStateInformation is called.
#
# The wrapper is compiled from a copy made here, at configure time, in which that step first checks that the
# trailer lies inside the state and otherwise ignores the state (the plug-in keeps its settings). The copy is
# made only when the installed wrapper still contains that step exactly as JUCE 7.0.5 has it; anything else
# stops the configure, so a JUCE update is never patched blindly. Every plug-in's VST 3 target picks the copy
# up through JUCE's juce_audio_plugin_client_VST3 interface library.
#
# JuceVST3Component::process applies the block's parameter changes (host automation) on the host's audio thread
# before it calls processBlock, and hosts may run consecutive blocks on different threads of a pool: only the
# call itself says which thread is the audio thread. The copy enters a Velmora::AudioThreadScope at the top of
# process, so that a preset chosen there is never built, and no host is told anything, on that thread.

include(${CMAKE_CURRENT_LIST_DIR}/VelmoraLinuxMessageThread.cmake)

function(_velmora_mend_vst3_wrapper)
    get_target_property(modules_dir juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    set(client_dir ${modules_dir}/juce_audio_plugin_client)
    set(wrapper ${client_dir}/VST3/juce_VST3_Wrapper.cpp)
    set(entry ${client_dir}/juce_audio_plugin_client_VST3.cpp)
    if(NOT EXISTS ${wrapper} OR NOT EXISTS ${entry})
        message(FATAL_ERROR "JUCE's VST 3 wrapper is not at ${wrapper}: cannot mend its saved-state reader")
    endif()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${wrapper} ${entry})

    file(READ ${wrapper} source)
    string(REPLACE "\r\n" "\n" source "${source}") # JUCE ships this file with CRLF line ends

    # The step as JUCE 7.0.5 has it: the size read from the trailer is subtracted unchecked.
    set(unchecked_step
"                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);
                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
")
    set(checked_step
"                privateDataSize = ByteOrder::swapIfBigEndian (privateDataSize);

                // Velmora: the size comes from the host's project and may be damaged. The whole trailer (a
                // zero int64, the private data, its size and the identifier) must lie inside the state, or
                // the state is ignored and the plug-in keeps its settings.
                const auto trailerFrameSize = (uint64) jucePrivDataIdentifierSize + 2 * sizeof (uint64);

                if (size < trailerFrameSize
                    || privateDataSize > size - trailerFrameSize
                    || privateDataSize > (uint64) std::numeric_limits<int>::max())
                    return;

                size -= privateDataSize + jucePrivDataIdentifierSize + sizeof (uint64);
")

    string(FIND "${source}" "${unchecked_step}" first)
    string(FIND "${source}" "${unchecked_step}" last REVERSE)
    string(FIND "${source}" "void setStateInformation (const void* data, int sizeAsInt)" reader)
    if(first EQUAL -1 OR NOT first EQUAL last OR reader EQUAL -1 OR first LESS reader)
        message(FATAL_ERROR
            "${wrapper} no longer contains the saved-state trailer step of JUCE 7.0.5 exactly once.\n"
            "The project mends that step with a bounds check (cmake/VelmoraVst3Wrapper.cmake). Check whether "
            "this JUCE reads the \"JUCEPrivateData\" size safely, then update or drop the mend.")
    endif()
    string(REPLACE "${unchecked_step}" "${checked_step}" source "${source}")

    # The top of the process call as JUCE 7.0.5 has it.
    set(process_entry
"    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        if (pluginInstance == nullptr)
            return kResultFalse;
")
    set(marked_process_entry
"    tresult PLUGIN_API process (Vst::ProcessData& data) override
    {
        // Velmora: everything from here on, the parameter changes included, runs on the host's audio thread.
        const Velmora::AudioThreadScope velmoraAudioThread;

        if (pluginInstance == nullptr)
            return kResultFalse;
")
    string(FIND "${source}" "${process_entry}" first)
    string(FIND "${source}" "${process_entry}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR
            "${wrapper} no longer contains the top of JuceVST3Component::process of JUCE 7.0.5 exactly once.\n"
            "The project marks the thread of that call (cmake/VelmoraVst3Wrapper.cmake). Check where this JUCE "
            "applies a block's parameter changes, then update the mend.")
    endif()
    string(REPLACE "${process_entry}" "${marked_process_entry}" source "${source}")
    string(PREPEND source "#include \"${CMAKE_SOURCE_DIR}/framework/AudioThreadScope.h\"\n")

    # JUCE's message thread for plug-ins is the mended copy (cmake/VelmoraLinuxMessageThread.cmake), which brings
    # the event loop's internal interface with it: that header has no include guard, so the wrapper's own include
    # of it goes.
    velmora_mend_linux_message_thread(mended_message_thread)
    set(message_thread_include "#include \"../utility/juce_LinuxMessageThread.h\"\n")
    set(event_loop_include " #include \"juce_events/native/juce_linux_EventLoopInternal.h\"\n")
    foreach(include IN ITEMS message_thread_include event_loop_include)
        string(FIND "${source}" "${${include}}" first)
        string(FIND "${source}" "${${include}}" last REVERSE)
        if(first EQUAL -1 OR NOT first EQUAL last)
            message(FATAL_ERROR "${wrapper} no longer has JUCE 7.0.5's ${include} exactly once: update the routing "
                "of the mended message thread (cmake/VelmoraVst3Wrapper.cmake)")
        endif()
    endforeach()
    string(REPLACE "${message_thread_include}" "#include \"${mended_message_thread}\"\n" source "${source}")
    string(REPLACE "${event_loop_include}" " // (juce_linux_EventLoopInternal.h came with the message thread)\n"
        source "${source}")

    # The copy lives elsewhere: its includes of JUCE's own utility headers must still find them.
    string(REPLACE "#include \"../utility/" "#include \"${client_dir}/utility/" source "${source}")
    string(FIND "${source}" "#include \"../" relative)
    if(NOT relative EQUAL -1)
        message(FATAL_ERROR "${wrapper} includes a relative path the mended copy cannot follow")
    endif()

    set(out_dir ${CMAKE_BINARY_DIR}/velmora_juce_mended)
    set(mended_wrapper ${out_dir}/juce_VST3_Wrapper.cpp)
    set(mended_entry ${out_dir}/juce_audio_plugin_client_VST3.cpp)
    file(WRITE ${mended_wrapper}.new "${source}")
    file(COPY_FILE ${mended_wrapper}.new ${mended_wrapper} ONLY_IF_DIFFERENT)
    file(REMOVE ${mended_wrapper}.new)
    file(WRITE ${mended_entry}.new
        "// Generated by cmake/VelmoraVst3Wrapper.cmake in place of JUCE's ${entry}:\n"
        "// JUCE's VST 3 wrapper with its saved-state trailer read bounds-checked, its process call marked and its\n"
        "// plug-in message thread sleeping while idle.\n"
        "#include \"${mended_wrapper}\"\n")
    file(COPY_FILE ${mended_entry}.new ${mended_entry} ONLY_IF_DIFFERENT)
    file(REMOVE ${mended_entry}.new)

    get_target_property(client_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
    list(FIND client_sources ${entry} position)
    if(position EQUAL -1)
        message(FATAL_ERROR "JUCE's juce_audio_plugin_client_VST3 target no longer compiles ${entry}")
    endif()
    list(REMOVE_AT client_sources ${position})
    list(INSERT client_sources ${position} ${mended_entry})
    set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${client_sources})
    message(STATUS
        "JUCE's VST 3 wrapper: saved-state trailer read mended, process call marked, message thread routed to the "
        "mended copy (${mended_wrapper})")
endfunction()

if(NOT TARGET velmora_vst3_wrapper_mended)
    _velmora_mend_vst3_wrapper()
    add_custom_target(velmora_vst3_wrapper_mended) # marks the mend as done for this build
endif()
