#pragma once

#include <juce_core/juce_core.h>

namespace velmora_host
{

/** Who a plug-in says it is through its VST 3 factory. */
struct PluginIdentity
{
    const char* name;              ///< display name, also the bundle's name
    const char* code;              ///< the four-letter plug-in code
    const char* subCategories;     ///< VST 3 sub-category string
    const char* componentClassId;  ///< "Audio Module Class" id, 32 hex digits
    const char* controllerClassId; ///< "Component Controller Class" id, 32 hex digits
};

/** Shared by every plug-in. */
constexpr const char* manufacturerCode = "Vlmr";

/** The row of the plug-in of that display name, or null. The table holds every plug-in of the family, built or
    not. */
const PluginIdentity* findPluginIdentity(const juce::String& name);

} // namespace velmora_host
