/*
 * Measures how a preset change mid-signal and a restart mid-song sound, offline at 48 kHz stereo,
 * and prints the figures as Markdown tables with a summary. measureEntry builds one Group per
 * entered preset, piece of music and Amount: the preset played from the start, changes into it
 * from the next two presets at three moments, and restarts from 1.5 s at four block sizes. The
 * message thread prepares each Render's instance, a small pool of RenderThreads plays them, and
 * the message thread judges each group in the order it was queued once all its renders are done,
 * then frees it. printEntry then reads only the resulting EntryFigures.
 */
#include "tools/host/EntryMeasures.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <iomanip>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "tools/host/HostKit.h"
#include "tools/host/Vst3Probe.h"

namespace velmora_host
{

namespace
{

constexpr double sampleRate = 48000.0;
// Window lengths in samples at 48 kHz: 480 samples is 10 ms and 48 samples is 1 ms.
constexpr int tenMs = 480;
constexpr int oneMs = 48;
// A chain change crosses over within 10 ms once the new chain has filled its latency.
constexpr int crossfadeSamples = tenMs;
// The moments of the change: on a drum hit and a note's start, just after, and in the gap before the next.
constexpr double momentsSeconds[] = { 1.50, 1.62, 1.77 };
constexpr int judgedWindows = 50; // 0.5 s of 10 ms windows
// The restarts play the music from 1.5 s on (sample 72000), with nothing before it.
constexpr int restartAt = static_cast<int>(1.5 * sampleRate);
// restartSamples is rounded up to a multiple of 1024, which is also a multiple of 64, 256 and 512,
// so every restart plays whole blocks.
constexpr int restartBlockSizes[] = { 64, 256, 512, 1024 };
constexpr int gainStepWindows = 300;    // the first 0.3 s, in 1 ms windows
constexpr int blocksSettledWindow = 10; // 100 ms
// A window is judged where the level it is compared with is above -70 dBFS (mean square over both channels), and
// the applied gain where the input is above -60 dBFS.
constexpr double judgedPower = 1.0e-7;
constexpr double gainInputPower = 1.0e-6;
// The render threads are the processor's count, clamped to 1 through 4.
constexpr int maxThreads = 4;

// The sum of squares over every channel is divided by count times channels, so this is the mean
// power per sample; count must be above zero and the span inside the buffer.
double meanSquare(const juce::AudioBuffer<float>& x, int start, int count)
{
    double sum = 0.0;
    for (int ch = 0; ch < x.getNumChannels(); ++ch)
    {
        const float* data = x.getReadPointer(ch);
        for (int i = start; i < start + count; ++i)
            sum += static_cast<double>(data[i]) * data[i];
    }
    return sum / (count * x.getNumChannels());
}

float peakOf(const juce::AudioBuffer<float>& x, int start, int count)
{
    float peak = 0.0f;
    for (int ch = 0; ch < x.getNumChannels(); ++ch)
        peak = std::max(peak, x.getMagnitude(ch, start, count));
    return peak;
}

// Flooring the ratio at 1e-30 turns a silent window into -300 dB instead of minus infinity;
// printEntry starts its peak search at that same -300.
double powerDb(double ratio)
{
    return 10.0 * std::log10(std::max(ratio, 1.0e-30));
}

/** One instance playing a span of the music through once, from a fresh start on a preset at an Amount. It is made,
    prepared and destroyed on the message thread and played on a render thread. */
struct Render
{
    int startPreset = 0;
    float amount = 0.0f;
    int blockSize = 512;
    const juce::AudioBuffer<float>* music = nullptr;
    int from = 0;         ///< the music's first sample played
    int numSamples = 0;   ///< a whole number of blocks
    int changeBlock = -1; ///< the block right before which "Preset" is set to changeTo; -1: none
    int changeTo = -1;

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioProcessorParameter* preset = nullptr;
    juce::AudioBuffer<float> output;
    int latency = 0; ///< what the instance reported when prepared

