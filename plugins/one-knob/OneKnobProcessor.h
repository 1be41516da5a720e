#pragma once

#include "framework/PluginProcessorBase.h"
#include "plugins/one-knob/OneKnobConfig.h"

#ifndef VELMORA_PLUGIN_NAMESPACE
#error "VELMORA_PLUGIN_NAMESPACE names the plug-in's class namespace (set by velmora_add_one_knob_plugin)"
#endif

namespace Velmora::VELMORA_PLUGIN_NAMESPACE
{

/** The processor of every one-knob plug-in: the host parameters "Preset" and "Amount" over the framework,
    and the saved state. What tells the plug-ins apart is the build's configuration record. */
class PluginProcessor : public PluginProcessorBase
{
public:
    /** Lists the embedded presets, creates the parameters and loads the default preset. Message thread. */
    PluginProcessor();
    ~PluginProcessor() override;

    /** The display name of the configuration. */
    const juce::String getName() const override;
    /** JUCE's generic editor over the two parameters. Message thread. */
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes the saved-state block. Message thread. */
    void getStateInformation(juce::MemoryBlock& destData) override;
    /** Applies a state saved by this plug-in; anything else changes nothing. Message thread. */
    void setStateInformation(const void* data, int sizeInBytes) override;

    juce::RangedAudioParameter* getAmountParameter() override { return amountParameter; }

    /** The parameter tree ("Preset", "Amount"), for the editor's attachments. */
    juce::AudioProcessorValueTreeState& getValueTreeState() { return *valueTreeState; }
    /** The sorted preset names, the choices of "Preset". */
    const juce::StringArray& getPresetNames() const { return presetNames; }

private:
    juce::StringArray presetNames;
    juce::RangedAudioParameter* amountParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};

} // namespace Velmora::VELMORA_PLUGIN_NAMESPACE
