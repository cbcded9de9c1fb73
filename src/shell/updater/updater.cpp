/*
 * Runs the shell's self-update on worker threads. `check` fetches the update document over HTTPS
 * and remembers the offered release under `m_mutex`; the install command copies that release and
 * runs `install` then `hand_over` on one thread, with `m_installing` keeping installs to one at a
 * time. `install` follows a strict order: settings and key, own-folder check, trusted comment,
 * leftover record, download, signature, unpack, release check, folder swap. `m_stop` is passed
 * into every transfer and into the hand-over wait, so the destructor can cut them short before
 * joining the threads.
 */
#include "shell/updater/updater.h"

#include "shell/updater/folder_swap.h"
#include "shell/updater/https_fetch.h"
#include "shell/updater/minisign.h"
#include "shell/updater/new_program.h"
#include "shell/updater/package_unpack.h"
#include "shell/updater/update_paths.h"
#include "shell/updater/update_record.h"
#include "shell/updater/update_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace velmorin {

namespace fs = std::filesystem;

namespace {

// Caps handed to the fetches: 1 << 20 is 1,048,576 bytes for the update document, 1ull << 30 is
// 1,073,741,824 bytes for the package.
constexpr std::size_t DOCUMENT_LIMIT = 1 << 20;
constexpr std::uint64_t PACKAGE_LIMIT = 1ull << 30;
constexpr std::string_view PROGRESS_EVENT = "updater-progress";

// Deleter so the `unique_ptr` closes the stream with `fclose` when the temporary file goes.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// A file made for the download, deleted when this goes.
class TemporaryFile {
public:
    static Result<TemporaryFile> create(const fs::path& path)
    {
        // O_EXCL with O_NOFOLLOW fails when anything, a symbolic link included, already has the
        // name. Mode 0600 leaves the download to the owner, and O_CLOEXEC keeps the descriptor out
        // of programs started later, such as the new program.
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Permission and read-only errors get a message naming the folder, since the user must
            // fix that folder's rights rather than a single file.
            if (errno == EACCES || errno == EPERM || errno == EROFS)
                return Error{ "Cannot install the update: the folder " + path.parent_path().string()
                    + " is not writable." };
            return Error::from_errno("create " + path.string());
        }
        TemporaryFile file;
        file.m_path = path;
        // Until `fdopen` succeeds no stream owns the descriptor, so on failure it is closed here
        // by hand.
        file.m_file.reset(::fdopen(fd, "w+b"));
        if (!file.m_file) {
            ::close(fd);
            ::unlink(path.c_str());
            return Error::from_errno("open " + path.string());
        }
        return file;
    }
    TemporaryFile(TemporaryFile&&) = default;
    ~TemporaryFile()
    {
        // The stream is closed before the name is unlinked, so no buffered write lands after
        // removal.
        m_file.reset();
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    std::FILE* file() const { return m_file.get(); }
    const fs::path& path() const { return m_path; }

private:
    TemporaryFile() = default;
    fs::path m_path;
    std::unique_ptr<std::FILE, FileCloser> m_file;
};

// Used on clean-up paths, where a failed removal must not replace the error already being
// returned.
void remove_quietly(const fs::path& path)
{
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

// `install` calls this again rather than reusing `check`'s result, so `updater.json` is read
// afresh. An empty endpoint or an empty key both mean updates are off.
Result<UpdateSettings> configured_settings(const UpdaterOptions& options)
{
    auto settings = load_update_settings(options.manifest_settings, options.program_file.parent_path());
    if (!settings)
        return settings.error();
    if (settings->endpoint.empty() || settings->pubkey.empty())
        return Error{ "Updates are not configured in this build." };
    return settings;
}

void emit_progress(EventSink& events, Json payload)
{
    emit_quietly(events, PROGRESS_EVENT, payload);
}

// The program's folder holds its release and its update settings alone: an update replaces
// it whole, with whatever else is in it.
Result<void> check_program_folder(const fs::path& folder)
{
    // With no release marker the folder's contents cannot be told apart from foreign files, so the
    // update is refused. `foreign_entry` yields a name when some entry is not listed.
    auto listed = read_release_marker(folder);
    if (!listed)
        return Error{ "This copy of Velmorin is not in a folder of its own; install the update by hand." };
    auto foreign = foreign_entry(folder, *listed);
    if (!foreign)
        return foreign.error();
    if (*foreign)
        return Error{ "This folder holds files that are not Velmorin's (" + **foreign
            + "); install the update by hand." };
    return {};
}

// Where the unpacked package holds its release: in its one folder RELEASE_FOLDER, or at its top.
fs::path release_root(const fs::path& unpacked)
{
    std::error_code error;
    // The nested folder is used only when it is the first and only entry, is named RELEASE_FOLDER,
    // and is a real directory rather than a link (`symlink_status`). A package holding
    // RELEASE_FOLDER and a README is taken from its top.
    fs::directory_iterator it(unpacked, error), end;
    if (error || it == end || it->path().filename() != RELEASE_FOLDER
        || !fs::is_directory(fs::symlink_status(it->path(), error)))
        return unpacked;
    const auto nested = it->path();
    // A second entry beside RELEASE_FOLDER means the package's top is the release.
    if (it.increment(error); error || it != end)
        return unpacked;
    return nested;
}

// The unpacked release holds the program, and the marker that lists exactly what it holds;
// else the new program could not be updated in its turn.
Result<void> check_release(const fs::path& root, const fs::path& program_name)
{
    std::error_code error;
    auto program = root / program_name;
    // `symlink_status` refuses a link posing as the program, and `access(X_OK)` requires this
    // process to be able to execute it.
    if (!fs::is_regular_file(fs::symlink_status(program, error)) || ::access(program.c_str(), X_OK) != 0)
        return Error{ "The update package does not hold the program " + program_name.string() + "." };
    return check_release_folder(root);
}

} // namespace

// For version "1.4.0" this gives "velmorin-1.4.0.tar.gz".
std::string release_package_name(std::string_view version)
{
    return "velmorin-" + std::string(version) + ".tar.gz";
}

Updater::Updater(UpdaterOptions options, EventSink& events, HandOverSteps steps)
    : m_options(std::move(options))
    , m_events(events)
    , m_steps(std::move(steps))
{
}

Updater::~Updater()
{
    // Set before joining, so fetches and the hand-over wait that watch `m_stop` return instead of
    // running to their end.
    m_stop = true;
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // The threads are moved out under the lock and joined without it, because `check` takes
        // `m_mutex` at its end and would otherwise block a join.
        threads.swap(m_threads);
    }
    for (auto& thread : threads)
        thread.join();
}

