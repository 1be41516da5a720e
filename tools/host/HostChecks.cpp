#include "tools/host/HostChecks.h"

#include "tools/host/FactoryClasses.h"
#include "tools/host/PluginIdentities.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "framework/StateXml.h"
#include "tools/host/IdleChecks.h"
#include "tools/host/TransitionChecks.h"
#include "tools/host/Vst3Probe.h"

namespace velmora_host
{

std::unique_ptr<juce::AudioPluginInstance> loadPlugin(const juce::File& bundle, double sampleRate, int blockSize,
                                                      juce::String& error)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    for (auto* format : formats.getFormats())
        format->findAllTypesForFile(types, bundle.getFullPathName());
    if (types.isEmpty())
    {
        error = "no VST 3 plug-in found in " + bundle.getFullPathName();
        return nullptr;
    }
    auto plugin = formats.createPluginInstance(*types[0], sampleRate, blockSize, error);
    if (plugin != nullptr)
    {
        static FixedTempoPlayHead playHead(hostTempoBpm);
        plugin->setPlayHead(&playHead);
    }
    return plugin;
}

bool setLayout(juce::AudioPluginInstance& plugin, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return plugin.setBusesLayout(layout);
}

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName(256) == name)
            return parameter;
    return nullptr;
}

static float choiceValue(juce::AudioProcessorParameter& parameter, int index)
{
    const int steps = parameter.getNumSteps();
    return steps > 1 ? static_cast<float>(index) / static_cast<float>(steps - 1) : 0.0f;
}

juce::StringArray choiceTexts(juce::AudioProcessorParameter& parameter)
{
    juce::StringArray texts;
    for (int i = 0; i < parameter.getNumSteps(); ++i)
        texts.add(parameter.getText(choiceValue(parameter, i), 1024));
    return texts;
}

int choiceIndexOf(juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    return choiceTexts(parameter).indexOf(text);
}

void setChoice(juce::AudioProcessorParameter& parameter, int index)
{
    parameter.setValueNotifyingHost(choiceValue(parameter, index));
}

void processInBlocks(juce::AudioProcessor& plugin, juce::AudioBuffer<float>& audio, int blockSize)
{
    juce::MidiBuffer midi;
    const int numChannels = audio.getNumChannels();
    for (int start = 0; start < audio.getNumSamples(); start += blockSize)
    {
        const int n = std::min(blockSize, audio.getNumSamples() - start);
        juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), numChannels, start, n);
        plugin.processBlock(block, midi);
    }
}

float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float worst = 0.0f;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            worst = std::max(worst, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
    return worst;
}

//==============================================================================
namespace
{

struct Checker
{
    int failures = 0;
    int passes = 0;

    void expect(bool condition, const juce::String& what)
    {
        if (condition)
        {
            ++passes;
            return;
        }
        ++failures;
        std::cout << "FAILED: " << what << "\n";
    }
};

juce::AudioBuffer<float> noise(int numChannels, int numSamples, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample(ch, i, uniform(random));
    return buffer;
}

juce::AudioBuffer<float> sine(int numChannels, int numSamples, double frequency, double sampleRate)
{
    juce::AudioBuffer<float> buffer(numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto value =
            static_cast<float>(0.25 * std::sin(juce::MathConstants<double>::twoPi * frequency * i / sampleRate));
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.setSample(ch, i, value);
    }
    return buffer;
}

double rms(const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += static_cast<double>(buffer.getSample(channel, i)) * buffer.getSample(channel, i);
    return std::sqrt(sum / count);
}

bool allFiniteAndBounded(const juce::AudioBuffer<float>& buffer, float limit)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float v = buffer.getSample(ch, i);
            if (!std::isfinite(v) || std::abs(v) > limit)
                return false;
        }
    return true;
}

/** The plug-in's own state inside the host's state form, replaced by other bytes (how a host would hand a
    plug-in a damaged or foreign project). */
juce::MemoryBlock withComponentState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& componentState)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    juce::MemoryBlock result;
    if (xml == nullptr)
        return result;
    for (auto* name : { "IComponent", "IEditController" })
        if (auto* child = xml->getChildByName(name))
        {
            child->deleteAllTextElements();
            child->addTextElement(componentState.toBase64Encoding());
        }
    juce::AudioProcessor::copyXmlToBinary(*xml, result);
    return result;
}

juce::MemoryBlock componentStateOf(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock result;
    auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (xml != nullptr)
        if (auto* child = xml->getChildByName("IComponent"))
            result.fromBase64Encoding(child->getAllSubText());
    return result;
}

/** Sets "name=value&name=value..." through the parameters' own value texts; false when a name is unknown. */
bool applySettings(juce::AudioProcessor& plugin, const juce::String& settings)
{
    for (const auto& setting : juce::StringArray::fromTokens(settings, "&", ""))
    {
        auto* parameter = findParameter(plugin, setting.upToFirstOccurrenceOf("=", false, false));
        if (parameter == nullptr)
            return false;
        parameter->setValueNotifyingHost(parameter->getValueForText(setting.fromFirstOccurrenceOf("=", false, false)));
    }
    return true;
}

/** The indices of the parameters other than "Preset", "Amount" and the wrapper's bypass. */
std::vector<int> otherParameters(juce::AudioProcessor& plugin)
{
    std::vector<int> indices;
    const auto& parameters = plugin.getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto name = parameters[i]->getName(64);
        if (name != "Preset" && name != "Amount" && name != "Bypass")
            indices.push_back(i);
    }
    return indices;
}

/** Every parameter's normalised value, in parameter order. */
std::vector<float> parameterValues(juce::AudioProcessor& plugin)
{
    std::vector<float> values;
    for (auto* parameter : plugin.getParameters())
        values.push_back(parameter->getValue());
    return values;
}

struct Instance
{
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::AudioProcessorParameter* preset = nullptr;
    juce::AudioProcessorParameter* amount = nullptr;
};

/** How the host runs the plug-in. Offline (a host exporting), a preset chosen through its parameter is built in
    the block it arrives with, so that what follows hears it; in real time, the plug-in builds it on its message
    thread and plays the old preset until then. */
enum class Rendering
{
    offline,
    realTime
};

Instance makeInstance(const CheckOptions& options, double sampleRate, int numChannels, int blockSize,
                      Rendering rendering = Rendering::offline)
{
    Instance instance;
    juce::String error;
    instance.plugin = loadPlugin(options.bundle, sampleRate, blockSize, error);
    if (instance.plugin == nullptr)
    {
        std::cout << "cannot load " << options.bundle.getFullPathName() << ": " << error << "\n";
        return instance;
    }
    setLayout(*instance.plugin, numChannels);
    instance.plugin->setNonRealtime(rendering == Rendering::offline);
    instance.plugin->prepareToPlay(sampleRate, blockSize);
    instance.preset = findParameter(*instance.plugin, "Preset");
    instance.amount = findParameter(*instance.plugin, "Amount");
    return instance;
}

/** Output of a fixed noise burst after the chain is rebuilt, so filter history is equal. JUCE's host skips a
    prepareToPlay with unchanged settings, hence the release first. */
juce::AudioBuffer<float> probe(juce::AudioPluginInstance& plugin, double sampleRate)
{
    plugin.releaseResources();
    plugin.prepareToPlay(sampleRate, 512);
    auto audio = noise(2, 8192, 7);
    processInBlocks(plugin, audio, 512);
    return audio;
}

/** The bundle against its row of the identity table: names, code, sub-category and class ids as the factory
    lists them. */
