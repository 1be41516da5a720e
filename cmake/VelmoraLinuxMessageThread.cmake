# JUCE 7.0.5's message thread for plug-ins on Linux, mended to sleep until something comes.
#
# Until an editor attaches a plug-in to the host's run loop, JUCE runs a message thread of its own inside every
# plug-in library (juce_audio_plugin_client/utility/juce_LinuxMessageThread.h, MessageThread::run). When no message
# waits it sleeps 1 ms and looks again: about a thousand wake-ups a second per library, with nothing to do, in
# every project that merely has the plug-in loaded.
#
# The mended loop dispatches what is ready exactly as JUCE's does, and otherwise sleeps in poll on the descriptors
# registered with JUCE's event loop (its message queue, the display connection, any a plug-in registers) and on a
# wake-up descriptor of its own, which stop() signals before it waits for the thread. The list is read afresh each
# time round and polled without the event loop's lock (registering a descriptor, dispatching and the host's run
# loop all take it). JUCE's own InternalRunLoop::sleepUntilNextEvent would hold that lock throughout, and
# dispatchNextMessageOnSystemQueue (false) returns only once it has dispatched something, blind to stop().
#
# A descriptor registered while the thread sleeps (a processor's wake-up, made on the host's thread as the
# processor is created) must be waited on at once: the thread listens to the event loop's changes of descriptors
# (LinuxEventLoopInternal's listener, called on the registering thread after the event loop's lock is released)
# and signals its own wake-up descriptor, so that the next round lists the new one. The listener joins the event
# loop's list when the thread object is created, before its thread first starts, and leaves it when the object
# goes, after the thread stopped: like the VST 3 wrapper's own EventHandler, it changes that list only when the
# shared object comes and goes, never while the thread runs. The wait stays bounded as a safety net (a
# registration the listener might not hear of is waited on from the next round).
# The thread starts and stops as JUCE's does; the host's run loop still takes over when an editor opens.
#
# The copy is made at configure time into the build directory, only when the installed header is still JUCE
# 7.0.5's, word for word, and JUCE's event loop still behaves as the mend relies on; anything else stops the
# configure. cmake/VelmoraVst3Wrapper.cmake makes the VST 3 wrapper include the copy instead of JUCE's header.

include(${CMAKE_CURRENT_LIST_DIR}/VelmoraMend.cmake)

