#include "framework/PluginProcessorBase.h"

#include <algorithm>
#include <cmath>

#include <pugixml.hpp>

#include "Source/Utils/DSP/DenormalGuard.h"

namespace Velmora
{

using orvane::dspprocessors::ProcessorChain;
namespace dsp = orvane::dspprocessors;

PluginProcessorBase::PluginProcessorBase() : PluginProcessorBase(dsp::processorRegistry()) {}

PluginProcessorBase::PluginProcessorBase(dsp::ProcessorRegistry& registryToUse)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      registry(registryToUse), parameterTable(registryToUse),
      session(registryToUse, parameterTable, [this] { return currentAmount(); }),
      builder(registryToUse, parameterTable), handOver(builder.emptySlot()),
      hostReport(handOver, [this](int latencySamples) { setLatencySamples(latencySamples); }),
      blockEntry(handOver, session, hostReport, recentInput)
{
}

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

std::function<void()> PluginProcessorBase::nextHostCall()
{
    if (auto call = hostReport.nextHostCall())
        return call;
    return nextShellHostCall();
}

//==============================================================================
void PluginProcessorBase::prepareToPlay(double sampleRate, int)
{
    // A new stream: how fast the blocks come is counted from its first block on, and no chain built from now on
    // hears anything of before it.
    blockEntry.restartPace();
    recentInput.startAnew();
    // Every build from now on is for this stream; one that took its serial before does not install (the restart).
    session.prepareStream({ sampleRate > 0.0 ? sampleRate : getSampleRate(), getTotalNumOutputChannels() });
    // The host reads the latency right after this returns, before any block: report it from here.
    rebuildChain(Report::toHostNow, true);
    // The recent input a new chain hears first: as much as any chain asks for, and as much again for the blocks
    // that go on while it is built.
    if (historyWanted.load())
    {
        const double rate = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
        const int capacity =
            static_cast<int>(std::ceil(2.0 * orvane::dspprocessors::ProcessingInfoStruct::historyMaximumSeconds * rate));
        if (capacity != recentInput.getCapacity())
            recentInput.prepare(capacity);
    }
}

void PluginProcessorBase::releaseResources() {}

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
    // Whether the host renders is decided here, once for the whole block.
    const bool rendering = blockEntry.startBlock(buffer.getNumSamples(), getSampleRate(), isNonRealtime());
    // While the host renders, a preset it chose with this block lands on it.
    if (rendering && presetRequest.take())
        applyChosenPreset();
    const bool leftWork = blockEntry.process(buffer, bypassed, getPlayHead());
    // In real time a preset the host chose is built by the message thread.
    if (leftWork || (!rendering && presetRequest.isWaiting()))
        wakeMessageThread();
}

void PluginProcessorBase::reset()
{
    auto& active = handOver.active();
    for (void* handle : active.chain->getHandles())
        if (auto* processor = registry.processorFromHandle(handle))
            processor->reset();
    blockEntry.reset();
    wakeMessageThread(); // to destroy what faded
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
    switch (presetRequest.choose(onAudioThread(), isRendering()))
    {
    case PresetRequest::Where::here:
        applyChosenPreset();
        break;
    case PresetRequest::Where::messageThread:
        wakeMessageThread();
        break;
    case PresetRequest::Where::blockEntry:
        break;
    }
}

void PluginProcessorBase::buildRequestedPreset()
{
    // While the host renders, the block entry builds it, on the block it came with.
    if (!isRendering() && presetRequest.take())
        applyChosenPreset();
}

void PluginProcessorBase::applyChosenPreset()
{
    loadSelectedPreset();
    rebuildProcessorChain();
}

