#include "framework/DescriptionSession.h"

#include <algorithm>

#include "framework/AmountValues.h"

namespace Velmora
{

namespace dsp = orvane::dspprocessors;

// Room for the changes of a busy block and for the edits made during a rebuild, so that queueing does not allocate.
static constexpr size_t reservedChanges = 256;
static constexpr size_t reservedEdits = 256;

DescriptionSession::DescriptionSession(dsp::ProcessorRegistry& registryToUse, const dsp::ParameterTable& table,
                                       std::function<std::optional<float>()> amountSource)
    : registry(registryToUse), parameterTable(table), amountNow(std::move(amountSource))
{
    queue.reserve(reservedChanges);
    editsWhileBuilding.reserve(reservedEdits);
}

const DescriptionSession::ChainData& DescriptionSession::loadedDescription() const
{
    static const ChainData noEffect;
    return currentEffect.effectInfo != nullptr ? currentEffect.effectInfo->chainData : noEffect;
}

void DescriptionSession::replaceEffect(CurrentEffect& effect)
{
    const juce::ScopedLock lock(changeLock);
    std::swap(currentEffect, effect);
    // No chain of this description exists yet: changes computed from it have no chain to go to, and the rebuild that
    // follows starts its chain on them.
    ++descriptionGeneration;
    targetSerial = 0;
    // Edits of the previous description have no chain left to reach.
    editsWhileBuilding.clear();
}

std::vector<DescriptionSession::QueuedChange> DescriptionSession::makeQueueRoom(size_t changeRoom) const
{
    std::vector<QueuedChange> room;
    room.reserve(changeRoom);
    return room;
}

void DescriptionSession::catchUp(const BuildStart& start, dsp::ProcessorChain& chain)
{
    // The chain was built on the Amount of its start, and reset on it. One that moved since reaches it here, as a
    // glide from there: the changes the Amount's listener made meanwhile were dropped, as no chain of this
    // description was installed to take them.
    if (start.amount.has_value())
        if (const auto amount = amountNow(); amount.has_value() && *amount != *start.amount)
            setAmountValues(chain, loadedDescription(), parameterTable, *amount);
    // Named parameters the plug-in set while the chain was built.
    for (size_t i = start.firstEdit; i < editsWhileBuilding.size(); ++i)
    {
        const auto& edit = editsWhileBuilding[i];
        if (edit.generation != start.generation)
            continue;
        void* handle = chain.getHandleForDescriptionPosition(edit.position);
        if (auto* processor = handle != nullptr ? registry.processorFromHandle(handle) : nullptr)
            processor->setParameter(dsp::PropertyKind::Parameter, edit.parameterIndex, edit.value);
    }
}

void DescriptionSession::becomeTarget(std::uint64_t serial, std::vector<QueuedChange>& queueRoom)
{
    targetSerial = serial;
    // Everything still queued was computed for the chains this one replaces: the new chain starts on its own
    // description and the current Amount instead, so nothing is lost.
    queue.clear();
    if (queue.capacity() < queueRoom.capacity())
        std::swap(queue, queueRoom);
}

void DescriptionSession::queueAmount(float amount)
{
    const juce::ScopedLock lock(changeLock);
    if (targetSerial == 0)
        return; // the description's chain is still being built; it starts on the current Amount
    forEachAmountValue(loadedDescription(), parameterTable, amount,
                       [this](int position, int index, float value) { queueChange(position, index, value); });
}

void DescriptionSession::queueAmountNow()
{
    const juce::ScopedLock lock(changeLock);
    if (const auto amount = amountNow())
        queueAmount(*amount);
}

void DescriptionSession::setParameter(int processorIndex, const std::string& name, ValuePair pair,
                                      std::optional<float> normalisedAmount)
{
    const juce::ScopedLock lock(changeLock);
    if (currentEffect.effectInfo == nullptr)
        return;
    auto& processors = currentEffect.effectInfo->chainData.processors;
    if (processorIndex < 0 || processorIndex >= static_cast<int>(processors.size()))
        return;

    auto& processor = processors[static_cast<size_t>(processorIndex)];
    auto found = std::find_if(processor.params.begin(), processor.params.end(),
                              [&name](const dsp::ProcessorChain::ParamData& p) { return p.name == name; });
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
    if (normalisedAmount.has_value())
        value = pair.value0 + (pair.value1 - pair.value0) * *normalisedAmount;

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

bool DescriptionSession::setParameterOf(std::uint64_t generation, int processorIndex, const std::string& name,
                                        ValuePair pair, std::optional<float> normalisedAmount)
{
    // The lock is the one a load takes to replace the description: the check and the edit are one step for it.
    const juce::ScopedLock lock(changeLock);
    if (generation != descriptionGeneration)
        return false;
    setParameter(processorIndex, name, pair, normalisedAmount);
    return true;
}

void DescriptionSession::queueChange(int processorIndex, int parameterIndex, float value)
{
    if (targetSerial == 0)
        return;
    // The newest value wins: the queue never holds two changes of one parameter, however long no block runs (a host
    // that stopped calling, the editor moving Amount meanwhile). The storage was sized for one change of every
    // parameter of the chain.
    for (auto& queued : queue)
        if (queued.serial == targetSerial && queued.change.processorIndex == processorIndex &&
            queued.change.parameterIndex == parameterIndex && queued.change.kind == dsp::PropertyKind::Parameter)
        {
            queued.change.value = value;
            return;
        }
    QueuedChange queued;
    queued.change = { 0, processorIndex, dsp::PropertyKind::Parameter, parameterIndex, value };
    queued.serial = targetSerial;
    queue.push_back(queued);
}

void DescriptionSession::takeChanges(std::uint64_t serial, std::vector<PropertyChange>& changes)
{
    const juce::ScopedLock lock(changeLock);
    // Both vectors keep their storage, which was sized for everything that can be queued for one chain.
    changes.clear();
    size_t kept = 0;
    for (const auto& queued : queue)
    {
        if (queued.serial == serial)
            changes.push_back(queued.change);
        else if (queued.serial > serial)
            queue[kept++] = queued;
    }
    queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(kept), queue.end());
}

CurrentEffect DescriptionSession::copyEffect() const
{
    const juce::ScopedLock lock(changeLock);
    CurrentEffect copy = currentEffect;
    if (copy.effectInfo != nullptr)
        copy.effectInfo = std::make_shared<orvane::playback_view_model::EffectInfo>(*copy.effectInfo);
    return copy;
}

DescriptionSession::ChainData DescriptionSession::description(std::uint64_t* generation) const
{
    const juce::ScopedLock lock(changeLock);
    if (generation != nullptr)
        *generation = descriptionGeneration;
    return loadedDescription();
}

std::uint64_t DescriptionSession::generation() const
{
    const juce::ScopedLock lock(changeLock);
    return descriptionGeneration;
}

std::vector<DescriptionSession::PropertyChange> DescriptionSession::pendingChanges() const
{
    const juce::ScopedLock lock(changeLock);
    std::vector<PropertyChange> changes;
    changes.reserve(queue.size());
    for (const auto& queued : queue)
        changes.push_back(queued.change);
    return changes;
}

} // namespace Velmora
