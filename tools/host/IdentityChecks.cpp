/*
 * Checks the bundle's identity and parameters against the values the run was given. checkIdentity
 * scans the bundle with JUCE's VST 3 format and compares the first description found with the
 * options. checkFactoryIdentity then compares that description and the factory's class listing
 * with the bundle's row in the identity table. checkParameters loads an instance and checks the
 * Preset choices, their order and default, and the program list, plus the Amount default and range
 * only when options.hasAmount. Every comparison goes through Checker::expect so one run reports
 * every mismatch; only a plug-in that will not load stops the run.
 */
#include "tools/host/IdentityChecks.h"

#include "tools/host/FactoryClasses.h"
#include "tools/host/HostKit.h"
#include "tools/host/PluginIdentities.h"
#include "tools/host/Vst3Probe.h"

namespace velmora_host
{

namespace
{

/** The bundle against its row of the identity table: names, code, sub-category and class ids as the factory
    lists them. */
void checkFactoryIdentity(Checker& check, const juce::File& bundle, const juce::PluginDescription& d)
{
    // The row is looked up by the bundle's file name without its extension, not by the plug-in's
    // name.
    const auto* identity = findPluginIdentity(bundle.getFileNameWithoutExtension());
    check.expect(identity != nullptr, "the bundle has a row in the identity table");
    if (identity == nullptr)
        return;
    check.expect(d.name == identity->name, "name \"" + d.name + "\" is \"" + identity->name + "\"");
    // JUCE's category for the plug-in is compared with the table's whole sub-category string.
    check.expect(d.category == identity->subCategories,
                 "category \"" + d.category + "\" is \"" + identity->subCategories + "\"");

    const auto listing = readFactoryClasses(bundle);
    check.expect(listing.error.isEmpty(), "the factory is read (" + listing.error + ")");
    // Each code contributes its first four bytes as eight hex digits with no separators (group
    // size 0), so every class id must end in these 16 digits, with case ignored.
    const auto expectedCode = juce::String::toHexString(juce::String(manufacturerCode).toUTF8(), 4, 0) +
                              juce::String::toHexString(juce::String(identity->code).toUTF8(), 4, 0);
    int components = 0, controllers = 0;
    for (const auto& c : listing.classes)
    {
        // A class is told apart only by its category string. A class that is neither still has its
        // name and id checked, and fails only the first expectation.
        const bool component = c.category == "Audio Module Class";
        const bool controller = c.category == "Component Controller Class";
        components += component ? 1 : 0;
        controllers += controller ? 1 : 0;
        check.expect(component || controller, "class \"" + c.name + "\" is a component or a controller");
        check.expect(c.name == identity->name, "class name \"" + c.name + "\" is \"" + identity->name + "\"");
        check.expect(c.classId.endsWithIgnoreCase(expectedCode), c.category + " id " + c.classId + " carries \"" +
                                                                     manufacturerCode + "\" and \"" + identity->code +
                                                                     "\"");
        if (component)
        {
            check.expect(c.classId == identity->componentClassId,
                         "component class id " + c.classId + " is " + identity->componentClassId);
            check.expect(c.subCategories == identity->subCategories,
                         "sub-categories \"" + c.subCategories + "\" are \"" + identity->subCategories + "\"");
        }
        if (controller)
            check.expect(c.classId == identity->controllerClassId,
                         "controller class id " + c.classId + " is " + identity->controllerClassId);
    }
    // The counts are checked after the loop, so a listing with two components fails here even when
    // both matched the table.
    check.expect(components == 1 && controllers == 1, "the factory lists one component and one controller");
}

} // namespace

void checkIdentity(Checker& check, const CheckOptions& options)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    // Only the VST 3 format was added, so format 0 is that format.
    formats.getFormat(0)->findAllTypesForFile(types, options.bundle.getFullPathName());
    // More than one type counts as a failure, but the first is still checked below.
    check.expect(types.size() == 1, "the bundle holds one plug-in (found " + juce::String(types.size()) + ")");
    if (types.isEmpty())
        return;
    const auto& d = *types[0];
    check.expect(d.name == options.name, "name \"" + d.name + "\" is \"" + options.name + "\"");
    check.expect(d.manufacturerName == options.vendor,
                 "vendor \"" + d.manufacturerName + "\" is \"" + options.vendor + "\"");
    check.expect(d.version == options.version, "version \"" + d.version + "\" is \"" + options.version + "\"");
    check.expect(!d.isInstrument, "not an instrument");
    // These are the description's default channel counts, before any layout has been requested.
    check.expect(d.numInputChannels == 2 && d.numOutputChannels == 2, "stereo in and out by default");
    checkFactoryIdentity(check, options.bundle, d);
}

