#pragma once

#include "platform/clipboard.h"

#include <chrono>
#include <memory>

namespace velmorin {

// The desktop's clipboard through GTK. Needs gtk_init; create it on the thread that runs the
// GTK main loop. Calls from other threads are carried to that thread and fail when the loop
// does not answer within `deadline`.
std::unique_ptr<Clipboard> open_gtk_clipboard(std::chrono::milliseconds deadline = std::chrono::seconds(5));

} // namespace velmorin