void Updater::run_on_thread(std::function<void()> work)
{
    std::lock_guard lock(m_mutex);
    // Threads are joined only by the destructor, so each command adds one thread to the list for
    // the updater's lifetime.
    m_threads.emplace_back(std::move(work));
}

bool Updater::handle(CommandCall call)
{
    if (call.name == "plugin:updater|check") {
        run_on_thread([this, reply = std::move(call.reply)] {
            auto found = check();
            if (!found)
                return reply(CommandReply::failure(found.error().message));
            // A null reply means no newer release; otherwise the page gets `available`, `version`
            // and the notes as `body`.
            if (!*found)
                return reply(CommandReply::success(nullptr));
            reply(CommandReply::success(Json{
                { "available", true }, { "version", (*found)->version }, { "body", (*found)->notes } }));
        });
        return true;
    }
    if (call.name == "plugin:updater|download_and_install") {
        std::optional<OfferedRelease> offered;
        {
            std::lock_guard lock(m_mutex);
            // Copied under the lock because a `check` on another thread may replace `m_offered` at
            // the same time.
            offered = m_offered;
        }
        if (!offered) {
            call.reply(CommandReply::failure("There is no update to install; check for updates first."));
            return true;
        }
        // `exchange` returns the old value, so only the first caller sees false. The flag is
        // cleared only on failure, since a successful hand-over ends the program.
        if (m_installing.exchange(true)) {
            call.reply(CommandReply::failure("An update is already being installed."));
            return true;
        }
        run_on_thread([this, release = std::move(*offered), reply = std::move(call.reply)] {
            auto swapped = install(release);
            // An install error becomes a `Result<void>`, so one failure path answers for both
            // steps.
            auto handed = swapped ? hand_over(std::move(*swapped)) : Result<void>(swapped.error());
            // Handed over, the program ends; the page gets no answer, as from an installer that
            // takes over.
            if (handed)
                return;
            m_installing = false;
            reply(CommandReply::failure(handed.error().message));
        });
        return true;
    }
    return false;
}

