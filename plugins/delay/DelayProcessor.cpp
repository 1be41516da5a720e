#include "plugins/delay/DelayProcessor.h"

#include <BinaryData.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "framework/PluginState.h"
#include "framework/PresetParameters.h"
#include "plugins/delay/DelayEditor.h"

namespace Velmora
{

const ResourceTable& delayResources()
{
    static const ResourceTable table { BinaryData::namedResourceList, BinaryData::namedResourceListSize,
                                       &BinaryData::getNamedResource };
    return table;
}

namespace Delay
{

namespace
{

const char* const noteParameterNames[2] = { "DelayL", "DelayR" };

/** The parameter table over the registry: read-only once built, so every instance in the process shares it. */
const orvane::dspprocessors::ParameterTable& registeredParameters()
{
    static const orvane::dspprocessors::ParameterTable table;
    return table;
}

/** A saved note index: optional blanks, an optional sign and decimal digits, whatever follows them ignored, as
    an integer reading does; no digits, or a number beyond the int range, reads as nothing. */
std::optional<int> readIndex(const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const char* first = utf8.data();
    const char* last = first + utf8.size();
    if (first != last && *first == '+')
        ++first;
    int value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end == first)
        return std::nullopt;
    return value;
}

bool isOnMessageThread()
{
    // Without a message manager no other thread can be the message thread.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    return messageManager == nullptr || messageManager->isThisTheMessageThread();
}

} // namespace

PluginProcessor::PluginProcessor()
{
    noteDurations = makeNoteDurations();
    presetNames = buildPresetList(delayResources(), presetXmlByName);
    const int defaultIndex = defaultPresetIndex(presetNames, VELMORA_DEFAULT_PRESET);

    createValueTreeState(makePresetAndAmountLayout(presetNames, defaultIndex));
    // Looked up once: the tree's lookup by ID builds a string.
    amountParameter = valueTreeState->getParameter("Amount");

    valueTreeState->addParameterListener("Preset", this);
    valueTreeState->addParameterListener("Amount", this);

    // Set before anyone listens, so that nothing reacts to the first values.
    stereoLink = false;
    delayL = 0;
    delayR = 0;
    stereoLink.addListener(this);
    delayL.addListener(this);
    delayR.addListener(this);

    parameterChanged("Preset", 0.0f);
}

PluginProcessor::~PluginProcessor()
{
    // Nothing of the shell runs from here on: the update of the values goes with the message thread's work, and a
    // value's notification that comes meanwhile does nothing (valueChanged).
    stopMessageThreadWork();
    stereoLink.removeListener(this);
    delayL.removeListener(this);
    delayR.removeListener(this);
    valueTreeState->removeParameterListener("Preset", this);
    valueTreeState->removeParameterListener("Amount", this);
}

const juce::String PluginProcessor::getName() const
{
    return VELMORA_DISPLAY_NAME;
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor(*this);
}

//==============================================================================
void PluginProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto xml = makePluginStateXml(*valueTreeState, getName());
    if (xml == nullptr)
        return;
    // On the message thread the values are the newest (a user change may not have been seen yet), unless a
    // restore or a rebuild on another thread has set newer ones that wait for the message thread.
    const bool fromValues = isOnMessageThread() && !valuesOutdated.load();
    const bool link = fromValues ? (bool)stereoLink.getValue() : keptLink.load();
    const int left = fromValues ? (int)delayL.getValue() : keptNote[0].load();
    const int right = fromValues ? (int)delayR.getValue() : keptNote[1].load();
    auto* internal = xml->createNewChildElement("INTERNAL");
    internal->setAttribute("StereoLink", link ? "1" : "0");
    internal->setAttribute("DelayL", left);
    internal->setAttribute("DelayR", right);
    copyXmlToBinary(*xml, destData);
}

void PluginProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    auto xml = readPluginStateXml(*valueTreeState, getName(), data, sizeInBytes);
    if (xml == nullptr)
        return;
    std::unique_ptr<juce::XmlElement> internal;
    {
        // A restored "Preset" that differs loads that preset here. Its chain is built once, when the scope ends,
        // with the saved note lengths in its description: it starts on them rather than on the preset's.
        const RestoreScope restoring(*this);
        internal = applyPluginState(*valueTreeState, std::move(xml), "INTERNAL");
        if (internal != nullptr)
            for (int side = 0; side < 2; ++side)
                if (internal->hasAttribute(noteParameterNames[side]))
                    if (const auto index = readIndex(internal->getStringAttribute(noteParameterNames[side])))
                        sendNoteToDelay(side, *index);
    }
    if (internal == nullptr)
        return;

    if (isOnMessageThread() && !valuesOutdated.load())
    {
        keptLink = (bool)stereoLink.getValue();
        keptNote[0] = (int)delayL.getValue();
        keptNote[1] = (int)delayR.getValue();
    }
    if (internal->hasAttribute("StereoLink"))
        keptLink = internal->getBoolAttribute("StereoLink");
    for (int side = 0; side < 2; ++side)
        if (internal->hasAttribute(noteParameterNames[side]))
            if (const auto index = readIndex(internal->getStringAttribute(noteParameterNames[side])))
                keptNote[side] = *index;

    // The saved note lengths reach the description now, not only when the values' notifications arrive: a host
    // may prepare (and rebuild the chain from the description) before the message thread runs again.
    sendNoteToDelay(0, keptNote[0].load());
    sendNoteToDelay(1, keptNote[1].load());
    requestValuesUpdate();
}

