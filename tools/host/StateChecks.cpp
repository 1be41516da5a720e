#include "tools/host/StateChecks.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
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

} // namespace velmora_host
