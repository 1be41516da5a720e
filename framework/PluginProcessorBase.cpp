#include "framework/PluginProcessorBase.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <pugixml.hpp>

#include "Source/Utils/DSP/DenormalGuard.h"

namespace Velmora
{

using orvane::dspprocessors::ProcessorChain;
namespace dsp = orvane::dspprocessors;

// Room for the changes of a busy block and for the edits made during a rebuild, so that queueing and the
// hand-over do not allocate.
static constexpr size_t reservedChanges = 256;
static constexpr size_t reservedEdits = 256;

// How often the message thread looks for a latency or tail the audio thread noticed.
static constexpr int noticeIntervalHz = 30;

PluginProcessorBase::PluginProcessorBase() : PluginProcessorBase(dsp::processorRegistry()) {}

PluginProcessorBase::PluginProcessorBase(dsp::ProcessorRegistry& registryToUse)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      registry(registryToUse), parameterTable(registryToUse)
{
    pendingChanges.reserve(reservedChanges);
    blockChanges.changes.reserve(reservedChanges);
    editsWhileBuilding.reserve(reservedEdits);
    activeChain.chain = std::make_unique<ProcessorChain>(registry);
    noticeTimer.startTimerHz(noticeIntervalHz);
}

PluginProcessorBase::~PluginProcessorBase()
{
    noticeTimer.stopTimer();
    // The chains (and their processors) go before the parameter tree.
    pendingChain.chain.reset();
    activeChain.chain.reset();
    retiredChain.chain.reset();
}

//==============================================================================
void PluginProcessorBase::prepareToPlay(double, int)
{
    // The host reads the latency right after this returns, before any block: report it from here.
    rebuildChain(Report::toHostNow);
}

void PluginProcessorBase::releaseResources() {}

bool PluginProcessorBase::adoptWaitingChain()
{
    if (!chainWaiting.load(std::memory_order_acquire))
        return false;
    bool adopted = false;
    const juce::ScopedLock lock(chainLock);
    if (pendingChain.chain != nullptr)
    {
        // The replaced chain goes back to the message thread, which destroys it: destroying a processor
        // can wait on a lock of the whole process (FFTW's planner). Only when the one replaced before is
        // still waiting there is this one destroyed here, under the lock.
        if (retiredChain.chain == nullptr)
            retiredChain = std::move(activeChain);
        activeChain = std::move(pendingChain);
        pendingChain = {};
        lastTempo = 0.0;
        adopted = true;
    }
    chainWaiting.store(false, std::memory_order_release);
    return adopted;
}

void PluginProcessorBase::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    orvane::audio::DenormalGuard denormalGuard;
    // Host automation arrives on this thread just before the block: a rebuild it causes must not report from
    // here.
    audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);

    const bool adopted = adoptWaitingChain();

    {
        const juce::ScopedLock lock(changeLock);
        // The active chain takes its own changes; those of a newer (waiting) chain stay queued for it, those
        // of a replaced chain are dropped. Both vectors keep their storage.
        blockChanges.changes.clear();
        const auto serial = activeChain.serial;
        size_t kept = 0;
        for (const auto& queued : pendingChanges)
        {
            if (queued.serial == serial)
                blockChanges.changes.push_back(queued.change);
            else if (queued.serial > serial)
                pendingChanges[kept++] = queued;
        }
        pendingChanges.erase(pendingChanges.begin() + static_cast<std::ptrdiff_t>(kept), pendingChanges.end());

        if (auto* playHead = getPlayHead())
        {
            double bpm = 120.0;
            if (const auto position = playHead->getPosition())
                bpm = position->getBpm().orFallback(120.0);
            if (bpm > 0.0 && std::isfinite(bpm))
                hostTempo.store(bpm, std::memory_order_relaxed);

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

    runDryLine(channels, buffer.getNumSamples(), false);
    activeChain.chain->process(channels, buffer.getNumSamples(), blockChanges);

    // A parameter can move a look-ahead or a decay: read what the chain reports after its changes.
    if (adopted || !blockChanges.changes.empty())
    {
        const auto info = chainInfo(*activeChain.chain);
        if (info != activeChain.info)
        {
            activeChain.info = info;
            noticeBoard.post(activeChain.serial, info);
        }
    }
}

void PluginProcessorBase::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    audioThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    adoptWaitingChain();
    float* channels[2] = { nullptr, nullptr };
    const int numChannels = std::min(buffer.getNumChannels(), 2);
    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = buffer.getWritePointer(ch);
    runDryLine(channels, buffer.getNumSamples(), true);
}

