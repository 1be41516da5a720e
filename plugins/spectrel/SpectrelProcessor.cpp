#include "plugins/spectrel/SpectrelProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include "framework/PluginState.h"
#include "plugins/spectrel/SpectrelEditor.h"
#include <BinaryData.h>

namespace Velmora
{

const ResourceTable& spectrelResources()
{
    static const ResourceTable table { BinaryData::namedResourceList, BinaryData::namedResourceListSize,
                                       &BinaryData::getNamedResource };
    return table;
}

namespace EQ
{

const std::array<BandRow, 8> bandMap { {
    { "GainLow", "Gain Low", 0, "Gain" },
    { "GainLowMids", "Gain Low Mids", 1, "Gain" },
    { "GainMids", "Gain Mids", 2, "Gain" },
    { "GainHigh", "Gain High", 3, "Gain" },
    { "FocusLow", "Focus Low", 0, "Q" },
    { "FocusLowMids", "Focus Low Mids", 1, "Q" },
    { "FocusMids", "Focus Mids", 2, "Q" },
    { "FocusHigh", "Focus High", 3, "Q" },
} };

namespace
{

constexpr const char* defaultPreset = "Pop Vocals";
constexpr float noValue = std::numeric_limits<float>::quiet_NaN();

// Gains in whole decibels; the focus skew puts Q 1/sqrt 2 at the middle of the control's travel.
juce::NormalisableRange<float> gainRange()
{
    return { -15.0f, 15.0f, 1.0f, 1.0f };
}
juce::NormalisableRange<float> focusRange()
{
    return { 0.05f, 16.0f, 0.0f, 0.21733062f };
}

bool isGain(const BandRow& row)
{
    return row.processorName[0] == 'G';
}

/** Which processor's read-back this thread is showing, so that its echo through the parameter tree is not
    taken for a change. Per thread, because a rebuild on the audio thread and one on the message thread may
    show their values at the same time. */
thread_local const PluginProcessor* showingReadBack = nullptr;

struct ShowingReadBack
{
    explicit ShowingReadBack(const PluginProcessor* p) : previous(showingReadBack) { showingReadBack = p; }
    ~ShowingReadBack() { showingReadBack = previous; }
    const PluginProcessor* previous;
};

/** Which processor's block entry this thread is in: a read-back shown there goes to the host's processing side
    with this block's parameter output, one shown elsewhere off the message thread only with the host's next block. */
thread_local const PluginProcessor* inBlockOf = nullptr;

struct InBlockOf
{
    explicit InBlockOf(const PluginProcessor* p) : previous(inBlockOf) { inBlockOf = p; }
    ~InBlockOf() { inBlockOf = previous; }
    const PluginProcessor* previous;
};

/** The parameter indices of the registered processor types, to find "Gain" and "Q" by name. Built once, on
    the first construction (message thread). */
const orvane::dspprocessors::ParameterTable& parameterIndices()
{
    static const orvane::dspprocessors::ParameterTable table;
    return table;
}

/** The value a control settles on for a value asked of it: snapped to the control's steps, then taken through its
    normalised range until that no longer moves it. The saved state holds a control's value and a restore sets the
    control from it, so a chain that plays this value plays what a reloaded session plays, to the last bit. */
float stableValue(const juce::RangedAudioParameter& parameter, float value)
{
    const auto& range = parameter.getNormalisableRange();
    float x = range.snapToLegalValue(value);
    for (int i = 0; i < 8; ++i)
    {
        const float next = range.snapToLegalValue(range.convertFrom0to1(range.convertTo0to1(x)));
        if (next == x)
            break;
        x = next;
    }
    return x;
}

/** The first entry of that name in a description's processor, or null. */
const PluginProcessorBase::ParamData* findParam(const orvane::dspprocessors::ProcessorChain::ProcessorData& processor,
                                                const char* name)
{
    for (const auto& param : processor.params)
        if (param.name == name)
            return &param;
    return nullptr;
}

} // namespace

PluginProcessor::PluginProcessor()
{
    for (auto& value : readBack)
        value.store(noValue);
    for (size_t i = 0; i < bandMap.size(); ++i)
    {
        toldLast[i].store(noValue);
        toldBefore[i].store(noValue);
        echoBlocks[i].store(0);
    }

    presetNames = buildPresetList(spectrelResources(), presetXmlByName);
    const int defaultIndex = defaultPresetIndex(presetNames, defaultPreset);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID { "Preset", 1 }, "Preset", presetNames,
                                                            defaultIndex));
    for (const auto& row : bandMap)
        layout.add(std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { row.parameterId, 1 }, row.name,
                                                               isGain(row) ? gainRange() : focusRange(),
                                                               isGain(row) ? 0.0f : 0.5f));
    createValueTreeState(std::move(layout));

    // Looked up once: the tree's lookup by ID builds a string.
    for (size_t i = 0; i < bandMap.size(); ++i)
        bandParameters[i] = valueTreeState->getParameter(bandMap[i].parameterId);

    parameterIndices();

    valueTreeState->addParameterListener("Preset", this);
    for (const auto& row : bandMap)
        valueTreeState->addParameterListener(row.parameterId, this);
    for (auto* parameter : bandParameters)
        parameter->addListener(this);

    parameterChanged("Preset", 0.0f);
    // No host is attached yet: it reads the first values when it connects.
    unannounced.store(0);
    awaitingBlock.store(0);
    awaitingHostBlock.store(0);
}