    /** Loads the instance, puts it on its preset and Amount, and starts it afresh, as an export begins: the values
        reach it with a block of silence, and a new activation forgets that block. Message thread. */
    bool prepare(const juce::File& bundle)
    {
        juce::String error;
        plugin = loadPlugin(bundle, sampleRate, blockSize, error);
        if (plugin == nullptr || !setLayout(*plugin, 2))
            return false;
        // Offline, as an export runs, so a plug-in may take as long as it needs per block.
        plugin->setNonRealtime(true);
        plugin->prepareToPlay(sampleRate, blockSize);
        preset = findParameter(*plugin, "Preset");
        auto* amountParameter = findParameter(*plugin, "Amount");
        if (preset == nullptr)
            return false;
        setChoice(*preset, startPreset);
        if (amountParameter != nullptr)
            amountParameter->setValueNotifyingHost(amount / 100.0f);
        // A block of silence carries the preset and Amount set above into the instance; the
        // release and second prepare below are the fresh activation that forgets that block.
        juce::AudioBuffer<float> silence(2, blockSize);
        silence.clear();
        juce::MidiBuffer midi;
        plugin->processBlock(silence, midi);
        plugin->releaseResources();
        plugin->prepareToPlay(sampleRate, blockSize);
        // Read after the second activation, so it is the latency of the preset the render starts
        // on.
        latency = vst3LatencySamples(*plugin);
        // The output starts as a copy of the music span and is processed in place, block by block;
        // the music must hold from + numSamples samples, which measureEntry's musicSamples
        // ensures.
        output.setSize(2, numSamples);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom(ch, 0, *music, ch, from, numSamples);
        return true;
    }

    /** Plays it, choosing the new preset on this thread right before the block that brings it, as a host's
        automation does. A render thread. */
    void play()
    {
        juce::MidiBuffer midi;
        // numSamples must be a whole number of blocks, or the last block view would reach past the
        // end of output.
        for (int b = 0; b * blockSize < numSamples; ++b)
        {
            // Set before processBlock, so the change arrives with block changeBlock, as a host's
            // automation on the audio thread would.
            if (b == changeBlock)
                setChoice(*preset, changeTo);
            // A view on output's own channel pointers at the block's offset, not a copy, so
            // processing writes straight into output.
            juce::AudioBuffer<float> block(output.getArrayOfWritePointers(), 2, b * blockSize, blockSize);
            plugin->processBlock(block, midi);
        }
    }
};

/** Everything that is judged together: one preset, one piece of music, one Amount. */
struct Group
{
    int preset = 0;
    Music music = Music::drums;
    float amount = 0.0f;
    std::unique_ptr<Render> own; ///< P from the start
    struct Change
    {
        int from = 0;
        double momentSeconds = 0.0;
        std::unique_ptr<Render> render;
    };
    std::vector<Change> changes;
    std::vector<std::unique_ptr<Render>> restarts; ///< one per restartBlockSizes
    // Incremented by a render thread after each of this group's renders has played; the message
    // thread compares it with renders().size() to know the group is finished.
    std::atomic<int> done { 0 };

    // Rebuilt on every call, in a fixed order: the preset's own render, then every change, then
    // every restart.
    std::vector<Render*> renders()
    {
        std::vector<Render*> all { own.get() };
        for (auto& change : changes)
            all.push_back(change.render.get());
        for (auto& restart : restarts)
            all.push_back(restart.get());
        return all;
    }
};

/** Render threads that play what the message thread has prepared. */
class RenderThreads
{
public:
    explicit RenderThreads(int count)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] { run(); });
    }

    // stopping is set under the lock so that a thread cannot miss the wake between checking its
    // predicate and waiting.
    ~RenderThreads()
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            stopping = true;
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
    }

    void add(Render* render, Group* group)
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            queue.push_back({ render, group });
        }
        wake.notify_one();
    }

