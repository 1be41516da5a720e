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

// How long a chain change or the host's bypass takes to cross over: short enough to follow a click at once, long
// enough that two signals crossing do not step.
static constexpr double crossfadeSeconds = 0.01;

PluginProcessorBase::PluginProcessorBase() : PluginProcessorBase(dsp::processorRegistry()) {}

static ChainSlot emptyChainSlot(dsp::ProcessorRegistry& registry)
{
    ChainSlot slot;
    slot.chain = std::make_unique<ProcessorChain>(registry);
    slot.blockChanges.changes.reserve(reservedChanges);
    return slot;
}

PluginProcessorBase::PluginProcessorBase(dsp::ProcessorRegistry& registryToUse)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      registry(registryToUse), parameterTable(registryToUse), handOver(emptyChainSlot(registryToUse))
{
    pendingChanges.reserve(reservedChanges);
    editsWhileBuilding.reserve(reservedEdits);
}

// The chains (and their processors) go with the hand-over, before the parameter tree.
PluginProcessorBase::~PluginProcessorBase()
{
    stopMessageThreadWork();
}

void PluginProcessorBase::createValueTreeState(juce::AudioProcessorValueTreeState::ParameterLayout layout)
{
    valueTreeState = std::make_unique<juce::AudioProcessorValueTreeState>(*this, nullptr, "Velmora", std::move(layout));
    // The timer is a private base of the tree; a C-style cast is the one conversion that reaches it.
    auto& flushTimer = (juce::Timer&)*valueTreeState;
    flushTimer.stopTimer();
}

void PluginProcessorBase::runMessageThreadWork()
{
    buildRequestedPreset();
    reportNoticedProcessingInfo();
    releaseRetiredChain();
    handleMessageThreadWork();
}

//==============================================================================
void PluginProcessorBase::prepareToPlay(double, int)
{
    // The host reads the latency right after this returns, before any block: report it from here.
    rebuildChain(Report::toHostNow, true);
}

void PluginProcessorBase::releaseResources() {}

bool PluginProcessorBase::beginBlock()
{
    // Offline, a render starts afresh every time it is prepared, so that two renders are alike.
    const bool mayFadeIn = !isNonRealtime();
    bool adopted = handOver.adopt(crossfadeSeconds, mayFadeIn);
    if (!adopted && handOver.hasWaitingChain() && isNonRealtime())
    {
        // No room to put the active chain aside, and the host renders offline, where every change must land on
        // its own block: the room is made here rather than by the timer.
        handOver.releaseRetired();
        adopted = handOver.adopt(crossfadeSeconds, mayFadeIn);
    }
    if (adopted)
        lastTempo = 0.0; // the new chain receives the host tempo in this block

    auto& active = handOver.active();
    auto& changes = active.blockChanges.changes;
    const juce::ScopedLock lock(changeLock);
    // The active chain takes its own changes; those of a newer (waiting) chain stay queued for it, those of a
    // replaced chain are dropped. Both vectors keep their storage, which was sized for everything that can be
    // queued for one chain.
    changes.clear();
    const auto serial = active.serial;
    size_t kept = 0;
    for (const auto& queued : pendingChanges)
    {
        if (queued.serial == serial)
            changes.push_back(queued.change);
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
            active.blockChanges.appendPropertyChange(0, 0, dsp::PropertyKind::Tempo, -1, static_cast<float>(bpm));
        }
    }
    return adopted;
}

void PluginProcessorBase::noticeProcessingInfo(bool adopted)
{
    // A parameter can move a look-ahead or a decay: read what the chain reports after its changes.
    auto& active = handOver.active();
    if (!adopted && active.blockChanges.changes.empty())
        return;
    const auto info = chainInfo(*active.chain);
    if (info != active.info)
    {
        active.info = info;
        noticeBoard.post(active.serial, info);
        wakeMessageThread();
    }
}

