/*
 * Writes a gzip-compressed tar in the restricted pax format with libarchive, one header per
 * TarEntry in the given order, with names and link targets exactly as given, so tests can build
 * packages an ordinary tar would not make. The unique_ptr deleters free the writer and each entry
 * on every return. The first libarchive failure ends the write with libarchive's error text.
 */
#include "shell/updater/tar_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <sys/sysmacros.h>

namespace velmorin::test_support {

namespace {

struct WriterFree {
    void operator()(archive* writer) const { archive_write_free(writer); }
};
struct EntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};

Error writer_error(archive* writer)
{
    const char* text = archive_error_string(writer);
    // A null error string still gives a message, so no std::string is built from null.
    return Error{ std::string("write the package: ") + (text ? text : "unknown error") };
}

} // namespace

Result<void> write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries)
{
    std::unique_ptr<archive, WriterFree> writer(archive_write_new());
    archive_write_add_filter_gzip(writer.get());
    archive_write_set_format_pax_restricted(writer.get());
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        return writer_error(writer.get());
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        // Sets permission bits only; the file type comes from the switch below.
        archive_entry_set_perm(entry.get(), item.mode);
        switch (item.kind) {
        case TarEntry::Kind::File:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // The size must be in the header before any data is written; only File entries carry
            // data.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
            break;
        case TarEntry::Kind::Folder:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case TarEntry::Kind::Symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.content.c_str());
            break;
        case TarEntry::Kind::Hardlink:
            // A hard link is a regular-file header whose content names the earlier entry whose
            // data it shares.
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), item.content.c_str());
            break;
        case TarEntry::Kind::Fifo:
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
            break;
        case TarEntry::Kind::CharacterDevice:
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
            break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            return writer_error(writer.get());
        // An empty file needs no data call, since its header already says 0 bytes.
        if (item.kind == TarEntry::Kind::File && !item.content.empty()
            && archive_write_data(writer.get(), item.content.data(), item.content.size()) < 0)
            return writer_error(writer.get());
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return writer_error(writer.get());
    return {};
}

} // namespace velmorin::test_support
