#include "framework/PluginProcessorBase.h"

#include <algorithm>
#include <cmath>

#include <pugixml.hpp>

#include "Source/Utils/DSP/DenormalGuard.h"

namespace Velmora
{

using orvane::dspprocessors::ProcessorChain;
namespace dsp = orvane::dspprocessors;

// Room for the changes of a busy block, so that queueing and the hand-over do not allocate.
static constexpr size_t reservedChanges = 256;

PluginProcessorBase::PluginProcessorBase() : PluginProcessorBase(dsp::processorRegistry()) {}

PluginProcessorBase::PluginProcessorBase(dsp::ProcessorRegistry& registryToUse)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      registry(registryToUse), parameterTable(registryToUse)
{
    pendingChanges.changes.reserve(reservedChanges);
    blockChanges.changes.reserve(reservedChanges);
    activeChain.chain = std::make_unique<ProcessorChain>(registry);
}

PluginProcessorBase::~PluginProcessorBase()
{
    // The chains (and their processors) go before the parameter tree.
    pendingChain.chain.reset();
    activeChain.chain.reset();
}

//==============================================================================
void PluginProcessorBase::prepareToPlay(double, int)
{
    rebuildProcessorChain();
}

void PluginProcessorBase::releaseResources() {}

void PluginProcessorBase::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    orvane::audio::DenormalGuard denormalGuard;

    if (chainWaiting.load(std::memory_order_acquire))
    {
        const juce::ScopedLock lock(chainLock);
        if (pendingChain.chain != nullptr)
        {
            // The replaced chain is destroyed here, under the lock: the one costly step after a rebuild.
            activeChain = std::move(pendingChain);
            pendingChain = {};
            lastTempo = 0.0;
            setLatencySamples(activeChain.latencySamples);
        }
        chainWaiting.store(false, std::memory_order_release);
    }

    {
        const juce::ScopedLock lock(changeLock);
        // assign reuses blockChanges' storage.
        blockChanges.changes.assign(pendingChanges.changes.begin(), pendingChanges.changes.end());
        pendingChanges.changes.clear();

        if (auto* playHead = getPlayHead())
        {
            double bpm = 120.0;
            if (const auto position = playHead->getPosition())
                bpm = position->getBpm().orFallback(120.0);

            // A NaN tempo counts as unchanged.
            if (bpm != lastTempo && !std::isnan(bpm))
            {
                lastTempo = bpm;
                blockChanges.appendPropertyChange(0, 0, dsp::PropertyKind::Tempo, -1, static_cast<float>(bpm));
            }
        }
    }

    // Missing channels stay null, and the chain then leaves the audio alone rather than reading past the
    // buffer's channel list (a host that changed the layout without preparing again).
    float* channels[2] = { nullptr, nullptr };
    const int numChannels = std::min(buffer.getNumChannels(), 2);
    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = buffer.getWritePointer(ch);

    activeChain.chain->process(channels, buffer.getNumSamples(), blockChanges);
}

void PluginProcessorBase::reset()
{
    for (void* handle : activeChain.chain->getHandles())
        if (auto* processor = registry.processorFromHandle(handle))
            processor->reset();
}

bool PluginProcessorBase::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == output;
}

//==============================================================================
void PluginProcessorBase::parameterChanged(const juce::String& parameterID, float newValue)
{
    if (parameterID == "Preset")
    {
        auto* preset = valueTreeState != nullptr ? valueTreeState->getParameter("Preset") : nullptr;
        if (preset == nullptr)
            return;
        const std::string key = preset->getCurrentValueAsText().toStdString();

        const juce::ScopedLock lock(effectLock);
        // Insertion keeps the lookup total; the catalogue gives every choice its text.
        const std::string text = presetXmlByName[key];
        loadEffectXml(text);
        rebuildProcessorChain();
    }
    else if (parameterID == "Amount")
    {
        applyAmount(newValue);
    }
}

