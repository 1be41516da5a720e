#include "tools/host/StateChecks.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "framework/StateXml.h"
#include "tools/host/HostKit.h"

namespace velmora_host
{

namespace
{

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

/** The plug-in's own state, as the host would save it; null when it does not read. */
std::unique_ptr<juce::XmlElement> pluginStateXml(juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock saved;
    plugin.getStateInformation(saved);
    const auto component = componentStateOf(saved);
    return Velmora::parseStateBlock(component.getData(), static_cast<int>(component.getSize()));
}

/** Damaged, foreign and crafted forms of the plug-in's saved block (component), each with what it is. The wide
    documents choose the preset after otherIndex, so that one taken in would show in the parameters too. */
std::vector<std::pair<juce::String, juce::MemoryBlock>>
damagedStates(const CheckOptions& options, const juce::MemoryBlock& component, int otherIndex, int numPresets)
{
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
                    param->setAttribute("value", (otherIndex + 1) % std::max(numPresets, 1));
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

    return bad;
}

} // namespace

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
    const auto bad = damagedStates(options, component, otherIndex, original.preset->getNumSteps());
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

namespace
{

constexpr double hostViewSampleRate = 48000.0;
constexpr int hostViewBlockSize = 512;
constexpr int hostViewChanges = 20;
// A change every 0.256 s of audio.
constexpr int blocksPerHostViewChange = 24;
// The host shows what the plug-in holds within one wake-up of the plug-in's message thread after the block that
// brought the change, offline and in real time: well within the next three blocks (32 ms).
constexpr double hostViewWithinMs = 35.0;
// How long the host keeps looking once it shows something else, to say how late it is.
constexpr double hostViewLooksForMs = 2000.0;
constexpr float hostViewTolerance = 1.0e-4f;

/** What the host shows of one parameter after another: the normalised values of the parameters at the indices
    given, read from the host's side (JUCE's hosted instance's parameters). Any thread. */
std::vector<float> hostView(juce::AudioProcessor& plugin, const std::vector<int>& indices)
{
    std::vector<float> values;
    const auto& parameters = plugin.getParameters();
    for (const int i : indices)
        values.push_back(parameters[i]->getValue());
    return values;
}

/** True when the view shows every value expected (NaN: a value the preset leaves alone). */
bool viewAgrees(const std::vector<float>& view, const std::vector<float>& expected)
{
    for (size_t i = 0; i < view.size(); ++i)
        if (!std::isnan(expected[i]) && std::abs(view[i] - expected[i]) > hostViewTolerance)
            return false;
    return true;
}

/** For every preset, the normalised values of the parameters at the indices given that the plug-in holds once it
    has loaded it: what its state holds after the host chose it offline (NaN for one it does not hold). Empty when it
    does not load. Message thread. */
std::vector<std::vector<float>> heldAfterEachPreset(const CheckOptions& options, const std::vector<int>& indices)
{
    std::vector<std::vector<float>> held;
    auto probe = makeInstance(options, hostViewSampleRate, 2, hostViewBlockSize);
    if (probe.plugin == nullptr || probe.preset == nullptr)
        return held;
    const auto& parameters = probe.plugin->getParameters();
    for (int p = 0; p < probe.preset->getNumSteps(); ++p)
    {
        setChoice(*probe.preset, p);
        deliverParameterChanges(*probe.plugin);
        auto xml = pluginStateXml(*probe.plugin);
        std::vector<float> values;
        for (const int i : indices)
        {
            const auto id = parameters[i]->getName(64).removeCharacters(" ");
            auto* element = xml != nullptr ? xml->getChildByAttribute("id", id) : nullptr;
            values.push_back(element != nullptr ? parameters[i]->getValueForText(element->getStringAttribute("value"))
                                                : std::numeric_limits<float>::quiet_NaN());
        }
        held.push_back(values);
    }
    return held;
}

/** One preset the host chose, and what it showed of it. */
struct ViewStep
{
    int preset = -1;
    int previous = -1;
    std::vector<float> firstLook;  ///< right after the block that brought it (in real time hostViewWithinMs after)
    std::vector<float> beforeNext; ///< right before the next change (after the last one, as long after it)
    double agreedAfterMs = -1.0;   ///< from the end of that block until the host first showed it; -1: not in time
    const char* chosenBy = "by automation";
};

/** The presets the host chooses in turn: each from another one, every preset at least once. */
std::vector<ViewStep> hostViewSteps(int numPresets, int startsOn)
{
    std::vector<ViewStep> steps(hostViewChanges);
    int previous = startsOn;
    for (int k = 0; k < hostViewChanges; ++k)
    {
        steps[static_cast<size_t>(k)].previous = previous;
        steps[static_cast<size_t>(k)].preset = previous = (k * 5 + 1) % numPresets;
    }
    return steps;
}

/** Runs hostThread on a thread of its own (the host's audio or export thread) while the calling thread runs the
    host's message loop, calling eachTurn after every millisecond of it. */
template <typename HostThread, typename EachTurn> void withMessageLoop(HostThread&& hostThread, EachTurn&& eachTurn)
{
    std::atomic<bool> done { false };
    std::thread thread(
        [&]
        {
            hostThread();
            done = true;
        });
    while (!done)
    {
        letTheMessageLoopRun(1);
        eachTurn();
    }
    thread.join();
}

double millisecondsSince(std::chrono::steady_clock::time_point then)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - then).count();
}

