#include "tools/host/EditorChecks.h"

#include "tools/host/HostKit.h"

namespace velmora_host
{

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

} // namespace velmora_host