void checkParameters(Checker& check, const CheckOptions& options)
{
    auto instance = makeInstance(options, 44100.0, 2, 512);
    if (instance.plugin == nullptr)
    {
        // Nothing below can run without an instance, so this ends the run instead of counting a
        // failure.
        check.stop("the plug-in loads");
        return;
    }
    check.expect(instance.preset != nullptr, "has a \"Preset\" parameter");
    if (instance.preset != nullptr)
    {
        const auto texts = choiceTexts(*instance.preset);
        check.expect(texts.size() == options.numPresets, "\"Preset\" has " + juce::String(texts.size()) +
                                                             " choices, expected " + juce::String(options.numPresets));
        // Compares adjacent pairs only, so equal names side by side pass.
        for (int i = 1; i < texts.size(); ++i)
            check.expect(texts[i - 1].compareIgnoreCase(texts[i]) <= 0,
                         "choices sorted ignoring case: \"" + texts[i - 1] + "\" before \"" + texts[i] + "\"");
        // A default name that matches no preset selects the first sorted name.
        const int defaultIndex =
            juce::roundToInt(instance.preset->getDefaultValue() * (instance.preset->getNumSteps() - 1));
        check.expect(defaultIndex == options.defaultIndex, "\"Preset\" default index " + juce::String(defaultIndex) +
                                                               " is " + juce::String(options.defaultIndex));
        // Which check applies depends on whether the expected default name is one of the choices.
        if (texts.contains(options.defaultPreset))
            check.expect(texts[options.defaultIndex] == options.defaultPreset,
                         "choice " + juce::String(options.defaultIndex) + " is \"" + options.defaultPreset + "\"");
        else
            check.expect(options.defaultIndex == 0, "a default matching no preset selects index 0");
        check.expect(instance.preset->getCurrentValueAsText() == texts[options.defaultIndex],
                     "a new instance is on \"" + texts[options.defaultIndex] + "\", not \"" +
                         instance.preset->getCurrentValueAsText() + "\"");
    }

    // Hosts list the programs; a program without a name fails the VST 3 validator.
    const auto programs = vst3ProgramNames(*instance.plugin);
    // The program list must hold exactly one name, the plug-in's name; an empty list fails as
    // well.
    check.expect(programs == juce::StringArray { options.name }, "one program, named \"" + options.name +
                                                                     "\" (the program lists hold \"" +
                                                                     programs.joinIntoString("\", \"") + "\")");

    if (!options.hasAmount)
    {
        check.expect(instance.amount == nullptr, "has no \"Amount\" parameter");
        return;
    }

    check.expect(instance.amount != nullptr, "has an \"Amount\" parameter");
    if (instance.amount != nullptr)
    {
        // 0.67 normalised is 67 on the 0 to 100 scale that the text checks below confirm.
        check.expect(std::abs(instance.amount->getDefaultValue() - 0.67f) < 1.0e-6f,
                     "\"Amount\" default is 67 of 0 to 100 (normalised " +
                         juce::String(instance.amount->getDefaultValue()) + ")");
        // The range is read through the display text at 0, 0.5 and 1: ends of 0 and 100 with 50 at
        // the midpoint, each within a small tolerance.
        check.expect(std::abs(instance.amount->getText(0.0f, 64).getFloatValue()) < 1.0e-6f, "\"Amount\" starts at 0");
        check.expect(std::abs(instance.amount->getText(1.0f, 64).getFloatValue() - 100.0f) < 1.0e-4f,
                     "\"Amount\" ends at 100");
        check.expect(std::abs(instance.amount->getText(0.5f, 64).getFloatValue() - 50.0f) < 1.0e-3f,
                     "\"Amount\" is linear");
    }
}

} // namespace velmora_host