//==============================================================================
void PluginProcessor::onChainRebuilt(const RebuiltChain& chain)
{
    // The note lengths the new chain plays, as its processors hold them.
    const auto& processors = chain.description.processors;
    int found[2] = { 0, 0 };
    bool named[2] = { false, false };
    for (size_t j = 0; j < processors.size(); ++j)
        for (const auto& param : processors[j].params)
        {
            const int side = param.name == noteParameterNames[0] ? 0 : param.name == noteParameterNames[1] ? 1 : -1;
            if (side < 0)
                continue;
            const auto& entry = registeredParameters().findEntry(processors[j].processorName, param.name);
            // A miss (index -1) reads 0, which matches no note.
            const float x = chain.parameter(static_cast<int>(j), entry.index);
            int k = -1;
            for (size_t n = 0; n < noteDurations.size() && k < 0; ++n)
                if (std::fabs(noteDurations[n].division - x) < 0.01f)
                    k = static_cast<int>(n);
            found[side] = k;
            named[side] = true;
        }

    {
        const juce::ScopedLock lock(keptLock);
        // Two rebuilds on two threads may get here in either order: the values show the newer chain.
        if (chain.serial < keptSerial)
            return;
        keptSerial = chain.serial;
        if ((named[0] || named[1]) && isOnMessageThread() && !valuesOutdated.load())
        {
            // The side not named keeps what the values hold now.
            keptLink = (bool)stereoLink.getValue();
            keptNote[0] = (int)delayL.getValue();
            keptNote[1] = (int)delayR.getValue();
        }
        for (int side = 0; side < 2; ++side)
            if (named[side])
                keptNote[side] = found[side];
        // The description this chain was built from, not the one loaded now: a preset loaded by another thread
        // since has its own rebuild coming, and until then these notes belong to no chain.
        keptGeneration = chain.generation;
        valuesOutdated = true;
    }
    requestValuesUpdate();
}

void PluginProcessor::requestValuesUpdate()
{
    valuesOutdated = true;
    if (isOnMessageThread())
        updateValuesNow();
    else
        wakeMessageThread();
}

void PluginProcessor::handleMessageThreadWork()
{
    if (valuesOutdated.load())
        updateValuesNow();
}

void PluginProcessor::updateValuesNow()
{
    bool link = false;
    int notes[2] = { 0, 0 };
    {
        const juce::ScopedLock lock(keptLock);
        if (!valuesOutdated.exchange(false))
            return;
        link = keptLink.load();
        notes[0] = keptNote[0].load();
        notes[1] = keptNote[1].load();
        valuesGeneration = keptGeneration;
    }
    // Each value notifies valueChanged later, on this thread, which sets the delay and mirrors a linked side.
    stereoLink = link;
    delayL = notes[0];
    delayR = notes[1];
}

void PluginProcessor::valueChanged(juce::Value& value)
{
    // JUCE calls this from its message loop, also while another thread destroys the shell: the shell's work is
    // stopped first, and what arrives from then on changes nothing.
    const auto section = messageThreadSection();
    if (!section)
        return;
    const int left = (int)delayL.getValue();
    const int right = (int)delayR.getValue();
    const bool link = (bool)stereoLink.getValue();
    {
        const juce::ScopedLock lock(keptLock);
        // Newer indices wait to be set: they will notify again. Values that still show a preset replaced since
        // (another thread may be building the new one's chain) belong to no chain any more: they set nothing,
        // and the new preset's own notes reach them next.
        if (valuesOutdated.load() || valuesGeneration != getDescriptionGeneration())
            return;
        keptNote[0] = left;
        keptNote[1] = right;
        keptLink = link;
    }

    // Mirroring sets the other side only when it differs, so it stops after one pass.
    if (value.refersToSameSourceAs(delayL))
    {
        if (link)
            delayR = left;
        sendNoteToDelay(0, left, valuesGeneration);
    }
    else if (value.refersToSameSourceAs(delayR))
    {
        if (link)
            delayL = right;
        sendNoteToDelay(1, right, valuesGeneration);
    }
    else if (value.refersToSameSourceAs(stereoLink))
    {
        if (link && left != right)
            delayR = left;
    }
}

void PluginProcessor::sendNoteToDelay(int side, int index, std::optional<std::uint64_t> generation)
{
    if (index < 0 || index >= static_cast<int>(noteDurations.size()))
        return;
    const float division = noteDurations[static_cast<size_t>(index)].division;
    if (generation)
        setProcessorParameterOf(*generation, noteParameterNames[side], { division, division });
    else
        setProcessorParameter(noteParameterNames[side], { division, division });
}

} // namespace Delay
} // namespace Velmora

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Velmora::Delay::PluginProcessor();
}