private:
    void run()
    {
        for (;;)
        {
            std::pair<Render*, Group*> job;
            {
                std::unique_lock<std::mutex> hold(lock);
                // Wakes for a new job or for the stop; with jobs still queued a thread keeps
                // playing them even after stopping is set.
                wake.wait(hold, [this] { return stopping || !queue.empty(); });
                // Reached only when stopping with nothing left, so every job added is played
                // before the threads end.
                if (queue.empty())
                    return;
                job = queue.front();
                queue.pop_front();
            }
            job.first->play();
            // Counted only after play has returned, so a group at its full count has all its
            // outputs written.
            ++job.second->done;
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::pair<Render*, Group*>> queue;
    bool stopping = false;
    std::vector<std::thread> threads;
};

void judgeChanges(Group& group, std::vector<PresetChangeCase>& cases)
{
    const auto& own = group.own->output;
    const int latency = group.own->latency;
    for (auto& change : group.changes)
    {
        const auto& render = *change.render;
        // Judging starts where the new preset should be fully heard: for a change at block 140 of
        // 512 samples (1.50 s), 71680 plus the preset's latency plus the 480-sample crossfade.
        const int judgedFrom = render.changeBlock * render.blockSize + latency + crossfadeSamples;
        PresetChangeCase c;
        c.preset = group.preset;
        c.from = change.from;
        c.music = group.music;
        c.momentSeconds = change.momentSeconds;
        c.amount = group.amount;
        for (int w = 0; w < judgedWindows; ++w)
        {
            const int start = judgedFrom + w * tenMs;
            const double reference = meanSquare(own, start, tenMs);
            // Windows where the preset's own output is below -70 dBFS are left out, since a ratio
            // against near silence means little.
            if (reference < judgedPower)
                continue;
            const double db = powerDb(meanSquare(render.output, start, tenMs) / reference);
            // The deviation furthest from 0 dB wins, louder or quieter; worstAtMs counts from
            // judgedFrom.
            if (std::abs(db) > std::abs(c.worstDb))
            {
                c.worstDb = db;
                c.worstAtMs = w * 10.0;
            }
        }
        const float ownPeak = peakOf(own, judgedFrom, judgedWindows * tenMs);
        const float peak = peakOf(render.output, judgedFrom, judgedWindows * tenMs);
        // The peak ratio over the whole 0.5 s span in dB, positive when the changed instance peaks
        // higher; 0 when the preset's own output is silent there.
        c.peakOverDb = ownPeak > 0.0f ? 20.0 * std::log10(std::max(peak, 1.0e-15f) / ownPeak) : 0.0;
        cases.push_back(c);
    }
}

struct GainStep
{
    double ratio = 0.0; ///< 0.01 is 1 %
    int atMs = 0;       ///< the window it came with, from the first
};

/** The largest change from one 1 ms window to the next, over the first 0.3 s, of the gain an output played out
    from outputStart on (its latency in) applies to the music from musicStart on; with a reference (an output
    aligned alike), of the output's level against the reference's instead. Where the music is below -60 dBFS there
    is no gain. */
GainStep largestGainStep(const juce::AudioBuffer<float>& output, int outputStart, const juce::AudioBuffer<float>& music,
                         int musicStart, const juce::AudioBuffer<float>* reference = nullptr, int referenceStart = 0)
{
    GainStep largest;
    double previous = -1.0;
    for (int k = 0; k < gainStepWindows; ++k)
    {
        const double in = meanSquare(music, musicStart + k * oneMs, oneMs);
        const double against = reference != nullptr ? meanSquare(*reference, referenceStart + k * oneMs, oneMs) : in;
        // A quiet input or silent reference resets the chain, so a step is never measured across a
        // gap.
        if (in < gainInputPower || against <= 0.0)
        {
            previous = -1.0;
            continue;
        }
        const double gain = std::sqrt(meanSquare(output, outputStart + k * oneMs, oneMs) / against);
        // The relative change from one window's gain to the next: gains 1.00 then 1.02 give 0.02,
        // which is 2 %.
        if (previous > 0.0 && std::abs(gain / previous - 1.0) > largest.ratio)
            largest = { std::abs(gain / previous - 1.0), k };
        previous = gain;
    }
    return largest;
}

void judgeRestarts(Group& group, std::vector<RestartCase>& cases)
{
    RestartCase c;
    c.preset = group.preset;
    c.music = group.music;
    c.amount = group.amount;
    const auto& music = *group.own->music;
    for (auto& restart : group.restarts)
    {
        // Each restart's output is aligned by its own reported latency against the music from 1.5
        // s on, where its input began.
        const auto step = largestGainStep(restart->output, restart->latency, music, restartAt);
        // A block size still at 0 means no restart has been taken yet, so the first restart always
        // sets the figures.
        if (step.ratio * 100.0 > c.gainStepPercent || c.gainStepBlockSize == 0)
        {
            c.gainStepPercent = step.ratio * 100.0;
            c.gainStepAtMs = step.atMs;
            c.gainStepBlockSize = restart->blockSize;
        }
        // The same step measured against the preset played from the start, aligned by that
        // render's latency at the same place in the music.
        const auto relative = largestGainStep(restart->output, restart->latency, music, restartAt, &group.own->output,
                                              restartAt + group.own->latency);
        if (relative.ratio * 100.0 > c.relativeStepPercent || c.relativeStepBlockSize == 0)
        {
            c.relativeStepPercent = relative.ratio * 100.0;
            c.relativeStepAtMs = relative.atMs;
            c.relativeStepBlockSize = restart->blockSize;
        }
    }
    // What the running preset's own attack, release and short-window filtering move its gain by
    // over the same span, for comparison with the restarts.
    c.runningGainStepPercent =
        100.0 * largestGainStep(group.own->output, restartAt + group.own->latency, music, restartAt).ratio;
    for (int w = 0; w < judgedWindows; ++w)
    {
        double lowest = 1.0e30, highest = 0.0;
        for (auto& restart : group.restarts)
        {
            // The four restarts' 10 ms windows, each aligned by its own latency, compared to find
            // how far apart the block sizes land.
            const double level = meanSquare(restart->output, restart->latency + w * tenMs, tenMs);
            lowest = std::min(lowest, level);
            highest = std::max(highest, level);
        }
        // Skipped where even the loudest restart is below -70 dBFS.
        if (highest < judgedPower)
            continue;
        const double apart = powerDb(highest / std::max(lowest, 1.0e-30));
        c.blocksApartDb = std::max(c.blocksApartDb, apart);
        if (w >= blocksSettledWindow)
            c.blocksApartFrom100MsDb = std::max(c.blocksApartFrom100MsDb, apart);
    }
    cases.push_back(c);
}

int roundUp(int samples, int blockSize)
{
    // Rounds up to whole blocks: roundUp(1000, 512) is 1024.
    return (samples + blockSize - 1) / blockSize * blockSize;
}

} // namespace

