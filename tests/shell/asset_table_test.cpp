/*
 * Exercises serving of the embedded, brotli-compressed assets, the generated app manifest and the
 * access rules for the page. A small table built here drives the lookup cases. serve_asset
 * normalizes a path, tries fallbacks, then either decompresses the entry into a kept copy or hands
 * out the compressed bytes for brotli. find_asset matches only an exact key. The built table, the
 * manifest and the rules are checked against fixed expected values.
 */
#include "shell/app_manifest.h"
#include "shell/asset_table.h"
#include "shell/brotli_text.h"

#include <gtest/gtest.h>
#include <set>

using namespace velmorin;
using namespace velmorin::test_support;

namespace {

const std::vector<std::uint8_t> PAGE = brotli_compress("page");
const std::vector<std::uint8_t> ABOUT = brotli_compress("about");
const std::vector<std::uint8_t> DOCS = brotli_compress("docs");
const std::vector<std::uint8_t> LOGO = brotli_compress("logo");
// Three bytes that the lookup cases expect to fail decompression.
const std::uint8_t BROKEN[] = { 0xff, 0x00, 0x13 };
// The entries are in byte order of their keys, as the built table is checked to be; /ü.txt sorts
// last because its UTF-8 bytes lie above ASCII.
const EmbeddedAsset ENTRIES[] = {
    { "/about.html", ABOUT },
    { "/assets/logo.svg", LOGO },
    { "/broken.js", BROKEN },
    { "/docs/index.html", DOCS },
    { "/index.html", PAGE },
    { "/ü.txt", LOGO },
};
// One script hash, which script_hashes reports for the page below.
const EmbeddedAssetTable TABLE{ ENTRIES, "'sha256-x'" };

TEST(AssetTable, LookupFallsBackToHtmlThenIndexThenThePage)
{
    struct Case {
        const char* path;
        const char* key;
    };
    // The fallbacks, in order: the path as given, then with .html, then with /index.html, then the
    // page. Percent escapes, backslashes, repeated slashes and a trailing slash are all served as
    // the plain path, but letter case is kept. For example, /docs matches neither /docs nor
    // /docs.html, so it is served /docs/index.html, while /ASSETS/logo.svg falls to the page.
    const Case cases[] = {
        { "", "/index.html" },
        { "/", "/index.html" },
        { "/index", "/index.html" },
        { "/about", "/about.html" },
        { "/about/", "/about.html" },
        { "/docs", "/docs/index.html" },
        { "/assets/logo.svg", "/assets/logo.svg" },
        { "/assets%2Flogo.svg", "/assets/logo.svg" },
        { "/assets\\logo.svg", "/assets/logo.svg" },
        { "/assets//logo.svg", "/assets/logo.svg" },
        { "//about", "/about.html" },
        { "/%C3%BC.txt", "/ü.txt" },
        { "/images/missing.png", "/index.html" },
        { "/ASSETS/logo.svg", "/index.html" },
        // A stream that does not decompress counts as absent.
        { "/broken.js", "/index.html" },
    };
    // Holds the decompressed copies between calls, so the later /about request must come out of it
    // unchanged.
    DecompressedAssets copies;
    for (const auto& c : cases) {
        auto served = serve_asset(TABLE, c.path, AssetEncoding::Identity, copies);
        ASSERT_TRUE(served) << c.path;
        EXPECT_EQ(served->key, c.key) << c.path;
        // find_asset yields the decompressed text of an exact key, so the bytes served must equal
        // it.
        EXPECT_EQ(served->bytes, *find_asset(TABLE, c.key)) << c.path;
    }
    // Served again from the kept copy.
    EXPECT_EQ(serve_asset(TABLE, "/about", AssetEncoding::Identity, copies)->bytes, "about");
    // Asking for brotli hands out the stored compressed bytes as they are, marked with that
    // encoding.
    auto brotli = serve_asset(TABLE, "/about", AssetEncoding::Brotli, copies);
    ASSERT_TRUE(brotli);
    EXPECT_EQ(brotli->encoding, AssetEncoding::Brotli);
    EXPECT_EQ(brotli->bytes, std::string(ABOUT.begin(), ABOUT.end()));
    // find_asset applies no fallback, and it also treats an entry that fails to decompress as
    // absent.
    EXPECT_FALSE(find_asset(TABLE, "/about"));
    EXPECT_FALSE(find_asset(TABLE, "/broken.js"));
}

TEST(AssetTable, WithoutThePageAMissingPathIsAnError)
{
    const EmbeddedAssetTable empty{ {}, "" };
    DecompressedAssets copies;
    // With no page to fall back on, /x/ is an error whose message names the path with its slashes
    // removed.
    auto served = serve_asset(empty, "/x/", AssetEncoding::Identity, copies);
    ASSERT_FALSE(served);
    EXPECT_EQ(served.error().message, "asset not found: x");
    EXPECT_TRUE(script_hashes(empty, "/index.html").empty());
    EXPECT_EQ(script_hashes(TABLE, "/index.html").size(), 1u);
}

TEST(AssetTable, TheBuiltTableHoldsThePageWithItsScriptHash)
{
    const auto& table = embedded_asset_table();
    if (table.entries.empty())
        GTEST_SKIP() << "built without the page";
    EXPECT_TRUE(std::is_sorted(table.entries.begin(), table.entries.end(),
        [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.key < b.key; }));
    auto page = find_asset(table, "/index.html");
    ASSERT_TRUE(page);
    EXPECT_NE(page->find("<div id=\"root\">"), std::string::npos);
    EXPECT_EQ(table.script_hash.size(), 53u);
}

TEST(AppManifest, DeclaresTheWindowsAndTheVersion)
{
    auto manifest = generate_app_context(embedded_asset_table());
    ASSERT_TRUE(manifest);
    EXPECT_EQ(manifest->version(), "1.1.9");
    EXPECT_EQ(manifest->package_version.patch, 9u);
    ASSERT_EQ(manifest->windows().size(), 2u);
    const auto& pill = manifest->windows()[0];
    EXPECT_EQ(pill.label, "ruridi-pill");
    EXPECT_TRUE(pill.transparent && pill.always_on_top && pill.skip_taskbar);
    EXPECT_FALSE(pill.focusable || pill.resizable || pill.visible || pill.decorations || pill.shadow);
    const auto* main = manifest->window("main");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->width, 1120);
    EXPECT_EQ(main->min_height, 640);
    EXPECT_FALSE(main->visible || main->decorations);
    EXPECT_EQ(manifest->declared->default_icon.size(), 1024u);
    // A version with only two parts is rejected.
    EXPECT_FALSE(parse_semantic_version("1.1"));
}

