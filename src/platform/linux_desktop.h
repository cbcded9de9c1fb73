#pragma once

#include "platform/desktop.h"

namespace velmorin {

// Whether GTK is initialised and its main loop runs on the calling thread (the clipboard
// lives there).
enum class GtkMainLoop { Runs, Absent };

// The desktop of an X11 session: keyboard polling, XTest keys, the window in front and, with
// GTK, the clipboard. Call on the main thread after gtk_init, before any other thread uses X11.
// A part that cannot work here (no X11 display, as on Wayland alone or without a display)
// says so once on the console and then answers nothing.
Desktop open_desktop(GtkMainLoop gtk);

// Call first of all, before GTK or anything else opens a display connection. Keeps GTK on the
// X11 display the rest of the layer works with.
void prepare_desktop_threads();

} // namespace velmorin
