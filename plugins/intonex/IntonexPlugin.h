#pragma once

#include "framework/PluginProcessorBase.h"
#include "framework/PresetCatalogue.h"

namespace Velmora
{

/** Intonex's embedded resources (presets, fonts, logo), in the order of its resource list. */
const ResourceTable& intonexResources();

namespace Intonex
{

/** The Intonex plug-in: a pitch corrector over the framework with the host parameters "Preset", "Amount",
    "Scale" and "Quality"; the two choices become the twelve note switches of the "Intonex" processor. */
class PluginProcessor : public PluginProcessorBase
{
public:
    /** Lists the embedded presets, creates the parameters and loads the default preset with the scale applied.
        Message thread. */
    PluginProcessor();
    ~PluginProcessor() override;

    const juce::String getName() const override { return "Intonex"; }
    /** The Intonex editor; the host owns and deletes it. Message thread. */
    juce::AudioProcessorEditor* createEditor() override;

    /** Writes the saved-state block. Message thread. */
    void getStateInformation(juce::MemoryBlock& destData) override;
    /** Applies a state saved by Intonex; anything else changes nothing. Message thread. */
    void setStateInformation(const void* data, int sizeInBytes) override;

    juce::RangedAudioParameter* getAmountParameter() override { return amountParameter; }

    /** "Preset" chooses the preset (built with the scale applied); "Amount" queues the preset's values; "Scale"
        and "Quality" apply the scale. Runs on the thread that changed the parameter. */
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    /** Writes the twelve note switches of the current description from the current "Scale" and "Quality" and
        queues them for the next block. Any thread that may change parameters. */
    void applyScale();

    /** The parameter tree, for the editor's attachments. */
    juce::AudioProcessorValueTreeState& getValueTreeState() { return *valueTreeState; }
    /** The sorted preset names, the choices of "Preset". */
    const juce::StringArray& getPresetNames() const { return presetNames; }

protected:
    /** Loads the chosen preset, writes the current scale into its description and builds its chain: the presets
        name no note switch, so the chain starts on the scale the host shows. */
    void applyChosenPreset() override;

private:
    juce::StringArray presetNames;
    juce::RangedAudioParameter* amountParameter = nullptr;
    juce::AudioParameterChoice* scaleParameter = nullptr;
    juce::AudioParameterChoice* qualityParameter = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};

} // namespace Intonex
} // namespace Velmora