TEST(AccessRules, GrantWindowQueriesEventsOpenerAndUpdaterOnlyToLocalPages)
{
    const auto& rules = ui_access_rules();
    std::set<std::string_view> distinct;
    for (const auto& grant : rules.allowed)
        distinct.insert(grant.command);
    EXPECT_EQ(distinct.size(), 98u);
    for (const char* allowed : { "plugin:window|is_maximized", "plugin:event|listen", "plugin:updater|check",
             "plugin:opener|open_url", "plugin:menu|popup", "plugin:app|version" }) {
        // Each allowed command is granted to any window label, but only to a local page.
        EXPECT_TRUE(access_allows(rules, allowed, "main", PageOrigin::Local)) << allowed;
        EXPECT_TRUE(access_allows(rules, allowed, "a-third-window", PageOrigin::Local)) << allowed;
        EXPECT_FALSE(access_allows(rules, allowed, "main", PageOrigin::Remote)) << allowed;
    }
    for (const char* refused :
        { "plugin:window|minimize", "plugin:window|start_dragging", "plugin:process|restart",
            "plugin:process|exit", "plugin:shell|execute", "plugin:opener|open_path", "plugin:app|app_hide",
            "plugin:global-shortcut|register", "plugin:webview|print", "plugin:window|is_maximized " })
        EXPECT_FALSE(access_allows(rules, refused, "main", PageOrigin::Local)) << refused;

    for (const char* url :
        { "https://example.org/x?y=1", "http://a", "mailto:someone@example.org", "tel:123" })
        EXPECT_TRUE(opener_url_allowed(rules, url)) << url;
    for (const char* url : { "file:///etc/passwd", "javascript:alert(1)", "ftp://host" })
        EXPECT_FALSE(opener_url_allowed(rules, url)) << url;
}

} // namespace