EntryFigures measureEntry(const EntryOptions& options)
{
    const auto started = std::chrono::steady_clock::now();
    EntryFigures figures;
    figures.plugin = options.bundle.getFileNameWithoutExtension();
    figures.amounts = options.amounts;
    figures.blockSize = options.blockSize;

    CheckOptions probeOptions;
    probeOptions.bundle = options.bundle;
    {
        // The probe instance lives only in this scope, so it is destroyed before presetLatencies
        // loads its own instances.
        auto probe = makeInstance(probeOptions, sampleRate, 2, 512);
        if (probe.plugin == nullptr || probe.preset == nullptr)
            return figures;
        figures.presetNames = choiceTexts(*probe.preset);
    }
    figures.latencies = presetLatencies(probeOptions, sampleRate);
    const int numPresets = figures.presetNames.size();
    // measured stays as made when the presets or their latencies cannot be read.
    if (numPresets < 1 || static_cast<int>(figures.latencies.size()) != numPresets)
        return figures;
    std::vector<int> entered;
    // With no preset option every preset is entered; otherwise only those whose text matches the
    // name exactly, and none ends the measurement.
    for (int p = 0; p < numPresets; ++p)
        if (options.preset.isEmpty() || figures.presetNames[p] == options.preset)
            entered.push_back(p);
    if (entered.empty())
        return figures;

    const int largestLatency = *std::max_element(figures.latencies.begin(), figures.latencies.end());
    const int blockSize = options.blockSize;
    // The last moment's block start: 1.77 s is sample 84960, which at 512 samples falls in block
    // 165, so 84480.
    const int lastChange = static_cast<int>(momentsSeconds[2] * sampleRate) / blockSize * blockSize;
    // P's own render and the changes play to the end of the last moment's span (its latency may be any preset's).
    const int changeSamples =
        roundUp(lastChange + largestLatency + crossfadeSamples + judgedWindows * tenMs, blockSize);
    // With no latency, roundUp(24000, 1024) is 24576 samples.
    const int restartSamples = roundUp(largestLatency + judgedWindows * tenMs, 1024);
    // One music length serves both spans; with no latency that is max(109056, 72000 + 24576), so
    // 109056.
    const int musicSamples = std::max(changeSamples, restartAt + restartSamples);
    std::vector<juce::AudioBuffer<float>> music;
    for (Music m : allMusic)
        music.push_back(makeMusic(m, musicSamples, sampleRate));

    std::vector<std::unique_ptr<Group>> groups;
    for (int p : entered)
        for (size_t m = 0; m < music.size(); ++m)
            for (float amount : options.amounts)
            {
                auto group = std::make_unique<Group>();
                group->preset = p;
                group->music = allMusic[m];
                group->amount = amount;
                // Builds each render of this group on its preset, Amount and music, to be prepared
                // later on the message thread.
                const auto render = [&](int startPreset, int size, int from, int numSamples)
                {
                    auto r = std::make_unique<Render>();
                    r->startPreset = startPreset;
                    r->amount = amount;
                    r->blockSize = size;
                    r->music = &music[m];
                    r->from = from;
                    r->numSamples = numSamples;
                    return r;
                };
                group->own = render(p, blockSize, 0, changeSamples);
                // From the next two presets in the list (fewer when there are fewer others).
                for (int q = 1; q <= std::min(2, numPresets - 1); ++q)
                    for (double moment : momentsSeconds)
                    {
                        Group::Change change;
                        change.from = (p + q) % numPresets;
                        change.momentSeconds = moment;
                        change.render = render(change.from, blockSize, 0, changeSamples);
                        // The change lands on the block that holds the moment: 1.62 s is sample
                        // 77760, which at 512 samples is block 151.
                        change.render->changeBlock = static_cast<int>(moment * sampleRate) / blockSize;
                        change.render->changeTo = p;
                        group->changes.push_back(std::move(change));
                    }
                for (int size : restartBlockSizes)
                    group->restarts.push_back(render(p, size, restartAt, restartSamples));
                groups.push_back(std::move(group));
            }

    // hardware_concurrency may answer 0, which the clamp raises to one thread.
    figures.threads = juce::jlimit(1, maxThreads, static_cast<int>(std::thread::hardware_concurrency()));
    {
        RenderThreads threads(figures.threads);
        // The message thread prepares a few groups ahead of the render threads and judges and destroys each group
        // once it has been played.
        const size_t ahead = static_cast<size_t>(figures.threads + 1);
        size_t next = 0;
        std::deque<Group*> inFlight;
        // After a failure no more groups are prepared, but those already in flight are still
        // played, judged and freed.
        bool failed = false;
        while ((!failed && next < groups.size()) || !inFlight.empty())
        {
            while (!failed && next < groups.size() && inFlight.size() < ahead)
            {
                auto* group = groups[next++].get();
                const auto renders = group->renders();
                for (auto* r : renders)
                    failed = failed || !r->prepare(options.bundle);
                // This group's renders never reached the threads, so their instances are freed
                // here and it is not put in flight.
                if (failed)
                {
                    for (auto* r : renders)
                        r->plugin.reset();
                    break;
                }
                for (auto* r : renders)
                    threads.add(r, group);
                inFlight.push_back(group);
            }
            // Serves the message thread's events between polls, as the instances may need it while
            // they play.
            letTheMessageLoopRun(1);
            // Groups are judged strictly in the order they were queued: a later group that
            // finished first waits for the one in front.
            while (!inFlight.empty() &&
                   inFlight.front()->done.load() == static_cast<int>(inFlight.front()->renders().size()))
            {
                auto* group = inFlight.front();
                inFlight.pop_front();
                judgeChanges(*group, figures.changes);
                judgeRestarts(*group, figures.restarts);
                for (auto* r : group->renders())
                {
                    // The instance and output are freed once judged, which keeps at most ahead
                    // groups' instances alive at a time.
                    r->plugin.reset();
                    r->output = juce::AudioBuffer<float>();
                }
            }
        }
        // Set while the render threads are still alive; every queued job has played, so their
        // destructor only stops and joins them.
        figures.measured = !failed;
    }
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return figures;
}