void checkFactoryIdentity(Checker& check, const juce::File& bundle, const juce::PluginDescription& d)
{
    const auto* identity = findPluginIdentity(bundle.getFileNameWithoutExtension());
    check.expect(identity != nullptr, "the bundle has a row in the identity table");
    if (identity == nullptr)
        return;
    check.expect(d.name == identity->name, "name \"" + d.name + "\" is \"" + identity->name + "\"");
    check.expect(d.category == identity->subCategories,
                 "category \"" + d.category + "\" is \"" + identity->subCategories + "\"");

    const auto listing = readFactoryClasses(bundle);
    check.expect(listing.error.isEmpty(), "the factory is read (" + listing.error + ")");
    const auto expectedCode = juce::String::toHexString(juce::String(manufacturerCode).toUTF8(), 4, 0) +
                              juce::String::toHexString(juce::String(identity->code).toUTF8(), 4, 0);
    int components = 0, controllers = 0;
    for (const auto& c : listing.classes)
    {
        const bool component = c.category == "Audio Module Class";
        const bool controller = c.category == "Component Controller Class";
        components += component ? 1 : 0;
        controllers += controller ? 1 : 0;
        check.expect(component || controller, "class \"" + c.name + "\" is a component or a controller");
        check.expect(c.name == identity->name, "class name \"" + c.name + "\" is \"" + identity->name + "\"");
        check.expect(c.classId.endsWithIgnoreCase(expectedCode), c.category + " id " + c.classId + " carries \"" +
                                                                     manufacturerCode + "\" and \"" + identity->code +
                                                                     "\"");
        if (component)
        {
            check.expect(c.classId == identity->componentClassId,
                         "component class id " + c.classId + " is " + identity->componentClassId);
            check.expect(c.subCategories == identity->subCategories,
                         "sub-categories \"" + c.subCategories + "\" are \"" + identity->subCategories + "\"");
        }
        if (controller)
            check.expect(c.classId == identity->controllerClassId,
                         "controller class id " + c.classId + " is " + identity->controllerClassId);
    }
    check.expect(components == 1 && controllers == 1, "the factory lists one component and one controller");
}

void checkIdentity(Checker& check, const CheckOptions& options)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat(new juce::VST3PluginFormat());
    juce::OwnedArray<juce::PluginDescription> types;
    formats.getFormat(0)->findAllTypesForFile(types, options.bundle.getFullPathName());
    check.expect(types.size() == 1, "the bundle holds one plug-in (found " + juce::String(types.size()) + ")");
    if (types.isEmpty())
        return;
    const auto& d = *types[0];
    check.expect(d.name == options.name, "name \"" + d.name + "\" is \"" + options.name + "\"");
    check.expect(d.manufacturerName == options.vendor,
                 "vendor \"" + d.manufacturerName + "\" is \"" + options.vendor + "\"");
    check.expect(d.version == options.version, "version \"" + d.version + "\" is \"" + options.version + "\"");
    check.expect(!d.isInstrument, "not an instrument");
    check.expect(d.numInputChannels == 2 && d.numOutputChannels == 2, "stereo in and out by default");
    checkFactoryIdentity(check, options.bundle, d);
}

void checkParameters(Checker& check, const CheckOptions& options, Instance& instance)
{
    check.expect(instance.preset != nullptr, "has a \"Preset\" parameter");
    if (instance.preset != nullptr)
    {
        const auto texts = choiceTexts(*instance.preset);
        check.expect(texts.size() == options.numPresets, "\"Preset\" has " + juce::String(texts.size()) +
                                                             " choices, expected " + juce::String(options.numPresets));
        for (int i = 1; i < texts.size(); ++i)
            check.expect(texts[i - 1].compareIgnoreCase(texts[i]) <= 0,
                         "choices sorted ignoring case: \"" + texts[i - 1] + "\" before \"" + texts[i] + "\"");
        // A default name that matches no preset selects the first sorted name.
        const int defaultIndex =
            juce::roundToInt(instance.preset->getDefaultValue() * (instance.preset->getNumSteps() - 1));
        check.expect(defaultIndex == options.defaultIndex, "\"Preset\" default index " + juce::String(defaultIndex) +
                                                               " is " + juce::String(options.defaultIndex));
        if (texts.contains(options.defaultPreset))
            check.expect(texts[options.defaultIndex] == options.defaultPreset,
                         "choice " + juce::String(options.defaultIndex) + " is \"" + options.defaultPreset + "\"");
        else
            check.expect(options.defaultIndex == 0, "a default matching no preset selects index 0");
        check.expect(instance.preset->getCurrentValueAsText() == texts[options.defaultIndex],
                     "a new instance is on \"" + texts[options.defaultIndex] + "\", not \"" +
                         instance.preset->getCurrentValueAsText() + "\"");
    }

    // Hosts list the programs; a program without a name fails the VST 3 validator.
    const auto programs = vst3ProgramNames(*instance.plugin);
    check.expect(programs == juce::StringArray { options.name }, "one program, named \"" + options.name +
                                                                     "\" (the program lists hold \"" +
                                                                     programs.joinIntoString("\", \"") + "\")");

    if (!options.hasAmount)
    {
        check.expect(instance.amount == nullptr, "has no \"Amount\" parameter");
        return;
    }

    check.expect(instance.amount != nullptr, "has an \"Amount\" parameter");
    if (instance.amount != nullptr)
    {
        check.expect(std::abs(instance.amount->getDefaultValue() - 0.67f) < 1.0e-6f,
                     "\"Amount\" default is 67 of 0 to 100 (normalised " +
                         juce::String(instance.amount->getDefaultValue()) + ")");
        check.expect(std::abs(instance.amount->getText(0.0f, 64).getFloatValue()) < 1.0e-6f, "\"Amount\" starts at 0");
        check.expect(std::abs(instance.amount->getText(1.0f, 64).getFloatValue() - 100.0f) < 1.0e-4f,
                     "\"Amount\" ends at 100");
        check.expect(std::abs(instance.amount->getText(0.5f, 64).getFloatValue() - 50.0f) < 1.0e-3f,
                     "\"Amount\" is linear");
    }
}

void checkAudio(Checker& check, const CheckOptions& options)
{
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const int numChannels : { 1, 2 })
        {
            auto instance = makeInstance(options, sampleRate, numChannels, 4096);
            if (instance.plugin == nullptr)
            {
                check.expect(false, "load at " + juce::String(sampleRate));
                continue;
            }
            check.expect(instance.plugin->getTotalNumOutputChannels() == numChannels,
                         juce::String(numChannels) + " channel layout accepted");
            const juce::String where = juce::String(sampleRate) + " Hz, " + juce::String(numChannels) + " ch";
            if (instance.amount != nullptr)
                instance.amount->setValueNotifyingHost(1.0f);
            juce::MidiBuffer midi;
            for (const int blockSize : { 0, 1, 2, 3, 17, 64, 511, 512, 1023, 1024, 1025, 2048, 4095, 4096, 0 })
            {
                auto audio = noise(numChannels, std::max(blockSize, 1), static_cast<unsigned>(blockSize));
                juce::AudioBuffer<float> block(audio.getArrayOfWritePointers(), numChannels, 0, blockSize);
                instance.plugin->processBlock(block, midi);
                check.expect(allFiniteAndBounded(audio, 16.0f),
                             "finite, bounded output, block of " + juce::String(blockSize) + " at " + where);
            }
            // Every preset runs at this format.
            if (instance.preset != nullptr)
                for (int p = 0; p < instance.preset->getNumSteps(); ++p)
                {
                    setChoice(*instance.preset, p);
                    auto audio = noise(numChannels, 4096, static_cast<unsigned>(p));
                    processInBlocks(*instance.plugin, audio, 333);
                    check.expect(allFiniteAndBounded(audio, 16.0f),
                                 "finite output of preset " + juce::String(p) + " at " + where);
                }
        }
}

/** The 60 dB decay time of an octave band of the response (both channels' energy), read off its backward-
    integrated (Schroeder) curve between -5 and -35 dB. */
double octaveBandDecaySeconds(const juce::AudioBuffer<float>& response, int start, double centreHz, double sampleRate)
{
    const int n = response.getNumSamples() - start;
    std::vector<double> energy(static_cast<size_t>(n), 0.0);
    for (int ch = 0; ch < response.getNumChannels(); ++ch)
    {
        std::vector<float> band(response.getReadPointer(ch) + start, response.getReadPointer(ch) + start + n);
        for (int k = 0; k < 2; ++k)
            for (const auto& coefficients :
                 { juce::IIRCoefficients::makeHighPass(sampleRate, centreHz / std::sqrt(2.0), 0.7071),
                   juce::IIRCoefficients::makeLowPass(sampleRate, centreHz * std::sqrt(2.0), 0.7071) })
            {
                juce::IIRFilter filter;
                filter.setCoefficients(coefficients);
                filter.processSamples(band.data(), n);
            }
        for (int i = 0; i < n; ++i)
            energy[static_cast<size_t>(i)] +=
                static_cast<double>(band[static_cast<size_t>(i)]) * band[static_cast<size_t>(i)];
    }
    for (int i = n - 1; i > 0; --i)
        energy[static_cast<size_t>(i - 1)] += energy[static_cast<size_t>(i)];
    double st = 0, sd = 0, stt = 0, std_ = 0;
    int count = 0;
    for (int i = 0; i < n; ++i)
    {
        const double db = 10.0 * std::log10(energy[static_cast<size_t>(i)] / energy[0]);
        if (db > -5.0)
            continue;
        if (db < -35.0)
            break;
        const double t = i / sampleRate;
        st += t;
        sd += db;
        stt += t * t;
        std_ += t * db;
        ++count;
    }
    if (count < 2)
        return 0.0;
    return -60.0 / ((count * std_ - st * sd) / (count * stt - st * st));
}

