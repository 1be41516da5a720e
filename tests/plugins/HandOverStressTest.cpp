#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "PresetTestPlugin.h"
#include "Source/PlaybackEngine/DspProcessors/CompressorProcessor.h"
#include "Source/PlaybackEngine/DspProcessors/MasteringProcessor.h"
#include "framework/AudioThreadScope.h"

namespace juce
{
// JUCE's own step of its message loop (juce_events, Linux); the plug-ins' shared code leaves modal loops out.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

// A mixing session's export, as a DAW runs it: a bus of dynamics plug-ins (Compress, Master, and a bus chain of
// both) rendered block after block with automated presets, while the library's message thread destroys the chains
// the block entries put aside and builds what they asked for, and the host's own thread loads presets, moves
// Amount and restarts the stream now and then. The same with a bounce in real-time mode and with real-time
// playback. Whatever the order the threads meet in, nothing crashes, the output stays finite and within what the
// presets can give, and every chain built is destroyed once.

namespace
{

using namespace velmora_test;
namespace dsp = orvane::dspprocessors;

//==============================================================================
// Who builds and destroys the processors.

enum Role
{
    otherThread,
    audioThread,
    messageThread,
    hostThread,
    numRoles
};

thread_local Role role = otherThread;
/** The plug-in whose process call runs on this thread, if any. */
thread_local const Velmora::PluginProcessorBase* processing = nullptr;

struct Tally
{
    std::atomic<int> live { 0 };
    std::atomic<int> created[numRoles] {};
    std::atomic<int> destroyed[numRoles] {};
    /** Created or destroyed inside a process call while that plug-in played in real time. */
    std::atomic<int> inRealTimeProcessCall { 0 };