PluginProcessor::~PluginProcessor()
{
    // Nothing of the shell runs from here on: the wake-up, the announcement due later and the band values left for
    // the host all go with the message thread's work. A band value the host is hearing of right now on another
    // thread is not waited for: taking the listeners off waits only for the parameter's own listeners (this shell's
    // among them), never for the host's, which the mended parameter calls with its lock released.
    stopMessageThreadWork();
    for (auto* parameter : bandParameters)
        parameter->removeListener(this);
    valueTreeState->removeParameterListener("Preset", this);
    for (const auto& row : bandMap)
        valueTreeState->removeParameterListener(row.parameterId, this);
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor(*this);
}

void PluginProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    PluginProcessorBase::prepareToPlay(sampleRate, maximumExpectedSamplesPerBlock);
    showReadBack();
}

void PluginProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const InBlockOf block(this);
    releaseAwaitingAnnouncements();
    PluginProcessorBase::processBlock(buffer, midi);
    showReadBackAfterBlock();
}

void PluginProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // A preset chosen while bypassed shows its bands as it does while processing.
    const InBlockOf block(this);
    releaseAwaitingAnnouncements();
    PluginProcessorBase::processBlockBypassed(buffer, midi);
    showReadBackAfterBlock();
}

void PluginProcessor::releaseAwaitingAnnouncements()
{
    // The host's client has brought this block what the host set since an earlier block showed a read-back: what
    // of it the host has not set anew can be announced now. A read-back a host's own thread showed went to the
    // host's processing side with the block before this one: it waits for the next.
    if (const auto rows = awaitingBlock.exchange(awaitingHostBlock.exchange(0)); rows != 0)
    {
        unannounced.fetch_or(rows);
        announceAtOnce.store(true);
        wakeMessageThread();
    }
}

void PluginProcessor::showReadBackAfterBlock()
{
    for (auto& blocks : echoBlocks)
        if (blocks.load(std::memory_order_relaxed) > 0)
            blocks.fetch_sub(1, std::memory_order_relaxed);
    if (!readBackWaiting.load(std::memory_order_relaxed))
        return;
    // While the host renders, the host's automation builds in place and the values are shown with the block they
    // came with: JUCE's client hands what changes here to the host with this block's parameter output, and the
    // message thread tells the host's view at once. In real time the audio thread tells the host nothing: the
    // message thread shows them.
    if (isRendering())
        showReadBack();
    else
        wakeMessageThread();
}

