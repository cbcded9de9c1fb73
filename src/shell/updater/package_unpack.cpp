#include "shell/updater/package_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace velmorin {

namespace {

struct ReaderFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};

Error package_error(const std::string& what, std::string_view name)
{
    return Error{ "The update package holds " + what + ": " + std::string(name) };
}

std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto part = path.substr(0, slash);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

bool has_parent_step(std::string_view path)
{
    for (auto part : components(path)) {
        if (part == "..")
            return true;
    }
    return false;
}

// Resolves the link's target by its text alone, from the folder that holds the link; whether
// it stays inside. Extraction never passes through a link, so the folders above the link are
// real ones. Steps back come first only: after a name, which may be another link, ".." steps
// back from where that link leads, which the text does not tell.
bool link_stays_inside(std::string_view link_name, std::string_view target)
{
    if (target.starts_with('/'))
        return false;
    auto at = components(link_name);
    if (!at.empty())
        at.pop_back();
    bool past_a_name = false;
    for (auto part : components(target)) {
        if (part != "..") {
            past_a_name = true;
        } else if (past_a_name || at.empty()) {
            return false;
        } else {
            at.pop_back();
        }
    }
    return true;
}

// "./a/b" and "a/b" name the same entry.
std::string_view relative_name(std::string_view name)
{
    while (name.starts_with("./"))
        name.remove_prefix(2);
    return name;
}

Result<void> check_entry(
    archive_entry* entry, std::string_view name, const std::filesystem::path& destination)
{
    if (name.starts_with('/'))
        return package_error("an entry with an absolute path", name);
    if (has_parent_step(name))
        return package_error("an entry that leads outside its folder", name);
    const char* hardlink = archive_entry_hardlink(entry);
    if (hardlink) {
        std::string_view target = relative_name(hardlink);
        if (target.starts_with('/') || has_parent_step(target))
            return package_error("a link that leads outside its folder", name);
        // A hard link to a link would be a copy of that link at another place, where its
        // target may lead elsewhere.
        struct stat info { };
        if (::lstat((destination / target).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return package_error("a hard link to something that is not a file", name);
        return {};
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
        return {};
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        if (!target || !link_stays_inside(name, target))
            return package_error("a link that leads outside its folder", name);
        return {};
    }
    default:
        return package_error("an entry that is neither a file, a folder nor a link", name);
    }
}

Error archive_failure(archive* handle, std::string_view what)
{
    const char* text = archive_error_string(handle);
    return Error{ "The update package could not be unpacked (" + std::string(what)
        + "): " + (text ? text : "unknown error") };
}

Result<void> copy_data(archive* reader, archive* writer)
{
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            return {};
        if (status != ARCHIVE_OK)
            return archive_failure(reader, "reading");
        if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK)
            return archive_failure(writer, "writing");
    }
}

} // namespace

Result<void> unpack_package(
    const std::filesystem::path& archive_path, const std::filesystem::path& destination)
{
    std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    if (!reader || !writer)
        return Error{ "The update package could not be unpacked: out of memory" };
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // Belt and braces beside the checks above: never write through a link or above the folder.
    archive_write_disk_set_options(writer.get(),
        ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (archive_read_open_filename(reader.get(), archive_path.c_str(), 1 << 16) != ARCHIVE_OK)
        return archive_failure(reader.get(), "opening");

    for (;;) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK)
            return archive_failure(reader.get(), "reading");
        const char* raw_name = archive_entry_pathname(entry);
        if (!raw_name)
            return Error{ "The update package holds an entry without a usable name." };
        // A copy: the entry's own name is replaced below, and messages still name it.
        const std::string name(relative_name(raw_name));
        if (auto checked = check_entry(entry, name, destination); !checked)
            return checked;
        if (name.empty() || name == ".")
            continue;

        archive_entry_set_pathname(entry, (destination / name).c_str());
        if (const char* hardlink = archive_entry_hardlink(entry))
            archive_entry_set_hardlink(entry, (destination / relative_name(hardlink)).c_str());
        // No set-user-id, set-group-id or sticky bits; folders stay enterable by their owner.
        auto permissions = archive_entry_perm(entry) & 0777;
        if (archive_entry_filetype(entry) == AE_IFDIR)
            permissions |= 0700;
        archive_entry_set_perm(entry, permissions);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return archive_failure(writer.get(), "writing " + name);
        if (archive_entry_size(entry) > 0) {
            if (auto copied = copy_data(reader.get(), writer.get()); !copied)
                return copied;
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return archive_failure(writer.get(), "writing " + name);
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return archive_failure(writer.get(), "finishing");
    return {};
}

} // namespace velmorin