void PluginProcessorBase::runDryLine(float* const* channels, int numSamples, bool bypassed)
{
    auto* dry = activeChain.dry.get();
    if (dry == nullptr)
        return;
    for (int ch = 0; ch < 2; ++ch)
    {
        auto& ring = dry->rings[ch];
        if (channels[ch] == nullptr || ring.getAllocatedSize() == 0)
            continue;
        // A latency that a parameter raised beyond what the line was made for is held at its longest.
        const int delay = bypassed ? std::min(activeChain.info.latencySamples, ring.getAllocatedSize() - 1) : 0;
        ring.delayInPlace(channels[ch], numSamples, delay);
    }
}

double PluginProcessorBase::getTailLengthSeconds() const
{
    return reportedTailSeconds.load(std::memory_order_acquire);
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

        // The map is filled once, by the constructor, and only read afterwards; a key it lacks is an empty
        // text, which loads nothing.
        const auto found = presetXmlByName.find(key);
        loadEffectXml(found != presetXmlByName.end() ? found->second : std::string());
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

    {
        const juce::ScopedLock lock(changeLock);
        std::swap(currentEffect, effect);
        // No chain of this description exists yet: changes computed from it have no chain to go to, and the
        // rebuild that follows starts its chain on them.
        ++descriptionGeneration;
        targetSerial = 0;
    }
    // effect now holds the previous record, released here, outside the lock.
}

void PluginProcessorBase::rebuildProcessorChain()
{
    rebuildChain(onAudioThread() ? Report::throughNotice : Report::toHostNow);
}

bool PluginProcessorBase::onAudioThread() const
{
    return std::this_thread::get_id() == audioThread.load(std::memory_order_relaxed);
}

