// Turns the declarations in app/ and the built page into constant C++ data.
//
//   codegen manifest APP_DIR OUT.cpp [ENDPOINT PUBKEY]
//                                      the manifest and the resolved access rules; a non-empty
//                                      ENDPOINT or PUBKEY replaces the updater's declared one
//   codegen assets DIST_DIR OUT.cpp    the page's files, Brotli-compressed (an empty table
//                                      when DIST_DIR is missing)
//   codegen mark-bundle PROGRAM KIND   rewrites the package kind in a copy of the built
//                                      executable (KIND: deb)

#include "shell/bundle_type.h"

#include <algorithm>
#include <brotli/encode.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sodium.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ordered_json read_json(const fs::path& path)
{
    return ordered_json::parse(read_file(path));
}

// A C++ string literal holding exactly these bytes.
std::string cpp_string(std::string_view bytes)
{
    std::string out = "\"";
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", c);
            out += escaped;
        }
    }
    return out + "\"";
}

void write_file(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// ---- manifest ----

std::string text_or(const ordered_json& object, const char* key, const char* fallback)
{
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? fallback : it->get<std::string>();
}

std::string window_definition(const ordered_json& window)
{
    auto flag = [&](const char* key, bool fallback) {
        auto it = window.find(key);
        return std::string(
            it == window.end() ? (fallback ? "true" : "false") : (it->get<bool>() ? "true" : "false"));
    };
    auto size = [&](const char* key, double fallback) {
        auto it = window.find(key);
        std::ostringstream out;
        out << (it == window.end() ? fallback : it->get<double>());
        return out.str();
    };
    auto optional = [&](const char* key) {
        auto it = window.find(key);
        if (it == window.end())
            return std::string("std::nullopt");
        std::ostringstream out;
        out << it->get<double>();
        return out.str();
    };
    std::ostringstream out;
    out << "    {\n"
        << "        .label = " << cpp_string(text_or(window, "label", "main")) << ",\n"
        << "        .url = " << cpp_string(text_or(window, "url", "index.html")) << ",\n"
        << "        .title = " << cpp_string(text_or(window, "title", "Velmorin")) << ",\n"
        << "        .width = " << size("width", 800) << ",\n"
        << "        .height = " << size("height", 600) << ",\n"
        << "        .min_width = " << optional("minWidth") << ",\n"
        << "        .min_height = " << optional("minHeight") << ",\n"
        << "        .create = " << flag("create", true) << ",\n"
        << "        .drag_drop_enabled = " << flag("dragDropEnabled", true) << ",\n"
        << "        .center = " << flag("center", false) << ",\n"
        << "        .resizable = " << flag("resizable", true) << ",\n"
        << "        .maximizable = " << flag("maximizable", true) << ",\n"
        << "        .minimizable = " << flag("minimizable", true) << ",\n"
        << "        .closable = " << flag("closable", true) << ",\n"
        << "        .fullscreen = " << flag("fullscreen", false) << ",\n"
        << "        .focus = " << flag("focus", true) << ",\n"
        << "        .focusable = " << flag("focusable", true) << ",\n"
        << "        .transparent = " << flag("transparent", false) << ",\n"
        << "        .maximized = " << flag("maximized", false) << ",\n"
        << "        .visible = " << flag("visible", true) << ",\n"
        << "        .decorations = " << flag("decorations", true) << ",\n"
        << "        .always_on_bottom = " << flag("alwaysOnBottom", false) << ",\n"
        << "        .always_on_top = " << flag("alwaysOnTop", false) << ",\n"
        << "        .visible_on_all_workspaces = " << flag("visibleOnAllWorkspaces", false) << ",\n"
        << "        .content_protected = " << flag("contentProtected", false) << ",\n"
        << "        .skip_taskbar = " << flag("skipTaskbar", false) << ",\n"
        << "        .shadow = " << flag("shadow", true) << ",\n"
        << "    },\n";
    return out.str();
}

std::string string_array(const char* name, const std::vector<std::string>& items)
{
    std::ostringstream out;
    out << "const std::string_view " << name << "[] = {";
    for (const auto& item : items)
        out << cpp_string(item) << ", ";
    if (items.empty())
        out << "\"\"";
    out << "};\n";
    return out.str();
}

// The default window icon: a dark 16 x 16 tile with softened corners and the logo's nine
// gradient bars, drawn from the logo's own geometry (view box 200 x 200 at origin 60, 40).
std::vector<std::uint8_t> draw_default_icon()
{
    constexpr int SIZE = 16;
    std::vector<std::uint8_t> rgba(SIZE * SIZE * 4, 0);
    auto put = [&](int x, int y, int r, int g, int b, int a) {
        auto* pixel = &rgba[(y * SIZE + x) * 4];
        pixel[0] = static_cast<std::uint8_t>(r);
        pixel[1] = static_cast<std::uint8_t>(g);
        pixel[2] = static_cast<std::uint8_t>(b);
        pixel[3] = static_cast<std::uint8_t>(a);
    };
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            bool corner = (x == 0 || x == SIZE - 1) && (y == 0 || y == SIZE - 1);
            if (!corner)
                put(x, y, 29, 29, 33, 235);
        }
    }
    struct Stop {
        double at;
        int r, g, b;
    };
    const Stop stops[] = { { 0, 0xef, 0x44, 0x44 }, { 0.25, 0x3b, 0x82, 0xf6 }, { 0.5, 0xa8, 0x55, 0xf7 },
        { 0.75, 0x22, 0xc5, 0x5e }, { 1, 0xf5, 0x9e, 0x0b } };
    const int bars[9][3] = { { 100, 129, 22 }, { 114, 111, 58 }, { 128, 123, 34 }, { 142, 96, 88 },
        { 156, 115, 50 }, { 170, 92, 96 }, { 184, 125, 30 }, { 198, 108, 64 }, { 212, 130, 20 } };
    constexpr double SCALE = SIZE / 200.0;
    for (const auto& bar : bars) {
        double middle = bar[0] + 4;
        double t = std::clamp((middle - 100) / 120.0, 0.0, 1.0);
        int segment = std::min(3, static_cast<int>(t / 0.25));
        double local = (t - stops[segment].at) / 0.25;
        auto mix = [&](int a, int b) { return static_cast<int>(a + (b - a) * local + 0.5); };
        int r = mix(stops[segment].r, stops[segment + 1].r);
        int g = mix(stops[segment].g, stops[segment + 1].g);
        int b = mix(stops[segment].b, stops[segment + 1].b);
        int x = static_cast<int>((middle - 60) * SCALE);
        int top = static_cast<int>((bar[1] - 40) * SCALE);
        int bottom = std::max(top + 1, static_cast<int>((bar[1] + bar[2] - 40) * SCALE + 0.5));
        for (int y = top; y < bottom && y < SIZE; ++y)
            put(x, y, r, g, b, 255);
    }
    return rgba;
}

