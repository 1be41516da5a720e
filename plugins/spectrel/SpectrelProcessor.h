#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

#include "framework/PluginProcessorBase.h"
#include "framework/PresetCatalogue.h"

namespace Velmora
{

/** Spectrel's embedded resources: its 14 presets, the three fonts and the logo, in table order. */
const ResourceTable& spectrelResources();

namespace EQ
{

/** One row of the band map: a host parameter and the processor parameter it drives. */
struct BandRow
{
    const char* parameterId;   ///< the host parameter's ID, e.g. "GainLow"
    const char* name;          ///< its display name, e.g. "Gain Low"
    int band;                  ///< the position in the preset's processor list, 0 (low) to 3 (high)
    const char* processorName; ///< "Gain" or "Q"
};

/** The eight band parameters in host order: the four gains, then the four focus (Q) values. */
extern const std::array<BandRow, 8> bandMap;

/** The four-band equaliser: "Preset" and eight band parameters mapped one to one onto the "Gain" and "Q" of
    the preset's first four processors. After every chain rebuild the band parameters show the new chain's
    values, which the chain plays exactly: a preset's band values are rounded as their controls show them
    before the chain is built. No "Amount". */
class PluginProcessor : public PluginProcessorBase, private juce::AudioProcessorParameter::Listener
{
public:
    /** Lists the presets, creates the nine parameters and loads "Pop Vocals". Message thread; allocates. */
    PluginProcessor();
    ~PluginProcessor() override;

    const juce::String getName() const override { return "Spectrel"; }
    /** The Spectrel editor; the host owns and deletes it. Message thread. */
    juce::AudioProcessorEditor* createEditor() override;

    /** Rebuilds the chain at the host's rate, then shows its band values. Message thread; allocates. */
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    /** The framework's block entry; then shows the values of a chain rebuilt by a path that did not show
        them, and tells the host of band values read back on the audio thread. */
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using PluginProcessorBase::processBlock;
    /** The same around the framework's bypassed block. */
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using PluginProcessorBase::processBlockBypassed;

    /** Writes the saved-state block: the nine parameters in the order of their IDs. Message thread. */
    void getStateInformation(juce::MemoryBlock& destData) override;
    /** Applies a state saved by Spectrel: the preset, then the band values (a band the state lacks takes the
        restored preset's own value), building one chain from them; anything else changes nothing. Message
        thread. */
    void setStateInformation(const void* data, int sizeInBytes) override;

    /** Records the new chain's band values, unless a newer chain's are recorded already; they are shown once the
        rebuild has returned. */
    void onChainRebuilt(const RebuiltChain& chain) override;
    /** Shows a read-back the audio thread left to the message thread, then announces what read-backs changed.
        Message thread. */
    void handleMessageThreadWork() override;
    /** Spectrel has no "Amount". */
    juce::RangedAudioParameter* getAmountParameter() override { return nullptr; }

    /** "Preset" chooses the preset, a band parameter sets its band; other IDs are ignored. Runs on the thread
        that changed the parameter (the audio thread for host automation). */
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    /** The parameter tree ("Preset" and the eight band parameters), for the editor's attachments. */
    juce::AudioProcessorValueTreeState& getValueTreeState() { return *valueTreeState; }
    /** The sorted preset names, the choices of "Preset". */
    const juce::StringArray& getPresetNames() const { return presetNames; }

protected:
    /** Loads the chosen preset with its bands as their controls show them, and the bands the host set since it
        chose the preset on top; builds its chain and shows its band values. */
    void applyChosenPreset() override;

private:
    /** Copies the values recorded by the last rebuild into the band parameters, telling the host of each
        change but of no gesture. Call with no lock of the framework held. */
    void showReadBack();
    /** Tells the host and the editor again of the band values the last read-backs changed, on the message
        thread. A read-back that runs inside the host's own parameter change (the host chose a preset) is not
        passed on to the host by JUCE's VST 3 client, which drops what a parameter callback changes, and one on
        the audio thread reaches the host only with the block's own parameter output; told again from the
        message thread, the host hears of it. */
    void announceReadBack();
    /** What both block entries do before the framework's: let the message thread announce the read-backs shown
        off it before this block. Audio thread. */
    void releaseAwaitingAnnouncements();
    /** What both block entries do after the framework's: show and announce what a rebuild read back. */
    void showReadBackAfterBlock();
    /** Sets the bands of the loaded description to what their controls show (whole decibels), so that the chain
        built from it plays what the host sees. */
    void roundBandsAsShown();

