#include "platform/linux/main_thread_call.h"

#include <glib.h>

namespace velmorin {

void post_to_main_loop(std::function<void()> task)
{
    // Default priority, so window redraws (lower) cannot hold it back.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

} // namespace velmorin