std::string byte_array(const char* name, const std::vector<std::uint8_t>& bytes)
{
    std::ostringstream out;
    out << "const std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0)
            out << "\n    ";
        out << static_cast<int>(bytes[i]) << ",";
    }
    out << "\n};\n";
    return out.str();
}

struct ResolvedRules {
    std::vector<std::pair<std::string, std::string>> allowed; // command key, window pattern
    std::vector<std::string> opener_scope;
};

// Resolves the capability's permissions against the catalogue: sets expand (also across
// modules), "allow-NAME" grants "plugin:MODULE|NAME" for every window pattern of the grant.
ResolvedRules resolve_access_rules(const ordered_json& catalogue, const ordered_json& capability)
{
    const auto& modules = catalogue.at("modules");
    ResolvedRules rules;
    std::set<std::string> expanding;

    std::function<void(const std::string&)> grant = [&](const std::string& identifier) {
        auto colon = identifier.rfind(':');
        if (colon == std::string::npos)
            throw std::runtime_error("permission without a module: " + identifier);
        std::string module_key = identifier.substr(0, colon);
        std::string name = identifier.substr(colon + 1);
        if (!modules.contains(module_key))
            throw std::runtime_error("unknown module in " + identifier);
        const auto& module = modules.at(module_key);

        if (module.contains("sets") && module.at("sets").contains(name)) {
            if (!expanding.insert(identifier).second)
                throw std::runtime_error("permission set refers to itself: " + identifier);
            for (const auto& member : module.at("sets").at(name)) {
                std::string text = member.get<std::string>();
                grant(text.find(':') == std::string::npos ? module_key + ":" + text : text);
            }
            expanding.erase(identifier);
            return;
        }
        if (module.contains("scopes") && module.at("scopes").contains(name)) {
            for (const auto& allowed : module.at("scopes").at(name).at("allow"))
                rules.opener_scope.push_back(allowed.at("url").get<std::string>());
            return;
        }
        if (name.starts_with("allow-")) {
            std::string command = name.substr(6);
            std::replace(command.begin(), command.end(), '-', '_');
            const auto& commands = module.at("commands");
            if (std::find(commands.begin(), commands.end(), command) == commands.end())
                throw std::runtime_error("unknown command in " + identifier);
            std::string module_name = module_key.starts_with("core:") ? module_key.substr(5) : module_key;
            for (const auto& pattern : capability.at("windows"))
                rules.allowed.emplace_back(
                    "plugin:" + module_name + "|" + command, pattern.get<std::string>());
            return;
        }
        throw std::runtime_error("unknown permission " + identifier);
    };
    for (const auto& permission : capability.at("permissions"))
        grant(permission.get<std::string>());
    std::stable_sort(rules.allowed.begin(), rules.allowed.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    return rules;
}

struct UpdaterOverride {
    std::string endpoint;
    std::string pubkey;
};

void generate_manifest(const fs::path& app_dir, const fs::path& output, const UpdaterOverride& updater)
{
    auto manifest = read_json(app_dir / "manifest.json");
    // Whoever publishes releases sets these at build time; the repository keeps them empty.
    auto& updater_settings = manifest.at("plugins").at("updater");
    if (!updater.endpoint.empty())
        updater_settings["endpoints"] = ordered_json::array({ updater.endpoint });
    if (!updater.pubkey.empty())
        updater_settings["pubkey"] = updater.pubkey;
    auto catalogue = read_json(app_dir / "permissions.json");
    std::ostringstream out;
    out << "// Generated from app/ at build time. Do not edit.\n"
        << "#include \"shell/app_manifest.h\"\n\n"
        << "namespace velmorin {\n\nnamespace {\n\n";

    out << "const WindowDefinition WINDOWS[] = {\n";
    for (const auto& window : manifest.at("app").at("windows"))
        out << window_definition(window);
    out << "};\n\n";

    const auto& bundle = manifest.at("bundle");
    out << string_array("BUNDLE_ICONS", bundle.at("icon").get<std::vector<std::string>>());
    out << string_array("EXTERNAL_BIN", bundle.at("externalBin").get<std::vector<std::string>>());

    ResolvedRules rules;
    for (const auto& file : manifest.at("app").at("security").at("capabilities")) {
        auto resolved = resolve_access_rules(catalogue, read_json(app_dir / file.get<std::string>()));
        rules.allowed.insert(rules.allowed.end(), resolved.allowed.begin(), resolved.allowed.end());
        rules.opener_scope.insert(
            rules.opener_scope.end(), resolved.opener_scope.begin(), resolved.opener_scope.end());
    }
    std::stable_sort(rules.allowed.begin(), rules.allowed.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    out << "const AccessGrant ALLOWED[] = {\n";
    for (const auto& [command, pattern] : rules.allowed)
        out << "    {" << cpp_string(command) << ", " << cpp_string(pattern) << "},\n";
    out << "};\n";
    out << string_array("OPENER_SCOPE", rules.opener_scope);
    out << byte_array("DEFAULT_ICON", draw_default_icon());

    const auto& package = manifest.at("package");
    const std::string version = manifest.at("version").get<std::string>();
    out << "\n} // namespace\n\n"
        << "const UiAccessRules& ui_access_rules()\n{\n"
        << "    static const UiAccessRules rules{ALLOWED, std::span(OPENER_SCOPE, "
        << rules.opener_scope.size() << ")};\n    return rules;\n}\n\n"
        << "const DeclaredManifest& declared_manifest()\n{\n"
        << "    static const DeclaredManifest manifest{\n"
        << "        .product_name = " << cpp_string(manifest.at("productName").get<std::string>()) << ",\n"
        << "        .version = " << cpp_string(version) << ",\n"
        << "        .identifier = " << cpp_string(manifest.at("identifier").get<std::string>()) << ",\n"
        << "        .windows = WINDOWS,\n"
        << "        .dev_url = " << cpp_string(manifest.at("build").at("devUrl").get<std::string>()) << ",\n"
        << "        .frontend_dist = "
        << cpp_string(manifest.at("build").at("frontendDist").get<std::string>()) << ",\n"
        << "        .bundle_icons = BUNDLE_ICONS,\n"
        << "        .license_file = " << cpp_string(bundle.at("licenseFile").get<std::string>()) << ",\n"
        << "        .external_bin = EXTERNAL_BIN,\n"
        << "        .updater_settings = " << cpp_string(manifest.at("plugins").at("updater").dump()) << ",\n"
        << "        .package_name = " << cpp_string(package.at("name").get<std::string>()) << ",\n"
        << "        .authors = " << cpp_string(package.at("authors").get<std::string>()) << ",\n"
        << "        .description = " << cpp_string(package.at("description").get<std::string>()) << ",\n"
        << "        .crate_name = " << cpp_string(package.at("packageName").get<std::string>()) << ",\n"
        << "        .default_icon = DEFAULT_ICON,\n"
        << "    };\n    return manifest;\n}\n\n"
        << "} // namespace velmorin\n";
    write_file(output, out.str());
}

// ---- assets ----

std::vector<std::uint8_t> brotli_compress(const std::string& bytes)
{
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
            reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_base64(const std::string& bytes)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char encoded[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return encoded;
}

void generate_assets(const fs::path& dist, const fs::path& output)
{
    std::map<std::string, fs::path> files; // key -> file, sorted by key
    std::error_code error;
    if (fs::is_directory(dist, error)) {
        for (const auto& entry : fs::recursive_directory_iterator(dist)) {
            if (!entry.is_regular_file())
                continue;
            files["/" + fs::relative(entry.path(), dist).generic_string()] = entry.path();
        }
    }

    std::ostringstream out;
    out << "// Generated from the built page at build time. Do not edit.\n"
        << "#include \"shell/asset_table.h\"\n\n"
        << "namespace velmorin {\n\n";
    std::string script_hash;
    if (!files.empty()) {
        out << "namespace {\n\n";
        int index = 0;
        for (const auto& [key, path] : files) {
            std::string bytes = read_file(path);
            if (script_hash.empty() && key.starts_with("/assets/") && key.ends_with(".js"))
                script_hash = "'sha256-" + sha256_base64(bytes) + "'";
            out << byte_array(("ASSET_" + std::to_string(index++)).c_str(), brotli_compress(bytes));
        }
        out << "\nconst EmbeddedAsset ENTRIES[] = {\n";
        index = 0;
        for (const auto& [key, path] : files) {
            std::string name = "ASSET_" + std::to_string(index++);
            out << "    {" << cpp_string(key) << ", {" << name << ", sizeof " << name << "}},\n";
        }
        out << "};\n\n} // namespace\n\n";
    }
    out << "const EmbeddedAssetTable& embedded_asset_table()\n{\n"
        << "    static const EmbeddedAssetTable table{" << (files.empty() ? "{}" : "ENTRIES") << ", "
        << cpp_string(script_hash) << "};\n"
        << "    return table;\n}\n\n"
        << "} // namespace velmorin\n";
    write_file(output, out.str());
}

// ---- package kind ----

// The marker must stand exactly once, or the program could read other letters than those written.
void mark_bundle(const fs::path& program, const std::string& kind)
{
    const auto* known = std::find_if(std::begin(velmorin::BUNDLE_KINDS), std::end(velmorin::BUNDLE_KINDS),
        [&](const velmorin::BundleKind& candidate) { return candidate.name == kind; });
    if (known == std::end(velmorin::BUNDLE_KINDS))
        throw std::runtime_error("unknown package kind " + kind);
    const std::string_view letters = known->letters;
    std::string bytes = read_file(program);
    const std::string_view marker = velmorin::BUNDLE_MARKER;
    auto at = bytes.find(marker);
    if (at == std::string::npos)
        throw std::runtime_error(program.string() + " carries no package-kind marker");
    if (bytes.find(marker, at + 1) != std::string::npos)
        throw std::runtime_error(program.string() + " carries the package-kind marker more than once");
    bytes.replace(at + marker.size() - letters.size(), letters.size(), letters);
    // In place, so the file keeps its mode and owner.
    std::fstream out(program, std::ios::binary | std::ios::in | std::ios::out);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + program.string());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 6) {
        std::cerr << "usage: codegen manifest APP_DIR OUT.cpp [ENDPOINT PUBKEY] | codegen assets DIST_DIR "
                     "OUT.cpp | codegen mark-bundle PROGRAM KIND\n";
        return 2;
    }
    try {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium failed to start");
        std::string what = argv[1];
        if (what == "manifest")
            generate_manifest(
                argv[2], argv[3], argc == 6 ? UpdaterOverride{ argv[4], argv[5] } : UpdaterOverride{});
        else if (what == "assets")
            generate_assets(argv[2], argv[3]);
        else if (what == "mark-bundle")
            mark_bundle(argv[2], argv[3]);
        else
            throw std::runtime_error("unknown kind " + what);
    } catch (const std::exception& error) {
        std::cerr << "codegen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