/** "decay:preset,amount,band centre Hz,expected seconds,tolerance seconds": the octave band's decay time of the
    response to an impulse in both channels (the dry impulse at sample 0 left out). */
void checkDecay(Checker& check, const CheckOptions& options, const juce::String& measure)
{
    const double sampleRate = 48000.0;
    const auto fields = juce::StringArray::fromTokens(measure.fromFirstOccurrenceOf(":", false, false), ",", "");
    if (fields.size() != 5)
    {
        check.expect(false, "decay check \"" + measure + "\" has five fields");
        return;
    }
    auto instance = makeInstance(options, sampleRate, 2, 512);
    const int index = instance.preset != nullptr ? choiceIndexOf(*instance.preset, fields[0]) : -1;
    check.expect(index >= 0 && instance.amount != nullptr, "preset \"" + fields[0] + "\" exists");
    if (index < 0 || instance.amount == nullptr)
        return;
    setChoice(*instance.preset, index);
    instance.amount->setValueNotifyingHost(fields[1].getFloatValue() / 100.0f);
    const double expected = fields[3].getDoubleValue();
    // Silence first, so the new chain's level ramps have run out; then the impulse and its tail.
    juce::AudioBuffer<float> settle(2, 4096);
    settle.clear();
    processInBlocks(*instance.plugin, settle, 512);
    juce::AudioBuffer<float> response(2, static_cast<int>(sampleRate * (expected * 0.8 + 0.5)));
    response.clear();
    response.setSample(0, 0, 1.0f);
    response.setSample(1, 0, 1.0f);
    processInBlocks(*instance.plugin, response, 512);
    const double measured = octaveBandDecaySeconds(response, 1, fields[2].getDoubleValue(), sampleRate);
    check.expect(std::abs(measured - expected) <= fields[4].getDoubleValue(),
                 "\"" + fields[0] + "\" at Amount " + fields[1] + ": " + fields[2] + " Hz band decays in " +
                     juce::String(measured, 3) + " s, expected " + fields[3] + " +- " + fields[4] + " s");
}

void checkMeasures(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    for (const auto& measure : options.measures)
    {
        if (measure.startsWith("decay:"))
        {
            checkDecay(check, options, measure);
            continue;
        }
        const auto fields = juce::StringArray::fromTokens(measure, ",", "");
        // A sixth field "side" plays the sine in antiphase (right = -left): the measure of a stereo width.
        const bool side = fields.size() == 6 && fields[5] == "side";
        if (fields.size() != 5 && !side)
        {
            check.expect(false, "measure \"" + measure + "\" has five fields, or a sixth \"side\"");
            continue;
        }
        const auto preset = fields[0];
        // "-": the preset as it loads.
        const bool byAmount = !fields[1].containsChar('=') && fields[1] != "-";
        const float amount = fields[1].getFloatValue();
        const double frequency = fields[2].getDoubleValue();
        const double expectedDb = fields[3].getDoubleValue();
        const double toleranceDb = fields[4].getDoubleValue();

        auto instance = makeInstance(options, sampleRate, 2, 512);
        if (instance.plugin == nullptr || instance.preset == nullptr || (byAmount && instance.amount == nullptr))
        {
            check.expect(false, "load for measure \"" + measure + "\"");
            continue;
        }
        const int index = choiceIndexOf(*instance.preset, preset);
        check.expect(index >= 0, "preset \"" + preset + "\" exists");
        if (index < 0)
            continue;
        setChoice(*instance.preset, index);
        if (byAmount)
            instance.amount->setValueNotifyingHost(amount / 100.0f);
        else if (fields[1] != "-")
            check.expect(applySettings(*instance.plugin, fields[1]), "the parameters of \"" + fields[1] + "\" exist");

        // One second; the gain is read over the last half, a whole number of periods for the frequencies used.
        const int length = 48000;
        auto audio = sine(2, length, frequency, sampleRate);
        if (side)
            audio.applyGain(1, 0, length, -1.0f);
        const double inputRms = rms(audio, 0, length / 2, length / 2);
        processInBlocks(*instance.plugin, audio, 512);
        for (int ch = 0; ch < 2; ++ch)
        {
            const double gainDb = 20.0 * std::log10(rms(audio, ch, length / 2, length / 2) / inputRms);
            check.expect(std::abs(gainDb - expectedDb) <= toleranceDb,
                         "\"" + preset + "\" at " + (byAmount ? "Amount " : "") + fields[1] + ": " + fields[2] +
                             " Hz gain " + juce::String(gainDb, 3) + " dB, expected " + fields[3] + " +- " + fields[4] +
                             " dB (channel " + juce::String(ch) + ")");
        }
    }
}

/** Each side's first echo through the VST 3 interface at the host's tempo: an impulse finds where it starts (the
    output is exactly silent before it), a 1 kHz burst of 20 periods measures its signed gain. Mono runs the left
    side's settings. */
void checkEchoes(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    for (const auto& echo : options.echoes)
    {
        const auto fields = juce::StringArray::fromTokens(echo, ",", "");
        if (fields.size() != 7)
        {
            check.expect(false, "echo \"" + echo + "\" has seven fields");
            continue;
        }
        const int delays[2] = { fields[2].getIntValue(), fields[3].getIntValue() };
        const double gains[2] = { fields[4].getDoubleValue(), fields[5].getDoubleValue() };
        const double tolerance = fields[6].getDoubleValue();
        const int length = std::max(delays[0], delays[1]) + 2000;
        const int burst = 960;

        for (const int numChannels : { 2, 1 })
        {
            const juce::String where =
                "\"" + fields[0] + "\" at Amount " + fields[1] + ", " + juce::String(numChannels) + " ch";
            auto run = [&](const juce::AudioBuffer<float>& input)
            {
                auto instance = makeInstance(options, sampleRate, numChannels, 512);
                auto audio = input;
                if (instance.plugin == nullptr || instance.preset == nullptr || instance.amount == nullptr)
                {
                    check.expect(false, "load for " + where);
                    return audio;
                }
                // Amount first: the preset's chain then starts on its values, with no level ramp under the echoes.
                instance.amount->setValueNotifyingHost(fields[1].getFloatValue() / 100.0f);
                const int index = choiceIndexOf(*instance.preset, fields[0]);
                check.expect(index >= 0, "preset \"" + fields[0] + "\" exists");
                setChoice(*instance.preset, std::max(index, 0));
                processInBlocks(*instance.plugin, audio, 512);
                return audio;
            };

            juce::AudioBuffer<float> impulse(numChannels, length);
            impulse.clear();
            for (int ch = 0; ch < numChannels; ++ch)
                impulse.setSample(ch, 0, 1.0f);
            const auto impulseOut = run(impulse);

            juce::AudioBuffer<float> tone(numChannels, length);
            tone.clear();
            for (int i = 0; i < burst; ++i)
                for (int ch = 0; ch < numChannels; ++ch)
                    tone.setSample(ch, i,
                                   static_cast<float>(
                                       0.5 * std::sin(juce::MathConstants<double>::twoPi * 1000.0 * i / sampleRate)));
            const auto toneOut = run(tone);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                const juce::String side = ch == 0 ? "left" : "right";
                int first = 0;
                for (int i = 1; i < length && first == 0; ++i)
                    if (impulseOut.getSample(ch, i) != 0.0f)
                        first = i;
                if (gains[ch] != 0.0)
                    check.expect(first == delays[ch], where + ": the " + side + " echo starts " + juce::String(first) +
                                                          " samples late, expected " + juce::String(delays[ch]));
                else
                    check.expect(first == 0,
                                 where + ": no " + side + " echo (found one at " + juce::String(first) + ")");

                // Least squares over the middle half of the burst's echo: y = a sin + b cos; the sign is a's.
                const double omega = juce::MathConstants<double>::twoPi * 1000.0 / sampleRate;
                double ys = 0, yc = 0, ss = 0, cc = 0, sc = 0;
                for (int i = burst / 4; i < burst * 3 / 4; ++i)
                {
                    const double s = std::sin(omega * i), c = std::cos(omega * i);
                    const double y = toneOut.getSample(ch, delays[ch] + i);
                    ys += y * s;
                    yc += y * c;
                    ss += s * s;
                    cc += c * c;
                    sc += s * c;
                }
                const double det = ss * cc - sc * sc;
                const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
                const double gain = std::copysign(std::sqrt(a * a + b * b), a) / 0.5;
                check.expect(std::abs(gain - gains[ch]) <= tolerance,
                             where + ": the " + side + " echo's gain at 1 kHz is " + juce::String(gain, 4) +
                                 ", expected " + juce::String(gains[ch], 4) + " +- " + fields[6]);
            }
        }
    }
}

