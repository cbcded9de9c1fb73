#include "platform/linux/clipboard_gtk.h"

#include "platform/linux/main_thread_call.h"

#include <atomic>
#include <gtk/gtk.h>
#include <limits>
#include <optional>
#include <thread>

namespace velmorin {

namespace {

GtkClipboard* desktop_clipboard()
{
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// GTK's own text calls turn CR LF and a lone CR into LF on the way in and out; the UTF-8
// target carries the bytes as they are.
GdkAtom utf8_text_target()
{
    return gdk_atom_intern_static_string("UTF8_STRING");
}

// What the program offers while it owns the clipboard. GTK frees it when another program
// takes the clipboard or a new offer replaces it.
class Offer {
public:
    virtual ~Offer() = default;
    virtual void serve(GtkSelectionData* selection) const = 0;
};

class TextOffer final : public Offer {
public:
    explicit TextOffer(std::string_view text)
        : m_text(text)
    {
    }
    void serve(GtkSelectionData* selection) const override
    {
        auto bytes = reinterpret_cast<const guchar*>(m_text.data());
        auto length = static_cast<gint>(m_text.size());
        if (gtk_selection_data_get_target(selection) == utf8_text_target())
            gtk_selection_data_set(selection, utf8_text_target(), 8, bytes, length);
        else
            gtk_selection_data_set_text(selection, m_text.data(), length);
    }

private:
    std::string m_text;
};

class ImageOffer final : public Offer {
public:
    explicit ImageOffer(GdkPixbuf* pixbuf)
        : m_pixbuf(pixbuf)
    {
    }
    ~ImageOffer() override { g_object_unref(m_pixbuf); }
    void serve(GtkSelectionData* selection) const override
    {
        gtk_selection_data_set_pixbuf(selection, m_pixbuf);
    }

private:
    GdkPixbuf* m_pixbuf;
};

class NothingOffer final : public Offer {
public:
    void serve(GtkSelectionData*) const override { }
};

Result<void> offer(GtkTargetList* targets, Offer* data)
{
    int count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &count);
    gtk_target_list_unref(targets);
    // GTK wants a table even for no targets at all.
    GtkTargetEntry no_target{};
    gboolean taken = gtk_clipboard_set_with_data(
        desktop_clipboard(), table ? table : &no_target, static_cast<guint>(count),
        [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer owned) {
            static_cast<const Offer*>(owned)->serve(selection);
        },
        [](GtkClipboard*, gpointer owned) { delete static_cast<Offer*>(owned); }, data);
    gtk_target_table_free(table, count);
    if (!taken) {
        delete data;
        return Error{ "the clipboard cannot be taken" };
    }
    return {};
}

// The selection's bytes as they are; none when the owner sent nothing, or sent its data under
// another type than the one asked for (some owners answer every request with what they hold).
std::optional<std::string> utf8_text_of(const GtkSelectionData* selection)
{
    if (gtk_selection_data_get_data_type(selection) != utf8_text_target())
        return std::nullopt;
    gint length = gtk_selection_data_get_length(selection);
    const guchar* data = gtk_selection_data_get_data(selection);
    if (length < 0 || (length > 0 && !data))
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
}

Result<std::string> read_text_now()
{
    if (GtkSelectionData* selection
        = gtk_clipboard_wait_for_contents(desktop_clipboard(), utf8_text_target())) {
        auto text = utf8_text_of(selection);
        gtk_selection_data_free(selection);
        if (text)
            return std::move(*text);
    }
    // An owner without the UTF-8 target (older programs offer only Latin-1 or compound
    // text): GTK's conversion, line ends and all, rather than losing the user's text.
    gchar* text = gtk_clipboard_wait_for_text(desktop_clipboard());
    if (!text)
        return Error{ "the clipboard holds no text" };
    std::string result(text);
    g_free(text);
    return result;
}

Result<ClipboardImage> read_image_now()
{
    // PNG first, then the other image formats GTK can decode.
    GdkPixbuf* pixbuf = gtk_clipboard_wait_for_image(desktop_clipboard());
    if (!pixbuf)
        return Error{ "the clipboard holds no image" };
    ClipboardImage image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
    auto channels = static_cast<std::size_t>(gdk_pixbuf_get_n_channels(pixbuf));
    auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    image.rgba.resize(std::size_t(image.width) * image.height * 4);
    std::uint8_t* out = image.rgba.data();
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const guint8* pixel = pixels + y * stride;
        for (std::uint32_t x = 0; x < image.width; ++x, pixel += channels, out += 4) {
            out[0] = pixel[0];
            out[1] = pixel[1];
            out[2] = pixel[2];
            out[3] = channels == 4 ? pixel[3] : 0xFF;
        }
    }
    g_object_unref(pixbuf);
    return image;
}

Result<void> write_text_now(const std::string& text)
{
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(targets, 0);
    return offer(targets, new TextOffer(text));
}

Result<void> write_image_now(const ClipboardImage& image)
{
    constexpr auto LIMIT = static_cast<std::uint32_t>(std::numeric_limits<int>::max() / 4);
    if (image.width == 0 || image.height == 0 || image.width > LIMIT || image.height > LIMIT
        || image.rgba.size() != std::size_t(image.width) * image.height * 4)
        return Error{ "the image's size does not match its pixels" };
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
        static_cast<int>(image.width), static_cast<int>(image.height), static_cast<int>(image.width * 4));
    g_bytes_unref(bytes);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_image_targets(targets, 0, TRUE);
    return offer(targets, new ImageOffer(pixbuf));
}

