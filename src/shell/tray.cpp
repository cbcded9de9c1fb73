/*
 * Builds a tray icon with a menu. Tray::create turns the menu items into a GTK menu whose
 * activations call on_item with the item's id. Then, only when a session bus is reachable, it
 * wraps the menu in an app indicator whose icon is a PNG written from the 16 x 16 RGBA image. Impl
 * owns the menu, the indicator and the id strings that the signal handlers point into, and
 * releases them when the Tray is destroyed.
 */
#include "shell/tray.h"

#include <filesystem>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

namespace velmorin {

struct Tray::Impl {
    std::function<void(const std::string&)> on_item;
    // Each id is held on the heap, so the address given to its signal handler stays fixed as the
    // vector grows.
    std::vector<std::unique_ptr<std::string>> ids;
    GtkWidget* menu = nullptr;
    AppIndicator* indicator = nullptr;

    // The indicator is released before the menu it shows is destroyed.
    ~Impl()
    {
        if (indicator)
            g_object_unref(indicator);
        if (menu)
            gtk_widget_destroy(menu);
    }
};

namespace {

bool session_bus_reachable()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // Without a bus, the tray icon is skipped rather than failing; g_bus_get_sync sets `error`
        // whenever it returns null.
        g_printerr("tray: no session bus (%s); running without a tray icon\n", error->message);
        g_error_free(error);
        return false;
    }
    g_object_unref(bus);
    return true;
}

// The indicator takes its icon from a file: the 16 x 16 image written as PNG beside the runtime files.
std::string write_icon(std::span<const std::uint8_t> rgba)
{
    // Anything but exactly 16 x 16 x 4 = 1024 bytes yields an empty path.
    if (rgba.size() != 16 * 16 * 4)
        return {};
    std::filesystem::path folder = g_get_user_runtime_dir();
    std::string path = (folder / "velmorin-tray.png").string();
    auto* pixbuf
        = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 64, nullptr, nullptr);
    bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    // An empty path makes the caller fall back to a themed icon name.
    return saved ? path : std::string{};
}

} // namespace

Result<std::unique_ptr<Tray>> Tray::create(std::span<const std::uint8_t> icon_rgba16,
    std::vector<TrayMenuItem> items, std::function<void(const std::string& id)> on_item)
{
    if (icon_rgba16.size() != 16 * 16 * 4)
        return Error{ "tray: the application has no default window icon" };
    auto impl = std::make_unique<Impl>();
    impl->on_item = std::move(on_item);
    impl->menu = gtk_menu_new();
    // The menu sits in no container, so its floating reference is sunk and Impl holds it until the
    // destructor destroys it.
    g_object_ref_sink(impl->menu);
    for (const auto& item : items) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
        if (!widget)
            return Error{ "tray: cannot create the menu item " + item.id };
        impl->ids.push_back(std::make_unique<std::string>(item.id));
        // The handler finds its Impl through this widget data and receives its id as the user
        // data.
        g_object_set_data(G_OBJECT(widget), "velmorin-tray", impl.get());
        g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer id) {
            auto* self = static_cast<Impl*>(g_object_get_data(G_OBJECT(widget), "velmorin-tray"));
            self->on_item(*static_cast<std::string*>(id));
        }),
            impl->ids.back().get());
        gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), widget);
    }
    gtk_widget_show_all(impl->menu);

    // Without a session bus there is no indicator, but the Tray is still returned with its menu.
    if (session_bus_reachable()) {
        std::string icon = write_icon(icon_rgba16);
        // If the icon file could not be written, a themed icon is named instead.
        impl->indicator
            = app_indicator_new("velmorin", icon.empty() ? "audio-input-microphone" : icon.c_str(),
                APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        if (!impl->indicator)
            return Error{ "tray: cannot create the tray icon" };
        app_indicator_set_menu(impl->indicator, GTK_MENU(impl->menu));
        app_indicator_set_status(impl->indicator, APP_INDICATOR_STATUS_ACTIVE);
    }
    return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

Tray::Tray(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

Tray::~Tray() = default;

} // namespace velmorin