/** The parameters a preset sets (Spectrel's bands), as the plug-in's saved state holds them after the host
    chose the preset. JUCE's host keeps its own copy of a value the plug-in changes during a block (it hands
    the plug-in's reports to the controller only), so the state is where a host reads them back. */
void checkPresetValues(Checker& check, const CheckOptions& options)
{
    for (const auto& entry : options.presetValues)
    {
        const auto preset = entry.upToFirstOccurrenceOf(":", false, false);
        auto instance = makeInstance(options, 48000.0, 2, 512);
        if (instance.plugin == nullptr || instance.preset == nullptr)
        {
            check.expect(false, "load for the values of \"" + preset + "\"");
            continue;
        }
        const juce::String where = preset.isEmpty() ? juce::String("a new instance") : "\"" + preset + "\"";
        if (preset.isNotEmpty())
        {
            const int index = choiceIndexOf(*instance.preset, preset);
            check.expect(index >= 0, "preset \"" + preset + "\" exists");
            if (index < 0)
                continue;
            // Through another preset first, so that every value the preset shows is written, not left standing.
            for (const int step : { (index + 1) % instance.preset->getNumSteps(), index })
            {
                setChoice(*instance.preset, step);
                auto audio = noise(2, 512, 5);
                processInBlocks(*instance.plugin, audio, 512);
            }
        }
        juce::MemoryBlock saved;
        instance.plugin->getStateInformation(saved);
        const auto component = componentStateOf(saved);
        auto xml = Velmora::parseStateBlock(component.getData(), static_cast<int>(component.getSize()));
        check.expect(xml != nullptr, "the state of " + where + " reads");
        if (xml == nullptr)
            continue;
        for (const auto& setting :
             juce::StringArray::fromTokens(entry.fromFirstOccurrenceOf(":", false, false), "&", ""))
        {
            const auto id = setting.upToFirstOccurrenceOf("=", false, false);
            const auto expected = setting.fromFirstOccurrenceOf("=", false, false).getFloatValue();
            auto* element = xml->getChildByAttribute("id", id);
            check.expect(element != nullptr, "the state of " + where + " holds \"" + id + "\"");
            if (element == nullptr)
                continue;
            const auto value = static_cast<float>(element->getDoubleAttribute("value"));
            check.expect(std::abs(value - expected) <= 1.0e-5f * std::max(1.0f, std::abs(expected)),
                         where + " holds \"" + id + "\" " + juce::String(value) + ", expected " +
                             juce::String(expected));
        }
    }
}

