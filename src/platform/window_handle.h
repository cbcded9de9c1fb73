#pragma once

#include <cstdint>

namespace velmorin {

// A native window handle of the desktop's window system (an X11 window id here); 0 means none.
using WindowHandle = std::intptr_t;

} // namespace velmorin