void PluginProcessor::handleMessageThreadWork()
{
    // While the host renders, the block that rebuilt shows its values itself.
    if (!isRendering() && readBackWaiting.load())
        showReadBack();
    // A block off this thread showed the values to the host's processing side alone, and the next block has
    // brought the bands what the host set since: the host's view hears of the rest now, while the export goes on.
    if (announceAtOnce.exchange(false))
        announceReadBack();
    if (unannounced.load() == 0 && awaitingBlock.load() == 0 && awaitingHostBlock.load() == 0)
    {
        announceDue.reset();
        return;
    }
    // In real time the message thread showed them itself: told again a little later, not at once, so that a value
    // the host sets right after the preset change (with its next block) has by then reached the band, and is not
    // told back over. Values shown off this thread and no block after them are told as late.
    const auto now = std::chrono::steady_clock::now();
    if (!announceDue.has_value())
        announceDue = now + std::chrono::milliseconds(announceDelayMs);
    if (now >= *announceDue)
    {
        announceDue.reset();
        unannounced.fetch_or(awaitingBlock.exchange(0) | awaitingHostBlock.exchange(0));
        announceReadBack();
        return;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(*announceDue - now).count() + 1;
    wakeMessageThreadAfter(static_cast<int>(wait));
}

//==============================================================================
void PluginProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    if (parameterID == "Preset")
    {
        choosePreset();
        return;
    }

    for (size_t i = 0; i < bandMap.size(); ++i)
    {
        const auto& row = bandMap[i];
        if (parameterID != row.parameterId)
            continue;
        // The read-back shows the chain's own value, which the chain has already.
        if (showingReadBack == this)
            return;
        // The host sending back, with its next blocks, what it was told before a newer preset loaded its bands is no
        // change of its own: the band keeps what the chain plays, and the next block shows that again. Only a
        // process call brings such an echo; the editor and the host's own controls set what they set.
        if (Velmora::AudioThreadScope::isCurrentThreadInside() &&
            isEchoOfAnOlderReadBack(i, bandParameters[i]->getValue()))
        {
            readBackWaiting.store(true);
            return;
        }
        // Set after the preset the host chose last: whenever that preset is loaded, this band goes on top of it.
        bandSetAfterChoice[i].store(presetChoiceCount());
        // And a read-back recorded before this never shows over it.
        bandEdits[i].fetch_add(1);
        // The tree reports the value after a round trip through the normalised range: whole decibels again.
        const float value = stableValue(*bandParameters[i], newValue);
        setProcessorParameter(row.band, row.processorName, { value, value });
        return;
    }
}

void PluginProcessor::parameterValueChanged(int parameterIndex, float newValue)
{
    // Every value the host sets reaches here, also one the parameter tree passes over because the control holds it
    // already (the last preset's value, say): it still belongs on top of a preset the host chose before it.
    for (size_t i = 0; i < bandParameters.size(); ++i)
        if (bandParameters[i]->getParameterIndex() == parameterIndex)
        {
            if (showingReadBack == this ||
                (Velmora::AudioThreadScope::isCurrentThreadInside() && isEchoOfTold(i, newValue)))
                return;
            bandSetAfterChoice[i].store(presetChoiceCount());
            return;
        }
}

void PluginProcessor::applyChosenPreset()
{
    // Loads and rebuilds under the framework's locks; the new values are shown after they are released.
    const auto choice = loadSelectedPreset();
    roundBandsAsShown();
    // Bands the host set after choosing this preset, which may have reached the description before (that of the
    // preset loaded until now): they go on top of the loaded one, as the host's order has it.
    for (size_t i = 0; i < bandMap.size(); ++i)
        if (bandSetAfterChoice[i].load() >= choice)
        {
            const auto& range = bandParameters[i]->getNormalisableRange();
            const float value = stableValue(*bandParameters[i], range.convertFrom0to1(bandParameters[i]->getValue()));
            setProcessorParameter(bandMap[i].band, bandMap[i].processorName, { value, value });
        }
    rebuildProcessorChain();
    // A restore builds its chain once it is complete; it shows the values then.
    if (readBackWaiting.load())
        showReadBack();
}

