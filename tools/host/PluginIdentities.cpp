#include "tools/host/PluginIdentities.h"

#include <iterator>

namespace velmora_host
{

// Written once from the plug-ins' descriptions, not from the build: a configuration that drifts from them shows
// in the host test. The class ids are the JUCE client's defaults for manufacturer "Vlmr" and the plug-in's code:
// the component's ABCDEF01 9182FAEB, the controller's ABCDEF01 1234ABCD, each followed by the two codes' ASCII.
static const PluginIdentity identities[] = {
    { "Delay", "Dlay", "Fx|Delay", "ABCDEF019182FAEB566C6D72446C6179", "ABCDEF011234ABCD566C6D72446C6179" },
    { "Intonex", "Intx", "Fx|Pitch Shift", "ABCDEF019182FAEB566C6D72496E7478", "ABCDEF011234ABCD566C6D72496E7478" },
    { "Spectrel", "Spct", "Fx|EQ", "ABCDEF019182FAEB566C6D7253706374", "ABCDEF011234ABCD566C6D7253706374" },
    { "Tonalis", "Tnls", "Fx|EQ", "ABCDEF019182FAEB566C6D72546E6C73", "ABCDEF011234ABCD566C6D72546E6C73" },
    { "Sibilex", "Sblx", "Fx|Filter", "ABCDEF019182FAEB566C6D7253626C78", "ABCDEF011234ABCD566C6D7253626C78" },
    { "Rotary", "Rtry", "Fx|Modulation", "ABCDEF019182FAEB566C6D7252747279", "ABCDEF011234ABCD566C6D7252747279" },
    { "Hushmark", "Hush", "Fx|Dynamics", "ABCDEF019182FAEB566C6D7248757368", "ABCDEF011234ABCD566C6D7248757368" },
    { "Chorus", "Chrs", "Fx|Modulation", "ABCDEF019182FAEB566C6D7243687273", "ABCDEF011234ABCD566C6D7243687273" },
    { "Reverb", "Rvrb", "Fx|Reverb", "ABCDEF019182FAEB566C6D7252767262", "ABCDEF011234ABCD566C6D7252767262" },
    { "Compress", "Comp", "Fx|Dynamics", "ABCDEF019182FAEB566C6D72436F6D70", "ABCDEF011234ABCD566C6D72436F6D70" },
    { "Master", "Mstr", "Fx|Mastering", "ABCDEF019182FAEB566C6D724D737472", "ABCDEF011234ABCD566C6D724D737472" },
};

const PluginIdentity* findPluginIdentity(const juce::String& name)
{
    for (const auto& identity : identities)
        if (name == identity.name)
            return &identity;
    return nullptr;
}

} // namespace velmora_host
