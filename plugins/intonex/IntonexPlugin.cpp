/*
 * Implements the Intonex processor over the shared framework: it lists the embedded presets, adds
 * Scale and Quality to the Preset and Amount layout, and routes parameter changes. Preset and
 * Amount go to the framework. Scale and Quality become twelve on or off note switches written into
 * the current description, and a preset load writes them before the chain is rebuilt.
 */
#include "plugins/intonex/IntonexPlugin.h"

#include <BinaryData.h>

#include "framework/PluginState.h"
#include "framework/PresetParameters.h"
#include "plugins/intonex/IntonexEditor.h"
#include "plugins/intonex/IntonexScales.h"

namespace Velmora
{

const ResourceTable& intonexResources()
{
    // A function-local static, built once on first use; every later call returns the same table.
    static const ResourceTable table { BinaryData::namedResourceList, BinaryData::namedResourceListSize,
                                       &BinaryData::getNamedResource };
    return table;
}

namespace Intonex
{

PluginProcessor::PluginProcessor()
{
    presetNames = buildPresetList(intonexResources(), presetXmlByName);
    const int defaultIndex = defaultPresetIndex(presetNames, "All-rounder");

    auto layout = makePresetAndAmountLayout(presetNames, defaultIndex);
    layout.add(
        std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "Scale", 1 }, "Scale", scaleChoices(), 0));
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "Quality", 1 }, "Quality",
                                                            qualityChoices(), 0));
    createValueTreeState(std::move(layout));
    // Looked up once: the tree's lookup by ID builds a string, and automation calls in on the audio thread.
    amountParameter = valueTreeState->getParameter("Amount");
    // Null if the parameter is not a choice; applyScale then writes nothing.
    scaleParameter = dynamic_cast<juce::AudioParameterChoice*>(valueTreeState->getParameter("Scale"));
    qualityParameter = dynamic_cast<juce::AudioParameterChoice*>(valueTreeState->getParameter("Quality"));

    for (const char* id : { "Preset", "Amount", "Scale", "Quality" })
        valueTreeState->addParameterListener(id, this);

    // The listeners were added after the tree was made, so none heard its initial values; this
    // direct call loads the default preset.
    parameterChanged("Preset", 0.0f);
}

PluginProcessor::~PluginProcessor()
{
    stopMessageThreadWork();
    for (const char* id : { "Preset", "Amount", "Scale", "Quality" })
        valueTreeState->removeParameterListener(id, this);
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor(*this);
}

void PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    writePluginState(*valueTreeState, getName(), destData);
}

void PluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // The chain is built once, on the restored preset, Amount, scale and quality together.
    const RestoreScope restoring(*this);
    readPluginState(*valueTreeState, getName(), data, sizeInBytes);
}

void PluginProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    if (parameterID == "Preset" || parameterID == "Amount")
        PluginProcessorBase::parameterChanged(parameterID, newValue);
    else if (parameterID == "Scale" || parameterID == "Quality")
        applyScale();
}

void PluginProcessor::applyChosenPreset()
{
    // The preset is loaded first so that the switches go into the new description; the rebuild
    // then starts from it with the scale in place.
    loadSelectedPreset();
    applyScale();
    rebuildProcessorChain();
}

void PluginProcessor::applyScale()
{
    if (scaleParameter == nullptr || qualityParameter == nullptr)
        return;
    // Read from the parameters, not from the value that arrived: a restore sets them one after the other.
    const auto allowed = allowedPitchClasses(scaleParameter->getIndex(), qualityParameter->getIndex());
    // Example: Scale "D" (index 3) with Quality "Maj" turns on NoteD, NoteE, NoteGb, NoteG, NoteA,
    // NoteB and NoteDb; the other five are written as 0, so switches left on by a previous scale
    // are cleared.
    for (int pitchClass = 0; pitchClass < 12; ++pitchClass)
    {
        const float v = allowed[static_cast<size_t>(pitchClass)] ? 1.0f : 0.0f;
        setProcessorParameter(noteSwitchName(pitchClass), { v, v });
    }
}

} // namespace Intonex
} // namespace Velmora

// The JUCE entry point: each call creates a fresh processor, which the caller owns.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Velmora::Intonex::PluginProcessor();
}
