/*
 * Loads a VST 3 bundle's Linux shared library, calls its ModuleEntry, asks GetPluginFactory for
 * the factory and copies the vendor and each class's category, name, subcategories and class ID
 * into a FactoryListing. Any failure before the factory is reached goes into the listing's error
 * and returns at once. ModuleExit runs only after ModuleEntry has succeeded, and the
 * juce::DynamicLibrary closes the library when it leaves scope.
 */
#include "tools/host/FactoryClasses.h"

#include <pluginterfaces/base/funknown.h>
#include <pluginterfaces/base/ipluginbase.h>

namespace velmora_host
{

static juce::String classIdText(const Steinberg::TUID cid)
{
    // toString writes 32 hex digits, so 33 bytes leave room for the terminator.
    char text[33] = {};
    Steinberg::FUID::fromTUID(cid).toString(text);
    return juce::String(text).toUpperCase();
}

FactoryListing readFactoryClasses(const juce::File& bundle)
{
    FactoryListing listing;
    const auto library = bundle.getChildFile("Contents")
                             .getChildFile("x86_64-linux")
                             .getChildFile(bundle.getFileNameWithoutExtension() + ".so");
    juce::DynamicLibrary module;
    if (!module.open(library.getFullPathName()))
    {
        listing.error = "cannot open " + library.getFullPathName();
        return listing;
    }

    using ModuleEntry = bool (*)(void*);
    using ModuleExit = bool (*)();
    using GetPluginFactory = Steinberg::IPluginFactory* (*)();
    const auto moduleEntry = reinterpret_cast<ModuleEntry>(module.getFunction("ModuleEntry"));
    const auto moduleExit = reinterpret_cast<ModuleExit>(module.getFunction("ModuleExit"));
    const auto getPluginFactory = reinterpret_cast<GetPluginFactory>(module.getFunction("GetPluginFactory"));
    if (moduleEntry == nullptr || moduleExit == nullptr || getPluginFactory == nullptr)
    {
        listing.error = "the library lacks ModuleEntry, ModuleExit or GetPluginFactory";
        return listing;
    }
    // On failure this returns without ModuleExit, since the module was never entered.
    if (!moduleEntry(module.getNativeHandle()))
    {
        listing.error = "ModuleEntry failed";
        return listing;
    }

    if (auto* factory = getPluginFactory())
    {
        Steinberg::PFactoryInfo info;
        if (factory->getFactoryInfo(&info) == Steinberg::kResultOk)
            listing.vendor = info.vendor;

        Steinberg::IPluginFactory2* factory2 = nullptr;
        // Resetting to null on failure lets the loop and the release below simply test the
        // pointer.
        if (factory->queryInterface(Steinberg::IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) !=
            Steinberg::kResultOk)
            factory2 = nullptr;
        for (Steinberg::int32 i = 0; i < factory->countClasses(); ++i)
        {
            FactoryClass entry;
            Steinberg::PClassInfo2 extended;
            Steinberg::PClassInfo plain;
            // Extended information is preferred; the plain fallback leaves subCategories empty.
            if (factory2 != nullptr && factory2->getClassInfo2(i, &extended) == Steinberg::kResultOk)
            {
                entry = { extended.category, extended.name, extended.subCategories, classIdText(extended.cid) };
            }
            else if (factory->getClassInfo(i, &plain) == Steinberg::kResultOk)
            {
                entry = { plain.category, plain.name, {}, classIdText(plain.cid) };
            }
            else
            {
                // A class neither call describes is skipped, so listing positions can differ from
                // factory indices.
                continue;
            }
            listing.classes.push_back(entry);
        }
        // Both references are released before ModuleExit.
        if (factory2 != nullptr)
            factory2->release();
        factory->release();
    }
    else
    {
        listing.error = "GetPluginFactory gave no factory";
    }
    moduleExit();
    return listing;
}

} // namespace velmora_host