void PluginProcessor::onChainRebuilt(const RebuiltChain& chain)
{
    // Only reads: telling the host and the editor happens when the rebuild has returned (showReadBack), outside the
    // framework's steps. Two rebuilds on two threads may get here in either order: the newer chain's values stay.
    const std::lock_guard<std::mutex> lock(readBackLock);
    if (chain.serial < readBackSerial)
        return;
    readBackSerial = chain.serial;
    if (chain.generation != readBackGeneration)
        readBackOfNewPreset.store(true);
    readBackGeneration = chain.generation;
    const auto& processors = chain.description.processors;
    for (size_t i = 0; i < bandMap.size(); ++i)
    {
        const auto& row = bandMap[i];
        float value = noValue;
        if (row.band < static_cast<int>(processors.size()))
        {
            const auto& processor = processors[static_cast<size_t>(row.band)];
            if (findParam(processor, row.processorName) != nullptr)
                value = chain.parameter(row.band,
                                        parameterIndices().findEntry(processor.processorName, row.processorName).index);
        }
        readBack[i].store(value);
        editsAtReadBack[i].store(bandEdits[i].load());
    }
    rebuildCount.fetch_add(1);
    readBackWaiting.store(true);
}

void PluginProcessor::showReadBack()
{
    readBackWaiting.store(false);
    const ShowingReadBack showing(this);
    // A rebuild on another thread may record newer values while these are shown; showing again then leaves
    // the newest ones, whichever thread finishes last.
    // After a preset load the host hears of every band it sets, moved or not: a value the host left between the
    // control's steps (JUCE's parameter holds it snapped) is told as the control has it, after every preset alike.
    const bool tellEveryBand = readBackOfNewPreset.exchange(false);
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const int generation = rebuildCount.load();
        for (size_t i = 0; i < bandMap.size(); ++i)
        {
            const float value = readBack[i].load();
            if (std::isnan(value))
                continue; // the description has no such band or parameter: the control keeps its value
            if (bandEdits[i].load() != editsAtReadBack[i].load())
                continue; // set since the values were read: the control shows the newer value, the chain gets it
            auto* parameter = bandParameters[i];
            const auto& range = parameter->getNormalisableRange();
            const float normalised = range.convertTo0to1(range.snapToLegalValue(value));
            // Not a gesture: the host learns the new value, as after any preset change.
            if (normalised != parameter->getValue() || tellEveryBand)
            {
                noteTold(i, normalised);
                tellHost(i, normalised, false);
                // Off the message thread (a rendering block, a host's own thread) JUCE's client hands the value to
                // the host's processing side alone, with this block or the next: the host's view hears of it once
                // the block after that has begun.
                if (juce::MessageManager::existsAndIsCurrentThread())
                    unannounced.fetch_or(1u << i);
                else if (inBlockOf == this)
                    awaitingBlock.fetch_or(1u << i);
                else
                    awaitingHostBlock.fetch_or(1u << i);
                wakeMessageThread();
            }
        }
        if (rebuildCount.load() == generation)
            break;
    }
}

void PluginProcessor::announceReadBack()
{
    const auto rows = unannounced.exchange(0);
    if (rows == 0)
        return;
    const ShowingReadBack showing(this);
    for (size_t i = 0; i < bandParameters.size(); ++i)
        if ((rows & (1u << i)) != 0)
        {
            const float value = bandParameters[i]->getValue();
            if (value != toldLast[i].load())
                continue; // set since it was shown: the host has told the band, not the other way round
            noteTold(i, value);
            tellHost(i, value, true);
        }
}

void PluginProcessor::tellHost(size_t row, float normalised, bool announceOnly)
{
    if (!MessageThreadWake::isInsideRun())
    {
        const ShowingReadBack showing(this);
        if (announceOnly)
            bandParameters[row]->sendValueChangedMessageToListeners(normalised);
        else
            bandParameters[row]->setValueNotifyingHost(normalised);
        return;
    }
    // The run tells the host after its work, with its lock released: a host may delete the plug-in on another
    // thread meanwhile, holding a lock its listener waits for. The newest value of a band wins; a value to show
    // stays one to show.
    auto& note = hostNotes[row];
    note.announceOnly = announceOnly && !(note.waiting && !note.announceOnly);
    note.normalised = normalised;
    note.waiting = true;
}

std::function<void()> PluginProcessor::nextShellHostCall()
{
    for (size_t row = 0; row < hostNotes.size(); ++row)
    {
        auto& note = hostNotes[row];
        if (!note.waiting)
            continue;
        note.waiting = false;
        // What the call needs is copied into it: once the host has it, it touches nothing of this shell. The
        // parameter's own listeners (this shell's among them) run before the host hears of the value, and are not
        // taken off while they run.
        return [self = this, parameter = bandParameters[row], value = note.normalised, announceOnly = note.announceOnly]
        {
            const ShowingReadBack showing(self);
            if (announceOnly)
                parameter->sendValueChangedMessageToListeners(value);
            else
                parameter->setValueNotifyingHost(value);
        };
    }
    return {};
}

