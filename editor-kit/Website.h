#pragma once

#include <functional>

#include <juce_core/juce_core.h>

namespace Velmora
{

/** Where the editors' logo button leads, and how the address is opened. Tests replace either. */
struct WebsiteSettings
{
    juce::String address;                         ///< the maker's web page; the build's setting by default
    std::function<void(const juce::URL&)> launch; ///< opens the address; the default browser when empty
};

/** The process-wide settings. Message thread only. */
WebsiteSettings& websiteSettings();

/** Opens the maker's web page; a browser that cannot start is not reported. Message thread only. */
void openWebsite();

} // namespace Velmora
