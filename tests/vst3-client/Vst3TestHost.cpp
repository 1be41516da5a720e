/*
 * Implements the minimal VST 3 host the tests drive. LoadedLibrary opens the plug-in library, runs
 * ModuleEntry and keeps the factory. PluginInstance asks that factory for a component and an edit
 * controller, initialises them and connects them to each other. Its editor view is attached to a
 * TestFrame, whose queryInterface hands out the RecordingRunLoop it was given, so the loop sees
 * every descriptor the view registers. The tests declare the library before its instances, so
 * instances are destroyed before ModuleExit runs; the /proc helpers read back threads, names and
 * scheduling.
 */
#include "Vst3TestHost.h"

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <algorithm>
#include <dirent.h>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <sys/syscall.h>
#include <unistd.h>

// The interface identifiers this host asks for (the SDK's coreiids.cpp defines the base ones).
namespace Steinberg
{
DEF_CLASS_IID(IPlugView)
DEF_CLASS_IID(IPlugFrame)
DEF_CLASS_IID(Linux::IRunLoop)
DEF_CLASS_IID(Linux::IEventHandler)
DEF_CLASS_IID(Linux::ITimerHandler)
namespace Vst
{
DEF_CLASS_IID(IComponent)
DEF_CLASS_IID(IEditController)
DEF_CLASS_IID(IConnectionPoint)
} // namespace Vst
} // namespace Steinberg

using namespace Steinberg;

