// Kept apart from every JUCE source: the X11 headers define names (Rectangle, Point...) that clash with JUCE's.

#include <X11/Xlib.h>

namespace velmora_host
{

namespace
{

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

/** Without a window manager, creating windows raises X errors that would end the process: JUCE installs its own
    handler only in standalone applications, not in a host like this one or in the plug-ins it loads. The handler
    is the process's, for every library that talks to the X server. */
void ignoreXErrors()
{
    XSetErrorHandler(ignoreXError);
}

} // namespace velmora_host