/** The frequency of a steady tone from its first and last rising zero crossings in [start, start + count). */
double zeroCrossingHz(const juce::AudioBuffer<float>& buffer, int channel, int start, int count, double sampleRate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (int i = start + 1; i < start + count; ++i)
    {
        const float a = buffer.getSample(channel, i - 1), b = buffer.getSample(channel, i);
        if (a < 0.0f && b >= 0.0f)
        {
            const double t = (i - 1) + static_cast<double>(a) / static_cast<double>(a - b);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    return crossings < 2 ? 0.0 : sampleRate * (crossings - 1) / (last - first);
}

void checkPitches(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    for (const auto& pitch : options.pitches)
    {
        const auto fields = juce::StringArray::fromTokens(pitch, ",", "");
        if (fields.size() != 7)
        {
            check.expect(false, "pitch check \"" + pitch + "\" has seven fields");
            continue;
        }
        auto instance = makeInstance(options, sampleRate, 2, 512);
        auto* scale = instance.plugin != nullptr ? findParameter(*instance.plugin, "Scale") : nullptr;
        auto* quality = instance.plugin != nullptr ? findParameter(*instance.plugin, "Quality") : nullptr;
        if (instance.preset == nullptr || instance.amount == nullptr || scale == nullptr || quality == nullptr)
        {
            check.expect(false, "load with \"Scale\" and \"Quality\" for pitch check \"" + pitch + "\"");
            continue;
        }
        const int presetIndex = choiceIndexOf(*instance.preset, fields[0]);
        const int scaleIndex = choiceIndexOf(*scale, fields[2]);
        const int qualityIndex = choiceIndexOf(*quality, fields[3]);
        check.expect(presetIndex >= 0 && scaleIndex >= 0 && qualityIndex >= 0,
                     "preset, scale and quality of \"" + pitch + "\" exist");
        if (presetIndex < 0 || scaleIndex < 0 || qualityIndex < 0)
            continue;
        setChoice(*instance.preset, presetIndex);
        instance.amount->setValueNotifyingHost(fields[1].getFloatValue() / 100.0f);
        setChoice(*scale, scaleIndex);
        setChoice(*quality, qualityIndex);

        // Three seconds of the tone; the frequency is read over the last half second.
        const int length = 3 * 48000;
        auto audio = sine(2, length, fields[4].getDoubleValue(), sampleRate);
        processInBlocks(*instance.plugin, audio, 512);
        for (int ch = 0; ch < 2; ++ch)
        {
            const double hz = zeroCrossingHz(audio, ch, length - 24000, 24000, sampleRate);
            const double cents = hz > 0.0 ? 1200.0 * std::log2(hz / fields[5].getDoubleValue()) : 1e9;
            check.expect(std::abs(cents) <= fields[6].getDoubleValue(),
                         "\"" + fields[0] + "\" at Amount " + fields[1] + ", " + fields[2] + " " + fields[3] + ": " +
                             fields[4] + " Hz comes out at " + juce::String(hz, 2) + " Hz, expected " + fields[5] +
                             " Hz +- " + fields[6] + " cents (channel " + juce::String(ch) + ")");
        }
    }
}

void checkStates(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    auto original = makeInstance(options, sampleRate, 2, 512);
    if (original.plugin == nullptr || original.preset == nullptr || (options.hasAmount && original.amount == nullptr))
    {
        check.expect(false, "load for the state checks");
        return;
    }
    const int otherIndex = (options.defaultIndex + 3) % std::max(original.preset->getNumSteps(), 1);
    setChoice(*original.preset, otherIndex);
    if (original.amount != nullptr)
        original.amount->setValueNotifyingHost(0.25f);
    auto warmUp = noise(2, 512, 1);
    processInBlocks(*original.plugin, warmUp, 512);
    // The plug-in's own further parameters (Spectrel's bands) move off the preset's values too.
    const auto others = otherParameters(*original.plugin);
    for (size_t i = 0; i < others.size(); ++i)
        original.plugin->getParameters()[others[i]]->setValueNotifyingHost(0.2f + 0.07f * static_cast<float>(i));
    processInBlocks(*original.plugin, warmUp, 512);

    juce::MemoryBlock saved;
    original.plugin->getStateInformation(saved);
    const auto component = componentStateOf(saved);
    check.expect(component.getSize() > 8, "the saved state holds the plug-in's block");
    {
        auto xml = Velmora::parseStateBlock(component.getData(), static_cast<int>(component.getSize()));
        check.expect(xml != nullptr && xml->hasTagName("Velmora") &&
                         xml->getStringAttribute("Plugin") == options.name &&
                         xml->getStringAttribute("Version") == options.version,
                     "the saved block is the \"Velmora\" document of \"" + options.name + "\" " + options.version);
    }

    // Round trip into a fresh instance: same parameters, same audio.
    auto restored = makeInstance(options, sampleRate, 2, 512);
    restored.plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    check.expect(restored.preset->getValue() == original.preset->getValue(),
                 "round trip keeps \"Preset\" (" + restored.preset->getCurrentValueAsText() + ")");
    if (original.amount != nullptr)
        check.expect(std::abs(restored.amount->getValue() - original.amount->getValue()) < 1.0e-6f,
                     "round trip keeps \"Amount\" (" + juce::String(restored.amount->getValue()) + ")");
    for (const int i : others)
    {
        auto* was = original.plugin->getParameters()[i];
        auto* is = restored.plugin->getParameters()[i];
        // By text: the host keeps the value it set, the plug-in may have snapped it to its steps.
        check.expect(is->getCurrentValueAsText() == was->getCurrentValueAsText(),
                     "round trip keeps \"" + was->getName(64) + "\" (" + is->getCurrentValueAsText() + ", was " +
                         was->getCurrentValueAsText() + ")");
    }
    const auto expected = probe(*original.plugin, sampleRate);
    const auto got = probe(*restored.plugin, sampleRate);
    check.expect(maxDifference(expected, got) < 1.0e-6f,
                 "round trip gives the same audio (max difference " + juce::String(maxDifference(expected, got)) + ")");

    // Damaged and foreign states change nothing.
    std::vector<std::pair<juce::String, juce::MemoryBlock>> bad;
    std::mt19937 random(11);
    for (const int size : { 0, 1, 4, 8, 9, 64, 1000, 70000 })
    {
        juce::MemoryBlock bytes(static_cast<size_t>(size));
        for (int i = 0; i < size; ++i)
            static_cast<char*>(bytes.getData())[i] = static_cast<char>(random());
        bad.emplace_back("random bytes (" + juce::String(size) + ")", bytes);
        // Random bytes behind a valid header and a length that runs past the data.
        if (size >= 8)
        {
            auto framed = bytes;
            const juce::uint32 header[2] = { juce::ByteOrder::swapIfBigEndian(0x21324356u),
                                             juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint32>(size * 3)) };
            framed.copyFrom(header, 0, sizeof(header));
            bad.emplace_back("garbage after a valid header (" + juce::String(size) + ")", framed);
        }
    }
    for (const size_t cut :
         { size_t(1), size_t(7), size_t(8), size_t(9), component.getSize() / 2, component.getSize() - 40 })
        if (cut < component.getSize())
            bad.emplace_back("state cut to " + juce::String(static_cast<int>(cut)) + " bytes",
                             juce::MemoryBlock(component.getData(), cut));
    {
        auto xml = Velmora::parseStateBlock(component.getData(), static_cast<int>(component.getSize()));
        if (xml != nullptr)
        {
            auto foreign = *xml;
            foreign.setAttribute("Plugin", options.name + "X");
            juce::MemoryBlock block;
            juce::AudioProcessor::copyXmlToBinary(foreign, block);
            bad.emplace_back("a state of another plug-in", block);

            auto noName = *xml;
            noName.removeAttribute("Plugin");
            block.reset();
            juce::AudioProcessor::copyXmlToBinary(noName, block);
            bad.emplace_back("a state without \"Plugin\"", block);

            auto wrongRoot = *xml;
            wrongRoot.setTagName("Other");
            block.reset();
            juce::AudioProcessor::copyXmlToBinary(wrongRoot, block);
            bad.emplace_back("a state with another root", block);

            // Crafted documents: entities that expand without end, elements nested beyond any parser's stack, and
            // elements wider than any state of ours, which JUCE's elements take in in time in the square of their
            // width.
            const auto text = xml->toString(juce::XmlElement::TextFormat().singleLine());
            const auto withText = [](const juce::String& document)
            {
                const auto utf8 = document.toStdString();
                juce::MemoryBlock block;
                juce::MemoryOutputStream out(block, false);
                out.writeInt(0x21324356);
                out.writeInt(static_cast<int>(utf8.size()));
                out.write(utf8.data(), utf8.size());
                out.writeByte(0);
                return block;
            };
            juce::String entities = "<!DOCTYPE Velmora [<!ENTITY a \"1234567890\">";
            for (const char* name : { "b", "c", "d", "e", "f", "g", "h" })
            {
                const juce::String previous = juce::String::charToString(static_cast<juce::juce_wchar>(name[0] - 1));
                entities += "<!ENTITY " + juce::String(name) + " \"" +
                            juce::String::repeatedString("&" + previous + ";", 10) + "\">";
            }
            entities += "]>";
            bad.emplace_back("a state whose entities expand without end",
                             withText(text.replace("?>", "?>" + entities).replace("Version=\"", "Version=\"&h;")));
            bad.emplace_back(
                "a state nesting elements 30000 deep",
                withText(text.replace("</Velmora>", juce::String::repeatedString("<a>", 30000) +
                                                        juce::String::repeatedString("</a>", 30000) + "</Velmora>")));

            // The wide documents choose another preset, so that one taken in would show in the parameters too.
            auto moved = *xml;
            for (auto* param : moved.getChildWithTagNameIterator("PARAM"))
                if (param->getStringAttribute("id") == "Preset")
                    param->setAttribute("value", (otherIndex + 1) % std::max(original.preset->getNumSteps(), 1));
            const auto movedText = moved.toString(juce::XmlElement::TextFormat().singleLine());
            for (const int count : { 20000, 80000 })
            {
                // Grown as a std::string: a juce::String grows by what is appended, so this would copy it 80,000 times.
                std::string attributes;
                for (int i = 0; i < count; ++i)
                    attributes += " a" + std::to_string(i) + "=\"1\"";
                bad.emplace_back("a state whose root has " + juce::String(count) + " attributes",
                                 withText(movedText.replace("<Velmora ", "<Velmora" + juce::String(attributes) + " ")));
            }
            bad.emplace_back(
                "a state whose root has 80000 children",
                withText(movedText.replace("</Velmora>", juce::String::repeatedString("<a/>", 80000) + "</Velmora>")));
            bad.emplace_back(
                "a state with an attribute value of 1 MB",
                withText(movedText.replace("Version=\"",
                                           "Note=\"" + juce::String::repeatedString("x", 1 << 20) + "\" Version=\"")));
        }
    }

    for (const auto& [what, bytes] : bad)
    {
        auto victim = makeInstance(options, sampleRate, 2, 512);
        victim.plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        const auto valuesBefore = parameterValues(*victim.plugin);

        const auto hostState = withComponentState(saved, bytes);
        const auto started = std::chrono::steady_clock::now();
        victim.plugin->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

        check.expect(seconds < 2.0, what + " is refused at once (" + juce::String(seconds, 3) + " s)");

        check.expect(parameterValues(*victim.plugin) == valuesBefore, what + " leaves the parameters unchanged");
        const auto after = probe(*victim.plugin, sampleRate);
        check.expect(maxDifference(expected, after) < 1.0e-6f, what + " leaves the audio unchanged");
    }
}

/** What a plug-in tells the host: its latency (read through its VST 3 interface, as a host reads it after
    activation) and its tail. */
struct Reported
{
    int latency = 0;
    double tailSeconds = 0.0;
};

Reported reported(juce::AudioPluginInstance& plugin)
{
    return { vst3LatencySamples(plugin), plugin.getTailLengthSeconds() };
}

/** A host's message thread keeps running its loop: parameter changes reach the plug-in's controller, and what
    the plug-in's timers tell the host (on Linux through the host's run loop) arrives. Runs it for a while. */
void letTheMessageLoopRun(int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
}

/** A parameter a host changes reaches the plug-in with its next block (JUCE's host queues it for the audio
    thread and the edit controller): runs one block of noise and the message loop. */
void deliverParameterChanges(juce::AudioPluginInstance& plugin)
{
    auto lead = noise(2, 512, 1);
    processInBlocks(plugin, lead, 512);
    letTheMessageLoopRun(20);
}
/** Activates the plug-in anew, as a host restarts it, and answers what it reports before its first block. */
Reported activate(juce::AudioPluginInstance& plugin, double sampleRate)
{
    plugin.releaseResources();
    plugin.prepareToPlay(sampleRate, 512);
    return reported(plugin);
}

bool sameTail(double a, double b, double sampleRate)
{
    if (std::isinf(a) || std::isinf(b))
        return a == b;
    return std::abs(a - b) <= 1.0 / sampleRate; // the host hears whole samples
}

/** What the plug-in's audio thread noticed reaches the host from the plug-in's message thread: waits up to two
    seconds for it, then answers whether it came. */
template <typename Done> bool eventually(Done&& done)
{
    for (int i = 0; i < 400 && !done(); ++i)
        letTheMessageLoopRun(5);
    return done();
}

/** What the plug-in tells the host from its message thread (its timer comes round every 33 ms, later on a busy
    machine): the latency and tail the host reads once they have stayed the same for 120 ms, within about a second. */
Reported settledReport(juce::AudioPluginInstance& plugin)
{
    auto last = reported(plugin);
    for (int i = 0; i < 10; ++i)
    {
        letTheMessageLoopRun(120);
        const auto now = reported(plugin);
        if (now.latency == last.latency && now.tailSeconds == last.tailSeconds)
            break;
        last = now;
    }
    return last;
}

/** The latency and the tail a host reads right after activating the plug-in, before its first block, must be the
    ones the running chain has: for every preset at three rates, against the expected latencies given, and again
    after a preset change that arrives while the plug-in runs (as host automation brings it). */
void checkLatencyAndTail(Checker& check, const CheckOptions& options)
{
    std::map<std::pair<int, int>, Reported> settled; // (rate, preset index)
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        auto instance = makeInstance(options, sampleRate, 2, 512);
        if (instance.plugin == nullptr || instance.preset == nullptr)
        {
            check.expect(false, "load for the latency checks at " + juce::String(sampleRate));
            continue;
        }
        const auto texts = choiceTexts(*instance.preset);
        for (int p = 0; p < texts.size(); ++p)
        {
            // The choice reaches the plug-in while it plays; later the host activates it anew (a restart, a
            // change of rate).
            setChoice(*instance.preset, p);
            deliverParameterChanges(*instance.plugin);
            const juce::String where = "\"" + texts[p] + "\" at " + juce::String(sampleRate) + " Hz";
            const auto before = activate(*instance.plugin, sampleRate);
            auto audio = noise(2, 2048, static_cast<unsigned>(p));
            processInBlocks(*instance.plugin, audio, 512);
            // What the blocks noticed (the host tempo moves a delay's tail) arrives.
            const auto after = settledReport(*instance.plugin);
            check.expect(before.latency == after.latency, where + ": latency right after activation " +
                                                              juce::String(before.latency) +
                                                              " is the running chain's " + juce::String(after.latency));
            check.expect(sameTail(before.tailSeconds, after.tailSeconds, sampleRate),
                         where + ": tail right after activation " + juce::String(before.tailSeconds) +
                             " s is the running chain's " + juce::String(after.tailSeconds) + " s");
            check.expect(before.tailSeconds + 1.0 / sampleRate >= before.latency / sampleRate,
                         where + ": the tail (" + juce::String(before.tailSeconds) + " s) covers the latency");
            settled[{ static_cast<int>(sampleRate), p }] = after;
        }
    }

    for (const auto& entry : options.latencies)
    {
        const auto fields = juce::StringArray::fromTokens(entry, ",", "");
        auto probe = makeInstance(options, 48000.0, 2, 512);
        const int index = fields.size() == 3 && probe.preset != nullptr ? choiceIndexOf(*probe.preset, fields[0]) : -1;
        const auto found = settled.find({ fields[1].getIntValue(), index });
        check.expect(found != settled.end(), "latency check \"" + entry + "\" names a preset and a checked rate");
        if (found != settled.end())
            check.expect(found->second.latency == fields[2].getIntValue(),
                         "\"" + fields[0] + "\" at " + fields[1] + " Hz reports " +
                             juce::String(found->second.latency) + " samples of latency, expected " + fields[2]);
    }

    // Preset changes while the plug-in plays in real time: no new activation; the plug-in's message thread builds
    // each and the host learns of it from there.
    auto instance = makeInstance(options, 48000.0, 2, 512, Rendering::realTime);
    if (instance.plugin == nullptr || instance.preset == nullptr)
        return;
    const auto texts = choiceTexts(*instance.preset);
    for (int step = 0; step < texts.size(); ++step)
    {
        const int p = (step * 5 + 1) % texts.size(); // every preset, each from another one
        setChoice(*instance.preset, p);
        auto audio = noise(2, 1024, static_cast<unsigned>(step));
        processInBlocks(*instance.plugin, audio, 512);
        const auto expected = settled[{ 48000, p }];
        const bool arrived = eventually(
            [&]
            {
                const auto now = reported(*instance.plugin);
                return now.latency == expected.latency && sameTail(now.tailSeconds, expected.tailSeconds, 48000.0);
            });
        const auto now = reported(*instance.plugin);
        check.expect(arrived, "after changing to \"" + texts[p] + "\" while running, the host is told latency " +
                                  juce::String(expected.latency) + " and tail " + juce::String(expected.tailSeconds) +
                                  " s (has " + juce::String(now.latency) + " and " + juce::String(now.tailSeconds) +
                                  " s)");
    }
}