// Owning the clipboard with nothing on offer empties it whoever held it before.
Result<void> empty_now()
{
    return offer(gtk_target_list_new(nullptr, 0), new NothingOffer);
}

using ChangeCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

class GtkClipboardLayer final : public Clipboard {
public:
    explicit GtkClipboardLayer(std::chrono::milliseconds deadline)
        : m_deadline(deadline)
    {
        // Every change of owner, ours included, comes as "owner-change" where the display
        // reports selection changes (XFixes).
        if (!gdk_display_request_selection_notification(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD))
            return;
        m_changes = std::make_shared<std::atomic<std::uint64_t>>(0);
        m_watched = desktop_clipboard();
        m_owner_change = g_signal_connect_data(
            m_watched, "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer counter) {
                static_cast<ChangeCounter*>(counter)->get()->fetch_add(1);
            }),
            new ChangeCounter(m_changes),
            [](gpointer counter, GClosure*) { delete static_cast<ChangeCounter*>(counter); },
            GConnectFlags{});
    }
    ~GtkClipboardLayer() override
    {
        if (m_owner_change != 0)
            g_signal_handler_disconnect(m_watched, m_owner_change);
    }
    GtkClipboardLayer(const GtkClipboardLayer&) = delete;
    GtkClipboardLayer& operator=(const GtkClipboardLayer&) = delete;

    Result<std::string> read_text() override { return on_main<std::string>(read_text_now); }
    Result<ClipboardImage> read_image() override { return on_main<ClipboardImage>(read_image_now); }
    PendingClipboardRead start_read_snapshot() override
    {
        auto call = std::make_shared<MainThreadCall<ClipboardSnapshot>>(m_main_thread,
            [] { return Result<ClipboardSnapshot>(read_snapshot(read_text_now, read_image_now)); });
        // Up to two reads, each allowed the whole deadline.
        return [call, deadline = 2 * m_deadline] {
            auto snapshot = call->wait(deadline);
            return snapshot ? std::move(*snapshot) : ClipboardSnapshot{};
        };
    }
    Result<void> write_text(std::string_view text) override { return start_write_text(text)(); }
    PendingClipboardWrite start_write_text(std::string_view text) override
    {
        auto call = std::make_shared<MainThreadCall<void>>(
            m_main_thread, [text = std::string(text)] { return write_text_now(text); });
        return [call, deadline = m_deadline] { return call->wait(deadline); };
    }
    Result<void> write_image(const ClipboardImage& image) override
    {
        return on_main<void>([image] { return write_image_now(image); });
    }
    Result<void> empty() override { return on_main<void>(empty_now); }
    std::optional<std::uint64_t> change_count() override
    {
        if (!m_changes)
            return std::nullopt;
        return m_changes->load();
    }

private:
    template <typename T> Result<T> on_main(std::function<Result<T>()> task)
    {
        return call_on_main_thread<T>(m_main_thread, std::move(task), m_deadline);
    }

    std::thread::id m_main_thread = std::this_thread::get_id();
    std::chrono::milliseconds m_deadline;
    ChangeCounter m_changes;
    // The display's clipboard object, which lives as long as the display.
    GtkClipboard* m_watched = nullptr;
    gulong m_owner_change = 0;
};

} // namespace

std::unique_ptr<Clipboard> open_gtk_clipboard(std::chrono::milliseconds deadline)
{
    return std::make_unique<GtkClipboardLayer>(deadline);
}

} // namespace velmorin
