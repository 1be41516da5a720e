#include "tools/host/IdleChecks.h"

#include "tools/host/HostKit.h"
#include "tools/host/Vst3Probe.h"

#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sched.h>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace velmora_host
{

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numInstances = 32;
constexpr int leadInBlocks = 8;                             // played before the transport stops
constexpr auto settleTime = std::chrono::milliseconds(500); // for what the lead-in left to do
constexpr auto measureTime = std::chrono::seconds(3);
constexpr auto buildDeadline = std::chrono::seconds(2); // far beyond the tens of milliseconds a build takes

/** What the kernel counts for one thread. */
struct ThreadCounters
{
    long long switches = 0; ///< voluntary and involuntary context switches
    long long cpuNs = 0;    ///< time on a processor (0 from a kernel that keeps no schedstat)
    std::string name;
};

std::string readProcFile(const std::string& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/** The number after "label" at the start of a line of text; 0 when absent. */
long long fieldAfter(const std::string& text, const std::string& label)
{
    const auto at = text.find("\n" + label);
    if (at == std::string::npos)
        return 0;
    const char* p = text.data() + at + 1 + label.size();
    const char* end = text.data() + text.size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    long long value = 0;
    std::from_chars(p, end, value);
    return value;
}

std::set<int> threadIds()
{
    std::set<int> ids;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
    {
        const auto name = entry.path().filename().string();
        int id = 0;
        if (std::from_chars(name.data(), name.data() + name.size(), id).ec == std::errc())
            ids.insert(id);
    }
    return ids;
}

/** The counters of every thread of this process but those given; a thread that ended meanwhile is left out. */
std::map<int, ThreadCounters> countersExcept(const std::set<int>& excluded)
{
    std::map<int, ThreadCounters> counters;
    for (const int id : threadIds())
    {
        if (excluded.count(id) != 0)
            continue;
        const auto task = "/proc/self/task/" + std::to_string(id);
        const auto status = "\n" + readProcFile(task + "/status");
        const auto schedstat = readProcFile(task + "/schedstat");
        if (status.size() < 2)
            continue;
        ThreadCounters c;
        c.switches = fieldAfter(status, "voluntary_ctxt_switches:") + fieldAfter(status, "nonvoluntary_ctxt_switches:");
        std::from_chars(schedstat.data(), schedstat.data() + schedstat.size(), c.cpuNs);
        c.name = readProcFile(task + "/comm");
        while (!c.name.empty() && c.name.back() == '\n')
            c.name.pop_back();
        counters[id] = c;
    }
    return counters;
}

/** The scheduling policy of a thread of this process (SCHED_OTHER, SCHED_BATCH...), from the 41st field of its stat
    line; -1 when it cannot be read. */
int schedulingPolicy(int id)
{
    const auto stat = readProcFile("/proc/self/task/" + std::to_string(id) + "/stat");
    // The second field (the name) may hold spaces and parentheses: the fields after it follow its last ')'.
    const auto end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(end + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number)
        if (number == 41)
        {
            int policy = -1;
            std::from_chars(field.data(), field.data() + field.size(), policy);
            return policy;
        }
    return -1;
}

/** Sleeps through the window, as a host with nothing to do does, and answers what the threads not excluded did
    meanwhile. A thread that started during the window counts from zero. */
IdleFigures measureIdle(const std::set<int>& hostThreads, int instances)
{
    std::this_thread::sleep_for(settleTime);
    const auto before = countersExcept(hostThreads);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(measureTime);
    const auto after = countersExcept(hostThreads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    IdleFigures figures;
    figures.instances = instances;
    figures.seconds = seconds;
    long long switches = 0, cpuNs = 0, timerSwitches = 0;
    for (const auto& [id, now] : after)
    {
        const auto then = before.find(id);
        const long long s = now.switches - (then != before.end() ? then->second.switches : 0);
        const long long c = now.cpuNs - (then != before.end() ? then->second.cpuNs : 0);
        switches += s;
        cpuNs += c;
        if (now.name == "JUCE Timer")
            timerSwitches += s;
        ++figures.threads;
        figures.perThread << (figures.perThread.isEmpty() ? "" : ", ") << "\"" << juce::String(now.name) << "\" "
                          << juce::String(static_cast<double>(s) / seconds, 1) << "/s "
                          << juce::String(static_cast<double>(c) / (seconds * 1.0e7), 4) << " %";
    }
    figures.wakeUpsPerSecond = static_cast<double>(switches) / seconds;
    figures.cpuPercent = static_cast<double>(cpuNs) / (seconds * 1.0e7);
    figures.timerWakeUpsPerSecond = static_cast<double>(timerSwitches) / seconds;
    return figures;
}

/** The host's own timer thread, started before the bundle loads so that it is not taken for one of the bundle's:
    JUCE's host starts a timer for every plug-in instance it creates. */
void startHostTimerThread()
{
    struct Idle : juce::Timer
    {
        void timerCallback() override {}
    } timer;
    timer.startTimer(1000);
    // JUCE starts its timer thread from the message loop.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    timer.stopTimer();
}

struct Idler
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioProcessorParameter* preset = nullptr;
};

/** A block of noise, the same for every instance at the same block number. */
juce::AudioBuffer<float> noiseBlock(int blockNumber)
{
    std::mt19937 random(static_cast<unsigned>(blockNumber) * 7919u + 17u);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    juce::AudioBuffer<float> block(2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            block.setSample(ch, i, uniform(random));
    return block;
}

juce::AudioBuffer<float> play(juce::AudioPluginInstance& plugin, int blockNumber)
{
    auto block = noiseBlock(blockNumber);
    juce::MidiBuffer midi;
    plugin.processBlock(block, midi);
    return block;
}

Idler loadIdler(const juce::File& bundle, juce::String& error)
{
    Idler idler;
    idler.plugin = loadPlugin(bundle, sampleRate, blockSize, error);
    if (idler.plugin == nullptr)
        return idler;
    setLayout(*idler.plugin, 2);
    idler.plugin->setNonRealtime(false);
    idler.plugin->prepareToPlay(sampleRate, blockSize);
    idler.preset = findParameter(*idler.plugin, "Preset");
    return idler;
}

juce::String describe(const IdleFigures& f)
{
    return juce::String(f.instances) + (f.instances == 1 ? " idle instance: " : " idle instances: ") +
           juce::String(f.threads) + " threads of the bundle woke " + juce::String(f.wakeUpsPerSecond, 1) +
           " times a second (at most " + juce::String(maxIdleWakeUpsPerSecond, 0) + ") and took " +
           juce::String(f.cpuPercent, 3) + " % of a core over " + juce::String(f.seconds, 2) + " s";
}

} // namespace

void checkIdleThreads(Checker& check, const CheckOptions& options)
{
    const auto& bundle = options.bundle;
    const auto expect = [&check](bool passed, const juce::String& what) { check.expect(passed, what); };
    startHostTimerThread();
    const auto hostThreads = threadIds();

    std::vector<Idler> idlers;
    for (int n : { 1, numInstances })
    {
        while (static_cast<int>(idlers.size()) < n)
        {
            juce::String error;
            auto idler = loadIdler(bundle, error);
            if (idler.plugin == nullptr)
            {
                expect(false, "load for the idle checks: " + error);
                return;
            }
            // The host played a little, then stopped its transport.
            for (int b = 0; b < leadInBlocks; ++b)
                play(*idler.plugin, b);
            idlers.push_back(std::move(idler));
        }
        const auto figures = measureIdle(hostThreads, n);
        std::cout << bundle.getFileName() << ", " << describe(figures) << "\n    " << figures.perThread << "\n";
        expect(figures.threads > 0, "the bundle's threads are found (" + juce::String(n) + " instances)");
        expect(figures.wakeUpsPerSecond <= maxIdleWakeUpsPerSecond, describe(figures));
        expect(figures.timerWakeUpsPerSecond <= maxIdleTimerWakeUpsPerSecond,
               "with no timer running, the bundle's timer thread woke " +
                   juce::String(figures.timerWakeUpsPerSecond, 1) + " times a second (at most " +
                   juce::String(maxIdleTimerWakeUpsPerSecond, 0) + ", " + juce::String(n) + " instances)");
    }

    // The bundle's own message thread (every thread of it but JUCE's timer thread) runs at SCHED_BATCH: woken from a
    // host's audio thread, it must not take the processor from the host's audio threads at once.
    int messageThreads = 0;
    for (const auto& [id, counters] : countersExcept(hostThreads))
    {
        if (counters.name == "JUCE Timer")
            continue;
        ++messageThreads;
        const int policy = schedulingPolicy(id);
        expect(policy == SCHED_BATCH, "the bundle's message thread (\"" + juce::String(counters.name) +
                                          "\") runs at SCHED_BATCH (its policy is " + juce::String(policy) +
                                          ", SCHED_BATCH is " + juce::String(SCHED_BATCH) + ")");
    }
    expect(messageThreads > 0, "the bundle's message thread is found");

    // A preset chosen from a thread of the host that is not its message thread (the host's message loop sleeps, so
    // the edit controller hears nothing) reaches the plug-in only with the next blocks, on the audio thread: the
    // plug-in's own message thread has to wake and build it.
    auto& chosen = idlers[0];
    auto& twin = idlers[1]; // stays on the old preset, fed the same blocks
    if (chosen.preset == nullptr || chosen.preset->getNumSteps() < 2)
    {
        expect(false, "the plug-in has a \"Preset\" of several choices");
        return;
    }
    const int steps = chosen.preset->getNumSteps();
    const int from = juce::roundToInt(chosen.preset->getValue() * static_cast<float>(steps - 1));
    const int to = (from + 1) % steps;
    const auto texts = choiceTexts(*chosen.preset);
    const juce::String change = "\"" + texts[from] + "\" -> \"" + texts[to] + "\"";

    // What the new preset plays: a new instance started afresh on it, to be fed the same blocks.
    juce::String error;
    auto reference = loadIdler(bundle, error);
    if (reference.plugin == nullptr || reference.preset == nullptr)
    {
        expect(false, "load the reference for " + change + ": " + error);
        return;
    }
    setChoice(*reference.preset, to);
    play(*reference.plugin, 0); // hands the choice to the processor too
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    reference.plugin->releaseResources();
    reference.plugin->prepareToPlay(sampleRate, blockSize);
    // A chain that asks to hear the input before it (a compressor's level detector) hears what the running chain
    // heard: from the start of the stream on, it plays what the same preset playing all along plays.
    auto running = loadIdler(bundle, error);
    if (running.plugin == nullptr || running.preset == nullptr)
    {
        expect(false, "load the running reference for " + change + ": " + error);
        return;
    }
    setChoice(*running.preset, to);
    play(*running.plugin, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    running.plugin->releaseResources();
    running.plugin->prepareToPlay(sampleRate, blockSize);
    for (int b = 0; b < leadInBlocks; ++b)
        play(*running.plugin, b);
    // A new chain takes over what its predecessor holds of the input (as much as its latency) and fades in over
    // 10 ms; from then on it plays what a chain that started afresh plays, or one that played all along.
    const int latency = std::max(vst3LatencySamples(*twin.plugin), vst3LatencySamples(*reference.plugin));
    const int differingBlocks = (latency + juce::roundToInt(0.01 * sampleRate)) / blockSize + 2;
    constexpr int comparedBlocks = 16;

    std::thread chooser([&] { setChoice(*chosen.preset, to); });
    chooser.join();
    const auto chosenAt = std::chrono::steady_clock::now();

    // Blocks with a pause after each, the host's message loop asleep, until the output leaves the twin's.
    int block = leadInBlocks;
    int adopted = -1;
    std::map<int, juce::AudioBuffer<float>> outputs; // by block number
    while (adopted < 0 && std::chrono::steady_clock::now() - chosenAt < buildDeadline)
    {
        outputs[block] = play(*chosen.plugin, block);
        if (maxDifference(outputs[block], play(*twin.plugin, block)) != 0.0f)
            adopted = block;
        ++block;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const double waitedMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - chosenAt).count();
    expect(adopted >= 0, change + " chosen from another thread while the plug-in idled is built and played within " +
                             juce::String(juce::roundToInt(waitedMs)) + " ms");
    if (adopted < 0)
        return;
    std::cout << "    " << change << " chosen from another thread was played from block " << (adopted - leadInBlocks)
              << " after the choice, " << juce::roundToInt(waitedMs) << " ms later\n";
    for (const int end = adopted + differingBlocks + comparedBlocks; block < end; ++block)
        outputs[block] = play(*chosen.plugin, block);

    for (int b = leadInBlocks; b < adopted; ++b)
        play(*running.plugin, b);
    float largest = 0.0f, largestFromRunning = 0.0f;
    for (int b = adopted; b < block; ++b)
    {
        const auto output = play(*reference.plugin, b);
        const auto runningOutput = play(*running.plugin, b);
        if (b >= adopted + differingBlocks)
        {
            largest = std::max(largest, maxDifference(output, outputs[b]));
            largestFromRunning = std::max(largestFromRunning, maxDifference(runningOutput, outputs[b]));
        }
    }
    // A chain that hears the input before it hears a quarter of a second of it at most, not all of it: what it has
    // not heard moves its output by far less than a wrong preset or state would (-80 dB at the most).
    expect(largest <= 1.0e-6f || largestFromRunning <= 1.0e-4f,
           change + " chosen from another thread plays, from " + juce::String(differingBlocks) +
               " blocks after it began, what a new instance on \"" + texts[to] +
               "\" plays, started afresh or playing all along (largest differences " + juce::String(largest) +
               " and " + juce::String(largestFromRunning) + ")");
}

} // namespace velmora_host