/** A host that bypasses the plug-in through its bypass parameter keeps compensating the latency: the bypassed
    audio must come out exactly as late as the reported latency, for every preset. */
void checkBypassKeepsTheLatency(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    auto instance = makeInstance(options, sampleRate, 2, 512);
    if (instance.plugin == nullptr || instance.preset == nullptr)
    {
        check.expect(false, "load for the bypass checks");
        return;
    }
    auto* bypass = instance.plugin->getBypassParameter();
    check.expect(bypass != nullptr, "has the host's bypass parameter");
    if (bypass == nullptr)
        return;
    const auto texts = choiceTexts(*instance.preset);
    for (int p = 0; p < texts.size(); ++p)
    {
        bypass->setValueNotifyingHost(0.0f);
        setChoice(*instance.preset, p);
        deliverParameterChanges(*instance.plugin);
        const int latency = activate(*instance.plugin, sampleRate).latency;

        bypass->setValueNotifyingHost(1.0f);
        const int length = latency + 2048;
        juce::AudioBuffer<float> audio(2, length);
        audio.clear();
        audio.setSample(0, 700, 1.0f);
        audio.setSample(1, 700, 0.5f);
        processInBlocks(*instance.plugin, audio, 512);
        int found = -1;
        float peak = 0.0f;
        for (int i = 0; i < length; ++i)
            if (std::abs(audio.getSample(0, i)) > peak)
            {
                peak = std::abs(audio.getSample(0, i));
                found = i;
            }
        check.expect(found == 700 + latency && std::abs(peak - 1.0f) < 1.0e-6f &&
                         std::abs(audio.getSample(1, found) - 0.5f) < 1.0e-6f,
                     "\"" + texts[p] + "\" bypassed gives the input back " + juce::String(found - 700) +
                         " samples late, its latency being " + juce::String(latency));
    }
    bypass->setValueNotifyingHost(0.0f);
}

/** The host's bypass, with every preset chosen in turn while bypassed, on a steady tone. Two instances hear the
    same tone and the same preset changes; one is bypassed around each change. While bypassed it gives the tone
    back exactly as late as its reported latency once the change has crossed over (within the new chain's latency
    and 10 ms); once it processes again and its bypass has crossed back (10 ms), its output is exactly the other
    one's: nothing from before the bypass comes back, and nothing is missing. */