namespace
{

// A sign for every figure: 0.5 prints as +0.50 and -1.2 as -1.20.
juce::String db(double value, int decimals = 2)
{
    return (value >= 0.0 ? "+" : "") + juce::String(value, decimals);
}

juce::String amountText(float amount)
{
    // Whole Amounts print without decimals (50 as 50), others with one (37.5 as 37.5).
    return juce::String(amount, amount == std::round(amount) ? 0 : 1);
}

// A change counts as within when its furthest 10 ms window is no more than 1 dB from the preset's
// own, louder or quieter.
bool within(const PresetChangeCase& c)
{
    return std::abs(c.worstDb) <= 1.0;
}

bool peakWithin(const PresetChangeCase& c)
{
    return c.peakOverDb <= 0.1;
}

} // namespace

void printEntry(const EntryFigures& f, std::ostream& out)
{
    out << "### " << f.plugin << ": a preset change mid-signal (offline, 48 kHz stereo, blocks of " << f.blockSize
        << ")\n\n"
        << "Each cell: the 10 ms window furthest from the preset's own (played from the start), in dB, over the "
           "changes from the next two presets at 1.50, 1.62 and 1.77 s, judged for 0.5 s from the end of the "
           "crossfade after the latency; then the changed instance's peak against the preset's own over that span, "
           "in dB.\n\n";
    out << "| preset | latency | Amount |";
    for (Music m : allMusic)
        out << " " << musicName(m) << " |";
    out << "\n|---|---|---|";
    for (size_t i = 0; i < std::size(allMusic); ++i)
        out << "---|";
    out << "\n";
    // The cases come grouped by preset, music and Amount, in that order.
    std::vector<int> presets;
    for (const auto& c : f.changes)
        if (presets.empty() || presets.back() != c.preset)
            presets.push_back(c.preset);
    // The rows follow the presets in the order their cases came, each with one row per Amount in
    // the order given.
    for (int p : presets)
        for (float amount : f.amounts)
        {
            out << "| " << f.presetNames[p] << " | " << f.latencies[static_cast<size_t>(p)] << " | "
                << amountText(amount) << " |";
            for (Music m : allMusic)
            {
                // A cell with no case prints +0.00 for the level and -300.00 for the peak.
                double worst = 0.0, peak = -300.0;
                for (const auto& c : f.changes)
                    if (c.preset == p && c.amount == amount && c.music == m)
                    {
                        if (std::abs(c.worstDb) > std::abs(worst))
                            worst = c.worstDb;
                        peak = std::max(peak, c.peakOverDb);
                    }
                out << " " << db(worst) << " / " << db(peak) << " |";
            }
            out << "\n";
        }

    for (float amount : f.amounts)
    {
        std::vector<PresetChangeCase> cases;
        for (const auto& c : f.changes)
            if (c.amount == amount)
                cases.push_back(c);
        // Stable, so cases equally far from 0 dB keep their order by preset, music and moment.
        std::stable_sort(cases.begin(), cases.end(),
                         [](const auto& a, const auto& b) { return std::abs(a.worstDb) > std::abs(b.worstDb); });
        out << "\nThe worst changes at Amount " << amountText(amount)
            << ":\n\n| preset | music | from | moment | dB | at ms | peak over dB |\n|---|---|---|---|---|---|---|\n";
        for (size_t i = 0; i < std::min<size_t>(10, cases.size()); ++i)
        {
            const auto& c = cases[i];
            out << "| " << f.presetNames[c.preset] << " | " << musicName(c.music) << " | " << f.presetNames[c.from]
                << " | " << juce::String(c.momentSeconds, 2) << " s | " << db(c.worstDb) << " | "
                << juce::String(c.worstAtMs, 0) << " | " << db(c.peakOverDb) << " |\n";
        }
    }

    out << "\n### " << f.plugin
        << ": a restart mid-song (from 1.5 s on, nothing before; blocks of 64, 256, 512 and 1024)"
        << "\n\nLargest gain step: the applied gain (1 ms RMS windows of the output over the latency-aligned input's, "
           "where the input is above -60 dBFS) from one window to the next over the first 0.3 s, at the block size "
           "it came with; beside it the same of the preset played from the start (blocks of "
        << f.blockSize
        << ") on that music over the same span, which is what its attack and release, and its filters in windows "
           "as short as 1 ms, move it by; and the largest step of the restart's 1 ms windows against those of the "
           "one played from the start. Blocks apart: the largest difference of the four block sizes' 10 ms windows "
           "over the first 0.5 s, and from 100 ms on.\n\n"
        << "| preset | Amount | largest gain step % (music, blocks, at) | played from the start % | against it % "
           "(music, blocks, at) | blocks apart dB (music) | from 100 ms dB (music) |\n|---|---|---|---|---|---|---|\n";
    // A negative preset or Amount matches every case; on a tie the first case found is kept, since
    // only a strictly larger figure replaces it.
    const auto largest = [&](int p, float amount, auto figure)
    {
        const RestartCase* most = nullptr;
        for (const auto& c : f.restarts)
            if ((p < 0 || c.preset == p) && (amount < 0.0f || c.amount == amount) &&
                (most == nullptr || figure(c) > figure(*most)))
                most = &c;
        return most;
    };
    const auto gainStep = [](const RestartCase& c) { return c.gainStepPercent; };
    const auto relativeStep = [](const RestartCase& c) { return c.relativeStepPercent; };
    const auto apartDb = [](const RestartCase& c) { return c.blocksApartDb; };
    const auto settledDb = [](const RestartCase& c) { return c.blocksApartFrom100MsDb; };
    for (int p : presets)
        for (float amount : f.amounts)
        {
            const auto* step = largest(p, amount, gainStep);
            // No restart case for this preset and Amount means none of the other lookups would
            // find one either.
            if (step == nullptr)
                continue;
            const auto* relative = largest(p, amount, relativeStep);
            const auto* apart = largest(p, amount, apartDb);
            const auto* settled = largest(p, amount, settledDb);
            out << "| " << f.presetNames[p] << " | " << amountText(amount) << " | "
                << juce::String(step->gainStepPercent, 1) << " (" << musicName(step->music) << ", "
                << step->gainStepBlockSize << ", " << step->gainStepAtMs << " ms) | "
                << juce::String(step->runningGainStepPercent, 1) << " | "
                << juce::String(relative->relativeStepPercent, 1) << " (" << musicName(relative->music) << ", "
                << relative->relativeStepBlockSize << ", " << relative->relativeStepAtMs << " ms) | "
                << juce::String(apart->blocksApartDb, 2) << " (" << musicName(apart->music) << ") | "
                << juce::String(settled->blocksApartFrom100MsDb, 2) << " (" << musicName(settled->music) << ") |\n";
        }

    // The summary.
    out << "\n" << f.plugin << " preset change:";
    // Counts per Amount how many changes are within 1 dB, how many peak no more than 0.1 dB over,
    // and how many both.
    for (size_t a = 0; a < f.amounts.size(); ++a)
    {
        int total = 0, level = 0, peak = 0, both = 0;
        for (const auto& c : f.changes)
            if (c.amount == f.amounts[a])
            {
                ++total;
                level += within(c) ? 1 : 0;
                peak += peakWithin(c) ? 1 : 0;
                both += within(c) && peakWithin(c) ? 1 : 0;
            }
        out << (a > 0 ? "," : "") << " " << level << " of " << total << " within 1 dB at Amount "
            << amountText(f.amounts[a]) << " (" << peak << " peaking no more than 0.1 dB over, " << both << " both)";
    }
    if (!f.changes.empty())
    {
        // The single worst change and the single largest peak over all Amounts, each named with
        // its preset, music, source preset, moment and Amount.
        const auto worst =
            std::max_element(f.changes.begin(), f.changes.end(),
                             [](const auto& a, const auto& b) { return std::abs(a.worstDb) < std::abs(b.worstDb); });
        const auto peak = std::max_element(f.changes.begin(), f.changes.end(),
                                           [](const auto& a, const auto& b) { return a.peakOverDb < b.peakOverDb; });
        const auto where = [&](const PresetChangeCase& c)
        {
            return juce::String("\"") + f.presetNames[c.preset] + "\" on " + musicName(c.music) + " from \"" +
                   f.presetNames[c.from] + "\" at " + juce::String(c.momentSeconds, 2) + " s, Amount " +
                   amountText(c.amount);
        };
        out << "; worst " << db(worst->worstDb) << " dB (" << where(*worst) << "), largest peak over "
            << db(peak->peakOverDb) << " dB (" << where(*peak) << ")";
    }
    out << "\n";
    // Printed only when there is at least one restart case, so the other three lookups over all
    // cases find one too.
    if (const auto* step = largest(-1, -1.0f, gainStep))
    {
        const auto* relative = largest(-1, -1.0f, relativeStep);
        const auto* apart = largest(-1, -1.0f, apartDb);
        const auto* settled = largest(-1, -1.0f, settledDb);
        const auto where = [&](const RestartCase& c)
        {
            return juce::String("\"") + f.presetNames[c.preset] + "\" on " + musicName(c.music) + ", Amount " +
                   amountText(c.amount);
        };
        out << f.plugin << " restart: largest gain step " << juce::String(step->gainStepPercent, 1) << " % ("
            << where(*step) << ", blocks of " << step->gainStepBlockSize << ", " << step->gainStepAtMs
            << " ms in; played from the start " << juce::String(step->runningGainStepPercent, 1)
            << " %), against the preset played from the start " << juce::String(relative->relativeStepPercent, 1)
            << " % (" << where(*relative) << ", blocks of " << relative->relativeStepBlockSize << ", "
            << relative->relativeStepAtMs << " ms in), block sizes agree within "
            << juce::String(apart->blocksApartDb, 2) << " dB (" << where(*apart) << ") ("
            << juce::String(settled->blocksApartFrom100MsDb, 2) << " dB from 100 ms on, " << where(*settled) << ")\n";
    }
    out << "measured in " << juce::String(f.seconds, 1) << " s on " << f.threads << " render threads\n";
}

} // namespace velmora_host
