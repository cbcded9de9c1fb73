// An update package through the install's own unpacking, into a folder of its own. The input
// is either a .tar.gz as is, or one entry per line, written into a package here so that every
// input reaches the entry checks:
//   KIND NAME[<tab>DATA]   KIND: f file, x set-user-id program, d folder, l link to DATA,
//                          h hard link to DATA, p pipe, c device; DATA is a file's bytes
// Whatever the unpacking accepts holds only files, folders and links that lead inside, without
// special permission bits, and nothing appears beside the folder.

#include "fuzz_input.h"
#include "shell/updater/package_unpack.h"
#include "shell/updater/tar_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

using namespace velmorin;
using test_support::TarEntry;
namespace fs = std::filesystem;

namespace {

struct Scratch {
    fs::path root;
    fs::path package;
    fs::path unpacked;
    fs::path outside;
    Scratch()
    {
        std::string pattern = (fs::temp_directory_path() / "velmorin-fuzz-package.XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            std::abort();
        root = pattern;
        package = root / "package.tar.gz";
        unpacked = root / "unpacked";
        outside = root / "outside";
        fs::create_directory(outside);
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

std::vector<TarEntry> read_entries(std::string_view input)
{
    std::vector<TarEntry> entries;
    while (!input.empty()) {
        auto line = fuzzing::next_line(input);
        if (line.size() < 2 || line[1] != ' ')
            continue;
        auto tab = line.find('\t', 2);
        TarEntry entry{ std::string(line.substr(2, tab - 2)), TarEntry::Kind::File,
            tab == std::string_view::npos ? std::string() : std::string(line.substr(tab + 1)) };
        switch (line[0]) {
        case 'f':
            break;
        case 'x':
            entry.mode = 06755;
            break;
        case 'd':
            entry.kind = TarEntry::Kind::Folder;
            entry.mode = 0755;
            break;
        case 'l':
            entry.kind = TarEntry::Kind::Symlink;
            break;
        case 'h':
            entry.kind = TarEntry::Kind::Hardlink;
            break;
        case 'p':
            entry.kind = TarEntry::Kind::Fifo;
            break;
        case 'c':
            entry.kind = TarEntry::Kind::CharacterDevice;
            break;
        default:
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool is_within(const fs::path& path, const fs::path& folder)
{
    auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// Where the kernel takes an absolute path, links followed one component at a time as it does;
// what does not exist is taken by its name. Empty for a loop of links.
fs::path resolved(const fs::path& path)
{
    std::vector<fs::path> pending(path.begin(), path.end());
    std::reverse(pending.begin(), pending.end());
    fs::path at = "/";
    int links = 0;
    while (!pending.empty()) {
        fs::path part = pending.back();
        pending.pop_back();
        if (part == "/" || part.empty() || part == ".")
            continue;
        if (part == "..") {
            at = at.parent_path();
            continue;
        }
        struct stat info { };
        if (::lstat((at / part).c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            at /= part;
            continue;
        }
        if (++links > 40)
            return {};
        fs::path target = fs::read_symlink(at / part);
        if (target.is_absolute())
            at = "/";
        pending.insert(pending.end(), std::make_reverse_iterator(target.end()),
            std::make_reverse_iterator(target.begin()));
    }
    return at;
}

// Every entry is a file, a folder or a link that leads inside, without special permission bits.
void check_unpacked(const fs::path& folder)
{
    const fs::path real_folder = fs::canonical(folder);
    for (const auto& entry : fs::recursive_directory_iterator(real_folder)) {
        struct stat info { };
        if (::lstat(entry.path().c_str(), &info) != 0)
            std::abort();
        if ((info.st_mode & 07000) != 0)
            std::abort();
        if (S_ISLNK(info.st_mode)) {
            auto target = resolved(entry.path());
            if (!target.empty() && target != real_folder && !is_within(target, real_folder))
                std::abort();
        } else if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const Scratch scratch;
    std::string_view input = fuzzing::input_text(data, size);
    if (input.starts_with("\x1f\x8b")) {
        std::ofstream(scratch.package, std::ios::binary | std::ios::trunc).write(input.data(), input.size());
    } else if (!test_support::write_tar_gz(scratch.package, read_entries(input))) {
        return 0;
    }

    if (!fs::create_directory(scratch.unpacked))
        std::abort();
    if (unpack_package(scratch.package, scratch.unpacked))
        check_unpacked(scratch.unpacked);
    if (!fs::is_empty(scratch.outside))
        std::abort();
    for (const auto& entry : fs::directory_iterator(scratch.root)) {
        if (entry.path() != scratch.package && entry.path() != scratch.unpacked
            && entry.path() != scratch.outside)
            std::abort();
    }
    fs::remove_all(scratch.unpacked);
    return 0;
}
