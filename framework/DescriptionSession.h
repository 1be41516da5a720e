#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <juce_core/juce_core.h>

#include "Source/PlaybackEngine/DspProcessors/ParameterTable.h"
#include "Source/PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "framework/CurrentEffect.h"

namespace Velmora
{

/** The loaded preset description and the changes queued for its chain, behind the change lock: the only class that
    takes it.

    Three numbers keep the chains and their changes apart: the description's generation rises with every description
    loaded (before its chain is built); a chain's serial is given when its build starts (the hand-over's), under the
    change lock together with the copy of the description it builds, so that a later serial never builds an older
    description; targetSerial is the serial of the installed chain of the loaded description, 0 while that chain is
    built. Every queued change carries the serial of the chain it was computed for, and the block entry hands a
    chain only its own changes: one queued for a newer (waiting) chain waits for it, one queued for a replaced chain
    is dropped. A change of a parameter already queued replaces the queued value, so the queue never holds more than
    one change per processor parameter. Named edits made while a chain is built are noted and replayed onto it
    before it is handed over, so a rebuild starts its chain on everything that changed meanwhile.

    | function                 | thread                    | change lock | allocates                          |
    |--------------------------|---------------------------|-------------|------------------------------------|
    | replaceEffect            | any (never real-time audio) | yes       | no (the old record goes outside)   |
    | prepareStream            | any (never real-time audio) | yes       | no                                 |
    | beginBuild               | any (never real-time audio) | yes       | yes (a copy of the description)    |
    | makeQueueRoom            | any                       | no          | yes                                |
    | finishBuild              | the building thread       | yes         | no                                 |
    | queueAmount, queueAmountNow, setParameter, setParameterOf | any, the audio thread too | yes | no, within the reserved room |
    | takeChanges              | audio                     | yes         | no                                 |
    | copyEffect, description, generation, pendingChanges | any  | yes       | yes (copies)                       |

    The hand-over's chain lock is taken inside the change lock (finishBuild's install step), never around it; the
    registry mutex is innermost. */
class DescriptionSession
{
public:
    using ChainData = orvane::dspprocessors::ProcessorChain::ChainData;
    using PropertyChange = orvane::dspprocessors::ProcessorChain::PropertyChange;

    /** A queued change and the serial of the chain it was computed for. */
    struct QueuedChange
    {
        PropertyChange change;
        std::uint64_t serial = 0;
    };

    /** The stream a chain is built for: its sample rate and channel count (0 and 0 until a stream was prepared). */
    struct StreamFormat
    {
        double sampleRate = 0.0;
        int numChannels = 0;
    };

    /** What a build starts from: a copy of the description as it was, and what to know of it. */
    struct BuildStart
    {
        ChainData description;
        StreamFormat format;  ///< the stream prepared when its serial was taken
        std::uint64_t generation = 0;
        std::uint64_t serial = 0;
        size_t firstEdit = 0;        ///< edits from here on were made while the chain was built
        std::optional<float> amount; ///< the Amount when the build started; none without an Amount parameter
        bool restart = false;        ///< the build of a restart (prepareToPlay), set by the caller
    };

    /** value0 at Amount 0 and value1 at Amount 100; equal values set a fixed value. */
    struct ValuePair
    {
        float value0 = 0.0f;
        float value1 = 0.0f;
    };

    /** amountNow answers the plug-in's current Amount (0 to 100), or nothing for a plug-in without one; it is called
        under the change lock, so that a value read there and a change queued by the Amount's listener never cross.
        The registry and the table must outlive the session. Allocates. */
    DescriptionSession(orvane::dspprocessors::ProcessorRegistry& registry,
                       const orvane::dspprocessors::ParameterTable& table,
                       std::function<std::optional<float>()> amountNow);

    //==============================================================================
    /** Makes effect the loaded preset (a new generation, whose chain is still to be built) and hands the previous
        record back in effect, for the caller to release outside the lock. */
    void replaceEffect(CurrentEffect& effect);

    //==============================================================================
    /** Starts a build: copies the loaded description and numbers the build with startSerial(), called under the
        lock. */
    template <typename StartSerial, typename HostFormat>
    BuildStart beginBuild(StartSerial&& startSerial, HostFormat&& hostFormat)
    {
        BuildStart start;
        const juce::ScopedLock lock(changeLock);
        start.description = loadedDescription();
        start.generation = descriptionGeneration;
        start.serial = startSerial();
        // Read with the serial, under the lock that prepareStream takes: a build whose serial is newer than a
        // restart is built for the restarted stream.
        start.format = streamFormat.sampleRate > 0.0 ? streamFormat : hostFormat();
        start.firstEdit = editsWhileBuilding.size();
        start.amount = amountNow();
        ++buildsInFlight;
        return start;
    }

