// Kept apart from the VST 3 interfaces: the X11 headers define names (None, Bool, Status...) as macros.

#include "X11ParentWindow.h"

#include <X11/Xlib.h>

namespace velmora_test
{

namespace
{

int ignoreXError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

X11ParentWindow::X11ParentWindow(int width, int height)
{
    XSetErrorHandler(ignoreXError);
    auto* connection = XOpenDisplay(nullptr);
    if (connection == nullptr)
        return;
    display = connection;
    const auto screen = DefaultScreen(connection);
    window = XCreateSimpleWindow(connection, RootWindow(connection, screen), 0, 0, (unsigned)width, (unsigned)height, 0,
                                 BlackPixel(connection, screen), BlackPixel(connection, screen));
    XMapWindow(connection, window);
    XSync(connection, False); // the plug-in's own connection must find the window
}

X11ParentWindow::~X11ParentWindow()
{
    if (display == nullptr)
        return;
    auto* connection = static_cast<Display*>(display);
    if (window != 0)
        XDestroyWindow(connection, window);
    XCloseDisplay(connection);
}

} // namespace velmora_test