void PluginProcessor::noteTold(size_t row, float normalised)
{
    if (toldLast[row].load() != normalised)
        toldBefore[row].store(toldLast[row].load());
    toldLast[row].store(normalised);
    // The host sends it back with its next block: the one running now, or the one after.
    echoBlocks[row].store(2);
}

bool PluginProcessor::isEchoOfTold(size_t row, float normalised) const
{
    return echoBlocks[row].load() > 0 && (normalised == toldLast[row].load() || normalised == toldBefore[row].load());
}

bool PluginProcessor::isEchoOfAnOlderReadBack(size_t row, float normalised) const
{
    return echoBlocks[row].load() > 0 && normalised == toldBefore[row].load() && normalised != toldLast[row].load();
}

//==============================================================================
void PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    writePluginState(*valueTreeState, getName(), destData);
}

void PluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    auto xml = readPluginStateXml(*valueTreeState, getName(), data, sizeInBytes);
    if (xml == nullptr)
        return;
    const auto inState = [&xml](const char* id) { return xml->getChildByAttribute("id", id) != nullptr; };
    const bool withPreset = inState("Preset");
    std::array<bool, bandMap.size()> withBand {};
    bool everyBand = true;
    for (size_t i = 0; i < bandMap.size(); ++i)
    {
        withBand[i] = inState(bandMap[i].parameterId);
        everyBand = everyBand && withBand[i];
    }
    const auto nameBefore = getCurrentEffect().name;
    {
        // One chain, built when the preset and the band values are all in the description.
        const RestoreScope restoring(*this);
        // The preset first, so that the restored band values change its bands rather than being replaced by them.
        applyPluginState(*valueTreeState, std::move(xml), {}, { "Preset" });
        // A band the state does not hold takes the restored preset's own value, as a new load of it gives,
        // whatever was edited before.
        if (withPreset && !everyBand && getCurrentEffect().name == nameBefore)
        {
            loadSelectedPreset();
            roundBandsAsShown();
            rebuildProcessorChain();
        }
        // Every band the state holds plays what its control shows, whether or not the control changed.
        const auto description = getCurrentDescription();
        for (size_t i = 0; i < bandMap.size(); ++i)
        {
            const auto& row = bandMap[i];
            const auto band = static_cast<size_t>(row.band);
            if (!withBand[i] || band >= description.processors.size())
                continue;
            const auto& range = bandParameters[i]->getNormalisableRange();
            const float value = stableValue(*bandParameters[i], range.convertFrom0to1(bandParameters[i]->getValue()));
            const auto* described = findParam(description.processors[band], row.processorName);
            if (described == nullptr || described->value0 != value || described->value1 != value)
                setProcessorParameter(row.band, row.processorName, { value, value });
        }
    }
    if (readBackWaiting.load())
        showReadBack();
    // A host restoring a state reads every parameter back afterwards (JUCE's client holds back what changes
    // meanwhile); telling it again would only mark its project as edited.
    unannounced.store(0);
    awaitingBlock.store(0);
    awaitingHostBlock.store(0);
}

void PluginProcessor::roundBandsAsShown()
{
    // The controls move in whole decibels; a preset's -1.5 dB plays as the -1 dB its control shows, and a focus
    // as the value its control keeps in a saved state.
    const auto description = getCurrentDescription();
    for (size_t i = 0; i < bandMap.size(); ++i)
    {
        const auto& row = bandMap[i];
        const auto band = static_cast<size_t>(row.band);
        if (band >= description.processors.size())
            continue;
        const auto* param = findParam(description.processors[band], row.processorName);
        if (param == nullptr)
            continue;
        const float shown = stableValue(*bandParameters[i], param->value0);
        if (shown != param->value0 || shown != param->value1)
            setProcessorParameter(row.band, row.processorName, { shown, shown });
    }
}

} // namespace EQ
} // namespace Velmora

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Velmora::EQ::PluginProcessor();
}
