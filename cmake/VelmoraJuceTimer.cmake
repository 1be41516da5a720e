# JUCE 7.0.5's timer thread, mended to sleep while no timer runs.
#
# Every plug-in library runs JUCE's timer thread ("JUCE Timer", juce_events/timers/juce_Timer.cpp,
# Timer::TimerThread::run) from its first timer on. With no timer running it still looks again every 100 ms
# (getTimeUntilFirstTimer answers 1000 for no timers, and the wait is at most 100 ms): ten wake-ups a second per
# library, in every project that merely has the plug-in loaded, for nothing. The plug-ins run no timer while idle.
#
# The mended thread sleeps until a timer starts when none runs: addTimer notifies the thread after it queued the
# timer, under the timers' lock, and the thread's event is auto-reset and keeps a notify that came before the wait,
# so a timer started between the look at the queue and the wait is not missed; the destructor's stopThread
# notifies too, so the thread still ends at once. The time slept belongs to no timer: a timer started meanwhile
# counts its period from the wake-up (JUCE's counted it from the thread's last look, up to 100 ms earlier). While
# any timer runs the thread behaves exactly as JUCE's.
#
# JUCE's loop also kept Time::getApproximateMillisecondCounter fresh. With no timer running the counter may now lag
# until something reads the exact one. Of its readers in the plug-ins' modules, pop-up menus, tooltips, text
# editors and the X11 repaint manager read it while a timer of their own runs; the image cache may stamp an image
# it adds just before its timer starts, and then drops it from the cache sooner (not from those who hold it); a
# button's press time is read back only by its auto-repeat, which no editor of ours uses; and the string pool only
# times its garbage collection with it.
#
# JUCE's module compiles the timer by a relative include from juce_events.cpp, so the mend is a copy of both, made
# at configure time into the build directory only when the installed files are still JUCE 7.0.5's word for word
# (anything else stops the configure): the copy of juce_events.cpp includes the mended timer and JUCE's own files
# for the rest. cmake/VelmoraPlugins.cmake compiles it in velmora_juce_modules, the one place the plug-ins, their
# tests and benchmarks take juce_events from; velmora-render, the host the tests use, keeps JUCE's own timer.

include(${CMAKE_CURRENT_LIST_DIR}/VelmoraMend.cmake)