    void reset()
    {
        for (int r = 0; r < numRoles; ++r)
            created[r] = destroyed[r] = 0;
        inRealTimeProcessCall = 0;
    }
};

Tally& tally()
{
    static Tally t;
    return t;
}

void noteProcessCallWork()
{
    if (processing != nullptr && !processing->isRendering())
        ++tally().inRealTimeProcessCall;
}

/** A shipped processor that counts itself: how many live, and which thread made and destroyed it. */
template <typename P> class Counted final : public P
{
public:
    Counted()
    {
        ++tally().live;
        ++tally().created[role];
        noteProcessCallWork();
    }
    ~Counted() override
    {
        noteProcessCallWork();
        ++tally().destroyed[role];
        --tally().live;
    }
};

template <typename P> dsp::ProcessorBase* makeCounted()
{
    return new Counted<P>();
}

const dsp::ProcessorRegistration stressTable[] = {
    { "Compressor", &makeCounted<dsp::CompressorProcessor> },
    { "Mastering", &makeCounted<dsp::MasteringProcessor> },
};

dsp::ProcessorRegistry& stressRegistry()
{
    static dsp::ProcessorRegistry registry(stressTable, std::size(stressTable));
    return registry;
}

//==============================================================================
// The factory presets, as the build embeds them.

std::string readText(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/** Every preset document of a one-knob plug-in by name (its file's name). */
std::map<std::string, std::string> factoryPresets(const std::string& plugin)
{
    namespace fs = std::filesystem;
    std::map<std::string, std::string> presets;
    const fs::path folder = fs::path(VELMORA_SOURCE_DIR) / "plugins" / "one-knob" / "resources" / plugin;
    if (fs::is_directory(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".xml")
                presets[entry.path().stem().string()] = readText(entry.path());
    return presets;
}

/** Documents of a compressor followed by a mastering chain: each Compress preset with a Master preset, in order. */
std::map<std::string, std::string> busPresets(const std::map<std::string, std::string>& compress,
                                              const std::map<std::string, std::string>& master)
{
    std::map<std::string, std::string> presets;
    auto m = master.begin();
    for (const auto& [name, text] : compress)
    {
        if (m == master.end())
            break;
        pugi::xml_document first, second, bus;
        first.load_string(text.c_str());
        second.load_string(m->second.c_str());
        const std::string busName = name + " into " + m->first;
        auto root = bus.append_child("MixerEffect");
        root.append_attribute("Name") = busName.c_str();
        root.append_attribute("Id") = "1";
        root.append_attribute("UseAmount") = "1";
        root.append_attribute("AmountDefault") = "50";
        for (const auto& document : { &first, &second })
            for (auto processor : document->child("MixerEffect").children("Processor"))
                root.append_copy(processor);
        std::ostringstream out;
        bus.save(out);
        presets[busName] = out.str();
        ++m;
    }
    return presets;
}

class DynamicsPlugin : public PresetTestPlugin
{
public:
    DynamicsPlugin(const juce::String& name, const std::map<std::string, std::string>& presets)
        : PresetTestPlugin(stressRegistry(), { presets, presets.begin()->first, 50.0f, true, name })
    {
    }
    /** The preset at a position of the "Preset" list. */
    std::string presetAt(size_t index) const { return preset->choices[static_cast<int>(index)].toStdString(); }
    size_t numPresets() const { return static_cast<size_t>(preset->choices.size()); }
};

//==============================================================================
// What the session plays: two bars of drums and a bass line.

constexpr double pi = 3.14159265358979323846;

/** Two bars at 120 bpm and 48 kHz, stereo: a kick (a sine falling from 150 to 50 Hz) on every beat, a snare (noise
    and a 190 Hz body) on two and four, closed hi-hats (high-passed noise) on the eighths, and a sawtooth bass on
    the roots A, A, F, G, one per half bar. Peaks about -5 dBFS; the right channel has its own noise. */
std::vector<float> drumsAndBass(int channel)
{
    const double rate = 48000.0;
    const int beat = 24000;
    const int length = 8 * beat;
    std::vector<float> x(static_cast<size_t>(length), 0.0f);
    std::mt19937 random(channel == 0 ? 41u : 42u);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double roots[] = { 55.0, 55.0, 43.65, 49.0 };
    float lastNoise = 0.0f;
    for (int i = 0; i < length; ++i)
    {
        const int inBeat = i % beat;
        const int beatIndex = i / beat;
        const double t = inBeat / rate;
        double v = 0.0;
        // Kick: 50 + 100 e^(-t / 30 ms) Hz, integrated into its phase; the level falls over about 0.3 s.
        const double kickPhase = 2.0 * pi * (50.0 * t + 100.0 * 0.03 * (1.0 - std::exp(-t / 0.03)));
        v += 0.5 * std::exp(-t / 0.12) * std::sin(kickPhase);
        // Snare on two and four.
        if (beatIndex % 2 == 1)
            v += std::exp(-t / 0.06) * (0.18 * noise(random) + 0.15 * std::sin(2.0 * pi * 190.0 * t));
        // Hi-hats on the eighths: differenced noise, short.
        const double tHat = (i % (beat / 2)) / rate;
        const float n = noise(random);
        v += 0.08 * std::exp(-tHat / 0.015) * (n - lastNoise);
        lastNoise = n;
        // Bass: a sawtooth, a little softened at each note's start.
        const double hz = roots[(i / (2 * beat)) % 4];
        const double tNote = (i % (2 * beat)) / rate;
        const double saw = 2.0 * std::fmod(hz * tNote, 1.0) - 1.0;
        v += 0.14 * saw * std::min(1.0, tNote / 0.005);
        x[static_cast<size_t>(i)] = static_cast<float>(v);
    }
    return x;
}

//==============================================================================
// The session.

struct HostPattern
{
    const char* name;
    bool offline;      ///< the host says it renders (VST 3's offline process mode)
    bool paced;        ///< blocks come as the clock plays them, else as fast as they run
    int maxBlockSize;  ///< the largest block; a quarter of the blocks are shorter
    int numCycles;     ///< cycles of the whole bus
    int restartEvery;  ///< the host's thread restarts the stream once in this many of its actions
};

void PrintTo(const HostPattern& pattern, std::ostream* os)
{
    *os << pattern.name;
}

/** Whatever the threads saw that the test judges afterwards. */
struct Findings
{
    std::atomic<long long> badSamples { 0 };
    std::atomic<float> firstBadValue { 0.0f };
    std::atomic<float> peak { 0.0f };
    std::atomic<int> restarts { 0 };
    std::atomic<int> presetsLoadedByHost { 0 };
    std::atomic<int> presetsAutomated { 0 };
};

/** The bus ends on a mastering chain, which the host never bypasses, and every Master preset clips its output at
    -0.1 to -1 dBFS (the clipper is on unless a preset turns it off, and none does). A crossover sums chains whose gains
    add up to one and a restart fades in from silence, so no sample the bus gives may exceed 0 dBFS; a chain that
    read freed or unprepared memory would. */
constexpr float outputBound = 1.0f + 1.0e-5f; // 0 dBFS and float rounding of the crossfade

class Session
{
public:
    explicit Session(const HostPattern& hostPattern) : pattern(hostPattern)
    {
        const auto compress = factoryPresets("Compress");
        const auto master = factoryPresets("Master");
        bus.push_back(std::make_unique<DynamicsPlugin>("Compress", compress));
        bus.push_back(std::make_unique<DynamicsPlugin>("Master", master));
        bus.push_back(std::make_unique<DynamicsPlugin>("Bus", busPresets(compress, master)));
        input[0] = drumsAndBass(0);
        input[1] = drumsAndBass(1);
        restart(48000.0);
    }

    ~Session()
    {
        for (auto& plugin : bus)
            plugin.reset();
    }

    /** Plays the session out: this thread is the message thread meanwhile. */
    void run()
    {
        std::atomic<bool> audioDone { false };
        std::thread audio([this, &audioDone] {
            role = audioThread;
            playCycles();
            role = otherThread;
            audioDone = true;
        });
        std::thread host([this, &audioDone] {
            role = hostThread;
            actAsHost(audioDone);
            role = otherThread;
        });

        role = messageThread;
        while (!audioDone.load())
            if (!juce::dispatchNextMessageOnSystemQueue(true))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        audio.join();
        host.join();
        role = otherThread;
    }

    /** Lets every plug-in adopt what waits and fade out what it replaced, with this thread the message thread, until
        only the active chains live. Answers whether that was reached. */
    bool settle()
    {
        role = messageThread;
        juce::AudioBuffer<float> silence(2, 64);
        bool settled = false;
        for (int round = 0; round < 400 && !settled; ++round)
        {
            for (auto& plugin : bus)
            {
                silence.clear();
                juce::MidiBuffer midi;
                plugin->processBlock(silence, midi);
            }
            while (juce::dispatchNextMessageOnSystemQueue(true))
            {
            }
            for (auto& plugin : bus)
                plugin->runMessageThreadWork(); // in case a wake-up was already answered by an earlier run
            settled = tally().live.load() == activeProcessors();
        }
        role = otherThread;
        return settled;
    }

    /** The processors of the chains the plug-ins run. */
    int activeProcessors() const
    {
        int count = 0;
        for (const auto& plugin : bus)
            if (!plugin->hasWaitingChain() && plugin->getNumRetiredChains() == 0)
                count += plugin->getNewestChainNumProcessors();
            else
                return -1;
        return count;
    }

    Findings findings;
    std::vector<std::unique_ptr<DynamicsPlugin>> bus;

private:
    /** What the host does between two process calls to restart: reset, release, set up, prepare (VST 3's
        setProcessing off, setActive off, setupProcessing, setActive on). */
    void restart(double rate)
    {
        currentRate = rate;
        for (auto& plugin : bus)
        {
            plugin->reset();
            plugin->releaseResources();
            plugin->setNonRealtime(pattern.offline);
            plugin->setRateAndBufferSizeDetails(rate, pattern.maxBlockSize);
            plugin->prepareToPlay(rate, pattern.maxBlockSize);
        }
    }

    void playCycles()
    {
        std::mt19937 random(7u);
        juce::AudioBuffer<float> buffer(2, pattern.maxBlockSize);
        std::vector<bool> bypassed(bus.size(), false);
        size_t position = 0;
        int restartsSeen = 0;
        auto clockStart = std::chrono::steady_clock::now();
        double secondsPlayed = 0.0;
        for (int cycle = 0; cycle < pattern.numCycles; ++cycle)
        {
            const int numSamples = random() % 4 == 0 ? 1 + static_cast<int>(random() % pattern.maxBlockSize)
                                                     : pattern.maxBlockSize;
            buffer.setSize(2, numSamples, false, false, true);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample(ch, i, input[ch][(position + static_cast<size_t>(i)) % input[ch].size()]);
            position += static_cast<size_t>(numSamples);
            double rate = 48000.0;

            {
                // The host processes nothing while it restarts a plug-in.
                const std::lock_guard<std::mutex> lock(processLock);
                if (restartsSeen != findings.restarts.load())
                {
                    restartsSeen = findings.restarts.load();
                    clockStart = std::chrono::steady_clock::now();
                    secondsPlayed = 0.0;
                }
                rate = currentRate;
                for (size_t p = 0; p < bus.size(); ++p)
                {
                    auto& plugin = *bus[p];
                    // As JUCE's VST 3 client runs a process call: the mode, then the block's parameter changes
                    // (host automation), then the block.
                    const Velmora::AudioThreadScope processCall;
                    processing = &plugin;
                    plugin.setNonRealtime(pattern.offline);
                    const auto dice = random() % 64;
                    if (dice < 6)
                    {
                        plugin.automate(plugin.presetAt(random() % plugin.numPresets()));
                        ++findings.presetsAutomated;
                    }
                    else if (dice < 10)
                    {
                        plugin.setAmount(static_cast<float>(random() % 101));
                    }
                    else if (dice == 10 && p + 1 < bus.size())
                    {
                        bypassed[p] = !bypassed[p]; // the last plug-in, the bus's mastering, stays on
                    }
                    juce::MidiBuffer midi;
                    if (bypassed[p])
                        plugin.processBlockBypassed(buffer, midi);
                    else
                        plugin.processBlock(buffer, midi);
                    processing = nullptr;
                    judge(buffer, p + 1 == bus.size() ? outputBound : std::numeric_limits<float>::max());
                }
                ++cyclesPlayed;
            }

            if (pattern.paced)
            {
                secondsPlayed += numSamples / rate;
                std::this_thread::sleep_until(clockStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                               std::chrono::duration<double>(secondsPlayed)));
            }
        }
    }

    /** Every stage's output is finite; the bus's last one is also within the bound. */
    void judge(const juce::AudioBuffer<float>& buffer, float bound)
    {
        float peak = findings.peak.load();
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                const float v = buffer.getSample(ch, i);
                if (!std::isfinite(v) || std::abs(v) > bound)
                {
                    if (findings.badSamples++ == 0)
                        findings.firstBadValue = v;
                }
                else if (bound == outputBound)
                {
                    peak = std::max(peak, std::abs(v));
                }
            }
        findings.peak = peak;
    }

    /** The host's own thread: a preset chosen in its window, Amount moved, now and then a restart at another rate. */
    void actAsHost(const std::atomic<bool>& audioDone)
    {
        std::mt19937 random(11u);
        const double rates[] = { 44100.0, 48000.0, 96000.0 };
        for (int action = 1; !audioDone.load(); ++action)
        {
            // A few milliseconds apart, and a few cycles: the host's thread does as much per cycle of audio however
            // slowly the build makes the cycles run.
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
            const int due = cyclesPlayed.load() + 3;
            while (cyclesPlayed.load() < due && !audioDone.load())
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            auto& plugin = *bus[random() % bus.size()];
            if (action % pattern.restartEvery == 0)
            {
                const std::lock_guard<std::mutex> lock(processLock);
                restart(rates[random() % std::size(rates)]);
                ++findings.restarts;
            }
            else if (random() % 3 != 0)
            {
                plugin.automate(plugin.presetAt(random() % plugin.numPresets())); // outside any process call
                ++findings.presetsLoadedByHost;
            }
            else
            {
                plugin.setAmount(static_cast<float>(random() % 101));
            }
        }
    }

    const HostPattern pattern;
    std::vector<float> input[2];
    std::mutex processLock;
    std::atomic<int> cyclesPlayed { 0 };
    double currentRate = 48000.0; ///< under processLock
};

class HandOverStress : public testing::TestWithParam<HostPattern>
{
};

} // namespace

TEST_P(HandOverStress, EveryChainIsDestroyedOnceAndTheOutputStaysBounded)
{
    const auto& pattern = GetParam();
    ASSERT_GE(factoryPresets("Compress").size(), 2u) << "the factory presets are read from the source tree";
    ASSERT_GE(factoryPresets("Master").size(), 2u);
    const int liveBefore = tally().live.load();
    tally().reset();
    const auto start = std::chrono::steady_clock::now();
    {
        Session session(pattern);
        session.run();

        const auto& f = session.findings;
        EXPECT_EQ(f.badSamples.load(), 0) << "first bad sample " << f.firstBadValue.load();
        EXPECT_GT(f.peak.load(), 0.05f) << "the bus played the session";
        EXPECT_GT(f.restarts.load(), 0);
        EXPECT_GT(f.presetsAutomated.load(), 0);
        EXPECT_GT(f.presetsLoadedByHost.load(), 0);
        if (pattern.offline)
        {
            EXPECT_GT(tally().created[audioThread].load(), 0) << "an export builds automated presets in place";
        }
        if (pattern.paced)
        {
            EXPECT_EQ(tally().inRealTimeProcessCall.load(), 0)
                << "a process call in real time built or destroyed a processor";
            EXPECT_GT(tally().created[messageThread].load(), 0) << "the message thread builds automated presets";
        }

        EXPECT_TRUE(session.settle()) << "live processors " << tally().live.load() << ", in the active chains "
                                      << session.activeProcessors();
        for (const auto& plugin : session.bus)
            EXPECT_EQ(plugin->getNumRetiredChains(), 0) << plugin->getName();

        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::cout << pattern.name << ": " << seconds << " s, peak " << 20.0 * std::log10(f.peak.load())
                  << " dBFS, " << f.restarts.load() << " restarts, " << f.presetsAutomated.load()
                  << " presets automated, " << f.presetsLoadedByHost.load()
                  << " loaded by the host; processors built / destroyed by the audio thread "
                  << tally().created[audioThread].load() << " / " << tally().destroyed[audioThread].load()
                  << ", the message thread " << tally().created[messageThread].load() << " / "
                  << tally().destroyed[messageThread].load() << ", the host's thread "
                  << tally().created[hostThread].load() << " / " << tally().destroyed[hostThread].load() << "\n";
    }
    EXPECT_EQ(tally().live.load(), liveBefore) << "every processor built was destroyed";
}

// Block sizes as DAWs use them: an export in large blocks, a bounce in its 8192-sample chunks would take long to
// restart, so 1024; real-time playback in short blocks, paced by the clock.
INSTANTIATE_TEST_SUITE_P(Hosts, HandOverStress,
                         testing::Values(HostPattern { "OfflineExport", true, false, 512, 1500, 16 },
                                         HostPattern { "BounceInRealTimeMode", false, false, 1024, 800, 6 },
                                         HostPattern { "RealTimePlayback", false, true, 128, 500, 2 }),
                         [](const testing::TestParamInfo<HostPattern>& info) { return std::string(info.param.name); });
