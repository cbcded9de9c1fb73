#pragma once

#include <glib.h>
#include <memory>

namespace velmorin {

// Takes an attached source off its context and lets go of it, also from within its own callback.
struct SourceRelease {
    void operator()(GSource* source) const
    {
        g_source_destroy(source);
        g_source_unref(source);
    }
};
using OwnedSource = std::unique_ptr<GSource, SourceRelease>;

// Attaches `source` to `context` calling `callback(data)`, and keeps it until the owner lets go.
inline OwnedSource attach_source(GSource* source, GMainContext* context, GSourceFunc callback, gpointer data)
{
    g_source_set_callback(source, callback, data, nullptr);
    g_source_attach(source, context);
    return OwnedSource(source);
}

} // namespace velmorin
