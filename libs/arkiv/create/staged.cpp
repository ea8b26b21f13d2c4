/*
 * Builds an archive under temporary names and gives it its final names at commit.
 * StagedOutput::create sets up either one staging file with a FileSeekWriter on a duplicated
 * descriptor, or a VolumeWriter that shares a VolumeList with the output. The caller writes
 * through the returned writer, releases it and calls commit, which ends in persist_staging_file or
 * commit_volumes. An output dropped before that cleans up through the StagingFile destructor or
 * the list.
 */
#include "arkiv/create/staged.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "arkiv/backend/common/volume_writer.hpp"
#include "arkiv/create/tempfile.hpp"
#include "codecs/try.hpp"

namespace arkiv::create {
namespace fs = std::filesystem;
using codecs::io::File;
using codecs::io::IoError;
using codecs::io::IoResult;

namespace {

void remove_quietly(const fs::path& path) {
    if (!path.empty()) ::unlink(path.c_str());
}

// A file that cannot be examined counts as 0 bytes; by the time this is called the volumes are in
// place and the size is only reported.
uint64_t size_on_disk(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

// Opens the volume anew, since the list holds names and no handles. O_NOFOLLOW makes a symbolic
// link under that name an error.
IoResult<void> sync_path(const fs::path& path) {
    int fd = -1;
    do fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno));
    return sync_file(File(fd));
}

}  // namespace

// The exchange guarantees an empty source path, which a plain move does not promise; a path left
// behind would make the source's destructor delete the file.
StagingFile::StagingFile(StagingFile&& other) noexcept
    : keep(other.keep), path_(std::exchange(other.path_, {})), file_(std::move(other.file_)) {}

StagingFile::~StagingFile() {
    if (!keep) remove_quietly(path_);
}

Result<uint64_t> persist_staging_file(StagingFile&& staging, const fs::path& destination) {
    // Owning the file here lets each early return below delete it through the destructor.
    StagingFile owned(std::move(staging));
    uint64_t size = owned.file_.size().value_or(0);
    if (auto ok = check_no_nul(destination); !ok) return fail(Error::io(ok.error()));
    // Contents are flushed before the rename, or a crash could leave the destination's name on
    // incomplete data.
    if (auto ok = sync_file(owned.file_); !ok) return fail(Error::io(ok.error()));
    if (::rename(owned.path_.c_str(), destination.c_str()) != 0) return fail(Error::io(IoError::from_errno(errno)));
    // The temporary name is gone after the rename, so the destructor must have nothing left to
    // unlink.
    owned.path_.clear();
    if (auto ok = sync_folder(parent_folder(destination)); !ok) return fail(Error::io(ok.error()));
    return size;
}

IoResult<size_t> FileSeekWriter::write_some(std::span<const uint8_t> data) {
    if (data.empty()) return size_t(0);
    for (;;) {
        // Some systems reject a single write above INT_MAX bytes. The cap makes it a partial
        // write, which SeekWriter::write continues.
        ssize_t n = ::write(file_.fd(), data.data(), std::min<size_t>(data.size(), 0x7FFFFFFF));
        if (n >= 0) return size_t(n);
        if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
}

IoResult<uint64_t> FileSeekWriter::seek(int64_t offset, codecs::io::Whence whence) {
    // The target is worked out from the current offset and size, so that seek_target's range
    // checks apply before the file offset moves.
    off_t here = ::lseek(file_.fd(), 0, SEEK_CUR);
    if (here < 0) return std::unexpected(IoError::from_errno(errno));
    auto end = file_.size();
    if (!end) return std::unexpected(end.error());
    auto target = seek_target(uint64_t(here), *end, offset, whence);
    if (!target) return std::unexpected(target.error());
    if (::lseek(file_.fd(), off_t(*target), SEEK_SET) < 0) return std::unexpected(IoError::from_errno(errno));
    return *target;
}

Result<StagedOutput::Created> StagedOutput::create(const fs::path& destination, std::optional<uint64_t> volume_size) {
    auto created = std::make_shared<VolumeList>();
    if (volume_size && *volume_size != 0) {
        // Refuse before anything is written when the first volume's name is taken.
        fs::path first = backend::common::volume_name(destination, 1);
        if (name_taken(first)) return fail(Error::io(already_exists(first)));
        // The writer gets its own reference to the list before the output takes the other by move;
        // both must see the same volumes.
        auto writer = std::make_unique<backend::common::VolumeWriter>(destination, *volume_size, created);
        return Created{StagedOutput(destination, std::nullopt, std::move(created)), std::move(writer)};
    }
    auto file = create_unique_file(parent_folder(destination), ".tmp", 0600);
    if (!file) return fail(Error::io(file.error()));
    StagingFile staging(std::move(file->path), std::move(file->file));
    // The duplicate shares the file and its offset, so the writer can close its handle while the
    // staging file keeps one for the flush at commit.
    int second = ::fcntl(staging.file().fd(), F_DUPFD_CLOEXEC, 0);
    if (second < 0) return fail(Error::io(IoError::from_errno(errno)));  // the staging file goes with `staging`
    auto writer = std::make_unique<FileSeekWriter>(File(second));
    return Created{StagedOutput(destination, std::move(staging), std::move(created)), std::move(writer)};
}

StagedOutput::~StagedOutput() {
    // A moved-from output has a null list and must not delete anything.
    if (committed_ || !created_) return;
    for (const auto& v : created_->take()) remove_quietly(v.staged_path);
}

Result<Committed> StagedOutput::commit() && {
    // Set before any work, because from here on cleanup belongs to the StagingFile or to abandon.
    committed_ = true;
    if (temporary_) {
        StagingFile staging = std::move(*temporary_);
        temporary_.reset();
        ZK_TRY(size, persist_staging_file(std::move(staging), destination_));
        return Committed{size, {destination_}};
    }
    return commit_volumes();
}

Result<Committed> StagedOutput::commit_volumes() {
    auto volumes = created_->take();
    // Whatever fails below, the hidden files are ours to delete, and so is every final name already
    // given to one of them; nothing else is touched.
    size_t renamed = 0;
    auto abandon = [&](IoError e) {
        // If the third of three renames fails, renamed is 2: the first two final names and the
        // third hidden name are removed.
        for (size_t i = 0; i < volumes.size(); ++i)
            remove_quietly(i < renamed ? volumes[i].final_path : volumes[i].staged_path);
        return fail(Error::io(std::move(e)));
    };
    fs::path after_last = backend::common::volume_name(destination_, volumes.size() + 1);
    if (name_taken(after_last)) return abandon(already_exists(after_last));
    // All volumes are flushed before the first rename, so a flush error is met while none has its
    // final name.
    for (const auto& v : volumes)
        if (auto ok = sync_path(v.staged_path); !ok) return abandon(ok.error());
    for (; renamed < volumes.size(); ++renamed)
        if (auto ok = rename_noreplace(volumes[renamed].staged_path, volumes[renamed].final_path); !ok)
            return abandon(ok.error());
    if (auto ok = sync_folder(parent_folder(destination_)); !ok) return abandon(ok.error());
    Committed out;
    for (auto& v : volumes) {
        out.size += size_on_disk(v.final_path);
        out.paths.push_back(std::move(v.final_path));
    }
    return out;
}

}  // namespace arkiv::create
