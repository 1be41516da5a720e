// The block entry with presets automated from it, as a host whose audio threads have no real-time priority runs it:
// a pool of two threads at SCHED_OTHER takes the blocks in turn, paced at the wall clock (48 kHz, 512-sample
// blocks), and shares two cores with the plug-in's message thread, which builds what the audio thread asks for. Each
// iteration is one storm: 5 s with "Preset" changed inside the process call every 250 ms (20 changes), as a host's
// automation brings it; the iteration's time is its slowest block. "median_slowest_ms" is the median of the storms'
// slowest blocks; "min_slowest_ms" and "max_slowest_ms" their range; "median_slowest_losing_ms" the median of the
// storms' slowest blocks in which the pool thread gave up the processor (waited or was pre-empted): what another
// thread cost it, without the stalls of a machine whose own processors stop now and then (a busy virtual machine).
//
// The message thread is JUCE's message loop on a thread of its own, as a plug-in library runs it until an editor
// attaches to the host's run loop: it serves the descriptors the processor's wake-ups register, and the processor
// is created, prepared and destroyed on it. Its scheduling class is the first argument (SCHED_OTHER as JUCE starts
// it, or SCHED_BATCH, which does not pre-empt the thread that woke it); the second is how much of every block period
// each pool thread spends on the host's other tracks, in percent (an idle pool leaves a free core for whatever wakes
// up, so the figures then depend on what else the machine runs there). Built once per plug-in against its shared
// code.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include "framework/AudioThreadScope.h"

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{

constexpr int kBlockSize = 512;
constexpr double kSampleRate = 48000.0;
constexpr double kStormSeconds = 5.0;
constexpr double kChangeEverySeconds = 0.25;
constexpr int kChanges = 20;
// The pool's first blocks on a new stream touch the chain's buffers for the first time; they are not timed.
constexpr int kLeadBlocks = 24;

using Clock = std::chrono::steady_clock;

/** The first two cores the process may run on; false when it may run on fewer. */
bool firstTwoCores(cpu_set_t& two)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return false;
    int found = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
        {
            CPU_SET(cpu, &two);
            ++found;
        }
    return found == 2;
}

void pinThisThread(const cpu_set_t& cores)
{
    pthread_setaffinity_np(pthread_self(), sizeof(cores), &cores);
}

/** A host tempo of 120 bpm, playing. */
class PlayingHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setIsPlaying(true);
        return info;
    }
};

/** The plug-in library's message thread: JUCE's message manager and loop on a thread of its own, pinned to the
    cores given and at the scheduling class given, with the processor created and prepared on it before the loop
    starts (the descriptors its wake-ups register are then listened to from the loop's first wait), and destroyed
    on it after the loop ends. */
class MessageThread
{
public:
    MessageThread(int policy, const cpu_set_t& cores, PlayingHead& head)
        : thread([this, policy, cores, &head] { run(policy, cores, head); })
    {
        std::unique_lock<std::mutex> held(lock);
        changed.wait(held, [this] { return processor != nullptr || failed; });
    }
    ~MessageThread()
    {
        if (auto* manager = juce::MessageManager::getInstanceWithoutCreating())
            manager->stopDispatchLoop();
        thread.join();
    }

    juce::AudioProcessor* plugin() const { return processor.get(); }

private:
    void run(int policy, const cpu_set_t& cores, PlayingHead& head)
    {
        pinThisThread(cores);
        const sched_param param {};
        const bool scheduled = sched_setscheduler(0, policy, &param) == 0;
        // The message manager is created here, with this thread as its message thread.
        const juce::ScopedJuceInitialiser_GUI juce;
        if (scheduled)
        {
            std::unique_ptr<juce::AudioProcessor> created(createPluginFilter());
            created->setPlayConfigDetails(2, 2, kSampleRate, kBlockSize);
            created->setPlayHead(&head);
            created->setNonRealtime(false);
            created->prepareToPlay(kSampleRate, kBlockSize);
            const std::lock_guard<std::mutex> held(lock);
            processor = std::move(created);
        }
        else
        {
            const std::lock_guard<std::mutex> held(lock);
            failed = true;
        }
        changed.notify_all();
        if (scheduled)
            juce::MessageManager::getInstance()->runDispatchLoop();
        processor.reset();
    }

    std::mutex lock;
    std::condition_variable changed;
    std::unique_ptr<juce::AudioProcessor> processor;
    bool failed = false;
    std::thread thread;
};

juce::RangedAudioParameter* presetParameter(juce::AudioProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (ranged->getParameterID() == "Preset")
                return ranged;
    return nullptr;
}

/** How often the calling thread has given up the processor, waiting or pre-empted. */
long switchesOfThisThread()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

/** A storm's slowest block, and its slowest in which the pool thread gave up the processor (what another thread
    cost it; a slow block without that is a stall of the machine itself, a virtual machine's processor not
    running), in seconds. */
struct Slowest
{
    double any = 0.0;
    double losing = 0.0;
};

/** Keeps the processor busy until the given time, as the host's other tracks do. */
void otherTracksUntil(Clock::time_point until)
{
    volatile double work = 1.0;
    while (Clock::now() < until)
        for (int i = 0; i < 256; ++i)
            work = work * 0.999999 + 1.0e-9;
}

/** One storm on the pool: block b on thread b % 2, no sooner than its time and after the block before it, "Preset"
    changed inside the process call that brings it; both threads then spend otherShare of the period on other
    tracks. */
