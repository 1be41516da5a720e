/*
 * Keeps one process-wide address and launcher, and opens the address through the launcher or else
 * the default browser.
 */
#include "editor-kit/Website.h"

#ifndef VELMORA_WEBSITE_URL
// Used only when the build defines no address of its own.
#define VELMORA_WEBSITE_URL "https://velmora.example"
#endif

namespace Velmora
{

WebsiteSettings& websiteSettings()
{
    static WebsiteSettings settings { VELMORA_WEBSITE_URL, {} };
    return settings;
}

void openWebsite()
{
    const juce::URL url(websiteSettings().address);
    if (websiteSettings().launch)
        websiteSettings().launch(url);
    else
        url.launchInDefaultBrowser();
}

} // namespace Velmora
