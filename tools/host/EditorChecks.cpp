#include "tools/host/EditorChecks.h"

#include <cmath>
#include <iostream>

#include "tools/host/HostKit.h"

namespace velmora_host
{

void ignoreXErrors(); // HostScreen.cpp

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int leadInBlocks = 8;         // played in real time before each change
constexpr int changesPerOrder = 4;      // preset changes heard after an editor closed
// After the new preset's latency. Heard within a few tens of milliseconds on an idle machine; the library's message
// thread runs in the batch class, so on a busy one (the tests running side by side) it waits for its turn, and a
// preset may come some 300 ms late. An event loop nobody serves never plays it.
constexpr double heardWithinMs = 500.0;
// Each change is followed for this long after it should have been heard, to tell late from never.
constexpr double followMs = 400.0;

/** True when the host can put a window on screen. Without a screen, the check is left out of a whole run (the
    tests run it under Xvfb on its own) and fails when asked for by name. */
bool screenAvailable(Checker& check, const CheckOptions& options, const juce::String& what)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        return true;
    if (options.only.isNotEmpty())
        check.expect(false, what + " needs a screen (run under xvfb-run)");
    else
        std::cout << "left out, no screen: " << what << "\n";
    return false;
}

/** Once a plug-in's view is on screen, the library's events (a preset the audio thread chose, to be built) are
    served by the host's run loop, which the host's window hands the view. Two editors of one library share that run
    loop: closing one must leave it serving the other, or nothing builds what the audio thread asks for. Each
    change goes to both instances at once, beside a reference that keeps the old preset; a change is heard from
    the first sample at which an instance leaves the reference (the new chain has filled its latency). */
void checkTwoEditors(Checker& check, const CheckOptions& options, bool firstClosed)
{
    const juce::String order = firstClosed ? "the first" : "the second";
    const juce::String what = "two editors open, " + order + " closed: presets automated in real time";
    if (!screenAvailable(check, options, what))
        return;
    ignoreXErrors();

    // Two instances of the bundle, one library: their editors share the host's run loop.
    Twins twins;
    for (int i = 0; i < 2; ++i)
        if (twins.addTwin(options, sampleRate, blockSize) == nullptr)
        {
            check.expect(false, "load for " + what);
            return;
        }
    if (!twins.loadReference(options, sampleRate, blockSize))
    {
        check.expect(false, "load the reference for " + what);
        return;
    }
    std::unique_ptr<juce::AudioProcessorEditor> editors[2];
    for (int i = 0; i < 2; ++i)
    {
        editors[i].reset(twins.changed[static_cast<size_t>(i)].instance.plugin->createEditorIfNeeded());
        if (editors[i] == nullptr)
        {
            check.expect(false, "the host opens editor " + juce::String(i + 1) + " for " + what);
            return;
        }
        // On screen the host's window embeds the plug-in's view, which attaches to the host's run loop.
        editors[i]->addToDesktop(0);
        editors[i]->setVisible(true);
        letTheMessageLoopRun(200);
    }
    check.expect(editors[0]->isOnDesktop() && editors[1]->isOnDesktop(),
                 "the host puts both editors on screen (" + what + ")");
    editors[firstClosed ? 0 : 1].reset();
    letTheMessageLoopRun(100);

    const auto latencies = presetLatencies(options, sampleRate);
    const auto texts = choiceTexts(*twins.reference.preset);
    if (static_cast<int>(latencies.size()) != texts.size() || texts.size() < 2)
    {
        check.expect(false, "the presets' latencies for " + what);
        return;
    }
    const auto input = bandLoop(static_cast<int>(4 * sampleRate), sampleRate);
    const int step = std::max(1, texts.size() / changesPerOrder);
    int from = choiceIndexOf(*twins.reference.preset, twins.reference.preset->getCurrentValueAsText());
    for (int change = 0; change < changesPerOrder; ++change)
    {
        int to = (from + step) % texts.size();
        if (to == from)
            to = (from + 1) % texts.size();
        twins.startAllOn(from, sampleRate, blockSize);
        const int latency = latencies[static_cast<size_t>(to)];
        for (auto& twin : twins.changed)
        {
            twin.what = "\"" + texts[from] + "\" -> \"" + texts[to] + "\"";
            twin.toIndex = to;
            twin.latency = latency;
            twin.changeBlock = leadInBlocks;
            twin.firstDifference = -1;
        }
        const double followSeconds = (heardWithinMs + followMs) / 1000.0 + latency / sampleRate;
        const int numBlocks = leadInBlocks + static_cast<int>(std::ceil(followSeconds * sampleRate / blockSize));
        playPaced(twins, input, numBlocks, Pacing {}, sampleRate, blockSize);

        for (size_t i = 0; i < twins.changed.size(); ++i)
        {
            const auto& twin = twins.changed[i];
            const juce::String who = i == static_cast<size_t>(firstClosed ? 0 : 1)
                                         ? "the instance whose editor closed"
                                         : "the instance whose editor is open";
            const juce::int64 changedAt = static_cast<juce::int64>(twin.changeBlock) * blockSize;
            check.expect(twin.firstDifference < 0 || twin.firstDifference >= changedAt,
                         what + ": " + who + " plays as its reference until " + twin.what);
            const double heardMs =
                twin.firstDifference < 0
                    ? -1.0
                    : static_cast<double>(twin.firstDifference - changedAt - twin.latency) * 1000.0 / sampleRate;
            check.expect(twin.firstDifference >= 0 && heardMs <= heardWithinMs,
                         what + ": " + who + " hears " + twin.what + " " +
                             (twin.firstDifference < 0
                                  ? juce::String("never (followed for ") +
                                        juce::String(juce::roundToInt(followSeconds * 1000.0)) + " ms)"
                                  : juce::String(heardMs, 1) + " ms after its latency") +
                             " (at most " + juce::String(heardWithinMs, 0) + " ms)");
        }
        from = to;
    }
    editors[0].reset();
    editors[1].reset();
    letTheMessageLoopRun(100);
}

} // namespace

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

void checkTwoEditorsFirstClosed(Checker& check, const CheckOptions& options)
{
    checkTwoEditors(check, options, true);
}

void checkTwoEditorsSecondClosed(Checker& check, const CheckOptions& options)
{
    checkTwoEditors(check, options, false);
}

} // namespace velmora_host
