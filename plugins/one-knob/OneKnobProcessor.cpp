/*
 * Ties a one-knob plug-in to the framework. The constructor lists the presets held in the binary
 * resources, creates "Preset" and "Amount" with the configured default preset chosen, listens to
 * both and loads the starting preset. Saved state goes through the framework's writer and reader
 * under the plug-in's name.
 */
#include "plugins/one-knob/OneKnobProcessor.h"

#include <BinaryData.h>

#include "framework/PluginState.h"
#include "framework/PresetParameters.h"
#include "plugins/one-knob/OneKnobEditor.h"

namespace Velmora
{

const ResourceTable& oneKnobResources()
{
    // Built on the first call and kept from then on: one view over the binary resources' name list
    // and lookup, shared by every caller.
    static const ResourceTable table { BinaryData::namedResourceList, BinaryData::namedResourceListSize,
                                       &BinaryData::getNamedResource };
    return table;
}

namespace VELMORA_PLUGIN_NAMESPACE
{

PluginProcessor::PluginProcessor()
{
    presetNames = buildPresetList(oneKnobResources(), presetXmlByName);
    const int defaultIndex = defaultPresetIndex(presetNames, oneKnobConfig().defaultPreset);

    createValueTreeState(makePresetAndAmountLayout(presetNames, defaultIndex));
    // Looked up once: the tree's lookup by ID builds a string.
    amountParameter = valueTreeState->getParameter("Amount");

    valueTreeState->addParameterListener("Preset", this);
    valueTreeState->addParameterListener("Amount", this);

    // The listener hears only later changes, so the preset the parameter starts on is applied by
    // calling it once here.
    parameterChanged("Preset", 0.0f);
}

PluginProcessor::~PluginProcessor()
{
    stopMessageThreadWork();
    valueTreeState->removeParameterListener("Preset", this);
    valueTreeState->removeParameterListener("Amount", this);
}

const juce::String PluginProcessor::getName() const
{
    return oneKnobConfig().displayName;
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
    const RestoreScope restoring(*this);
    readPluginState(*valueTreeState, getName(), data, sizeInBytes);
}

} // namespace VELMORA_PLUGIN_NAMESPACE
} // namespace Velmora

// The plug-in entry point: each call creates a new processor and returns it to the caller.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Velmora::VELMORA_PLUGIN_NAMESPACE::PluginProcessor();
}