void checkBypassAcrossPresetChanges(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    const int blockSize = 512;
    const int phase = 24 * blockSize; // about a quarter of a second
    const int crossfade = 480;        // 10 ms
    auto plain = makeInstance(options, sampleRate, 2, blockSize);
    auto bypassed = makeInstance(options, sampleRate, 2, blockSize);
    if (plain.plugin == nullptr || bypassed.plugin == nullptr || plain.preset == nullptr ||
        bypassed.preset == nullptr || bypassed.plugin->getBypassParameter() == nullptr)
    {
        check.expect(false, "load for the bypass checks across preset changes");
        return;
    }
    auto* bypass = bypassed.plugin->getBypassParameter();
    const auto texts = choiceTexts(*plain.preset);
    const auto tone = sine(2, 4 * phase * (texts.size() + 1), 440.0, sampleRate);
    // Each preset's latency as the host reads it right after activating it on that preset (told at once then).
    std::vector<int> latencies;
    {
        auto probe = makeInstance(options, sampleRate, 2, blockSize);
        for (int p = 0; p < texts.size() && probe.plugin != nullptr; ++p)
        {
            setChoice(*probe.preset, p);
            deliverParameterChanges(*probe.plugin);
            latencies.push_back(activate(*probe.plugin, sampleRate).latency);
        }
    }
    if (static_cast<int>(latencies.size()) != texts.size())
    {
        check.expect(false, "load for the latencies of the bypass checks across preset changes");
        return;
    }
    int position = 0;
    // Runs one phase of the tone through both instances; the bypassed one's input and output are kept.
    const auto run = [&](juce::AudioBuffer<float>& plainOut, juce::AudioBuffer<float>& bypassedOut)
    {
        for (auto* out : { &plainOut, &bypassedOut })
        {
            out->setSize(2, phase);
            for (int ch = 0; ch < 2; ++ch)
                out->copyFrom(ch, 0, tone, ch, position, phase);
        }
        processInBlocks(*plain.plugin, plainOut, blockSize);
        processInBlocks(*bypassed.plugin, bypassedOut, blockSize);
        position += phase;
    };
    // The largest difference of two outputs from a sample on.
    const auto differenceFrom = [](const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start)
    {
        float worst = 0.0f;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = start; i < a.getNumSamples(); ++i)
                worst = std::max(worst, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
        return worst;
    };
    juce::AudioBuffer<float> plainOut, bypassedOut;
    run(plainOut, bypassedOut);
    for (int p = 0; p < texts.size(); ++p)
    {
        bypass->setValueNotifyingHost(1.0f);
        run(plainOut, bypassedOut);
        setChoice(*plain.preset, p);
        setChoice(*bypassed.preset, p);
        const int start = position;
        run(plainOut, bypassedOut); // the change arrives with this phase's first block
        const int latency = latencies[static_cast<size_t>(p)];
        // The host hears of it from the plug-in's message thread.
        check.expect(eventually([&] { return vst3LatencySamples(*bypassed.plugin) == latency; }),
                     "\"" + texts[p] + "\" chosen while bypassed reports its latency " + juce::String(latency));
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = latency + crossfade; i < phase; ++i)
            {
                const int source = start + i - latency;
                const float expected = source >= 0 ? tone.getSample(ch, source) : 0.0f;
                worst = std::max(worst, std::abs(bypassedOut.getSample(ch, i) - expected));
            }
        check.expect(worst < 1.0e-6f, "\"" + texts[p] + "\" chosen while bypassed gives the tone back " +
                                          juce::String(latency) + " samples late, no gap (max difference " +
                                          juce::String(worst) + ")");

        bypass->setValueNotifyingHost(0.0f);
        run(plainOut, bypassedOut);
        float difference = differenceFrom(plainOut, bypassedOut, crossfade);
        run(plainOut, bypassedOut);
        difference = std::max(difference, maxDifference(plainOut, bypassedOut));
        check.expect(difference < 1.0e-5f, "\"" + texts[p] +
                                               "\" after the bypass plays as if never bypassed (max "
                                               "difference " +
                                               juce::String(difference) + ")");
    }
}

/** A host that stops processing once the input has been silent for the reported tail must not cut anything off:
    after a second of noise and then the tail of silence, every preset's output has died away to -60 dB below
    its level during the noise. */
void checkTailCoversTheRing(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    auto instance = makeInstance(options, sampleRate, 2, 512);
    if (instance.plugin == nullptr || instance.preset == nullptr)
    {
        check.expect(false, "load for the tail checks");
        return;
    }
    if (instance.amount != nullptr)
        instance.amount->setValueNotifyingHost(1.0f); // the strongest setting of each preset
    const auto texts = choiceTexts(*instance.preset);
    for (int p = 0; p < texts.size(); ++p)
    {
        setChoice(*instance.preset, p);
        deliverParameterChanges(*instance.plugin);
        const auto tail = activate(*instance.plugin, sampleRate).tailSeconds;
        if (std::isinf(tail))
        {
            check.expect(true, "\"" + texts[p] + "\": infinite tail");
            continue;
        }
        const int tailSamples = static_cast<int>(std::ceil(tail * sampleRate));
        const int noiseSamples = 48000;
        const int length = noiseSamples + tailSamples + 8192;
        auto audio = noise(2, noiseSamples, static_cast<unsigned>(p) + 100);
        audio.setSize(2, length, true, true);
        processInBlocks(*instance.plugin, audio, 512);

        float playing = 0.0f, after = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = noiseSamples / 2; i < noiseSamples; ++i)
                playing = std::max(playing, std::abs(audio.getSample(ch, i)));
            // The host stops at the first block boundary past the tail.
            for (int i = noiseSamples + tailSamples + 512; i < length; ++i)
                after = std::max(after, std::abs(audio.getSample(ch, i)));
        }
        check.expect(after <= playing * 1.0e-3f + 1.0e-7f,
                     "\"" + texts[p] + "\": " + juce::String(tail * 1000.0, 2) +
                         " ms after the input fell silent the output is " +
                         juce::String(20.0 * std::log10(std::max(after, 1.0e-12f) / std::max(playing, 1.0e-12f)), 1) +
                         " dB below its playing level (at most -60)");
    }
}

/** JUCE's VST 3 client appends a trailer to the state (a zero int64, its private data, the data's size as an
    int64, "JUCEPrivateData") and reads that size back when a host restores a state. A size that does not fit the
    state (a damaged project) must never be followed outside it: such a state is ignored. */
void checkDamagedTrailers(Checker& check, const CheckOptions& options)
{
    const double sampleRate = 48000.0;
    auto original = makeInstance(options, sampleRate, 2, 512);
    if (original.plugin == nullptr || original.preset == nullptr)
    {
        check.expect(false, "load for the trailer checks");
        return;
    }
    setChoice(*original.preset, (options.defaultIndex + 2) % std::max(original.preset->getNumSteps(), 1));
    if (original.amount != nullptr)
        original.amount->setValueNotifyingHost(0.1f);
    deliverParameterChanges(*original.plugin);
    juce::MemoryBlock saved;
    original.plugin->getStateInformation(saved);
    const auto component = componentStateOf(saved);

    static constexpr char identifier[] = "JUCEPrivateData";
    const auto identifierSize = std::strlen(identifier);
    const auto total = component.getSize();
    const bool hasTrailer = total > identifierSize + 16 &&
                            std::memcmp(static_cast<const char*>(component.getData()) + total - identifierSize,
                                        identifier, identifierSize) == 0;
    check.expect(hasTrailer, "the saved state ends in JUCE's \"JUCEPrivateData\" trailer");
    if (!hasTrailer)
        return;

    const auto fits = static_cast<juce::int64>(total - identifierSize - 16); // the largest size that fits
    const std::pair<const char*, juce::int64> sizes[] = {
        { "one byte more than fits", fits + 1 },
        { "the whole state", static_cast<juce::int64>(total) },
        { "a terabyte", juce::int64(1) << 40 },
        { "the largest", std::numeric_limits<juce::int64>::max() },
        { "-1", -1 },
        { "minus the state", -static_cast<juce::int64>(total) },
        { "the most negative", std::numeric_limits<juce::int64>::min() },
    };

    auto reference = makeInstance(options, sampleRate, 2, 512);
    const auto expected = probe(*reference.plugin, sampleRate);
    for (const auto& [what, size] : sizes)
    {
        auto damaged = component;
        const auto littleEndian = juce::ByteOrder::swapIfBigEndian(static_cast<juce::uint64>(size));
        damaged.copyFrom(&littleEndian, static_cast<int>(total - identifierSize - 8), sizeof(littleEndian));
        const auto hostState = withComponentState(saved, damaged);

        auto victim = makeInstance(options, sampleRate, 2, 512);
        const float presetBefore = victim.preset->getValue();
        const float amountBefore = victim.amount != nullptr ? victim.amount->getValue() : 0.0f;
        victim.plugin->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
        const juce::String name = juce::String("a trailer size of ") + what;
        const float amountAfter = victim.amount != nullptr ? victim.amount->getValue() : 0.0f;
        check.expect(victim.preset->getValue() == presetBefore && amountAfter == amountBefore,
                     name + " is ignored: the parameters are unchanged");
        check.expect(maxDifference(expected, probe(*victim.plugin, sampleRate)) < 1.0e-6f,
                     name + " is ignored: the audio is unchanged");
    }
}

/** The plug-in's own state, as the host would save it; null when it does not read. */
std::unique_ptr<juce::XmlElement> pluginStateXml(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock saved;
    plugin.getStateInformation(saved);
    const auto component = componentStateOf(saved);
    return Velmora::parseStateBlock(component.getData(), static_cast<int>(component.getSize()));
}

/** A plug-in whose presets set other host parameters (Spectrel's bands): after the host chooses each preset
    through its parameter and a block runs, the host reads back the values the plug-in's state holds, whether it
    renders offline or plays in real time (then once the plug-in's message thread has built the preset: the state
    holds what it held offline after the same choice, and the host's values and the state agree for a while); and a
    state saved after each preset change, loaded into a new instance, renders sample for sample what the saving
    instance renders, as two exports of a saved and reloaded session must. */
