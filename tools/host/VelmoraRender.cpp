// velmora-render: a small VST 3 host on JUCE's hosting classes.
//
//   velmora-render <plugin.vst3> <preset> <amount 0..100> <input.wav> <output.wav>
//       renders a WAV file through a plug-in preset, as a host would playing at 100 bpm.
//   velmora-render --check <plugin.vst3> --name N --vendor V --version X --presets COUNT [options]...
//       loads a built bundle as a host would and checks its identity, parameters, audio, measured preset
//       effects, the latency, tail and program name it reports, and saved states (damaged ones too); exits
//       non-zero on any failed check. The options and what they expect are in CheckOptions.cpp; --only runs
//       one check or one group of them (HostChecks.cpp lists them).
//   velmora-render --automation-timing <plugin.vst3> --bounce
//       renders 6 s as fast as it goes in real-time mode with "Preset" changed every 250 ms from the third second on,
//       and again as an export, and prints the largest difference of the two
//   velmora-render --automation-timing <plugin.vst3> [--planner]
//       plays 5 s in real time with "Preset" changed every 250 ms (with --planner while another thread plans FFTs
//       with FFTW_MEASURE) and prints how long the slowest block took.
//   velmora-render --automation-timing <plugin.vst3> --pool [--runs N] [--load PERCENT]
//       the same storm of 20 presets on a host's pool: the blocks alternate between two audio threads without
//       real-time priority, each of which also spends PERCENT of every block period on the host's other tracks (30
//       by default), and the process (the plug-in's own message thread included) is pinned to the first two cores
//       it may use (choose them with taskset); plays it N times (5 by default), each on a new instance, and prints
//       each run's slowest block and their median.
//   velmora-render --transitions <plugin.vst3> [--offline] [preset]...
//       prints how the output steps and peaks across preset changes, bypass toggles and reactivations of the
//       presets named (by default the first, the middle and the last), on low-passed noise.
//   velmora-render --entry <plugin.vst3> [--offline] [--block N] [--amount A] [--preset NAME]
//       prints how a dynamics plug-in's presets enter music while the host exports (offline, the only way it
//       plays them): chosen mid-signal after another preset, against the same preset played from the start, and
//       restarted mid-song in four block sizes (EntryMeasures.h); at Amounts 67 and 100 unless A is given, in
//       blocks of 512 unless N is, every preset unless NAME is.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <clocale>
#include <cmath>
#include <iostream>
#include <map>
#include <random>

#include "tools/host/AutomationChecks.h"
#include "tools/host/EntryMeasures.h"
#include "tools/host/HostChecks.h"
#include "tools/host/TransitionChecks.h"

namespace
{

int usage()
{
    std::cerr << "usage: velmora-render <plugin.vst3> <preset> <amount 0..100> <input.wav> <output.wav>\n"
                 "       velmora-render --check <plugin.vst3>\n"
              << velmora_host::checkOptionsUsage("                      ")
              << "       velmora-render --transitions <plugin.vst3> [--offline] [preset]...\n"
                 "       velmora-render --automation-timing <plugin.vst3> [--planner]\n"
                 "       velmora-render --automation-timing <plugin.vst3> --bounce\n"
                 "       velmora-render --automation-timing <plugin.vst3> --pool [--runs N] [--load PERCENT]\n"
                 "       velmora-render --entry <plugin.vst3> [--offline] [--block N] [--amount A] [--preset NAME]\n";
    return 2;
}

int render(const juce::StringArray& args)
{
    const juce::File bundle(juce::File::getCurrentWorkingDirectory().getChildFile(args[0]));
    const juce::String presetName = args[1];
    const float amount = args[2].getFloatValue();
    const juce::File input(juce::File::getCurrentWorkingDirectory().getChildFile(args[3]));
    const juce::File output(juce::File::getCurrentWorkingDirectory().getChildFile(args[4]));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(input));
    if (reader == nullptr)
    {
        std::cerr << "cannot read " << input.getFullPathName() << "\n";
        return 1;
    }
    const int numChannels = static_cast<int>(reader->numChannels);
    if (numChannels != 1 && numChannels != 2)
    {
        std::cerr << "the plug-ins take mono or stereo audio, not " << numChannels << " channels\n";
        return 1;
    }
    const double sampleRate = reader->sampleRate;
    const int numSamples = static_cast<int>(reader->lengthInSamples);