/** The checks of one way of playing, from the steps as played: the first look and the look before the next change
    show what the plug-in holds, with what the host showed instead. Message thread (the texts). */
void expectViews(Checker& check, juce::AudioProcessor& plugin, const std::vector<int>& indices,
                 const std::vector<std::vector<float>>& held, const std::vector<ViewStep>& steps,
                 const juce::String& mode, const juce::String& firstLookIs)
{
    const auto& parameters = plugin.getParameters();
    const auto texts = choiceTexts(*findParameter(plugin, "Preset"));
    // What the view shows where it differs from what the plug-in holds, and how many of those still show the
    // previous preset's value.
    const auto differences = [&](const std::vector<float>& view, const ViewStep& step)
    {
        juce::String what;
        int off = 0, previous = 0;
        const auto& expected = held[static_cast<size_t>(step.preset)];
        const auto& before = held[static_cast<size_t>(step.previous)];
        for (size_t i = 0; i < view.size(); ++i)
        {
            if (std::isnan(expected[i]) || std::abs(view[i] - expected[i]) <= hostViewTolerance)
                continue;
            ++off;
            const bool showsPrevious = std::abs(view[i] - before[i]) <= hostViewTolerance;
            previous += showsPrevious ? 1 : 0;
            auto* parameter = parameters[indices[i]];
            what << " " << parameter->getName(64) << " shows " << parameter->getText(view[i], 16) << " for "
                 << parameter->getText(expected[i], 16) << (showsPrevious ? " (the previous preset's);" : ";");
        }
        return juce::String(off) + " of " + juce::String(static_cast<int>(view.size())) + " values off, " +
               juce::String(previous) + " of them the previous preset's:" + what;
    };

    int agreedAtOnce = 0;
    double soonest = hostViewLooksForMs, slowest = 0.0;
    juce::String lateOnes;
    for (size_t k = 0; k < steps.size(); ++k)
    {
        const auto& step = steps[k];
        const auto& expected = held[static_cast<size_t>(step.preset)];
        const juce::String what = "run " + juce::String(static_cast<int>(k) + 1) + ", \"" + texts[step.previous] +
                                  "\" -> \"" + texts[step.preset] + "\" " + step.chosenBy + " " + mode;
        // A change the host could not see would prove nothing.
        check.expect(!viewAgrees(held[static_cast<size_t>(step.previous)], expected),
                     what + ": the two presets differ in a value the host shows");
        const bool atOnce = viewAgrees(step.firstLook, expected);
        agreedAtOnce += atOnce ? 1 : 0;
        const double agreedMs = step.agreedAfterMs < 0.0 ? hostViewLooksForMs : step.agreedAfterMs;
        soonest = std::min(soonest, agreedMs);
        slowest = std::max(slowest, agreedMs);
        const juce::String late = step.agreedAfterMs < 0.0
                                      ? "not within " + juce::String(hostViewLooksForMs / 1000.0, 0) + " s"
                                      : juce::String(step.agreedAfterMs, 1) + " ms after the block";
        if (!atOnce)
            lateOnes << " \"" << texts[step.preset] << "\" (" << late << ")";
        check.expect(atOnce, what + ": " + firstLookIs + " the host shows the values the plug-in holds (" +
                                 differences(step.firstLook, step) + " it showed them " + late + ")");
        const juce::String stays = ": the host still shows them before the next change (";
        check.expect(viewAgrees(step.beforeNext, expected), what + stays + differences(step.beforeNext, step) + ")");
    }
    std::cout << "host view " << mode << ": " << firstLookIs << " the host showed the preset's values in "
              << agreedAtOnce << " of " << steps.size() << " runs";
    std::cout << " (it first showed them " << juce::String(soonest, 1) << " to " << juce::String(slowest, 1)
              << " ms after the block)";
    if (agreedAtOnce < static_cast<int>(steps.size()))
        std::cout << "; late:" << lateOnes;
    std::cout << "\n";
}