# Writes the mended copy of JUCE's message thread header and sets out_var to its path.
function(velmora_mend_linux_message_thread out_var)
    get_target_property(modules_dir juce::juce_core INTERFACE_JUCE_MODULE_PATH)
    set(header ${modules_dir}/juce_audio_plugin_client/utility/juce_LinuxMessageThread.h)
    set(messaging ${modules_dir}/juce_events/native/juce_linux_Messaging.cpp)
    set(event_loop ${modules_dir}/juce_events/native/juce_linux_EventLoop.h)
    foreach(file IN ITEMS ${header} ${messaging} ${event_loop})
        if(NOT EXISTS ${file})
            message(FATAL_ERROR "JUCE's ${file} is missing: cannot mend the plug-in message thread")
        endif()
    endforeach()
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header} ${messaging} ${event_loop})

    # JUCE ships these files with CRLF line ends.
    file(READ ${header} source)
    string(REPLACE "\r\n" "\n" source "${source}")
    file(READ ${messaging} messaging_source)
    string(REPLACE "\r\n" "\n" messaging_source "${messaging_source}")
    file(READ ${event_loop} event_loop_source)
    string(REPLACE "\r\n" "\n" event_loop_source "${event_loop_source}")

    # The whole header as JUCE 7.0.5 has it: the mend takes over its class.
    string(SHA256 header_hash "${source}")
    if(NOT header_hash STREQUAL "edd52dfa4c7cb19f5220e32772f279fe3d99a95b14a5e34d2a89ec7608af1f07")
        message(FATAL_ERROR
            "${header} is no longer JUCE 7.0.5's.\n"
            "The project mends its plug-in message thread so that it sleeps while idle "
            "(cmake/VelmoraLinuxMessageThread.cmake). Check whether this JUCE still polls every millisecond, then "
            "update or drop the mend.")
    endif()

    # What the mended loop relies on: with true, dispatching returns false at once when nothing is ready; the
    # registered descriptors can be listed; every descriptor JUCE registers is read from (the list carries no
    # event masks, the default is POLLIN, and JUCE's own registrations keep it); and registering or unregistering
    # a descriptor tells the event loop's listeners, after the event loop's lock is released.
    set(dispatch_step [=[
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages)
{
    for (;;)
    {
        if (LinuxErrorHandling::keyboardBreakOccurred)
            JUCEApplicationBase::quit();

        if (auto* runLoop = InternalRunLoop::getInstanceWithoutCreating())
        {
            if (runLoop->dispatchPendingEvents())
                break;

            if (returnIfNoPendingMessages)
                return false;

            runLoop->sleepUntilNextEvent (2000);
        }
    }

    return true;
}
]=])
    set(listing_step [=[
std::vector<int> LinuxEventLoopInternal::getRegisteredFds()
{
    if (auto* runLoop = InternalRunLoop::getInstanceWithoutCreating())
        return runLoop->getRegisteredFds();
]=])
    set(listed_under_lock [=[
    std::vector<int> getRegisteredFds()
    {
        const ScopedLock sl (lock);
        std::vector<int> result;
]=])
    set(read_mask [=[void registerFdCallback (int fd, std::function<void (int)> readCallback, short eventMask = 1 /*POLLIN*/);]=])
    set(registration_told [=[
    void registerFdCallback (int fd, std::function<void()>&& cb, short eventMask)
    {
        {
            const ScopedLock sl (lock);

            callbacks.emplace (fd, std::make_shared<std::function<void()>> (std::move (cb)));

            const auto iter = getPollfd (fd);

            if (iter == pfds.end() || iter->fd != fd)
                pfds.insert (iter, { fd, eventMask, 0 });
            else
                jassertfalse;

            jassert (pfdsAreSorted());
        }

        listeners.call ([] (auto& l) { l.fdCallbacksChanged(); });
    }

    void unregisterFdCallback (int fd)
    {
        {
            const ScopedLock sl (lock);

            callbacks.erase (fd);

            const auto iter = getPollfd (fd);

            if (iter != pfds.end() && iter->fd == fd)
                pfds.erase (iter);
            else
                jassertfalse;

            jassert (pfdsAreSorted());
        }

        listeners.call ([] (auto& l) { l.fdCallbacksChanged(); });
    }
]=])
    set(listener_joins [=[
void LinuxEventLoopInternal::registerLinuxEventLoopListener (LinuxEventLoopInternal::Listener& listener)
{
    if (auto* runLoop = InternalRunLoop::getInstanceWithoutCreating())
        runLoop->addListener (listener);
}

void LinuxEventLoopInternal::deregisterLinuxEventLoopListener (LinuxEventLoopInternal::Listener& listener)
{
    if (auto* runLoop = InternalRunLoop::getInstanceWithoutCreating())
        runLoop->removeListener (listener);
}
]=])
    foreach(step IN ITEMS dispatch_step listing_step listed_under_lock registration_told listener_joins)
        string(FIND "${messaging_source}" "${${step}}" found)
        if(found EQUAL -1)
            message(FATAL_ERROR
                "${messaging} no longer has JUCE 7.0.5's ${step}.\n"
                "The mended plug-in message thread (cmake/VelmoraLinuxMessageThread.cmake) relies on it. Check how "
                "this JUCE dispatches, lists its event loop's descriptors and tells of new ones, then update the mend.")
        endif()
    endforeach()
    string(FIND "${event_loop_source}" "${read_mask}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR
            "${event_loop} no longer registers descriptors for reading by default, as JUCE 7.0.5 does.\n"
            "The mended plug-in message thread (cmake/VelmoraLinuxMessageThread.cmake) waits on each for reading.")
    endif()

    # Headers the mended loop needs. The event loop's internal interface has no include guard: the VST 3 wrapper's
    # own include of it, further down, is dropped by cmake/VelmoraVst3Wrapper.cmake.
    set(platform_guard "#if JUCE_LINUX || JUCE_BSD\n")
    set(platform_guard_with_headers [=[#if JUCE_LINUX || JUCE_BSD

// Velmora: what the mended message thread below waits with.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <cstdint>
#include <vector>
#include "juce_events/native/juce_linux_EventLoopInternal.h"
]=])

    set(polling_loop [=[
        while (! threadShouldExit())
        {
            if (! dispatchNextMessageOnSystemQueue (true))
                Thread::sleep (1);
        }
    }

private:
    WaitableEvent threadInitialised;
]=])
    set(sleeping_loop [=[
        while (! threadShouldExit())
        {
            // Velmora: rather than looking again every millisecond, sleep until a descriptor is ready.
            if (! dispatchNextMessageOnSystemQueue (true))
                waitForEvents();
        }
    }

private:
    /** Sleeps until a descriptor of the event loop has something to read, stop() wakes the thread, or
        maxWaitMs have passed. The descriptors are listed afresh each time (they come and go) and polled without
        the event loop's lock, which registering a descriptor and dispatching take. Message thread. */
    void waitForEvents()
    {
        const auto registered = LinuxEventLoopInternal::getRegisteredFds();
        descriptors.clear();
        descriptors.push_back ({ wakeUpDescriptor.fd, POLLIN, 0 });

        for (const auto fd : registered)
            descriptors.push_back ({ fd, POLLIN, 0 });

        if (::poll (descriptors.data(), (nfds_t) descriptors.size(), maxWaitMs) > 0
            && descriptors.front().revents != 0)
        {
            std::uint64_t count = 0;
            [[maybe_unused]] const auto numBytes = ::read (wakeUpDescriptor.fd, &count, sizeof (count));
        }
    }

    /** Makes waitForEvents return. Any thread. */
    void wakeUp()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto numBytes = ::write (wakeUpDescriptor.fd, &one, sizeof (one));
    }

    /** Wakes the loop whenever a descriptor is registered or unregistered, so that the next round waits on the
        new list. Called on the registering thread, outside the event loop's lock. */
    struct RegistrationListener final : LinuxEventLoopInternal::Listener
    {
        explicit RegistrationListener (MessageThread& t) : thread (t) {}
        void fdCallbacksChanged() override { thread.wakeUp(); }
        MessageThread& thread;
    };

    /** How long a round waits at most; registrations wake it, so this only bounds the wait for one that the
        listener did not hear of. With nothing to do, the thread wakes this often for the whole library (once a
        second). */
    static constexpr int maxWaitMs = 1000;

    struct WakeUpDescriptor
    {
        WakeUpDescriptor() = default;
        ~WakeUpDescriptor() { if (fd >= 0) ::close (fd); }
        const int fd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
        JUCE_DECLARE_NON_COPYABLE (WakeUpDescriptor)
    };

    WakeUpDescriptor wakeUpDescriptor; // before the thread starts, closed after it stopped
    RegistrationListener registrations { *this }; // listening from construction until destruction
    std::vector<pollfd> descriptors;
    WaitableEvent threadInitialised;
]=])

    set(lifetime_steps [=[
    MessageThread() : Thread ("JUCE Plugin Message Thread")
    {
        start();
    }

    ~MessageThread() override
    {
        MessageManager::getInstance()->stopDispatchLoop();
        stop();
    }
]=])
    set(listening_lifetime_steps [=[
    MessageThread() : Thread ("JUCE Plugin Message Thread")
    {
        // Velmora: from here on a descriptor registered on any thread wakes the loop. The listener joins the event
        // loop's list before the thread first runs and leaves it once the thread has stopped for good.
        LinuxEventLoopInternal::registerLinuxEventLoopListener (registrations);
        start();
    }

    ~MessageThread() override
    {
        MessageManager::getInstance()->stopDispatchLoop();
        stop();
        LinuxEventLoopInternal::deregisterLinuxEventLoopListener (registrations); // Velmora
    }
]=])

    set(stop_step [=[
    void stop()
    {
        signalThreadShouldExit();
        stopThread (-1);
    }
]=])
    set(waking_stop_step [=[
    void stop()
    {
        signalThreadShouldExit();
        wakeUp(); // Velmora: the loop may be asleep in waitForEvents
        stopThread (-1);
    }
]=])

    velmora_mend_exactly_once(source ${header} platform_guard platform_guard_with_headers polling_loop sleeping_loop
        lifetime_steps listening_lifetime_steps stop_step waking_stop_step)
    string(PREPEND source
        "// Generated by cmake/VelmoraLinuxMessageThread.cmake from JUCE's ${header}:\n"
        "// its plug-in message thread sleeps until something comes instead of looking again every millisecond.\n")

    set(out_dir ${CMAKE_BINARY_DIR}/velmora_juce_mended)
    set(mended ${out_dir}/juce_LinuxMessageThread.h)
    file(WRITE ${mended}.new "${source}")
    file(COPY_FILE ${mended}.new ${mended} ONLY_IF_DIFFERENT)
    file(REMOVE ${mended}.new)
    set(${out_var} ${mended} PARENT_SCOPE)
    message(STATUS "JUCE's plug-in message thread: mended to sleep while idle (${mended})")
endfunction()