namespace velmora_test
{

namespace
{

// Gives out object, with a reference added as queryInterface requires, only when the asked id
// equals the offered one; on a mismatch obj is left untouched so callers can try the next id and
// must null it themselves.
tresult answer(const TUID asked, const TUID offered, FUnknown* object, void** obj)
{
    if (!FUnknownPrivate::iidEqual(asked, offered))
        return kNoInterface;
    object->addRef();
    *obj = object;
    return kResultOk;
}

} // namespace

//==============================================================================
tresult PLUGIN_API RecordingRunLoop::registerEventHandler(Linux::IEventHandler* handler, Linux::FileDescriptor fd)
{
    if (handler == nullptr)
        return kInvalidArgument;
    // A multimap: one handler may register several descriptors, and a repeated (handler, fd) pair
    // adds another entry.
    handlers.emplace(handler, fd);
    return kResultTrue;
}

tresult PLUGIN_API RecordingRunLoop::unregisterEventHandler(Linux::IEventHandler* handler)
{
    // The interface has no way to take one descriptor away: a handler leaves with all it registered.
    return handlers.erase(handler) > 0 ? kResultTrue : kInvalidArgument;
}

// Timers are refused and not recorded, so any timer the plug-in asks for never fires here.
tresult PLUGIN_API RecordingRunLoop::registerTimer(Linux::ITimerHandler*, Linux::TimerInterval)
{
    return kNotImplemented;
}

tresult PLUGIN_API RecordingRunLoop::unregisterTimer(Linux::ITimerHandler*)
{
    return kNotImplemented;
}

std::vector<int> RecordingRunLoop::descriptors() const
{
    std::vector<int> result;
    for (const auto& entry : handlers)
        result.push_back(entry.second);
    // The multimap orders entries by handler address, so sorting makes equal sets compare equal:
    // handlers at A→7 and B→5 give {5, 7} whichever address is lower.
    std::sort(result.begin(), result.end());
    return result;
}

tresult PLUGIN_API RecordingRunLoop::queryInterface(const TUID iid, void** obj)
{
    if (answer(iid, Linux::IRunLoop::iid, this, obj) == kResultOk || answer(iid, FUnknown::iid, this, obj) == kResultOk)
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

//==============================================================================
tresult PLUGIN_API TestFrame::queryInterface(const TUID iid, void** obj)
{
    if (answer(iid, IPlugFrame::iid, this, obj) == kResultOk || answer(iid, FUnknown::iid, this, obj) == kResultOk)
        return kResultOk;
    // Asked through the frame for IRunLoop, it answers with the shared run loop, so two frames
    // built on one loop record into the same map.
    if (answer(iid, Linux::IRunLoop::iid, &runLoop, obj) == kResultOk)
        return kResultOk;
    *obj = nullptr;
    return kNoInterface;
}

//==============================================================================
LoadedLibrary::LoadedLibrary(const std::string& path)
{
    // RTLD_LOCAL keeps the library's symbols, its own JUCE included, out of the global scope;
    // RTLD_NOW resolves every symbol now, so an unresolved one fails here with dlerror's text.
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        failure = ::dlerror();
        return;
    }
    using Entry = bool (*)(void*);
    using GetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, "ModuleEntry"));
    moduleExit = reinterpret_cast<bool (*)()>(::dlsym(handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactory>(::dlsym(handle, "GetPluginFactory"));
    // Any missing entry point leaves factory null and ok() false; the handle is not closed.
    if (entry == nullptr || moduleExit == nullptr || getFactory == nullptr)
    {
        failure = path + " lacks a VST 3 entry point";
        return;
    }
    if (!entry(handle))
    {
        failure = "ModuleEntry failed";
        return;
    }
    // owned adopts the reference GetPluginFactory returned, without adding another.
    factory = owned(getFactory());
    if (factory == nullptr)
        failure = "GetPluginFactory gave no factory";
}

LoadedLibrary::~LoadedLibrary()
{
    // The factory is released before ModuleExit, while the module is still entered.
    factory = nullptr;
    if (moduleExit != nullptr)
        moduleExit();
}

FUnknown* LoadedLibrary::create(const TUID classId, const TUID interfaceId) const
{
    void* object = nullptr;
    // The returned object carries a reference the caller must adopt, as PluginInstance does with
    // owned.
    if (factory == nullptr || factory->createInstance(classId, interfaceId, &object) != kResultOk)
        return nullptr;
    return static_cast<FUnknown*>(object);
}

FUnknown* LoadedLibrary::createEffect(const TUID interfaceId) const
{
    if (factory == nullptr)
        return nullptr;
    for (int32 i = 0; i < factory->countClasses(); ++i)
    {
        PClassInfo info {};
        // Only the first class of the audio effect category is used; controller classes and any
        // later effects are skipped.
        if (factory->getClassInfo(i, &info) == kResultOk && std::string(info.category) == kVstAudioEffectClass)
            return create(info.cid, interfaceId);
    }
    return nullptr;
}

//==============================================================================
PluginInstance::PluginInstance(const LoadedLibrary& library)
{
    component = owned(static_cast<Vst::IComponent*>(library.createEffect(Vst::IComponent::iid)));
    // Initialised with no host context. Failing at any step leaves controller null, so ok() is
    // false.
    if (component == nullptr || component->initialize(nullptr) != kResultOk)
        return;
    TUID controllerId {};
    if (component->getControllerClassId(controllerId) != kResultOk)
        return;
    auto editController =
        owned(static_cast<Vst::IEditController*>(library.create(controllerId, Vst::IEditController::iid)));
    if (editController == nullptr || editController->initialize(nullptr) != kResultOk)
        return;

    // Connected both ways, as hosts connect a separate controller.
    FUnknownPtr<Vst::IConnectionPoint> componentPoint(component);
    FUnknownPtr<Vst::IConnectionPoint> controllerPoint(editController);
    if (componentPoint == nullptr || controllerPoint == nullptr)
        return;
    componentPoint->connect(controllerPoint);
    controllerPoint->connect(componentPoint);
    // Set only after both directions are connected, so a non-null controller means a connected
    // pair; the destructor disconnects on that basis.
    controller = editController;
}

PluginInstance::~PluginInstance()
{
    // The view goes first, before the controller it came from is terminated.
    closeEditor();
    if (controller != nullptr)
    {
        FUnknownPtr<Vst::IConnectionPoint> componentPoint(component);
        FUnknownPtr<Vst::IConnectionPoint> controllerPoint(controller);
        componentPoint->disconnect(controllerPoint);
        controllerPoint->disconnect(componentPoint);
        controller->terminate();
        controller = nullptr;
    }
    if (component != nullptr)
    {
        component->terminate();
        component = nullptr;
    }
}

bool PluginInstance::openEditor(IPlugFrame& frame, unsigned long window)
{
    // One view per instance: opening a second one before closing returns false.
    if (controller == nullptr || view != nullptr)
        return false;
    view = owned(controller->createView(Vst::ViewType::kEditor));
    if (view == nullptr)
        return false;
    view->setFrame(&frame);
    return view->attached(reinterpret_cast<void*>(window), kPlatformTypeX11EmbedWindowID) == kResultTrue;
}

void PluginInstance::closeEditor()
{
    if (view == nullptr)
        return;
    // Undone in the reverse order of openEditor: detached from the window, then the frame taken
    // away, then released.
    view->removed();
    view->setFrame(nullptr);
    view = nullptr;
}

//==============================================================================
std::set<pid_t> threadIds()
{
    std::set<pid_t> result;
    if (DIR* tasks = ::opendir("/proc/self/task"))
    {
        while (const dirent* entry = ::readdir(tasks))
        {
            // Skips "." and "..".
            if (entry->d_name[0] != '.')
                result.insert((pid_t)std::stol(entry->d_name));
        }
        ::closedir(tasks);
    }
    return result;
}

std::string threadName(pid_t thread)
{
    std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

pid_t currentThreadId()
{
    // The kernel's thread id, the same number /proc/self/task lists.
    return (pid_t)::syscall(SYS_gettid);
}

Scheduling schedulingOf(pid_t thread)
{
    std::ifstream statFile("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string stat;
    if (!std::getline(statFile, stat))
        return {};
    // "tid (name) state ppid ...": the name may hold spaces and parentheses, so the fields are counted from the
    // last ')'; the state is field 3.
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return {};
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::vector<std::string> values;
    for (std::string value; fields >> value;)
        values.push_back(value);
    // values[0] is field 3, so field 41 (policy) is values[38] and field 40 (priority) is
    // values[37]; fewer than 39 values gives the -1 defaults.
    constexpr size_t realtimePriorityField = 40, policyField = 41, firstField = 3;
    if (values.size() <= policyField - firstField)
        return {};
    return { std::stoi(values[policyField - firstField]), std::stoi(values[realtimePriorityField - firstField]) };
}

} // namespace velmora_test
