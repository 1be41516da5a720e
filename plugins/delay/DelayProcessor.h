#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "editor-kit/NoteDuration.h"
#include "framework/PluginProcessorBase.h"
#include "framework/PresetCatalogue.h"

namespace Velmora
{

/** The Delay's embedded resources (presets, the link drawing, fonts, logo), in the order of its resource list. */
const ResourceTable& delayResources();

namespace Delay
{

/** The Delay plug-in: "Preset" and "Amount" over the factory presets of one tempo-synchronised delay, plus the
    note length of each side and a stereo link. Those three are not host parameters but values that the editor's
    pickers and link button share, that are kept in the saved state, and that set the delay's "DelayL" and
    "DelayR". After every rebuild the note lengths are read back from the new chain, so the pickers show the
    loaded preset's. */
class PluginProcessor : public PluginProcessorBase, public juce::Value::Listener
{
public:
    /** Lists the embedded presets, creates the parameters and loads "Triplet Delay". Message thread. */
    PluginProcessor();
    ~PluginProcessor() override;

    const juce::String getName() const override;
    /** The Delay editor; the host owns and deletes it. Message thread. */
    juce::AudioProcessorEditor* createEditor() override;

    /** The parameters, then the "INTERNAL" element with the link and both note indices. Message thread. */
    void getStateInformation(juce::MemoryBlock& destData) override;
    /** Applies a Delay state: the parameters (which may load a preset), then the saved link and note indices,
        which win over the preset's. Anything else changes nothing. Message thread. */
    void setStateInformation(const void* data, int sizeInBytes) override;

    /** Reads "DelayL" and "DelayR" back from the new chain into the note indices, unless a newer chain has been read
        already; on the message thread at once, from any other thread (the audio thread of a render, a host's set-up
        thread) on the next message. */
    void onChainRebuilt(const RebuiltChain& chain) override;
    juce::RangedAudioParameter* getAmountParameter() override { return amountParameter; }

    /** Message thread: a note index sets the delay's division (mirrored to the other side while linked); turning
        the link on copies the left index to the right. */
    void valueChanged(juce::Value& value) override;

    /** The parameter tree ("Preset", "Amount"), for the editor's attachments. */
    juce::AudioProcessorValueTreeState& getValueTreeState() { return *valueTreeState; }
    /** The sorted preset names, the choices of "Preset". */
    const juce::StringArray& getPresetNames() const { return presetNames; }
    /** The 16 note lengths the indices refer to. */
    const std::vector<NoteDuration>& getNoteDurations() const { return noteDurations; }

    /** Index into getNoteDurations() of the left and the right delay (an int); the link (a bool). An index outside
        the list is kept and saved but sets nothing. Message thread; the editor's controls refer to them. */
    juce::Value delayL;
    juce::Value delayR;
    juce::Value stereoLink;

protected:
    /** Hands the note indices and the link a rebuild or restore on another thread kept to the values. */
    void handleMessageThreadWork() override;

private:
    /** Hands the note indices and the link kept below to the values: at once on the message thread, else from the
        message thread's work, woken for it. */
    void requestValuesUpdate();
    void updateValuesNow();
    /** Sets "DelayL" (side 0) or "DelayR" from a note index, when it names a note; given a description's number
        (the one the values show), only while that description is still the one loaded. Any thread. */
    void sendNoteToDelay(int side, int index, std::optional<std::uint64_t> generation = std::nullopt);

    std::vector<NoteDuration> noteDurations;
    juce::StringArray presetNames;
    juce::RangedAudioParameter* amountParameter = nullptr;

    // The values belong to the message thread, but the host may restore a state, and the chain be rebuilt, on
    // other threads (on Linux the plug-in's message thread is its own until an editor opens). What those set
    // is kept here and reaches the values on the message thread; the saved state reads it from any thread.
    std::atomic<int> keptNote[2] { { 0 }, { 0 } };
    std::atomic<bool> keptLink { false };
    /** True while the kept indices and link are newer than the values. */
    std::atomic<bool> valuesOutdated { false };
    /** The description (its number from getDescriptionGeneration) the kept indices were read from, and the one
        the values show (the message thread's). */
    std::uint64_t keptGeneration = 0; // under keptLock
    std::uint64_t keptSerial = 0;     ///< the chain the kept indices were read from; under keptLock
    std::uint64_t valuesGeneration = 0;
    /** Makes reading back a rebuilt chain's indices and taking over the values' one step for the other thread:
        values of a replaced preset never overwrite what the new chain holds. Short; taken by a rebuild, which never
        runs on the audio thread of a host playing in real time. */
    juce::CriticalSection keptLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};

} // namespace Delay
} // namespace Velmora
