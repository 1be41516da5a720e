/*
 * Routes every popup menu through one function-local presenter. When none is installed, menus use
 * JUCE's own asynchronous display, and setPresenter replaces or clears that presenter.
 */
#include "editor-kit/PopupMenuPresenter.h"

namespace Velmora
{

namespace
{

PopupMenuPresenter::Presenter& installedPresenter()
{
    // Starts empty, so until setPresenter is called, show uses showMenuAsync.
    static PopupMenuPresenter::Presenter presenter;
    return presenter;
}

} // namespace

void PopupMenuPresenter::show(juce::PopupMenu menu, const juce::PopupMenu::Options& options, Callback callback)
{
    // An installed presenter takes ownership of the menu and the callback, and JUCE never shows
    // it.
    if (auto& presenter = installedPresenter())
        presenter(std::move(menu), options, std::move(callback));
    else
        menu.showMenuAsync(options, std::move(callback));
}

void PopupMenuPresenter::setPresenter(Presenter presenter)
{
    installedPresenter() = std::move(presenter);
}

} // namespace Velmora
