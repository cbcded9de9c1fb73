#pragma once

// The application's declared, constant description of itself: identity, windows, bundle and
// updater settings, default icon, access rules and page files. Declared in app/ and turned
// into constants at build time.

#include "common/result.h"
#include "shell/access_rules.h"
#include "shell/asset_table.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace velmorin {

// One window the shell creates at start-up. Sizes are logical pixels.
struct WindowDefinition {
    std::string_view label;
    std::string_view url;
    std::string_view title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool create = true;
    bool drag_drop_enabled = true;
    bool center = false;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool content_protected = false;
    bool skip_taskbar = false;
    bool shadow = true;
};

// What app/ declares, as generated at build time.
struct DeclaredManifest {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    std::span<const WindowDefinition> windows;
    std::string_view dev_url;
    std::string_view frontend_dist;
    std::span<const std::string_view> bundle_icons;
    std::string_view license_file;
    std::span<const std::string_view> external_bin;
    // The package kind is not here: the package build rewrites it in the executable
    // (shell/bundle_type.h).
    // The updater's settings as a JSON object text.
    std::string_view updater_settings;
    std::string_view package_name;
    std::string_view authors;
    std::string_view description;
    std::string_view crate_name;
    // 16 x 16 pixels, 8-bit RGBA.
    std::span<const std::uint8_t> default_icon;
};

const DeclaredManifest& declared_manifest();

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
};

struct AppManifest {
    const DeclaredManifest* declared = nullptr;
    SemanticVersion package_version;
    const UiAccessRules* access_rules = nullptr;
    const EmbeddedAssetTable* assets = nullptr;

    std::string_view version() const { return declared->version; }
    std::span<const WindowDefinition> windows() const { return declared->windows; }
    const WindowDefinition* window(std::string_view label) const;
};

// The application's version, "major.minor.patch".
std::string_view app_version();

// Builds the manifest around the page files. Fails only if the declared version is not
// major.minor.patch.
Result<AppManifest> generate_app_context(const EmbeddedAssetTable& assets);

Result<SemanticVersion> parse_semantic_version(std::string_view text);

} // namespace velmorin