# Writes the mended copies of JUCE's juce_events.cpp and juce_Timer.cpp and sets out_var to the first one's path.
function(velmora_mend_juce_events out_var)
    get_target_property(modules_dir juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    set(module_dir ${modules_dir}/juce_events)
    set(module_source ${module_dir}/juce_events.cpp)
    set(timer_source ${module_dir}/timers/juce_Timer.cpp)
    foreach(file IN ITEMS ${module_source} ${timer_source})
        if(NOT EXISTS ${file})
            message(FATAL_ERROR "JUCE's ${file} is missing: cannot mend the timer thread")
        endif()
    endforeach()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${module_source} ${timer_source})

    # JUCE ships these files with CRLF line ends.
    file(READ ${module_source} module_text)
    string(REPLACE "\r\n" "\n" module_text "${module_text}")
    file(READ ${timer_source} timer_text)
    string(REPLACE "\r\n" "\n" timer_text "${timer_text}")

    # Both files as JUCE 7.0.5 has them: what the thread does with no timer depends on the whole class (addTimer's
    # notify, the destructor's stop), and the module source is copied whole.
    foreach(pair IN ITEMS "timer_text;c6fc5032abc1a2f6829872b341df4067efab4402d3a9464de558f2006ec2c9e9;${timer_source}"
                          "module_text;daa90cafbd500e861549aab7862ea9746476aed10b0b8f36ffb4497ebbea1239;${module_source}")
        list(GET pair 0 text)
        list(GET pair 1 expected)
        list(GET pair 2 file)
        string(SHA256 hash "${${text}}")
        if(NOT hash STREQUAL expected)
            message(FATAL_ERROR
                "${file} is no longer JUCE 7.0.5's.\n"
                "The project mends JUCE's timer thread so that it sleeps while no timer runs "
                "(cmake/VelmoraJuceTimer.cmake). Check whether this JUCE's Timer::TimerThread::run still wakes "
                "every 100 ms with no timer, that addTimer still notifies the thread and its destructor still stops "
                "it with a notify, and how juce_events.cpp includes the timer; then update or drop the mend.")
        endif()
    endforeach()

    # The timer thread: no answer for no timers, and then a wait for the next notify.
    set(looking_step [=[
            auto timeUntilFirstTimer = getTimeUntilFirstTimer (elapsed);
]=])
    set(sleeping_step [=[
            const auto nextTimer = getTimeUntilFirstTimer (elapsed);

            if (! nextTimer.has_value())
            {
                // Velmora: no timer runs. Rather than looking again every 100 ms, sleep until addTimer notifies
                // (the event keeps a notify that came before this wait) or stopThread does. The time slept
                // belongs to no timer: one started meanwhile counts its period from the wake-up.
                wait (-1);
                lastTime = Time::getMillisecondCounter();
                continue;
            }

            auto timeUntilFirstTimer = *nextTimer;
]=])
    set(countdown_step [=[
    int getTimeUntilFirstTimer (int numMillisecsElapsed)
    {
        const LockType::ScopedLockType sl (lock);

        if (timers.empty())
            return 1000;
]=])
    set(optional_countdown_step [=[
    // Velmora: nothing while no timer runs (JUCE answered 1000 and looked again after 100 ms).
    std::optional<int> getTimeUntilFirstTimer (int numMillisecsElapsed)
    {
        const LockType::ScopedLockType sl (lock);

        if (timers.empty())
            return std::nullopt;
]=])
    velmora_mend_exactly_once(timer_text ${timer_source} looking_step sleeping_step countdown_step optional_countdown_step)
    string(PREPEND timer_text
        "// Generated by cmake/VelmoraJuceTimer.cmake from JUCE's ${timer_source}:\n"
        "// its timer thread sleeps while no timer runs instead of looking again every 100 ms.\n")

    set(out_dir ${CMAKE_BINARY_DIR}/velmora_juce_mended)
    set(mended_timer ${out_dir}/juce_Timer.cpp)
    set(mended_module ${out_dir}/juce_events.cpp)

    # The module source: the timer from the mended copy, everything else from JUCE's module folder.
    set(timer_include "#include \"timers/juce_Timer.cpp\"\n")
    string(FIND "${module_text}" "${timer_include}" first)
    string(FIND "${module_text}" "${timer_include}" last REVERSE)
    if(first EQUAL -1 OR NOT first EQUAL last)
        message(FATAL_ERROR "${module_source} no longer includes the timer exactly once as JUCE 7.0.5 does: update "
            "the mended timer thread (cmake/VelmoraJuceTimer.cmake)")
    endif()
    string(REPLACE "${timer_include}" "#include \"${mended_timer}\" // Velmora: sleeps while no timer runs\n"
        module_text "${module_text}")
    string(FIND "${module_text}" "#include \"../" relative)
    if(NOT relative EQUAL -1)
        message(FATAL_ERROR "${module_source} includes a path outside its module the mended copy cannot follow")
    endif()
    string(REGEX REPLACE "#include \"([^/\"][^\"]*)\"" "#include \"${module_dir}/\\1\"" module_text "${module_text}")
    string(PREPEND module_text
        "// Generated by cmake/VelmoraJuceTimer.cmake in place of JUCE's ${module_source}:\n"
        "// JUCE's juce_events module, its timer thread sleeping while no timer runs.\n")

    foreach(pair IN ITEMS "timer_text;${mended_timer}" "module_text;${mended_module}")
        list(GET pair 0 text)
        list(GET pair 1 file)
        file(WRITE ${file}.new "${${text}}")
        file(COPY_FILE ${file}.new ${file} ONLY_IF_DIFFERENT)
        file(REMOVE ${file}.new)
    endforeach()
    set(${out_var} ${mended_module} PARENT_SCOPE)
    message(STATUS "JUCE's timer thread: mended to sleep while no timer runs (${mended_module})")
endfunction()