    /** The host prepares a stream (prepareToPlay, before its restart is marked): the chains built from now on are
        built for it. Any thread; takes the change lock. */
    void prepareStream(StreamFormat format)
    {
        const juce::ScopedLock lock(changeLock);
        streamFormat = format;
    }

    /** Storage for the queue of a chain that may take changeRoom changes, made before the lock. */
    std::vector<QueuedChange> makeQueueRoom(size_t changeRoom) const;

    /** What a build ends with, under the change lock. When the description it started from is still the one loaded,
        brings the chain up to what changed while it was built (an Amount that moved, the named edits made
        meanwhile) and calls install(), which hands it over and answers whether it did; an installed chain becomes
        the one the queue is for, starting afresh on queueRoom's storage (made by makeQueueRoom) if the queue's own
        is smaller. A description loaded meanwhile has its own build coming, which started later: install is not
        called, unless this is a restart's build, which is installed all the same (the stream it was built for must
        not hear the chain of before it) without taking the queue, so that it plays until the newer chain replaces
        it. Answers whether the chain was installed. */
    template <typename Install>
    bool finishBuild(const BuildStart& start, orvane::dspprocessors::ProcessorChain& chain,
                     std::vector<QueuedChange>& queueRoom, Install&& install)
    {
        const juce::ScopedLock lock(changeLock);
        --buildsInFlight;
        bool installed = false;
        if (start.generation == descriptionGeneration)
        {
            catchUp(start, chain);
            installed = install();
            if (installed)
                becomeTarget(start.serial, queueRoom);
        }
        else if (start.restart)
        {
            installed = install();
        }
        if (buildsInFlight == 0)
            editsWhileBuilding.clear();
        return installed;
    }

    //==============================================================================
    /** Queues, for Amount 0..100, the value of every Amount-moved parameter of the loaded description; nothing while
        its chain is being built (it starts on the Amount of then). */
    void queueAmount(float amount);
    /** The same for the current Amount (amountNow, read under the lock: a newer value queued by automation meanwhile
        is never followed by this older one); nothing without an Amount. */
    void queueAmountNow();
    /** Sets a named parameter of a description position in the loaded description and queues its value: with an
        Amount, value0 + (value1 - value0) * normalisedAmount; without one, the smaller of the two. A chain being
        built from an older copy of the description gets the edit before it is handed over. */
    void setParameter(int processorIndex, const std::string& name, ValuePair pair,
                      std::optional<float> normalisedAmount);
    /** setParameter, made only while the description loaded last is the one numbered generation: a value meant for a
        preset that another thread has replaced since reaches nothing. True when it was made. */
    bool setParameterOf(std::uint64_t generation, int processorIndex, const std::string& name, ValuePair pair,
                        std::optional<float> normalisedAmount);

    //==============================================================================
    /** The block entry: the changes queued for the chain of that serial go into changes (cleared first; its storage
        was sized for the chain); those of a newer chain stay queued, those of a replaced one are dropped. */
    void takeChanges(std::uint64_t serial, std::vector<PropertyChange>& changes);

    //==============================================================================
    /** A copy of the loaded preset's record, its description a copy too (the session edits its own in place). */
    CurrentEffect copyEffect() const;
    /** A copy of the loaded description (empty when none was loaded), and its generation. */
    ChainData description(std::uint64_t* generation = nullptr) const;
    /** The number of the description loaded last. */
    std::uint64_t generation() const;
    /** A copy of the changes queued since the last block. */
    std::vector<PropertyChange> pendingChanges() const;

private:
    /** A named-parameter edit made while a chain was being built, replayed onto that chain before it is handed
        over. */
    struct Edit
    {
        std::uint64_t generation = 0;
        int position = 0;
        int parameterIndex = 0;
        float value = 0.0f;
    };

    const ChainData& loadedDescription() const;
    void catchUp(const BuildStart& start, orvane::dspprocessors::ProcessorChain& chain);
    void becomeTarget(std::uint64_t serial, std::vector<QueuedChange>& queueRoom);
    void queueChange(int processorIndex, int parameterIndex, float value);

    orvane::dspprocessors::ProcessorRegistry& registry;
    const orvane::dspprocessors::ParameterTable& parameterTable;
    const std::function<std::optional<float>()> amountNow;

    mutable juce::CriticalSection changeLock;
    StreamFormat streamFormat;
    CurrentEffect currentEffect;
    std::uint64_t descriptionGeneration = 0;
    std::uint64_t targetSerial = 0;
    std::vector<QueuedChange> queue;
    int buildsInFlight = 0;
    std::vector<Edit> editsWhileBuilding;
};

} // namespace Velmora