    juce::String error;
    auto plugin = velmora_host::loadPlugin(bundle, sampleRate, 512, error);
    if (plugin == nullptr)
    {
        std::cerr << error << "\n";
        return 1;
    }
    if (!velmora_host::setLayout(*plugin, numChannels))
    {
        std::cerr << "the plug-in refuses " << numChannels << " channels\n";
        return 1;
    }
    auto* presetParameter = velmora_host::findParameter(*plugin, "Preset");
    auto* amountParameter = velmora_host::findParameter(*plugin, "Amount");
    if (presetParameter == nullptr)
    {
        std::cerr << "the plug-in has no \"Preset\" parameter\n";
        return 1;
    }
    const int presetIndex = velmora_host::choiceIndexOf(*presetParameter, presetName);
    if (presetIndex < 0)
    {
        std::cerr << "no preset \"" << presetName << "\"; the presets are:\n";
        for (const auto& name : velmora_host::choiceTexts(*presetParameter))
            std::cerr << "  " << name << "\n";
        return 1;
    }

    juce::AudioBuffer<float> audio(numChannels, numSamples);
    reader->read(&audio, 0, numSamples, 0, true, numChannels > 1);

    plugin->prepareToPlay(sampleRate, 512);
    velmora_host::setChoice(*presetParameter, presetIndex);
    if (amountParameter != nullptr)
        amountParameter->setValueNotifyingHost(juce::jlimit(0.0f, 1.0f, amount / 100.0f));
    velmora_host::processInBlocks(*plugin, audio, 512);
    plugin->releaseResources();

    output.deleteFile();
    std::unique_ptr<juce::OutputStream> stream(output.createOutputStream());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        stream != nullptr
            ? wav.createWriterFor(stream.get(), sampleRate, static_cast<unsigned int>(numChannels), 24, {}, 0)
            : nullptr);
    if (writer == nullptr)
    {
        std::cerr << "cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    stream.release(); // the writer owns it now
    writer->writeFromAudioSampleBuffer(audio, 0, numSamples);
    std::cout << "rendered " << input.getFileName() << " through " << plugin->getName() << " \"" << presetName
              << "\" at Amount " << amount << " into " << output.getFullPathName() << "\n";
    return 0;
}

int printTransitions(const juce::StringArray& args)
{
    const juce::File bundle(juce::File::getCurrentWorkingDirectory().getChildFile(args[1]));
    bool offline = false;
    juce::StringArray presets;
    for (int i = 2; i < args.size(); ++i)
    {
        if (args[i] == "--offline")
            offline = true;
        else
            presets.add(args[i]);
    }
    const auto rows = velmora_host::measureTransitions(bundle, presets, offline);
    if (rows.empty())
    {
        std::cerr << "cannot load " << bundle.getFullPathName() << " or find its presets\n";
        return 1;
    }
    std::cout << "| " << bundle.getFileNameWithoutExtension() << (offline ? " (offline)" : " (real time)")
              << " | largest step | input's | peak | settled peak | peak rise dB |\n|---|---|---|---|---|---|\n";
    for (const auto& row : rows)
    {
        if (!row.measured)
        {
            std::cout << "| " << row.what << " | not measured | | | | |\n";
            continue;
        }
        const double rise = 20.0 * std::log10(std::max(row.peak, 1.0e-9f) / std::max(row.settledPeak, 1.0e-9f));
        std::cout << "| " << row.what << " | " << juce::String(row.largestStep, 3) << " | "
                  << juce::String(row.inputStep, 3) << " | " << juce::String(row.peak, 3) << " | "
                  << juce::String(row.settledPeak, 3) << " | " << juce::String(rise, 1) << " |\n";
    }
    return 0;
}

