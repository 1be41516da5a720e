// Run under Xvfb: the editor on a real (virtual) screen, and a real popup menu from its preset picker.

#include <gtest/gtest.h>

#include "EditorTestSupport.h"
#include "plugins/one-knob/OneKnobEditor.h"

namespace velmora_test
{
void ignoreXErrors();
}

using namespace velmora_test;

TEST(EditorOnScreen, OpensARealPresetPopupAndClosesIt)
{
    ASSERT_TRUE(juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isNotEmpty()) << "needs a display";
    ignoreXErrors();

    auto processor = std::make_unique<Velmora::Tonalis::PluginProcessor>();
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor->createEditorIfNeeded());
    ASSERT_NE(editor, nullptr);
    editor->addToDesktop(0);
    editor->setVisible(true);
    // Without a window manager nothing hands out the focus; JUCE keeps a menu open only while the
    // process has it.
    editor->toFront(true);
    for (int i = 0; i < 20 && !juce::Process::isForegroundProcess(); ++i)
    {
        pumpMessages();
        juce::Thread::sleep(10);
    }
    ASSERT_TRUE(editor->isOnDesktop());
    ASSERT_TRUE(juce::Process::isForegroundProcess());
    ASSERT_GT(juce::Desktop::getInstance().getDisplays().displays.size(), 0);

    auto* picker = findChild<Velmora::ChoicePickerArrows>(*editor);
    ASSERT_NE(picker, nullptr);
    render(*editor); // lays out the picker's zones
    const juce::Point<float> centre(0.5f * (float)picker->getWidth(), 0.5f * (float)picker->getHeight());
    const int desktopBefore = juce::Desktop::getInstance().getNumComponents();
    click(*picker, centre);
    for (int i = 0; i < 20; ++i)
    {
        pumpMessages();
        juce::Thread::sleep(10);
    }
    // The menu is a window of its own on the desktop, beside the editor's.
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), desktopBefore + 1);

    // Closing the editor closes its menu without selecting anything.
    const int before = picker->getSelectedIndex();
    EXPECT_EQ(before, 9);
    editor.reset();
    pumpMessages();
    EXPECT_EQ(juce::Desktop::getInstance().getNumComponents(), desktopBefore - 1);
    EXPECT_EQ(processor->getValueTreeState().getParameter("Preset")->getValue(),
              processor->getValueTreeState().getParameter("Preset")->convertTo0to1(9.0f));
}