// Missing channels stay null, and the chain then leaves the audio alone rather than reading past the buffer's
// channel list (a host that changed the layout without preparing again).
static int channelPointers(juce::AudioBuffer<float>& buffer, float* (&channels)[2])
{
    const int numChannels = std::min(buffer.getNumChannels(), 2);
    for (int ch = 0; ch < numChannels; ++ch)
        channels[ch] = buffer.getWritePointer(ch);
    return numChannels;
}

void PluginProcessorBase::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock(buffer, false);
}

void PluginProcessorBase::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock(buffer, true);
}

void PluginProcessorBase::runBlock(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    orvane::audio::DenormalGuard denormalGuard;
    // Called directly (not through the VST 3 client), the block entry is a host's audio call all the same.
    const AudioThreadScope audioCall;
    // Offline, a preset the host chose with this block lands on it.
    if (isNonRealtime() && presetRequested.exchange(false, std::memory_order_acq_rel))
        applyChosenPreset();

    const bool adopted = beginBlock();
    float* channels[2] = { nullptr, nullptr };
    channelPointers(buffer, channels);
    const int numSamples = buffer.getNumSamples();
    auto& active = handOver.active();
    bool signalAtEnd = false;
    for (auto* channel : channels)
        signalAtEnd = signalAtEnd || (channel != nullptr && numSamples > 0 && channel[numSamples - 1] != 0.0f);

    // The host's bypass crosses over too, unless nothing was heard yet.
    const float wetTarget = bypassed ? 0.0f : 1.0f;
    if (!handOver.hasBeenHeard())
        wet.setNow(wetTarget);
    else if (wet.getTarget() != wetTarget)
        wet.rampTo(wetTarget, 0, static_cast<int>(std::lround(crossfadeSeconds * active.chain->getSampleRate())));

    if (!handOver.isFading() && wet.isSteady() && wet.getCurrent() == 1.0f)
    {
        // Only the active chain is heard: it runs in place.
        if (active.dry != nullptr)
            active.dry->write(channels, numSamples);
        active.chain->process(channels, numSamples, active.blockChanges);
    }
    else
    {
        crossfadePath.process(channels, numSamples, active, active.blockChanges, handOver.getFading(),
                              ChainHandOver::maxFading, wet);
    }
    handOver.afterBlock(numSamples, signalAtEnd);
    noticeProcessingInfo(adopted);
    // Chains put aside (replaced, faded out, or waiting for room) are destroyed on the message thread.
    if (handOver.hasRetired() || handOver.hasWaitingChain())
        wakeMessageThread();
}

double PluginProcessorBase::getTailLengthSeconds() const
{
    return reportedTailSeconds.load(std::memory_order_acquire);
}

void PluginProcessorBase::reset()
{
    auto& active = handOver.active();
    for (void* handle : active.chain->getHandles())
        if (auto* processor = registry.processorFromHandle(handle))
            processor->reset();
    // A bypass that follows gives nothing back of the audio before the reset, and nothing fades out of it.
    if (active.dry != nullptr)
        active.dry->reset();
    handOver.resetFades();
    wet.setNow(wet.getTarget());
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
        choosePreset();
    else if (parameterID == "Amount")
        applyAmount(newValue);
}

void PluginProcessorBase::choosePreset()
{
    if (onAudioThread())
    {
        // In real time, parsing and building would stall the block (and FFTW's planner lock may be held by another
        // plug-in for a long time): the message thread builds what the parameter shows by then. Offline, the
        // block entry builds it in place, after the rest of the block's parameter changes.
        presetRequested.store(true, std::memory_order_release);
        if (!isNonRealtime())
            wakeMessageThread();
        return;
    }
    // What is built here is what the parameter shows now, an earlier request's choice included.
    presetRequested.store(false, std::memory_order_release);
    applyChosenPreset();
}

void PluginProcessorBase::buildRequestedPreset()
{
    // Offline the block entry builds it, on the block it came with.
    if (!isNonRealtime() && presetRequested.exchange(false, std::memory_order_acq_rel))
        applyChosenPreset();
}