// Calls visit(description position, parameter index, value) for every Amount-moved parameter of a description:
// a ranged pair (a NaN difference counts as fixed) whose processor key and name the table knows exactly.
template <typename Visit>
static void forEachRangedValue(const PluginProcessorBase::ChainData& description, const dsp::ParameterTable& table,
                               float amount, Visit&& visit)
{
    const auto& processors = description.processors;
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

static const PluginProcessorBase::ChainData& descriptionOf(const CurrentEffect& effect)
{
    static const PluginProcessorBase::ChainData noEffect;
    return effect.effectInfo != nullptr ? effect.effectInfo->chainData : noEffect;
}

void PluginProcessorBase::rebuildChain(Report report)
{
    double sampleRate = getSampleRate();
    if (!(sampleRate > 0.0))
        sampleRate = 48000.0;
    const int numChannels = juce::jlimit(1, 2, getTotalNumOutputChannels());
    const bool withAmount = getAmountParameter() != nullptr;

    // What to build: a copy of the description as it is now. Edits made from here until the hand-over are
    // noted, so that the new chain starts on them.
    ChainData description;
    std::uint64_t generation = 0;
    size_t firstEdit = 0;
    float amount = 0.0f;
    {
        const juce::ScopedLock lock(changeLock);
        description = descriptionOf(currentEffect);
        generation = descriptionGeneration;
        firstEdit = editsWhileBuilding.size();
        ++buildsInFlight;
        amount = currentAmount();
    }

    // Built outside every lock: Amount automation and the block entry go on meanwhile. The ranged values are
    // set before the reset, so the new chain starts on them rather than gliding there.
    auto chain = std::make_unique<ProcessorChain>(registry);
    chain->setup(description, numChannels, sampleRate);
    if (withAmount)
        setRangedValuesOnChain(*chain, description, amount);
    // The host tempo of the last block, so that what a tempo-synced chain reports (a delay's tail) is right
    // before its first block brings the tempo again.
    const double tempo = hostTempo.load(std::memory_order_relaxed);
    if (tempo > 0.0)
        if (void* first = chain->getHandleForDescriptionPosition(0))
            if (auto* processor = registry.processorFromHandle(first))
                processor->setParameter(dsp::PropertyKind::Tempo, -1, static_cast<float>(tempo));
    for (void* handle : chain->getHandles())
        if (auto* processor = registry.processorFromHandle(handle))
            processor->reset();

    // The dry line holds twice the latency the chain starts with, and at least a tenth of a second, so that a
    // latency a parameter moves later still fits.
    auto dry = std::make_unique<DryLine>();
    const int dryLength = std::max(2 * chainInfo(*chain).latencySamples + 1, static_cast<int>(0.1 * sampleRate));
    for (auto& ring : dry->rings)
    {
        ring.ensureSize(dryLength);
        ring.reset();
    }

    ChainSlot replaced;
    std::uint64_t serial = 0;
    ChainInfo info;
    bool installed = false;
    {
        const juce::ScopedLock chainGuard(chainLock);
        {
            const juce::ScopedLock lock(changeLock);
            --buildsInFlight;
            // A description loaded meanwhile has its own rebuild coming: this chain would be the wrong one.
            if (generation == descriptionGeneration)
            {
                // What moved while the chain was built: the Amount, and named parameters set by the plug-in.
                if (withAmount)
                    setRangedValuesOnChain(*chain, descriptionOf(currentEffect), currentAmount());
                for (size_t i = firstEdit; i < editsWhileBuilding.size(); ++i)
                {
                    const auto& edit = editsWhileBuilding[i];
                    if (edit.generation != generation)
                        continue;
                    void* handle = chain->getHandleForDescriptionPosition(edit.position);
                    if (auto* processor = handle != nullptr ? registry.processorFromHandle(handle) : nullptr)
                        processor->setParameter(dsp::PropertyKind::Parameter, edit.parameterIndex, edit.value);
                }

                info = chainInfo(*chain);
                serial = ++lastSerial;
                targetSerial = serial;
                // Everything still queued was computed for the chains this one replaces: the new chain starts
                // on its own description and the current Amount instead, so nothing is lost.
                pendingChanges.clear();

                replaced = std::move(pendingChain);
                pendingChain.chain = std::move(chain);
                pendingChain.serial = serial;
                pendingChain.info = info;
                pendingChain.dry = std::move(dry);
                chainWaiting.store(true, std::memory_order_release);
                newestSerial.store(serial, std::memory_order_release);
                installed = true;
            }
            if (buildsInFlight == 0)
                editsWhileBuilding.clear();
        }
        if (installed)
            onChainRebuilt();
    }
    // A chain no block adopted, or one built for a description that was replaced, goes here, off the locks.
    replaced = {};
    chain.reset();
    if (!installed)
        return;

    queueAmountValues();

    if (report == Report::toHostNow)
        tellHost(serial, info);
    else
        noticeBoard.post(serial, info);
}

void PluginProcessorBase::applyAmount(float amount)
{
    const juce::ScopedLock lock(changeLock);
    if (targetSerial == 0)
        return; // the description's chain is still being built; it starts on the current Amount
    forEachRangedValue(descriptionOf(currentEffect), parameterTable, amount,
                       [this](int position, int index, float value) { queueChange(position, index, value); });
}

void PluginProcessorBase::queueAmountValues()
{
    if (getAmountParameter() == nullptr)
        return;
    // The Amount is read under the lock: a newer value queued by automation meanwhile is never followed by this
    // older one.
    const juce::ScopedLock lock(changeLock);
    applyAmount(currentAmount());
}

void PluginProcessorBase::setProcessorParameter(const std::string& name, ValuePair pair)
{
    setProcessorParameter(0, name, pair);
}

void PluginProcessorBase::setProcessorParameter(int processorIndex, const std::string& name, ValuePair pair)
{
    const juce::ScopedLock lock(changeLock);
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

    // A chain being built from an older copy of the description gets the edit before it is handed over.
    if (buildsInFlight > 0)
        editsWhileBuilding.push_back({ descriptionGeneration, processorIndex, entry.index, value });
    queueChange(processorIndex, entry.index, value);
}

//==============================================================================
CurrentEffect PluginProcessorBase::getCurrentEffect() const
{
    const juce::ScopedLock lock(changeLock);
    return currentEffect;
}

PluginProcessorBase::ChainData PluginProcessorBase::getCurrentDescription() const
{
    const juce::ScopedLock lock(changeLock);
    return descriptionOf(currentEffect);
}

std::vector<PluginProcessorBase::PropertyChange> PluginProcessorBase::getPendingChanges() const
{
    const juce::ScopedLock lock(changeLock);
    std::vector<PropertyChange> changes;
    changes.reserve(pendingChanges.size());
    for (const auto& queued : pendingChanges)
        changes.push_back(queued.change);
    return changes;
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
// Processors in series: the latencies add, and so do the times each rings on after its input fell silent; the
// host needs the tail from the moment our input fell silent, so the latency is part of it.
PluginProcessorBase::ChainInfo PluginProcessorBase::chainInfo(const ProcessorChain& chain) const
{
    ChainInfo info;
    double ringSeconds = 0.0;
    auto& chainRegistry = chain.getRegistry();
    for (void* handle : chain.getHandles())
    {
        if (auto* processor = chainRegistry.processorFromHandle(handle))
        {
            dsp::ProcessingInfoStruct processing;
            processor->getProcessingInfo(&processing);
            info.latencySamples += std::max(processing.latencySamples, 0);
            if (processing.tailSeconds > 0.0) // NaN counts as none, infinity stays infinite
                ringSeconds += processing.tailSeconds;
        }
    }
    const double rate = chain.getSampleRate();
    info.tailSeconds = ringSeconds + (rate > 0.0 ? info.latencySamples / rate : 0.0);
    return info;
}

void PluginProcessorBase::tellHost(std::uint64_t serial, ChainInfo info)
{
    const juce::ScopedLock lock(reportLock);
    // A newer chain tells the host about itself.
    if (serial != newestSerial.load(std::memory_order_acquire))
        return;
    reportedTailSeconds.store(info.tailSeconds, std::memory_order_release);
    setLatencySamples(info.latencySamples); // the VST 3 client restarts the host's delay compensation
}

void PluginProcessorBase::releaseRetiredChain()
{
    ChainSlot retired;
    {
        const juce::ScopedLock lock(chainLock);
        retired = std::move(retiredChain);
    }
    // Destroyed here, off every lock.
}

void PluginProcessorBase::reportNoticedProcessingInfo()
{
    const juce::ScopedLock lock(reportLock);
    std::uint64_t serial = 0;
    ChainInfo info;
    if (noticeBoard.take(serial, info))
        tellHost(serial, info);
}

// A note is a few words, so every access is sequentially consistent: no fences, and the order is plain.
void PluginProcessorBase::NoticeBoard::post(std::uint64_t serial, ChainInfo info)
{
    // Odd while written. Only audio threads write, one block at a time; the exchange keeps two from ever
    // writing at once all the same.
    std::uint32_t sequenceNow = sequence.load();
    while ((sequenceNow & 1u) != 0 || !sequence.compare_exchange_weak(sequenceNow, sequenceNow + 1))
        sequenceNow = sequence.load();
    noteSerial.store(serial);
    noteLatency.store(info.latencySamples);
    noteTail.store(info.tailSeconds);
    sequence.store(sequenceNow + 2);
}

bool PluginProcessorBase::NoticeBoard::take(std::uint64_t& serial, ChainInfo& info)
{
    const std::uint32_t before = sequence.load();
    if ((before & 1u) != 0 || before == lastTaken)
        return false;
    const auto noted = noteSerial.load();
    const ChainInfo notedInfo { noteLatency.load(), noteTail.load() };
    if (sequence.load() != before)
        return false; // written meanwhile: the next look reads it whole
    lastTaken = before;
    serial = noted;
    info = notedInfo;
    return true;
}

void PluginProcessorBase::queueChange(int processorIndex, int parameterIndex, float value)
{
    const juce::ScopedLock lock(changeLock);
    if (targetSerial == 0)
        return;
    QueuedChange queued;
    queued.change = { 0, processorIndex, dsp::PropertyKind::Parameter, parameterIndex, value };
    queued.serial = targetSerial;
    pendingChanges.push_back(queued);
}

void PluginProcessorBase::setRangedValuesOnChain(ProcessorChain& chain, const ChainData& description, float amount)
{
    forEachRangedValue(description, parameterTable, amount,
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
