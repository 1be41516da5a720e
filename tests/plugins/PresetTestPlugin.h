#pragma once

// The framework as the tests drive it: a plug-in over a registry of test processors with a "Preset" choice of test
// documents (in the order of their names) and, unless left out, an "Amount", and nothing of its own.

#include <map>
#include <memory>
#include <string>

#include <juce_audio_processors/juce_audio_processors.h>

#include "framework/PluginProcessorBase.h"

namespace velmora_test
{

class PresetTestPlugin : public Velmora::PluginProcessorBase
{
public:
    struct Setup
    {
        std::map<std::string, std::string> presets; ///< preset document by name
        std::string firstPreset;                    ///< selected at start
        float amountDefault = 100.0f;
        bool withAmount = true;
        juce::String name = "Test";
        /** Builds the first chain in the constructor. A subclass that counts its chains leaves this off and calls
            start() once it is constructed itself. */
        bool startNow = true;
    };

    PresetTestPlugin(orvane::dspprocessors::ProcessorRegistry& registry, const Setup& setup)
        : PluginProcessorBase(registry), pluginName(setup.name)
    {
        presetXmlByName = setup.presets;
        juce::StringArray names;
        for (const auto& entry : setup.presets)
            names.add(entry.first);

        juce::AudioProcessorValueTreeState::ParameterLayout layout;
        layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "Preset", 1 }, "Preset", names,
                                                                names.indexOf(juce::String(setup.firstPreset))));
        if (setup.withAmount)
            layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { "Amount", 1 }, "Amount",
                                                                   juce::NormalisableRange<float>(0.0f, 100.0f),
                                                                   setup.amountDefault));
        createValueTreeState(std::move(layout));
        amount = valueTreeState->getParameter("Amount");
        preset = dynamic_cast<juce::AudioParameterChoice*>(valueTreeState->getParameter("Preset"));
        valueTreeState->addParameterListener("Preset", this);
        valueTreeState->addParameterListener("Amount", this);
        if (setup.startNow)
            start();
    }

    ~PresetTestPlugin() override
    {
        stopMessageThreadWork();
        valueTreeState->removeParameterListener("Preset", this);
        valueTreeState->removeParameterListener("Amount", this);
    }

    const juce::String getName() const override { return pluginName; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
    juce::RangedAudioParameter* getAmountParameter() override { return amount; }

    /** As the editor selects it (on the thread that calls this). */
    void select(int index) { *preset = index; }
    void select(const std::string& name) { select(preset->choices.indexOf(juce::String(name))); }
    /** As host automation selects it (on the thread that calls this). */
    void automate(const std::string& name)
    {
        preset->setValueNotifyingHost(
            preset->convertTo0to1(static_cast<float>(preset->choices.indexOf(juce::String(name)))));
    }
    void setAmount(float percent) { amount->setValueNotifyingHost(amount->convertTo0to1(percent)); }
    void block(juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        processBlock(buffer, midi);
    }

    juce::RangedAudioParameter* amount = nullptr;
    juce::AudioParameterChoice* preset = nullptr;

protected:
    void start() { parameterChanged("Preset", 0.0f); }

private:
    juce::String pluginName;
};

} // namespace velmora_test