void PluginProcessorBase::loadEffectXml(const std::string& xmlText)
{
    pugi::xml_document document;
    if (!document.load_buffer(xmlText.data(), xmlText.size()))
        return;
    const auto root = document.child("MixerEffect");
    if (!root)
        return;

    const auto attributes = orvane::playback_view_model::readRootAttributes(root);
    if (!attributes.valid)
        return;

    CurrentEffect effect;
    effect.name = attributes.name;
    effect.effectsGroup = attributes.effectsGroup;
    effect.useAmount = attributes.useAmount;
    effect.amountDefault = attributes.amountDefault;
    effect.color = attributes.color;
    effect.effectInfo = orvane::playback_view_model::EffectInfo::FromXml(root);

    const juce::ScopedLock lock(effectLock);
    currentEffect = std::move(effect);
}

void PluginProcessorBase::rebuildProcessorChain()
{
    double sampleRate = getSampleRate();
    if (!(sampleRate > 0.0))
        sampleRate = 48000.0;
    const int numChannels = juce::jlimit(1, 2, getTotalNumOutputChannels());

    const juce::ScopedLock effect(effectLock);

    auto chain = std::make_unique<ProcessorChain>(registry);
    static const ChainData noEffect;
    chain->setup(currentEffect.effectInfo != nullptr ? currentEffect.effectInfo->chainData : noEffect, numChannels,
                 sampleRate);

    // The new chain starts on the current Amount's values. The same values are queued below as well, but a
    // block that takes the queue just before it adopts this chain would hand them to the old chain; set here,
    // before the chain runs, they cannot be lost.
    const float amount = currentAmount();
    if (getAmountParameter() != nullptr)
        setRangedValuesOnChain(*chain, amount);

    for (void* handle : chain->getHandles())
        if (auto* processor = registry.processorFromHandle(handle))
            processor->reset();

    ChainSlot slot;
    slot.latencySamples = chainLatency(*chain);
    slot.chain = std::move(chain);

    ChainSlot replaced;
    {
        const juce::ScopedLock lock(chainLock);
        replaced = std::move(pendingChain);
        pendingChain = std::move(slot);
        chainWaiting.store(true, std::memory_order_release);
        {
            // Changes still queued were meant for the chain being replaced, by its processor and parameter
            // indices: handed to the new chain they would overwrite its fixed values (a restored "Amount"
            // mapped onto the previous preset's description). The new chain starts from its own description
            // and the current Amount, so nothing is lost.
            const juce::ScopedLock changes(changeLock);
            pendingChanges.changes.clear();
        }
        onChainRebuilt();
    }
    replaced = {}; // a chain no block adopted

    if (getAmountParameter() != nullptr)
        applyAmount(amount);
}

// Calls visit(description position, parameter index, value) for every Amount-moved parameter of the effect:
// a ranged pair (a NaN difference counts as fixed) whose processor key and name the table knows exactly.
template <typename Visit>
static void forEachRangedValue(const CurrentEffect& effect, const dsp::ParameterTable& table, float amount,
                               Visit&& visit)
{
    if (effect.effectInfo == nullptr)
        return;
    const auto& processors = effect.effectInfo->chainData.processors;
    for (size_t i = 0; i < processors.size(); ++i)
    {
        for (const auto& param : processors[i].params)
        {
            const float span = param.value1 - param.value0;
            if (span == 0.0f || std::isnan(span))
                continue; // fixed: the chain's setup set it
            const auto& entry = table.findEntry(processors[i].processorName, param.name);
            if (entry.index != -1)
                visit(static_cast<int>(i), entry.index, dsp::valueForAmount(param, entry.flags, amount));
        }
    }
}

void PluginProcessorBase::applyAmount(float amount)
{
    const juce::ScopedLock effect(effectLock);
    forEachRangedValue(currentEffect, parameterTable, amount,
                       [this](int position, int index, float value) { queueChange(position, index, value); });
}

void PluginProcessorBase::setProcessorParameter(const std::string& name, ValuePair pair)
{
    setProcessorParameter(0, name, pair);
}

