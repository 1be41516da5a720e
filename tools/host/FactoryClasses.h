#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace velmora_host
{

/** One class a VST 3 factory lists. */
struct FactoryClass
{
    juce::String category; ///< "Audio Module Class", "Component Controller Class"
    juce::String name;
    juce::String subCategories; ///< empty where the factory gives no extended class information
    juce::String classId;       ///< 32 upper-case hex digits
};

/** What a bundle's factory says about itself, read as a host's scanner reads it. */
struct FactoryListing
{
    juce::String error; ///< empty when the factory was read
    juce::String vendor;
    std::vector<FactoryClass> classes;
};

/** Loads the bundle's library (Name.vst3/Contents/x86_64-linux/Name.so), enters the module, lists its factory's
    classes and leaves and closes it again. */
FactoryListing readFactoryClasses(const juce::File& bundle);

} // namespace velmora_host