Slowest playStorm(juce::AudioProcessor& plugin, juce::RangedAudioParameter& preset, const cpu_set_t& cores,
                  double otherShare, int firstPreset)
{
    const int blocksPerChange = static_cast<int>(kChangeEverySeconds * kSampleRate / kBlockSize);
    const int totalBlocks = kLeadBlocks + static_cast<int>(kStormSeconds * kSampleRate / kBlockSize);
    const int numPresets = preset.getNumSteps();
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kBlockSize / kSampleRate));
    const auto otherTracks = std::chrono::duration_cast<Clock::duration>(otherShare * period);
    const auto origin = Clock::now() + std::chrono::milliseconds(20);
    std::vector<double> blockSeconds(static_cast<size_t>(totalBlocks), 0.0);
    std::vector<long> blockSwitches(static_cast<size_t>(totalBlocks), 0);
    std::mutex lock;
    std::condition_variable turn;
    int next = 0;

    const auto poolThread = [&](int me)
    {
        pinThisThread(cores);
        juce::AudioBuffer<float> block(2, kBlockSize);
        juce::MidiBuffer midi;
        for (int b = 0; b < totalBlocks; ++b)
        {
            if (b % 2 == me)
            {
                {
                    std::unique_lock<std::mutex> held(lock);
                    turn.wait(held, [&] { return next == b; });
                }
                std::this_thread::sleep_until(origin + b * period);
                // A steady signal: what the block costs here is the wake-up's, not the input's.
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < kBlockSize; ++i)
                        block.setSample(ch, i, 0.1f * static_cast<float>(((b * kBlockSize + i) % 97) - 48) / 48.0f);
                const int sinceLead = b - kLeadBlocks;
                const bool change =
                    sinceLead >= 0 && sinceLead % blocksPerChange == 0 && sinceLead / blocksPerChange < kChanges;
                const auto start = Clock::now();
                const long switchesBefore = switchesOfThisThread();
                {
                    // As JUCE's VST 3 client runs a process call: the block's parameter changes, then the block; the
                    // wake-ups asked for inside are written when the call ends.
                    const Velmora::AudioThreadScope processCall;
                    if (change)
                        preset.setValueNotifyingHost(preset.convertTo0to1(
                            static_cast<float>((firstPreset + 1 + sinceLead / blocksPerChange) % numPresets)));
                    plugin.processBlock(block, midi);
                }
                blockSeconds[static_cast<size_t>(b)] = std::chrono::duration<double>(Clock::now() - start).count();
                blockSwitches[static_cast<size_t>(b)] = switchesOfThisThread() - switchesBefore;
                {
                    const std::lock_guard<std::mutex> held(lock);
                    next = b + 1;
                }
                turn.notify_all();
            }
            else
            {
                std::this_thread::sleep_until(origin + b * period);
            }
            if (otherTracks.count() > 0)
                otherTracksUntil(Clock::now() + otherTracks);
        }
    };
    std::thread even(poolThread, 0);
    std::thread odd(poolThread, 1);
    even.join();
    odd.join();
    Slowest slowest;
    for (size_t b = kLeadBlocks; b < blockSeconds.size(); ++b)
    {
        slowest.any = std::max(slowest.any, blockSeconds[b]);
        if (blockSwitches[b] > 0)
            slowest.losing = std::max(slowest.losing, blockSeconds[b]);
    }
    return slowest;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

void AutomatedPresetsOnAPoolSharingTwoCores(benchmark::State& state)
{
    const int policy = static_cast<int>(state.range(0));
    const double otherShare = static_cast<double>(state.range(1)) / 100.0;
    cpu_set_t cores;
    if (!firstTwoCores(cores))
    {
        state.SkipWithError("the process may not run on two cores");
        return;
    }
    PlayingHead head;
    MessageThread messageThread(policy, cores, head);
    auto* plugin = messageThread.plugin();
    auto* preset = plugin != nullptr ? presetParameter(*plugin) : nullptr;
    if (preset == nullptr)
    {
        state.SkipWithError(plugin == nullptr ? "the message thread's scheduling class is refused"
                                              : "the plug-in has no \"Preset\"");
        return;
    }
    state.SetLabel(std::string(policy == SCHED_BATCH ? "message thread SCHED_BATCH" : "message thread SCHED_OTHER") +
                   ", pool " + std::to_string(state.range(1)) + " % busy");

    std::vector<double> slowest, losing;
    int firstPreset = juce::roundToInt(preset->convertFrom0to1(preset->getValue()));
    for (auto _ : state)
    {
        const auto storm = playStorm(*plugin, *preset, cores, otherShare, firstPreset);
        state.SetIterationTime(storm.any);
        slowest.push_back(storm.any * 1e3);
        losing.push_back(storm.losing * 1e3);
        firstPreset = (firstPreset + kChanges) % preset->getNumSteps();
        // What the storm's last change left to the message thread is done before the next storm.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::sort(slowest.begin(), slowest.end());
    state.counters["median_slowest_ms"] = median(slowest);
    state.counters["min_slowest_ms"] = slowest.front();
    state.counters["max_slowest_ms"] = slowest.back();
    state.counters["median_slowest_losing_ms"] = median(losing);
}

} // namespace

BENCHMARK(AutomatedPresetsOnAPoolSharingTwoCores)
    ->ArgNames({ "class", "busy" })
    ->Args({ SCHED_OTHER, 0 })
    ->Args({ SCHED_OTHER, 30 })
    ->Args({ SCHED_BATCH, 0 })
    ->Args({ SCHED_BATCH, 30 })
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