void PluginProcessorBase::setProcessorParameter(int processorIndex, const std::string& name, ValuePair pair)
{
    const juce::ScopedLock effect(effectLock);
    if (currentEffect.effectInfo == nullptr)
        return;
    auto& processors = currentEffect.effectInfo->chainData.processors;
    if (processorIndex < 0 || processorIndex >= static_cast<int>(processors.size()))
        return;

    auto& processor = processors[static_cast<size_t>(processorIndex)];
    auto found = std::find_if(processor.params.begin(), processor.params.end(),
                              [&name](const ParamData& p) { return p.name == name; });
    if (found != processor.params.end())
    {
        // An unordered comparison (NaN) counts as equal.
        const bool differs = pair.value0 < found->value0 || pair.value0 > found->value0 ||
                             pair.value1 < found->value1 || pair.value1 > found->value1;
        if (differs)
        {
            found->value0 = pair.value0;
            found->value1 = pair.value1;
        }
    }
    else
    {
        processor.params.push_back({ name, pair.value0, pair.value1 });
    }

    const auto& entry = parameterTable.findEntry(processor.processorName, name);
    if (entry.index == -1)
        return;

    float value = std::min(pair.value0, pair.value1);
    if (auto* amount = getAmountParameter())
        value = pair.value0 + (pair.value1 - pair.value0) * amount->getValue();
    queueChange(processorIndex, entry.index, value);
}

//==============================================================================
CurrentEffect PluginProcessorBase::getCurrentEffect() const
{
    const juce::ScopedLock lock(effectLock);
    return currentEffect;
}

PluginProcessorBase::ChainData PluginProcessorBase::getCurrentDescription() const
{
    const juce::ScopedLock lock(effectLock);
    return currentEffect.effectInfo != nullptr ? currentEffect.effectInfo->chainData : ChainData {};
}

std::vector<PluginProcessorBase::PropertyChange> PluginProcessorBase::getPendingChanges() const
{
    const juce::ScopedLock lock(changeLock);
    return pendingChanges.changes;
}

const ProcessorChain& PluginProcessorBase::newestChain() const
{
    return pendingChain.chain != nullptr ? *pendingChain.chain : *activeChain.chain;
}

int PluginProcessorBase::getNewestChainNumProcessors() const
{
    const juce::ScopedLock lock(chainLock);
    return static_cast<int>(newestChain().getHandles().size());
}

double PluginProcessorBase::getNewestChainSampleRate() const
{
    const juce::ScopedLock lock(chainLock);
    return newestChain().getSampleRate();
}

int PluginProcessorBase::getNewestChainNumChannels() const
{
    const juce::ScopedLock lock(chainLock);
    return newestChain().getNumChannels();
}

float PluginProcessorBase::getNewestChainParameter(int descriptionPosition, int parameterIndex) const
{
    const juce::ScopedLock lock(chainLock);
    const auto& chain = newestChain();
    void* handle = chain.getHandleForDescriptionPosition(descriptionPosition);
    if (handle == nullptr)
        return 0.0f;
    auto* processor = chain.getRegistry().processorFromHandle(handle);
    return processor != nullptr ? processor->getParameter(dsp::PropertyKind::Parameter, parameterIndex) : 0.0f;
}

//==============================================================================
int PluginProcessorBase::chainLatency(const ProcessorChain& chain)
{
    int total = 0;
    auto& chainRegistry = chain.getRegistry();
    for (void* handle : chain.getHandles())
    {
        if (auto* processor = chainRegistry.processorFromHandle(handle))
        {
            dsp::ProcessingInfoStruct info;
            processor->getProcessingInfo(&info);
            total += std::max(info.latencySamples, 0);
        }
    }
    return total;
}

void PluginProcessorBase::queueChange(int processorIndex, int parameterIndex, float value)
{
    const juce::ScopedLock lock(changeLock);
    pendingChanges.appendPropertyChange(0, processorIndex, dsp::PropertyKind::Parameter, parameterIndex, value);
}

void PluginProcessorBase::setRangedValuesOnChain(ProcessorChain& chain, float amount)
{
    forEachRangedValue(currentEffect, parameterTable, amount,
                       [this, &chain](int position, int index, float value)
                       {
                           void* handle = chain.getHandleForDescriptionPosition(position);
                           if (auto* processor = handle != nullptr ? registry.processorFromHandle(handle) : nullptr)
                               processor->setParameter(dsp::PropertyKind::Parameter, index, value);
                       });
}

float PluginProcessorBase::currentAmount()
{
    auto* amount = getAmountParameter();
    if (amount == nullptr)
        return 0.0f;
    float normalised = amount->getValue();
    normalised = normalised > 0.0f ? std::min(normalised, 1.0f) : 0.0f; // NaN gives 0
    const auto& range = amount->getNormalisableRange();
    return range.snapToLegalValue(range.convertFrom0to1(normalised));
}

} // namespace Velmora