Result<std::optional<OfferedRelease>> Updater::check()
{
    auto settings = configured_settings(m_options);
    if (!settings)
        return settings.error();
    // The key is parsed only to reject a bad one before any network traffic.
    if (auto key = parse_minisign_public_key(settings->pubkey); !key)
        return key.error();
    if (!settings->endpoint.starts_with("https://"))
        return Error{ "The update address is not an HTTPS address." };
    auto document = fetch_text(settings->endpoint, { settings->ca_file, &m_stop }, DOCUMENT_LIMIT);
    if (!document)
        return document.error();
    auto release = read_update_document(*document, m_options.current_version);
    if (!release)
        return release.error();
    std::lock_guard lock(m_mutex);
    // Stored even when no newer release is found, which clears an earlier offer so that a
    // following install is refused.
    m_offered = *release;
    return release;
}

Result<SwappedRelease> Updater::install(const OfferedRelease& release)
{
    auto settings = configured_settings(m_options);
    if (!settings)
        return settings.error();
    auto key = parse_minisign_public_key(settings->pubkey);
    if (!key)
        return key.error();
    const auto program_dir = m_options.program_file.parent_path();
    // A fresh token gives this attempt its own download, unpacking, release and aside paths.
    const auto paths = update_paths(program_dir, new_update_token());

    if (auto own = check_program_folder(program_dir); !own)
        return own.error();
    // The offered version is not signed, the package's name in the trusted comment is: a
    // release signed as another version (an older one, replayed) is refused before the download.
    auto comment = verified_trusted_comment(release.signature, *key);
    if (!comment)
        return comment.error();
    if (!trusted_comment_names_file(*comment, release_package_name(release.version)))
        return Error{ "The update's signature is for another release than " + release.version + "." };

    // Held to the end of the install: the new program's clean-up waits for it.
    auto record = UpdateRecord::open(m_options.record_file);
    if (!record)
        return record.error();
    // Leftovers of an earlier attempt are cleared first. This attempt's paths are written down
    // before any of them is created, so a crash leaves them findable.
    record->remove_leftovers(program_dir);
    if (auto written = record->write(recorded_leftovers(paths)); !written)
        return written.error();

    // Also proves that the folder holding the program's folder is writable, before anything
    // is fetched.
    auto download = TemporaryFile::create(paths.download);
    if (!download)
        return download.error();
    DownloadObserver observer;
    // `contentLength` is sent only when the server gave a length.
    observer.started = [this](std::optional<std::uint64_t> length) {
        Json payload{ { "event", "Started" } };
        if (length)
            payload["contentLength"] = *length;
        emit_progress(m_events, payload);
    };
    observer.chunk = [this](std::size_t length) {
        emit_progress(m_events, Json{ { "event", "Progress" }, { "chunkLength", length } });
    };
    if (auto fetched = download_to_file(
            release.url, { settings->ca_file, &m_stop }, download->file(), PACKAGE_LIMIT, observer);
        !fetched)
        return fetched.error();
    emit_progress(m_events, Json{ { "event", "Finished" } });

    // Nothing is unpacked before the signature holds.
    if (auto verified = verify_minisign_signature(download->path(), release.signature, *key); !verified)
        return verified.error();

    // `mkdir` fails when the path already exists, so an unpacking never mixes with old files.
    if (::mkdir(paths.unpacked.c_str(), 0755) != 0)
        return Error::from_errno("create " + paths.unpacked.string());
    // Each step's error is kept in `unpacked` rather than returned, so the scratch folder below is
    // removed on every path.
    auto unpacked = unpack_package(download->path(), paths.unpacked);
    if (unpacked) {
        const auto root = release_root(paths.unpacked);
        unpacked = check_release(root, m_options.program_file.filename());
        if (unpacked && ::rename(root.c_str(), paths.release.c_str()) != 0)
            unpacked = Error::from_errno("move " + root.string() + " to " + paths.release.string());
    }
    // When the release was the scratch folder itself, it has already been renamed away, and
    // removing the missing path does nothing.
    remove_quietly(paths.unpacked);
    // The program's folder stays while this program may still go back to it.
    auto lock = unpacked ? FolderLock::take(program_dir, FolderLock::Wait::No) : unpacked.error();
    // `swap_folders` gives where the old program folder now lives.
    auto previous = lock ? swap_folders(program_dir, paths.release, paths.aside) : lock.error();
    if (!previous) {
        // On any failure here the program folder is still the old one, and only the prepared
        // release is discarded.
        remove_quietly(paths.release);
        return previous.error();
    }
    // The spare is whichever of the two names the old folder did not take. If the old folder went
    // to `paths.aside`, the spare is `paths.release`.
    const auto& spare = *previous == paths.release ? paths.aside : paths.release;
    return SwappedRelease{ *previous, spare, std::move(*lock) };
}