void checkReadBackThroughTheHost(Checker& check, const CheckOptions& options)
{
    if (!options.readsBack)
        return;
    const double sampleRate = 48000.0;
    // The values every parameter but "Preset" holds in the state after each step, offline.
    std::vector<std::map<juce::String, juce::String>> heldOffline;
    for (const auto rendering : { Rendering::offline, Rendering::realTime })
    {
        const juce::String mode = rendering == Rendering::offline ? "offline" : "in real time";
        auto instance = makeInstance(options, sampleRate, 2, 512, rendering);
        if (instance.plugin == nullptr || instance.preset == nullptr)
        {
            check.expect(false, "load for the read-back checks " + mode);
            continue;
        }
        const auto texts = choiceTexts(*instance.preset);
        for (int step = 0; step < texts.size(); ++step)
        {
            const int p = (step * 5 + 1) % texts.size(); // every preset, each from another one
            setChoice(*instance.preset, p);
            auto audio = noise(2, 512, static_cast<unsigned>(step));
            processInBlocks(*instance.plugin, audio, 512);
            // Every parameter the host reads is what the state holds (found by its name without spaces).
            juce::String mismatch;
            std::map<juce::String, juce::String> held;
            const auto readBack = [&]
            {
                auto xml = pluginStateXml(*instance.plugin);
                mismatch.clear();
                held.clear();
                if (xml == nullptr)
                {
                    mismatch = "its state does not read";
                    return false;
                }
                for (auto* parameter : instance.plugin->getParameters())
                {
                    const auto id = parameter->getName(64).removeCharacters(" ");
                    if (id == "Preset")
                        continue; // the host chose it
                    if (auto* element = xml->getChildByAttribute("id", id))
                    {
                        held[id] = element->getStringAttribute("value");
                        const float expected = parameter->getValueForText(element->getStringAttribute("value"));
                        if (std::abs(parameter->getValue() - expected) > 1.0e-4f)
                            mismatch << " " << id << " reads " << parameter->getText(parameter->getValue(), 16)
                                     << ", holds " << element->getStringAttribute("value") << ";";
                    }
                }
                if (rendering == Rendering::offline || static_cast<size_t>(step) >= heldOffline.size())
                    return mismatch.isEmpty();
                // In real time the preset is built on the plug-in's message thread, while the host looks on: it has
                // been built once the state holds what it held offline.
                for (const auto& [id, value] : heldOffline[static_cast<size_t>(step)])
                    if (held[id] != value)
                        mismatch << " " << id << " holds " << held[id] << ", offline " << value << ";";
                return mismatch.isEmpty();
            };
            // Agreeing on a few looks in a row, 5 ms of message loop apart: a build half done agrees at no time.
            int agreeing = 0;
            for (int i = 0; i < 400 && agreeing < 4; ++i)
            {
                agreeing = readBack() ? agreeing + 1 : 0;
                if (agreeing < 4)
                    letTheMessageLoopRun(5);
            }
            const bool readsBack = agreeing >= 4;
            if (rendering == Rendering::offline)
                heldOffline.push_back(held);
            check.expect(readsBack, "after the host chose \"" + texts[p] + "\" " + mode +
                                        ", it reads the values the plug-in holds (" + mismatch + ")");

            if (rendering != Rendering::offline)
                continue;
            // The session saved now, reloaded: the same input renders the same output, sample for sample.
            juce::MemoryBlock saved;
            instance.plugin->getStateInformation(saved);
            auto reloaded = makeInstance(options, sampleRate, 2, 512, rendering);
            if (reloaded.plugin == nullptr)
                continue;
            reloaded.plugin->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
            juce::AudioBuffer<float> outputs[2];
            for (auto* plugin : { instance.plugin.get(), reloaded.plugin.get() })
            {
                plugin->releaseResources();
                plugin->prepareToPlay(sampleRate, 512);
                auto& output = outputs[plugin == instance.plugin.get() ? 0 : 1];
                output = noise(2, 8192, 11);
                processInBlocks(*plugin, output, 512);
            }
            const float difference = maxDifference(outputs[0], outputs[1]);
            check.expect(difference == 0.0f, "\"" + texts[p] + "\" saved and reloaded renders sample for sample as " +
                                                 "saved (max difference " + juce::String(difference) + ")");
        }
    }
}

/** Musicians click through presets, and hosts toggle bypass and restart plug-ins, while the transport plays: on
    low-passed noise (its own steps about 0.015), the output never steps by more than 0.1 from one sample to the
    next, and never peaks more than 1 dB above the louder of the two settled outputs it goes between. The host
    plays in real time, so that a preset it chooses is built on the plug-in's message thread. */
void checkTransitions(Checker& check, const CheckOptions& options)
{
    const auto rows = measureTransitions(options.bundle, options.transitionPresets, false);
    check.expect(!rows.empty(), "the transition checks run");
    const float peakLimit = std::pow(10.0f, allowedPeakRiseDb / 20.0f);
    for (const auto& row : rows)
    {
        check.expect(row.measured, row.what + " is measured");
        if (!row.measured)
            continue;
        check.expect(row.largestStep <= largestAllowedStep, row.what + ": the output steps by at most " +
                                                                juce::String(largestAllowedStep) + " (largest " +
                                                                juce::String(row.largestStep, 3) + ")");
        check.expect(row.peak <= row.settledPeak * peakLimit, row.what + ": the peak " + juce::String(row.peak, 3) +
                                                                  " is within 1 dB of the settled " +
                                                                  juce::String(row.settledPeak, 3));
    }
}

/** Opens the editor through the host as a host would, twice, and draws it: the plug-in's view reports its
    fixed size and the plug-in keeps running and keeps its parameters after the editor closed. */
void checkEditor(Checker& check, const CheckOptions& options)
{
    auto instance = makeInstance(options, 44100.0, 2, 512);
    if (instance.plugin == nullptr)
    {
        check.expect(false, "load for the editor checks");
        return;
    }
    check.expect(instance.plugin->hasEditor(), "has an editor");
    const float presetBefore = instance.preset != nullptr ? instance.preset->getValue() : 0.0f;
    for (int round = 0; round < 2; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(instance.plugin->createEditorIfNeeded());
        check.expect(editor != nullptr, "the host opens the editor");
        if (editor == nullptr)
            return;
        const juce::String size = juce::String(options.editorWidth) + " by " + juce::String(options.editorHeight);
        check.expect(editor->getWidth() == options.editorWidth && editor->getHeight() == options.editorHeight,
                     "the editor is " + size + " (is " + juce::String(editor->getWidth()) + " by " +
                         juce::String(editor->getHeight()) + ")");
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        check.expect(image.getWidth() == options.editorWidth && image.getHeight() == options.editorHeight,
                     "the editor renders at its size");
    }
    check.expect(instance.plugin->getActiveEditor() == nullptr, "closing the editor leaves none open");
    auto audio = noise(2, 4096, 3);
    processInBlocks(*instance.plugin, audio, 512);
    check.expect(allFiniteAndBounded(audio, 16.0f), "audio runs on after the editor closed");
    if (instance.preset != nullptr)
        check.expect(instance.preset->getValue() == presetBefore, "the editor leaves the preset as it was");
}

} // namespace

int runChecks(const CheckOptions& options)
{
    Checker check;
    // First: the bundle's threads are those that appear once it is loaded.
    checkIdleThreads(options.bundle, [&](bool passed, const juce::String& what) { check.expect(passed, what); });
    checkIdentity(check, options);
    {
        auto instance = makeInstance(options, 44100.0, 2, 512);
        if (instance.plugin == nullptr)
        {
            std::cout << "FAILED: the plug-in loads\n";
            return 1;
        }
        checkParameters(check, options, instance);
    }
    checkAudio(check, options);
    checkMeasures(check, options);
    checkEchoes(check, options);
    checkPresetValues(check, options);
    checkPitches(check, options);
    checkStates(check, options);
    checkDamagedTrailers(check, options);
    checkLatencyAndTail(check, options);
    checkTailCoversTheRing(check, options);
    checkBypassKeepsTheLatency(check, options);
    checkBypassAcrossPresetChanges(check, options);
    checkTransitions(check, options);
    checkReadBackThroughTheHost(check, options);
    checkEditor(check, options);

    std::cout << options.bundle.getFileName() << ": " << check.passes << " checks passed, " << check.failures
              << " failed\n";
    return check.failures == 0 ? 0 : 1;
}

} // namespace velmora_host
