/*
 * Reaches a hosted plug-in's VST 3 component through JUCE's extensions visitor and calls SDK
 * interfaces on it directly: program names come from IUnitInfo and latency from IAudioProcessor.
 * Each function looks the component up afresh. If the plug-in has no VST 3 component, or a query
 * fails, the result is an empty list or -1.
 */
#include "tools/host/Vst3Probe.h"

// The VST 3 interfaces as declared by the SDK copy inside JUCE; their identifiers are defined once, by JUCE's
// hosting code compiled into this program.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

namespace velmora_host
{

namespace
{

struct ComponentFinder : juce::ExtensionsVisitor
{
    // The component pointer is borrowed: no reference is added here, so nothing releases it. It
    // stays null unless this VST 3 callback runs.
    void visitVST3Client(const VST3Client& client) override { component = client.getIComponentPtr(); }
    Steinberg::Vst::IComponent* component = nullptr;
};

/** One of the component's interfaces, released when it goes. */
template <typename Interface> struct Queried
{
    Queried(Steinberg::Vst::IComponent* component, const Steinberg::TUID iid)
    {
        // A successful queryInterface hands back a counted reference, which the destructor
        // releases. On failure the pointer is reset, so whatever the call left there is never
        // released.
        if (component != nullptr &&
            component->queryInterface(iid, reinterpret_cast<void**>(&pointer)) != Steinberg::kResultOk)
            pointer = nullptr;
    }
    ~Queried()
    {
        if (pointer != nullptr)
            pointer->release();
    }
    Interface* pointer = nullptr;
};

juce::String toString(const Steinberg::Vst::String128 text)
{
    // String128 is a null-terminated UTF-16 array, so it is read up to its first zero.
    return juce::String(juce::CharPointer_UTF16(reinterpret_cast<const juce::CharPointer_UTF16::CharType*>(text)));
}

} // namespace

juce::StringArray vst3ProgramNames(juce::AudioPluginInstance& plugin)
{
    ComponentFinder finder;
    plugin.getExtensions(finder);
    Queried<Steinberg::Vst::IUnitInfo> units(finder.component, Steinberg::Vst::IUnitInfo::iid);
    juce::StringArray names;
    if (units.pointer == nullptr)
        return names;
    for (Steinberg::int32 list = 0; list < units.pointer->getProgramListCount(); ++list)
    {
        Steinberg::Vst::ProgramListInfo info {};
        if (units.pointer->getProgramListInfo(list, info) != Steinberg::kResultOk)
            continue;
        for (Steinberg::int32 program = 0; program < info.programCount; ++program)
        {
            Steinberg::Vst::String128 name {};
            // The result is ignored. On failure the zero-filled name gives an empty string, which
            // keeps one entry per program.
            units.pointer->getProgramName(info.id, program, name);
            names.add(toString(name));
        }
    }
    return names;
}

int vst3LatencySamples(juce::AudioPluginInstance& plugin)
{
    ComponentFinder finder;
    plugin.getExtensions(finder);
    if (finder.component == nullptr)
        return -1;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (finder.component->queryInterface(Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&processor)) !=
            Steinberg::kResultOk ||
        processor == nullptr)
        return -1;
    // The interface was queried only for this read and is released at once.
    const auto latency = static_cast<int>(processor->getLatencySamples());
    processor->release();
    return latency;
}

} // namespace velmora_host
