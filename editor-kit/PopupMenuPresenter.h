#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace Velmora
{

/** The one place where the editor kit puts a popup menu on screen. Tests install a presenter that
    receives the built menu, its options and its callback instead: showing a menu needs a display.
    Message thread only. */
struct PopupMenuPresenter
{
    using Callback = std::function<void(int)>;
    using Presenter = std::function<void(juce::PopupMenu menu, juce::PopupMenu::Options options, Callback callback)>;

    /** Shows the menu asynchronously (JUCE's showMenuAsync) unless a presenter is installed. */
    static void show(juce::PopupMenu menu, const juce::PopupMenu::Options& options, Callback callback);

    /** Installs a presenter; an empty function restores JUCE's own display. */
    static void setPresenter(Presenter presenter);
};

} // namespace Velmora