Result<void> Updater::hand_over(SwappedRelease swapped)
{
    Result<void> served;
    // The port and socket are freed first, so the new program can take them when it starts.
    if (auto port = m_steps.let_go(); !port) {
        served = port.error();
    } else if (auto started = NewProgram::start(m_options.program_file); !started) {
        served = started.error();
    } else {
        // Success is the new program reporting within `hand_over_deadline`; `m_stop` cuts the wait
        // short on destruction.
        served = started->wait_until_serving(*port, m_options.hand_over_deadline, &m_stop);
        if (served) {
            started->let_run();
            m_steps.end();
            return {};
        }
        // Here the new program, which has not reported, is ended: it removes nothing before it
        // reports.
    }

    Error failure = served.error();
    const auto program_dir = m_options.program_file.parent_path();
    // Swapping back puts the old folder in place and moves the new release to the spare name,
    // which `back` holds.
    if (auto back = swap_folders(program_dir, swapped.previous, swapped.spare); back) {
        // The new program ran from it, and may have saved a file of the user's there.
        remove_release_folder(*back, "the new version's folder");
        failure.message += " The update was undone.";
    } else {
        failure.message += " Putting the previous version back failed: " + back.error().message;
    }
    // Runs after the swap back, and its error is added to the message rather than hiding the first
    // failure.
    if (auto taken = m_steps.take_back(); !taken)
        failure.message += " " + taken.error().message;
    return failure;
}

Result<fs::path> running_program_file()
{
    std::error_code error;
    // Linux-specific: the `/proc/self/exe` link names the running executable's real path.
    auto file = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return Error{ "read /proc/self/exe: " + error.message() };
    return file;
}

void remove_update_leftovers(const fs::path& record_file, const fs::path& program_dir)
{
    // No update has run from this data folder.
    std::error_code error;
    // No record file means nothing to remove.
    if (!fs::exists(fs::symlink_status(record_file, error)))
        return;
    auto record = UpdateRecord::open(record_file);
    if (!record) {
        // No caller receives an error here, so it goes to stderr.
        std::fprintf(stderr, "updater: %s\n", record.error().message.c_str());
        return;
    }
    record->remove_leftovers(program_dir);
}

} // namespace velmorin