int printEntry(const juce::StringArray& args)
{
    velmora_host::EntryOptions options;
    options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile(args[1]);
    for (int i = 2; i < args.size(); ++i)
    {
        const auto& flag = args[i];
        if (flag == "--offline")
            continue; // the default, and the only way the presets are entered here
        if (i + 1 >= args.size())
            return usage();
        const auto& value = args[++i];
        if (flag == "--block" && value.containsOnly("0123456789") && value.getIntValue() >= 1 &&
            value.getIntValue() <= 8192)
            options.blockSize = value.getIntValue();
        else if (flag == "--amount" && value.containsOnly("0123456789.") && value.getFloatValue() <= 100.0f)
            options.amounts = { value.getFloatValue() };
        else if (flag == "--preset")
            options.preset = value;
        else
            return usage();
    }
    const auto figures = velmora_host::measureEntry(options);
    if (!figures.measured || figures.changes.empty())
    {
        std::cerr << "cannot load " << options.bundle.getFullPathName() << ", find its \"Preset\""
                  << (options.preset.isNotEmpty() ? " or its preset \"" + options.preset + "\"" : juce::String())
                  << "\n";
        return 1;
    }
    velmora_host::printEntry(figures, std::cout);
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Like many hosts (Qt-based ones among them), take the locale from the environment: the plug-ins share the
    // process and must not depend on it.
    std::setlocale(LC_ALL, "");
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add(juce::String::fromUTF8(argv[i]));

    if (args.size() >= 2 && args[0] == "--check")
    {
        std::cout << "numeric locale: " << std::setlocale(LC_NUMERIC, nullptr) << "\n";
        velmora_host::CheckOptions options;
        options.bundle = juce::File::getCurrentWorkingDirectory().getChildFile(args[1]);
        for (int i = 2; i < args.size(); ++i)
        {
            const auto& flag = args[i];
            const bool takesValue = velmora_host::checkOptionTakesValue(flag);
            if (takesValue && i + 1 >= args.size())
                return usage();
            if (!velmora_host::setCheckOption(options, flag, takesValue ? args[i + 1] : juce::String()))
            {
                std::cerr << "unknown option " << flag << "\n";
                return usage();
            }
            i += takesValue ? 1 : 0;
        }
        return velmora_host::runChecks(options);
    }

    if (args.size() >= 2 && args[0] == "--transitions")
        return printTransitions(args);
    if (args.size() >= 2 && args[0] == "--entry")
        return printEntry(args);
    if (args.size() >= 2 && args[0] == "--automation-timing" && args.contains("--bounce"))
    {
        const juce::File bundle(juce::File::getCurrentWorkingDirectory().getChildFile(args[1]));
        const auto figures = velmora_host::compareBounceWithExport(bundle);
        if (!figures.measured)
        {
            std::cerr << "cannot load " << bundle.getFullPathName() << " or find its \"Preset\"\n";
            return 1;
        }
        std::cout << bundle.getFileNameWithoutExtension() << ": a bounce in real-time mode against an export, "
                  << figures.presetChanges << " preset changes: largest difference "
                  << juce::String(figures.largestDifference, 6) << "\n";
        return 0;
    }
    if (args.size() >= 2 && args[0] == "--automation-timing" && args.contains("--pool"))
    {
        const juce::File bundle(juce::File::getCurrentWorkingDirectory().getChildFile(args[1]));
        const int runsAt = args.indexOf("--runs");
        const int runs = runsAt >= 0 && runsAt + 1 < args.size() ? args[runsAt + 1].getIntValue() : 5;
        const int loadAt = args.indexOf("--load");
        const int loadPercent = loadAt >= 0 && loadAt + 1 < args.size() ? args[loadAt + 1].getIntValue()
                                                                        : velmora_host::defaultPoolLoadPercent;
        if (runs < 1 || loadPercent < 0 || loadPercent > 90)
            return usage();
        const auto timing = velmora_host::timePresetAutomationOnAPool(bundle, runs, loadPercent / 100.0);
        if (!timing.measured)
        {
            std::cerr << (timing.cores.isEmpty()
                              ? juce::String("the process may not run on two cores")
                              : "cannot load " + bundle.getFullPathName() + " or find its \"Preset\"")
                      << "\n";
            return 1;
        }
        const auto name = bundle.getFileNameWithoutExtension();
        for (size_t r = 0; r < timing.slowestBlockMs.size(); ++r)
            std::cout << name << " on a pool (cores " << timing.cores << "), run " << r + 1 << ": slowest block "
                      << juce::String(timing.slowestBlockMs[r], 2) << " ms ("
                      << juce::String(timing.slowestBlockCpuMs[r], 2) << " ms of it on its thread's processor, which "
                      << "waited " << timing.slowestBlockSwitches[r].waits << " and was pre-empted "
                      << timing.slowestBlockSwitches[r].preempted << " times), " << timing.slowestBlockAfterChange[r]
                      << " blocks after a preset change; the slowest in which its thread gave up the processor "
                      << juce::String(timing.slowestLosingBlockMs[r], 2) << " ms\n";
        std::cout << name << " on a pool of two threads, each " << loadPercent
                  << " % busy with other tracks: median slowest block " << juce::String(timing.medianSlowestBlockMs, 2)
                  << " ms over " << timing.slowestBlockMs.size() << " runs (of those in which the thread gave up the "
                  << "processor " << juce::String(timing.medianSlowestLosingBlockMs, 2) << " ms), mean block "
                  << juce::String(timing.meanBlockMs, 3) << " ms\n";
        return 0;
    }
    if (args.size() >= 2 && args[0] == "--automation-timing")
    {
        const juce::File bundle(juce::File::getCurrentWorkingDirectory().getChildFile(args[1]));
        const bool withPlanner = args.contains("--planner");
        const auto timing = velmora_host::timePresetAutomation(bundle, withPlanner);
        if (!timing.measured)
        {
            std::cerr << "cannot load " << bundle.getFullPathName() << " or find its \"Preset\"\n";
            return 1;
        }
        std::cout << bundle.getFileNameWithoutExtension() << (withPlanner ? " with a planning thread" : "")
                  << ": slowest block " << juce::String(timing.slowestBlockMs, 2) << " ms, mean "
                  << juce::String(timing.meanBlockMs, 3) << " ms over " << timing.blocks << " blocks\n";
        return 0;
    }

    if (args.size() != 5)
        return usage();
    return render(args);
}