void PluginProcessorBase::applyChosenPreset()
{
    loadSelectedPreset();
    rebuildProcessorChain();
}

void PluginProcessorBase::loadSelectedPreset()
{
    auto* preset = valueTreeState != nullptr ? valueTreeState->getParameter("Preset") : nullptr;
    if (preset == nullptr)
        return;
    const std::string key = preset->getCurrentValueAsText().toStdString();

    // The map is filled once, by the constructor, and only read afterwards; a key it lacks is an empty text,
    // which loads nothing.
    const auto found = presetXmlByName.find(key);
    loadEffectXml(found != presetXmlByName.end() ? found->second : std::string());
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
        // Edits of the previous description have no chain left to reach.
        editsWhileBuilding.clear();
    }
    // effect now holds the previous record, released here, outside the lock.
}

void PluginProcessorBase::rebuildProcessorChain()
{
    if (restoringThread.load(std::memory_order_relaxed) == std::this_thread::get_id())
    {
        rebuildPutOff = true; // the restore builds once, when everything is restored
        return;
    }
    rebuildChain(onAudioThread() ? Report::throughNotice : Report::toHostNow, false);
}

PluginProcessorBase::RestoreScope::RestoreScope(PluginProcessorBase& processor) : owner(processor)
{
    owner.rebuildPutOff = false;
    owner.restoringThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

PluginProcessorBase::RestoreScope::~RestoreScope()
{
    owner.restoringThread.store({}, std::memory_order_relaxed);
    if (owner.rebuildPutOff)
    {
        owner.rebuildPutOff = false;
        owner.rebuildProcessorChain();
    }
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

void PluginProcessorBase::rebuildChain(Report report, bool freshStart)
{
    double sampleRate = getSampleRate();
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate))
        sampleRate = 48000.0;
    const int numChannels = juce::jlimit(1, 2, getTotalNumOutputChannels());
    const bool withAmount = getAmountParameter() != nullptr;

    // What to build: a copy of the description as it is now. Edits made from here until the hand-over are
    // noted, so that the new chain starts on them.
    ChainData description;
    std::uint64_t generation = 0;
    std::uint64_t buildNumber = 0;
    size_t firstEdit = 0;
    float amount = 0.0f;
    {
        const juce::ScopedLock lock(changeLock);
        description = descriptionOf(currentEffect);
        generation = descriptionGeneration;
        buildNumber = handOver.startBuild();
        firstEdit = editsWhileBuilding.size();
        ++buildsInFlight;
        amount = currentAmount();
    }

    // Built outside every lock: Amount automation and the block entry go on meanwhile. The ranged values are
    // set before the reset, so the new chain starts on them rather than gliding there.
    ChainSlot slot;
    slot.freshStart = freshStart;
    slot.chain = std::make_unique<ProcessorChain>(registry);
    auto& chain = *slot.chain;
    chain.setup(description, numChannels, sampleRate);
    if (withAmount)
        setRangedValuesOnChain(chain, description, amount);
    // The host tempo of the last block, so that what a tempo-synced chain reports (a delay's tail) is right
    // before its first block brings the tempo again.
    const double tempo = hostTempo.load(std::memory_order_relaxed);
    if (tempo > 0.0)
        if (void* first = chain.getHandleForDescriptionPosition(0))
            if (auto* processor = registry.processorFromHandle(first))
                processor->setParameter(dsp::PropertyKind::Tempo, -1, static_cast<float>(tempo));
    size_t numParameters = 0;
    for (void* handle : chain.getHandles())
        if (auto* processor = registry.processorFromHandle(handle))
        {
            processor->reset();
            numParameters += static_cast<size_t>(std::max(processor->getNumParameters(), 0));
        }

    // The queue holds at most one change per parameter of the chain (a newer value replaces a queued one), and a
    // block adds the tempo: storage for that many is made here, so that neither ever grows on the audio thread.
    const size_t changeRoom = std::max(numParameters + 1, reservedChanges);
    slot.blockChanges.changes.reserve(changeRoom);
    std::vector<QueuedChange> freshQueue;
    freshQueue.reserve(changeRoom);

    // The dry line holds twice the latency the chain starts with, and at least a quarter of a second (the longest
    // latency of any preset), so that a latency a parameter moves later still fits, and so does the latency of a
    // chain this one replaces while the two cross over; and a piece of the crossfade beside it.
    const int dryLength = std::max(2 * chainInfo(chain).latencySamples + 1, static_cast<int>(0.25 * sampleRate)) +
                          CrossfadePath::pieceLength;
    slot.dry = std::make_unique<DryLine>(dryLength);

    // A chain is destroyed here, off the locks, unless this is the audio thread of a real-time host, which
    // leaves that to the message thread: destroying one can wait on a lock of the whole process (FFTW's planner).
    const bool mayDestroyHere = mayDoHeavyWorkHere();
    std::vector<ChainSlot> released;
    released.reserve(8);
    bool counted = false;
    std::uint64_t serial = 0;
    ChainInfo info;
    const bool installed = handOver.install(
        slot, buildNumber, mayDestroyHere, released,
        [&](std::uint64_t newSerial)
        {
            const juce::ScopedLock lock(changeLock);
            --buildsInFlight;
            counted = true;
            // A description loaded meanwhile has its own rebuild coming: this chain would be the wrong one.
            const bool current = generation == descriptionGeneration;
            if (current)
            {
                // What moved while the chain was built: the Amount, and named parameters set by the plug-in.
                if (withAmount)
                    setRangedValuesOnChain(chain, descriptionOf(currentEffect), currentAmount());
                for (size_t i = firstEdit; i < editsWhileBuilding.size(); ++i)
                {
                    const auto& edit = editsWhileBuilding[i];
                    if (edit.generation != generation)
                        continue;
                    void* handle = chain.getHandleForDescriptionPosition(edit.position);
                    if (auto* processor = handle != nullptr ? registry.processorFromHandle(handle) : nullptr)
                        processor->setParameter(dsp::PropertyKind::Parameter, edit.parameterIndex, edit.value);
                }

                slot.info = chainInfo(chain);
                info = slot.info;
                serial = newSerial;
                targetSerial = serial;
                // Everything still queued was computed for the chains this one replaces: the new chain starts
                // on its own description and the current Amount instead, so nothing is lost.
                pendingChanges.clear();
                if (pendingChanges.capacity() < changeRoom)
                    std::swap(pendingChanges, freshQueue);
                newestSerial.store(serial, std::memory_order_release);
            }
            if (buildsInFlight == 0)
                editsWhileBuilding.clear();
            return current;
        },
        [this] { onChainRebuilt(); });

    if (!counted)
    {
        // A build that started later has installed already.
        const juce::ScopedLock lock(changeLock);
        if (--buildsInFlight == 0)
            editsWhileBuilding.clear();
    }
    if (!installed && !mayDestroyHere)
        handOver.putAside(std::move(slot));
    // What is left of released and slot is destroyed here, off the locks.
    if (!installed)
        return;

    queueAmountValues();

    if (report == Report::toHostNow)
        tellHost(serial, info);
    else
    {
        noticeBoard.post(serial, info);
        wakeMessageThread();
    }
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

    // A chain being built from an older copy of the description gets the edit before it is handed over; a later
    // edit of the same parameter replaces the earlier one.
    if (buildsInFlight > 0)
    {
        auto same = std::find_if(editsWhileBuilding.begin(), editsWhileBuilding.end(),
                                 [&](const Edit& e) {
                                     return e.generation == descriptionGeneration && e.position == processorIndex &&
                                            e.parameterIndex == entry.index;
                                 });
        if (same != editsWhileBuilding.end())
            same->value = value;
        else
            editsWhileBuilding.push_back({ descriptionGeneration, processorIndex, entry.index, value });
    }
    queueChange(processorIndex, entry.index, value);
}