/** The plug-in's values and the band parameters' indices for the host-view checks; false (with a failure) when
    they cannot be had. */
bool prepareHostView(Checker& check, const CheckOptions& options, const juce::String& mode, Instance& instance,
                     std::vector<int>& indices, std::vector<std::vector<float>>& held)
{
    instance = makeInstance(options, hostViewSampleRate, 2, hostViewBlockSize,
                            mode == "offline" ? Rendering::offline : Rendering::realTime);
    if (instance.plugin == nullptr || instance.preset == nullptr)
    {
        check.expect(false, "load for the host-view checks " + mode);
        return false;
    }
    indices = otherParameters(*instance.plugin);
    held = heldAfterEachPreset(options, indices);
    if (indices.empty() || static_cast<int>(held.size()) != instance.preset->getNumSteps() || held.size() < 2)
    {
        check.expect(false, "the values each preset sets, for the host-view checks " + mode);
        return false;
    }
    return true;
}

} // namespace

/** Offline, as a host exports: the blocks as fast as they go on the host's export thread, the host's message loop
    running on its own. The host chooses a preset, runs the block that brings it and the next one, and looks within
    one wake-up of the plug-in's message thread (hostViewWithinMs; the block itself hands the values to the host's
    processing side, and the message thread tells the host's view once the next block has brought the plug-in what
    the host set in between, so as not to tell an edit of the host's back over); then (to say how late it is) it
    keeps looking for up to two seconds before the export goes on. */
void checkHostViewOffline(Checker& check, const CheckOptions& options)
{
    if (!options.readsBack)
        return;
    Instance instance;
    std::vector<int> indices;
    std::vector<std::vector<float>> held;
    if (!prepareHostView(check, options, "offline", instance, indices, held))
        return;
    auto& plugin = *instance.plugin;
    auto steps = hostViewSteps(instance.preset->getNumSteps(),
                               choiceIndexOf(*instance.preset, instance.preset->getCurrentValueAsText()));
    const auto input = bandLoop(hostViewBlockSize * blocksPerHostViewChange * 4, hostViewSampleRate);
    withMessageLoop(
        [&]
        {
            int blockNumber = 0;
            juce::AudioBuffer<float> block(2, hostViewBlockSize);
            juce::MidiBuffer midi;
            const auto play = [&]
            {
                const int start = (blockNumber++ * hostViewBlockSize) % (input.getNumSamples() - hostViewBlockSize);
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom(ch, 0, input, ch, start, hostViewBlockSize);
                plugin.processBlock(block, midi);
            };
            // The host's transport is playing from the first block on: from then on what the host sets reaches the
            // plug-in with the next block.
            for (int b = 0; b < 4; ++b)
                play();
            for (auto& step : steps)
            {
                const auto& expected = held[static_cast<size_t>(step.preset)];
                setChoice(*instance.preset, step.preset);
                play();
                play();
                const auto blockEnded = std::chrono::steady_clock::now();
                // The first look: when the view agrees, or hostViewWithinMs after the block at the latest.
                bool looked = false;
                auto view = hostView(plugin, indices);
                if (viewAgrees(view, expected))
                {
                    step.agreedAfterMs = 0.0;
                    step.firstLook = view;
                    looked = true;
                }
                while (step.agreedAfterMs < 0.0 && millisecondsSince(blockEnded) < hostViewLooksForMs)
                {
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                    const double since = millisecondsSince(blockEnded);
                    view = hostView(plugin, indices);
                    if (!looked && since >= hostViewWithinMs)
                    {
                        step.firstLook = view;
                        looked = true;
                    }
                    if (viewAgrees(view, expected))
                    {
                        step.agreedAfterMs = since;
                        if (!looked)
                            step.firstLook = view;
                        looked = true;
                    }
                }
                if (!looked)
                    step.firstLook = view;
                for (int b = 2; b < blocksPerHostViewChange; ++b)
                    play();
                step.beforeNext = hostView(plugin, indices);
            }
        },
        [] {});
    expectViews(check, plugin, indices, held, steps, "offline", "within one wake-up of the block after the one that brought it");
}