std::uint64_t PluginProcessorBase::loadSelectedPreset()
{
    // Counted before the parameter is read: whatever was set after this count is set after the choice read here.
    const auto choice = presetRequest.choiceCount();
    auto* preset = valueTreeState != nullptr ? valueTreeState->getParameter("Preset") : nullptr;
    if (preset == nullptr)
        return choice;
    const std::string key = preset->getCurrentValueAsText().toStdString();

    // The map is filled once, by the constructor, and only read afterwards; a key it lacks is an empty text,
    // which loads nothing.
    const auto found = presetXmlByName.find(key);
    loadEffectXml(found != presetXmlByName.end() ? found->second : std::string());
    return choice;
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
    session.replaceEffect(effect);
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

void PluginProcessorBase::rebuildChain(Report report, bool restart)
{
    // Builds started before a restart never install: the restart's own chain, or a newer one, starts afresh.
    if (restart)
        handOver.markRestart();

    // What to build: a copy of the description as it is now, numbered with it, for the stream prepared then (before
    // the first prepareToPlay, the rate and layout JUCE holds). Built outside every lock, so that Amount automation
    // and the block entry go on meanwhile; edits made until the hand-over are replayed.
    auto start = session.beginBuild([this] { return handOver.startBuild(); }, [this] { return hostStreamFormat(); });
    start.restart = restart;
    ChainBuilder::Format format;
    const double sampleRate = start.format.sampleRate;
    format.sampleRate = sampleRate > 0.0 && std::isfinite(sampleRate) ? sampleRate : 48000.0;
    format.numChannels = juce::jlimit(1, 2, start.format.numChannels);
    auto built = builder.build(start.description, format, start.amount, blockEntry.lastHostTempo(), start.serial);
    // A chain that asks to hear the input before it does so now, off the audio thread where it can: it then
    // crosses over from where the running chain is rather than from rest. A restarted stream has nothing before it.
    if (const int history = ChainWarmUp::historyOf(*built.slot.chain); history > 0)
    {
        historyWanted.store(true);
        if (!restart)
            built.slot.heardUpTo =
                ChainWarmUp::warm(*built.slot.chain, recentInput, history, std::max(getBlockSize(), 64));
    }
    auto queueRoom = session.makeQueueRoom(built.changeRoom);

    // A chain is destroyed here, off the locks, unless this is the audio thread of a real-time block, which leaves
    // that to the message thread: destroying one can wait on a lock of the whole process (FFTW's planner). The audio
    // thread builds only in a block that renders (a preset the host chose with it), so what a build here does not
    // install is destroyed here too.
    const bool mayDestroyHere = mayDoHeavyWorkHere();
    std::vector<ChainSlot> released;
    released.reserve(ChainHandOver::retiredCapacity + 1);
    ChainInfo info;
    const bool installed = session.finishBuild(start, *built.slot.chain, queueRoom,
                                               [&]
                                               {
                                                   // The values the hook reads, while the chain is still this
                                                   // thread's alone; the chain lock is taken for the exchange alone.
                                                   builder.readValues(built);
                                                   built.slot.info = info = ChainBuilder::infoOf(*built.slot.chain);
                                                   return handOver.install(built.slot, mayDestroyHere, released, [] { return true; });
                                               });
    // What is left of released and the slot is destroyed here, off the locks.
    released.clear();
    if (!installed)
        return;

    onChainRebuilt(RebuiltChain(start.generation, start.serial, start.description, built.values, built.valueOffsets));
    // The Amount reached the chain as it was built (so that it starts settled on it) and again at the hand-over if it
    // had moved meanwhile. Its values are queued once more for the chain's first block: that block's changes then
    // always hold what the chain runs on, a value the hook set for an Amount-moved parameter gives way to the
    // Amount as automation's would, and the chain's processors take the values they already hold as no change.
    session.queueAmountNow();

    if (report == Report::toHostNow)
    {
        hostReport.tell(start.serial, info);
    }
    else
    {
        hostReport.notice(start.serial, info);
        wakeMessageThread();
    }
}

void PluginProcessorBase::setProcessorParameter(int processorIndex, const std::string& name, ValuePair pair)
{
    session.setParameter(processorIndex, name, pair, normalisedAmount());
}

bool PluginProcessorBase::setProcessorParameterOf(std::uint64_t generation, const std::string& name, ValuePair pair)
{
    return session.setParameterOf(generation, 0, name, pair, normalisedAmount());
}

DescriptionSession::StreamFormat PluginProcessorBase::hostStreamFormat() const
{
    return { getSampleRate(), getTotalNumOutputChannels() };
}

std::optional<float> PluginProcessorBase::currentAmount()
{
    auto* amount = getAmountParameter();
    if (amount == nullptr)
        return std::nullopt;
    float normalised = amount->getValue();
    normalised = normalised > 0.0f ? std::min(normalised, 1.0f) : 0.0f; // NaN gives 0
    const auto& range = amount->getNormalisableRange();
    return range.snapToLegalValue(range.convertFrom0to1(normalised));
}

std::optional<float> PluginProcessorBase::normalisedAmount()
{
    if (auto* amount = getAmountParameter())
        return amount->getValue();
    return std::nullopt;
}

//==============================================================================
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

} // namespace Velmora
