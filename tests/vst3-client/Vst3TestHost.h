#pragma once

// A host's side of the VST 3 interfaces, just enough to load a plug-in library, create instances and attach their
// editors to a window through a frame whose run loop records what the plug-in registers with it. No JUCE: the
// plug-in's own copy of JUCE is all that runs of it in the process, as in a host.

#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"

#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

namespace velmora_test
{

/** A host's run loop as a plug-in's views find it through their frames: it keeps the descriptors registered with
    it, one entry per registration. Host thread only. */
class RecordingRunLoop final : public Steinberg::Linux::IRunLoop
{
public:
    Steinberg::tresult PLUGIN_API registerEventHandler(Steinberg::Linux::IEventHandler* handler,
                                                       Steinberg::Linux::FileDescriptor fd) override;
    Steinberg::tresult PLUGIN_API unregisterEventHandler(Steinberg::Linux::IEventHandler* handler) override;
    Steinberg::tresult PLUGIN_API registerTimer(Steinberg::Linux::ITimerHandler* handler,
                                                Steinberg::Linux::TimerInterval milliseconds) override;
    Steinberg::tresult PLUGIN_API unregisterTimer(Steinberg::Linux::ITimerHandler* handler) override;

    /** The descriptors registered now, sorted, one entry per registration. */
    std::vector<int> descriptors() const;

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }  // owned by the test
    Steinberg::uint32 PLUGIN_API release() override { return 1; } // owned by the test

private:
    std::multimap<Steinberg::Linux::IEventHandler*, int> handlers;
};

/** The frame of a host's editor window: it hands out the run loop it was made with. */
class TestFrame final : public Steinberg::IPlugFrame
{
public:
    explicit TestFrame(RecordingRunLoop& loop) : runLoop(loop) {}

    Steinberg::tresult PLUGIN_API resizeView(Steinberg::IPlugView*, Steinberg::ViewRect*) override
    {
        return Steinberg::kResultTrue;
    }

    Steinberg::tresult PLUGIN_API queryInterface(const Steinberg::TUID iid, void** obj) override;
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }  // owned by the test
    Steinberg::uint32 PLUGIN_API release() override { return 1; } // owned by the test

private:
    RecordingRunLoop& runLoop;
};

/** A plug-in library loaded as a host loads it: dlopen, ModuleEntry, GetPluginFactory. The library stays mapped
    after ModuleExit (the destructor), as many hosts keep it. */
class LoadedLibrary
{
public:
    /** Loads the library at path; ok() tells whether it and its factory were found. */
    explicit LoadedLibrary(const std::string& path);
    ~LoadedLibrary();

    bool ok() const { return factory != nullptr; }
    std::string error() const { return failure; }

    /** Creates an instance of the first audio effect class as the interface asked for, or returns null. */
    Steinberg::FUnknown* createEffect(const Steinberg::TUID interfaceId) const;

    /** Creates an instance of the class given as the interface asked for, or returns null. */
    Steinberg::FUnknown* create(const Steinberg::TUID classId, const Steinberg::TUID interfaceId) const;

    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

private:
    void* handle = nullptr;
    bool (*moduleExit)() = nullptr;
    Steinberg::IPtr<Steinberg::IPluginFactory> factory;
    std::string failure;
};

/** One plug-in instance: its component and its edit controller, initialised and connected as a host does, and
    its editor's view while one is open. Host thread. */
class PluginInstance
{
public:
    explicit PluginInstance(const LoadedLibrary& library);
    ~PluginInstance();

    bool ok() const { return controller != nullptr; }

    /** Creates the editor's view, gives it the frame and attaches it to the X window. */
    bool openEditor(Steinberg::IPlugFrame& frame, unsigned long window);

    /** Removes the editor's view from its window and releases it. */
    void closeEditor();

    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

private:
    Steinberg::IPtr<Steinberg::Vst::IComponent> component;
    Steinberg::IPtr<Steinberg::Vst::IEditController> controller;
    Steinberg::IPtr<Steinberg::IPlugView> view;
};

/** The ids of this process's threads. */
std::set<pid_t> threadIds();

/** A thread's name as /proc shows it (at most 15 characters; empty for a thread that is gone). */
std::string threadName(pid_t thread);

/** The calling thread's id. */
pid_t currentThreadId();

/** A thread's scheduling policy (SCHED_OTHER, SCHED_BATCH...) and real-time priority, as /proc/self/task/<tid>/stat
    shows them (fields 41 and 40); -1 for a thread that is gone. */
struct Scheduling
{
    int policy = -1;
    int realtimePriority = -1;
};
Scheduling schedulingOf(pid_t thread);

} // namespace velmora_test