bool PluginProcessorBase::setProcessorParameterOf(std::uint64_t generation, const std::string& name, ValuePair pair)
{
    // The lock is the one a load takes to replace the description: the check and the edit are one step for it.
    const juce::ScopedLock lock(changeLock);
    if (generation != descriptionGeneration)
        return false;
    setProcessorParameter(0, name, pair);
    return true;
}

//==============================================================================
CurrentEffect PluginProcessorBase::getCurrentEffect() const
{
    const juce::ScopedLock lock(changeLock);
    CurrentEffect copy = currentEffect;
    // setProcessorParameter edits the framework's description in place: the reader gets its own.
    if (copy.effectInfo != nullptr)
        copy.effectInfo = std::make_shared<orvane::playback_view_model::EffectInfo>(*copy.effectInfo);
    return copy;
}

PluginProcessorBase::ChainData PluginProcessorBase::getCurrentDescription() const
{
    const juce::ScopedLock lock(changeLock);
    return descriptionOf(currentEffect);
}

PluginProcessorBase::ChainData PluginProcessorBase::getCurrentDescription(std::uint64_t& generation) const
{
    const juce::ScopedLock lock(changeLock);
    generation = descriptionGeneration;
    return descriptionOf(currentEffect);
}

std::uint64_t PluginProcessorBase::getDescriptionGeneration() const
{
    const juce::ScopedLock lock(changeLock);
    return descriptionGeneration;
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

int PluginProcessorBase::getNewestChainNumProcessors() const
{
    return handOver.withNewestChain([](const ProcessorChain& chain)
                                    { return static_cast<int>(chain.getHandles().size()); });
}

double PluginProcessorBase::getNewestChainSampleRate() const
{
    return handOver.withNewestChain([](const ProcessorChain& chain) { return chain.getSampleRate(); });
}

int PluginProcessorBase::getNewestChainNumChannels() const
{
    return handOver.withNewestChain([](const ProcessorChain& chain) { return chain.getNumChannels(); });
}

float PluginProcessorBase::getNewestChainParameter(int descriptionPosition, int parameterIndex) const
{
    return handOver.withNewestChain(
        [&](const ProcessorChain& chain)
        {
            void* handle = chain.getHandleForDescriptionPosition(descriptionPosition);
            auto* processor = handle != nullptr ? chain.getRegistry().processorFromHandle(handle) : nullptr;
            return processor != nullptr ? processor->getParameter(dsp::PropertyKind::Parameter, parameterIndex) : 0.0f;
        });
}

//==============================================================================
// Processors in series: the latencies add, and so do the times each rings on after its input fell silent; the
// host needs the tail from the moment our input fell silent, so the latency is part of it.
ChainInfo PluginProcessorBase::chainInfo(const ProcessorChain& chain) const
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
    handOver.releaseRetired();
}

void PluginProcessorBase::reportNoticedProcessingInfo()
{
    const juce::ScopedLock lock(reportLock);
    std::uint64_t serial = 0;
    ChainInfo info;
    if (noticeBoard.take(serial, info))
        tellHost(serial, info);
}

void PluginProcessorBase::queueChange(int processorIndex, int parameterIndex, float value)
{
    const juce::ScopedLock lock(changeLock);
    if (targetSerial == 0)
        return;
    // The newest value wins: the queue never holds two changes of one parameter, however long no block runs
    // (a host that stopped calling, the editor moving Amount meanwhile). The storage was sized for one change
    // of every parameter of the chain.
    for (auto& queued : pendingChanges)
        if (queued.serial == targetSerial && queued.change.processorIndex == processorIndex &&
            queued.change.parameterIndex == parameterIndex && queued.change.kind == dsp::PropertyKind::Parameter)
        {
            queued.change.value = value;
            return;
        }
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