    juce::StringArray presetNames;
    std::array<juce::RangedAudioParameter*, 8> bandParameters {};

    // The band values of the newest chain, NaN for a row the description lacks; written by onChainRebuilt under
    // readBackLock, read by showReadBack on the rebuilding thread.
    std::array<std::atomic<float>, 8> readBack;
    std::mutex readBackLock;
    std::uint64_t readBackSerial = 0;                ///< the chain readBack was read from; under readBackLock
    std::uint64_t readBackGeneration = 0;            ///< the description it was built from; under readBackLock
    std::atomic<bool> readBackOfNewPreset { false }; ///< the values recorded are a newly loaded preset's
    std::atomic<bool> readBackWaiting { false };     ///< recorded, not yet shown
    std::atomic<int> rebuildCount { 0 };
    // One bit per band-map row whose read-back the host may not have heard of yet.
    std::atomic<std::uint32_t> unannounced { 0 };
    // Per band-map row, the count of "Preset" changes when the host last set it (presetChoiceCount).
    std::array<std::atomic<std::uint64_t>, 8> bandSetAfterChoice {};
    // Per band-map row, how often the host or the editor has set it, and how often when readBack was recorded.
    std::array<std::atomic<std::uint32_t>, 8> bandEdits {}, editsAtReadBack {};

    /** Notes a band value the host is told of (normalised). */
    void noteTold(size_t row, float normalised);
    /** True when a band change from the host only sends back a value it was told before a newer read-back. */
    bool isEchoOfAnOlderReadBack(size_t row, float normalised) const;
    /** True when a value the host sets is one it was told lately (the last time or the time before). */
    bool isEchoOfTold(size_t row, float normalised) const;
    /** A band parameter was set (by the host, the editor, or a read-back), changed or not. Any thread. */
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}
    // What the host was told last and the time before of each band, and for how many more blocks an echo of it
    // may come: JUCE's VST 3 client hands what the plug-in tells the host to the host as an edit, which the host
    // sends back to the processor with its next block, by then perhaps after a newer preset has loaded its bands.
    std::array<std::atomic<float>, 8> toldLast, toldBefore;
    std::array<std::atomic<int>, 8> echoBlocks;

    /** How long after a read-back was shown it is announced again: a value the host sets right after the preset
        change (with its next block) has by then reached the band, and is not told back over. */
    static constexpr int announceDelayMs = 40;
    /** When the read-backs shown since the last announcement are to be announced; the message thread's own. */
    std::optional<std::chrono::steady_clock::time_point> announceDue;
    /** The rows of read-backs shown off the message thread (while the host renders, or on a host's own thread):
        JUCE's client told only the host's processing side, with the block that showed them or, from a host's own
        thread (awaitingHostBlock), with the host's next block. They are announced once the block after that has
        begun, which brings the bands what the host set in the meantime (an edit the host has made and not yet
        sent is not told back over); as a fall-back, announceDelayMs after they were shown when no block comes. */
    std::atomic<std::uint32_t> awaitingBlock { 0 }, awaitingHostBlock { 0 };
    /** Set by the block that moved awaitingBlock's rows to the unannounced ones: the message thread announces
        them at once. */
    std::atomic<bool> announceAtOnce { false };

    /** A band value the host is to hear of from a run of the message thread, after its work (nextShellHostCall):
        shown (set and told) or announced (told again). The message thread's own. */
    struct HostNote
    {
        float normalised = 0.0f;
        bool waiting = false;
        bool announceOnly = false;
    };
    std::array<HostNote, 8> hostNotes {};
    /** Tells the host a band value: in place, or inside a run of the message thread after its work. */
    void tellHost(size_t row, float normalised, bool announceOnly);
    std::function<void()> nextShellHostCall() override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessor)
};

} // namespace EQ
} // namespace Velmora