/** In real time: the blocks paced as a sound card asks for them on the host's audio thread while the host's message
    loop runs and looks at what it shows every millisecond. The host chooses every other preset with the block that
    brings it (as its automation does, on the audio thread) and the others from its message thread between two
    blocks (as its own controls do while it plays): either way the change reaches the plug-in with the next block. */
void checkHostViewInRealTime(Checker& check, const CheckOptions& options)
{
    if (!options.readsBack)
        return;
    Instance instance;
    std::vector<int> indices;
    std::vector<std::vector<float>> held;
    if (!prepareHostView(check, options, "in real time", instance, indices, held))
        return;
    auto& plugin = *instance.plugin;
    auto steps = hostViewSteps(instance.preset->getNumSteps(),
                               choiceIndexOf(*instance.preset, instance.preset->getCurrentValueAsText()));
    const auto input = bandLoop(hostViewBlockSize * blocksPerHostViewChange * 4, hostViewSampleRate);
    // Half a second of paced blocks before the first change.
    constexpr int leadBlocks = 47;
    const int numBlocks = leadBlocks + hostViewChanges * blocksPerHostViewChange;
    const auto byMessageThread = [](int k) { return k % 2 == 1; };

    using clock = std::chrono::steady_clock;
    // The step whose block has ended, and when; written by the audio thread, read by the message loop.
    std::atomic<int> lastChanged { -1 };
    std::atomic<clock::rep> changeEnded { 0 };
    // A step the message thread is to choose before the next block, and the last one it chose.
    std::atomic<int> toChoose { -1 };
    std::atomic<int> chosen { -1 };
    // The message loop's own: the step it looks at, and whether it has taken its look at hostViewWithinMs.
    int watching = -1;
    bool looked = false;
    withMessageLoop(
        [&]
        {
            juce::AudioBuffer<float> block(2, hostViewBlockSize);
            juce::MidiBuffer midi;
            const auto period = std::chrono::duration_cast<clock::duration>(
                std::chrono::duration<double>(hostViewBlockSize / hostViewSampleRate));
            const auto origin = clock::now();
            for (int b = 0; b < numBlocks; ++b)
            {
                const int sinceLead = b - leadBlocks;
                const bool changes = sinceLead >= 0 && sinceLead % blocksPerHostViewChange == 0;
                const int k = sinceLead / blocksPerHostViewChange;
                if (changes && k > 0)
                    steps[static_cast<size_t>(k - 1)].beforeNext = hostView(plugin, indices);
                if (changes && byMessageThread(k))
                {
                    // Between the blocks: the host's message thread chooses it before this block starts.
                    toChoose = k;
                    while (chosen.load() != k)
                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                std::this_thread::sleep_until(origin + b * period);
                if (changes && !byMessageThread(k))
                    setChoice(*instance.preset, steps[static_cast<size_t>(k)].preset);
                const int start = (b * hostViewBlockSize) % (input.getNumSamples() - hostViewBlockSize);
                for (int ch = 0; ch < 2; ++ch)
                    block.copyFrom(ch, 0, input, ch, start, hostViewBlockSize);
                plugin.processBlock(block, midi);
                if (changes)
                {
                    changeEnded = clock::now().time_since_epoch().count();
                    lastChanged = k;
                }
            }
            steps.back().beforeNext = hostView(plugin, indices);
        },
        [&]
        {
            if (const int c = toChoose.exchange(-1); c >= 0)
            {
                setChoice(*instance.preset, steps[static_cast<size_t>(c)].preset);
                chosen = c;
            }
            const int k = lastChanged.load();
            if (k < 0)
                return;
            if (k != watching)
            {
                watching = k;
                looked = false;
            }
            auto& step = steps[static_cast<size_t>(k)];
            const double since = std::chrono::duration<double, std::milli>(clock::now().time_since_epoch() -
                                                                           clock::duration(changeEnded.load()))
                                     .count();
            const auto view = hostView(plugin, indices);
            if (step.agreedAfterMs < 0.0 && viewAgrees(view, held[static_cast<size_t>(step.preset)]))
                step.agreedAfterMs = since;
            if (!looked && since >= hostViewWithinMs)
            {
                step.firstLook = view;
                looked = true;
            }
        });
    for (size_t k = 0; k < steps.size(); ++k)
        steps[k].chosenBy = byMessageThread(static_cast<int>(k)) ? "by the host's controls" : "by automation";
    expectViews(check, plugin, indices, held, steps, "in real time",
                juce::String(hostViewWithinMs, 0) + " ms after the block that brought it");
}

} // namespace velmora_host
