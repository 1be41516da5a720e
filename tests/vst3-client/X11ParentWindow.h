#pragma once

namespace velmora_test
{

/** A window of the X display that DISPLAY names, for an editor to be attached to as a host's editor window is.
    Creating it also makes X errors harmless for the whole process: with no window manager the plug-in's window
    creation raises some, and the default handler would end the process. */
class X11ParentWindow
{
public:
    X11ParentWindow(int width, int height);
    ~X11ParentWindow();

    /** False when no display could be opened. */
    bool ok() const { return window != 0; }

    /** The window's X id, as a host passes it to IPlugView::attached. */
    unsigned long id() const { return window; }

    X11ParentWindow(const X11ParentWindow&) = delete;
    X11ParentWindow& operator=(const X11ParentWindow&) = delete;

private:
    void* display = nullptr;
    unsigned long window = 0;
};

} // namespace velmora_test
