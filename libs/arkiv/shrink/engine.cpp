// Starting or resuming a shrink-extract: every refusal made before the disk is touched, then the
// destination, the saved index and the journal, and only then the rounds that cut the archive.
#include "arkiv/shrink/engine.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include "arkiv/archive.hpp"
#include "arkiv/backend/common/paths.hpp"
#include "codecs/checksum.hpp"
#include "codecs/try.hpp"
#include "codecs/utf8.hpp"

namespace arkiv::shrink::engine {
namespace fs = std::filesystem;
namespace common = backend::common;
using journal::Journal;
using journal::JournalKind;
using journal::LinkKind;

// The first attempt of each request reuses the remembered answer; a later attempt means that
// answer failed, so the caller is asked and the new answer replaces it. The lock is held while the
// caller answers, so a second thread waits and then gets the same password instead of a second
// prompt. A refusal is stored as empty, and the next request asks again.
std::optional<Password> RememberingPrompter::password(const PasswordRequest& request) {
    std::lock_guard lock(mutex_);
    if (request.attempt == 0 && remembered_) return remembered_;
    auto answer = caller_->password(request);
    remembered_ = answer;
    return answer;
}

// Copies only the fields named here; the rest keep their defaults. The prompter is never null
// afterwards, and check_outputs relies on that when it calls it without a test.
OpContext session_context(const OpContext& ctx) {
    OpContext c;
    c.memory_limit = ctx.memory_limit;
    c.threads = ctx.threads;
    c.progress = ctx.progress;
    c.control = ctx.control;
    c.prompter = std::make_shared<RememberingPrompter>(ctx.prompter ? ctx.prompter : std::make_shared<NoPrompter>());
    return c;
}

// Collects what a new run must know about the archive without changing anything: its record, its
// parts with their lengths, a backend and the layout of its batches.
Result<OpenedArchive> open(const fs::path& path, const OpContext& ctx) {
    OpenedArchive out;
    auto d = volume::detect(path);
    // For these results detection alone does not settle the real format, so the full opener
    // examines the joined content and its answer goes into the record. Any other detection error
    // ends the attempt.
    if (!d || d->format == Format::Pe || d->format == Format::Split) {
        if (!d && d.error().tag() != Error::Tag::UnknownFormat) return fail(d.error());
        ZK_TRY(opened, arkiv::open(path, ctx));
        out.record = {opened.volumes, false, opened.format, opened.inner};
    } else {
        out.record = {d->volumes, false, d->format, d->inner};
    }
    auto kind = journal::kind_of(out.record.format);
    if (!kind) return fail(Error::unsupported(out.record.format, "shrink-extract"));
    out.kind = *kind;
    out.record.split = out.record.volumes.has_value();
    out.part_paths = out.record.volumes ? out.record.volumes->members : std::vector<fs::path>{path};
    for (const auto& p : out.part_paths) {
        std::error_code ec;
        uint64_t len = fs::file_size(p, ec);
        if (ec) return fail(Error::io(codecs::io::IoError::from_errno(ec.value())));
        out.part_lengths.push_back(len);
    }
    ZK_TRY(backend, open_shrink_backend(path, out.record, std::nullopt, ctx));
    ZK_TRY(layout, backend->layout(std::numeric_limits<uint64_t>::max()));
    out.backend = std::move(backend);
    out.layout = std::move(layout);
    return out;
}

// Builds the backend from the journal alone, so a new run and a resumed one read the archive in
// the same way. The journal must list at least one part.
Result<std::unique_ptr<ShrinkBackend>> reopen(const Journal& journal, std::vector<uint8_t> tail, const OpContext& ctx) {
    if (journal.kind == JournalKind::Rar) {
        std::vector<fs::path> remaining;
        for (const auto& p : journal.parts) {
            std::error_code ec;
            // Only the unbroken run of volumes from the first one is kept; whatever follows a
            // missing volume is left out.
            if (!fs::is_regular_file(p.path, ec)) break;
            remaining.push_back(p.path);
        }
        if (remaining.empty()) return fail(Error::unexpected_end());
        // The RAR reader finds a set's volumes by the set's own naming scheme.
        auto found = volume::find_members(remaining.front());
        auto scheme = found ? found->scheme : volume::VolumeScheme::RarParts;
        ArchiveRecord record{volume::VolumeSet{remaining, scheme}, true, Format::Rar, std::nullopt};
        return open_shrink_backend(remaining.front(), record, std::nullopt, ctx);
    }
    auto handle = std::make_shared<StorageHandle>();
    uint64_t start = 0;
    for (const auto& p : journal.parts) {
        // start is the part's offset in the joined archive: lengths of 100 and 50 give starts 0
        // and 100. The recorded lengths are used and not the present file sizes, so the offsets
        // still hold after the files have been cut.
        handle->parts.push_back({p.path, start});
        start += p.len;
    }
    // The saved tail is served from memory at its old offset, so it stays readable once the end of
    // the archive is gone from disk.
    handle->tail = std::move(tail);
    handle->tail_start = journal.tail_start;
    ArchiveRecord record{std::nullopt, true, journal::format_of(journal.kind), std::nullopt};
    return open_shrink_backend(journal.parts.front().path, record, ArchiveSource::storage(handle), ctx);
}

namespace {

Error changed(const Journal& j) {
    return Error::backend(fmt::format(
        "The archive changed after Shrink-extract stopped, so it cannot continue. The files extracted so far are in {}.",
        j.output.string()));
}

// The key under which two output paths land on the same file of a file system that ignores case
// or Unicode form: NFC, then case-folded.
std::string collision_key(const fs::path& p) {
    const std::string& text = p.native();
    // Text that is not valid UTF-8 cannot be normalized, so its raw bytes are the key and only an
    // identical path collides. Otherwise README and readme share a key, as do the composed and
    // decomposed forms of an accented letter.
    if (!codecs::is_valid_utf8(text)) return text;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString u = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    u.foldCase();
    std::string out;
    u.toUTF8String(out);
    return out;
}

// An absolute, lexically clean form to compare an output path with the archive's own files.
fs::path comparable(const fs::path& p) {
    std::error_code ec;
    // Resolves symbolic links in the part of the path that exists, so an output reached through a
    // linked folder still compares equal to the archive's own path. If that fails, the path is
    // only tidied as text.
    fs::path w = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? fs::absolute(p).lexically_normal() : w;
}

// Step by step the checks of a new run that need the entry list: whole archive, one output per
// path, nothing in the way that may not be replaced.
Result<void> check_outputs(const OpenedArchive& a, const ShrinkRequest& req, const OpContext& c) {
    auto entries = a.backend->reader().entries();
    std::map<std::string, const Entry*> seen;
    std::vector<std::string> protected_keys;
    for (const auto& p : a.part_paths) {
        // The empty suffix covers the part itself, and the others cover the side names built from
        // it. An entry written to one of these would destroy data the run depends on.
        for (const char* suffix : {"", ".zarnik-shrink", ".zarnik-tail", ".zarnik-shrink.tmp", ".zarnik-tail.tmp"})
            protected_keys.push_back(collision_key(comparable(volume::concat_name(p, suffix))));
    }
    // An answer of OverwriteAll switches this on during the loop, and the remaining entries are
    // then not asked about.
    bool overwrite_all = req.overwrite == OverwritePolicy::Overwrite;
    for (const auto& e : entries) {
        std::string rel = common::relative_output_path(req, e.name);
        if (rel.empty()) {
            // A file with data that maps to no path would be lost with the archive.
            if (e.kind == EntryKind::File && e.size.value_or(0) > 0)
                return fail(Error::backend(fmt::format("{} has no place in the destination, so it would be lost with the archive.", e.name)));
            continue;
        }
        ZK_TRY(out, common::join_entry_path(req.destination, rel));
        std::string key = collision_key(comparable(out));
        if (std::find(protected_keys.begin(), protected_keys.end(), key) != protected_keys.end())
            return fail(Error::backend(fmt::format("{} would overwrite the archive being extracted", out.string())));
        // The first entry with a key stays in the map and later ones are compared with it.
        // Readme.txt and README.TXT collide here even where the file system could hold both.
        auto [it, added] = seen.emplace(key, &e);
        if (!added) {
            // Folders may repeat (a stored folder and the folder of a file inside it); anything
            // that shares a path with a file may not.
            if (e.is_folder() && it->second->is_folder()) continue;
            return fail(Error::backend(fmt::format(
                "{} appears more than once in the archive. Shrink-extract cannot tell which copy to keep.", e.name)));
        }
        if (e.is_folder()) continue;
        // lstat does not follow links, so a symbolic link in the way counts as an existing item
        // itself, even if its target is missing or is a folder.
        struct stat st{};
        if (::lstat(out.c_str(), &st) != 0) continue;
        // This comes before the overwrite test, so a folder in the way of a file is refused under
        // every policy.
        if (S_ISDIR(st.st_mode)) return fail(Error::backend(fmt::format("{} is an existing folder.", out.string())));
        if (overwrite_all) continue;
        auto exists = [&] {
            return Error::backend(fmt::format("{} already exists. Shrink-extract can only replace existing files, "
                                              "because anything it skips is lost with the archive.",
                                              out.string()));
        };
        if (req.overwrite != OverwritePolicy::Ask) return fail(exists());
        OverwriteRequest q{out, e, uint64_t(st.st_size), Timestamp{st.st_mtim.tv_sec, uint32_t(st.st_mtim.tv_nsec)}};
        // Overwrite settles this entry only. Any choice that would leave the file unextracted ends
        // the run, because the data would go with the archive.
        switch (c.prompter->overwrite(q)) {
            case OverwriteChoice::Overwrite: break;
            case OverwriteChoice::OverwriteAll: overwrite_all = true; break;
            case OverwriteChoice::Cancel: return fail(Error::cancelled());
            default: return fail(exists());
        }
    }
    return {};
}

// Proves the password on one real entry before anything is cut. The file with the smallest packed
// size is used to keep the test cheap, and an archive without encrypted files passes at once.
Result<void> check_password(ShrinkBackend& backend, const OpContext& c) {
    auto entries = backend.reader().entries();
    const Entry* smallest = nullptr;
    for (const auto& e : entries) {
        if (e.kind != EntryKind::File || !e.encrypted()) continue;
        // An unknown packed size counts as the largest possible. With 900, unknown and 40, the
        // choice starts at 900, skips the unknown one and ends at 40.
        uint64_t size = e.packed_size.value_or(std::numeric_limits<uint64_t>::max());
        if (!smallest || size < smallest->packed_size.value_or(std::numeric_limits<uint64_t>::max())) smallest = &e;
    }
    if (!smallest) return {};
    ZK_TRY(test, backend.reader().test(std::vector<uint32_t>{smallest->index}, c));
    if (!test.failures.empty())
        return fail(Error::backend(fmt::format("{}: {}", test.failures[0].entry, test.failures[0].message)));
    return {};
}

// Gathers the folders and links for the journal. Folders come first, in a pass of their own, with
// an empty target and their modification time; links follow without a time.
Result<std::vector<journal::Link>> build_links(ShrinkBackend& backend, const OpContext& c) {
    std::vector<journal::Link> links;
    auto entries = backend.reader().entries();
    for (const auto& e : entries) {
        if (!e.is_folder()) continue;
        journal::Link l{e.name, "", LinkKind::Dir, std::nullopt};
        // Whole seconds toward zero: a time before 1970 with a fraction rounds up.
        if (e.modified) l.modified = e.modified->seconds + (e.modified->seconds < 0 && e.modified->nanoseconds ? 1 : 0);
        links.push_back(std::move(l));
    }
    for (const auto& e : entries) {
        if (!e.is_link()) continue;
        LinkKind kind = e.kind == EntryKind::Symlink ? LinkKind::Symbolic : LinkKind::Hard;
        std::string target;
        if (e.link_target) {
            target = *e.link_target;
        } else if (kind == LinkKind::Hard) {
            // A hard link's data belongs to another entry, so without a target there is nothing to
            // link to.
            return fail(Error::corrupt(fmt::format("{} has no link target", e.name)));
        } else {
            // Without a listed target, a symbolic link's target is taken from the entry's own
            // data, up to 65536 bytes. The context is passed along because reading it may need the
            // password.
            ZK_TRY(stream, backend.reader().open_entry(e.index, c));
            std::vector<uint8_t> bytes(65536);
            auto got = codecs::io::read_full(*stream, bytes);
            if (!got) return fail(Error::io(got.error()));
            bytes.resize(*got);
            if (!codecs::is_valid_utf8(bytes))
                return fail(Error::io(codecs::io::IoError(codecs::io::IoKind::InvalidData, "stream did not contain valid UTF-8")));
            target.assign(bytes.begin(), bytes.end());
        }
        links.push_back({e.name, std::move(target), kind, std::nullopt});
    }
    return links;
}

// Everything up to the journal's text check can refuse the run while the archive and the
// destination are still untouched. After that come the folder, the saved tail, the journal and the
// rounds, in that order.
Result<ExtractSummary> start_new(const fs::path& path, const ShrinkRequest& req, const OpContext& c) {
    ZK_TRY(a, engine::open(path, c));
    auto locked = storage::Storage::open(a.part_paths, a.part_lengths);
    if (!locked) return fail(Error::io(locked.error()));
    storage::Storage storage = std::move(*locked);
    if (req.selection)
        return fail(Error::backend("Shrink-extract always extracts the whole archive, because the archive is removed as it goes."));
    ZK_CHECK(check_outputs(a, req, c));
    // The password is settled before build_links, which may have to open encrypted link entries.
    ZK_CHECK(check_password(*a.backend, c));
    ZK_TRY(links, build_links(*a.backend, c));

    // The batches are put in order before space_plan walks through them.
    sort_batches(a.layout.batches);
    uint64_t archive_length = 0;
    for (uint64_t l : a.part_lengths) archive_length += l;
    bool same = same_volume(a.part_paths.front(), req.destination);
    SpacePlan plan = space_plan(a.backend->reader().entries(), a.layout.batches, archive_length, a.layout.tail.size(), same);
    ZK_TRY(free, req.free_space_of ? req.free_space_of(req.destination) : free_space(req.destination));
    // Saturates instead of wrapping. With a peak of 10 and keep_free 5 below the maximum, 10
    // exceeds the 5 left, so wanted becomes the maximum; a wrapped sum would be 4 and let the run
    // start without room.
    uint64_t wanted = plan.peak > std::numeric_limits<uint64_t>::max() - req.keep_free ? std::numeric_limits<uint64_t>::max()
                                                                                        : plan.peak + req.keep_free;
    if (free < wanted)
        return fail(Error::backend(fmt::format("Shrink-extract needs {} free on the destination drive plus the {} it keeps "
                                               "free, and only {} is free. Nothing was changed.",
                                               size_text(plan.peak), size_text(req.keep_free), size_text(free))));

    Journal j;
    j.kind = a.kind;
    for (size_t i = 0; i < a.part_paths.size(); ++i) j.parts.push_back(journal::Part{a.part_paths[i], a.part_lengths[i]});
    j.tail_start = a.layout.tail_start;
    j.tail_len = a.layout.tail.size();
    // The checksum is that of the tail as saved below; an empty tail records 0.
    j.tail_crc = a.layout.tail.empty() ? 0 : codecs::crc32_update(0, a.layout.tail);
    j.output = req.destination;
    // flat and strip come from the same path mode, so at most one of them is set.
    j.flat = req.path_mode.kind == ExtractPathMode::Kind::Flatten;
    if (req.path_mode.kind == ExtractPathMode::Kind::StripPrefix) j.strip = req.path_mode.prefix;
    j.restore_times = req.restore_times;
    j.restore_attributes = req.restore_attributes;
    j.links = std::move(links);
    // Refuse a journal that could not be written before anything is made.
    ZK_CHECK(journal::to_text(j));

    // The entries are no longer needed, so the first backend is released before anything is
    // written. The layout lives in a and remains usable.
    a.backend.reset();
    ZK_CHECK(make_folder_durably(req.destination));
    // The tail is saved before the journal, so a journal on disk does not refer to a tail that was
    // never written. If the run stops between the two, the next one finds no journal and starts as
    // new.
    if (auto s = journal::save(j.tail_path(), a.layout.tail); !s) return fail(Error::io(s.error()));
    ZK_CHECK(journal::serialize(j));
    // The tail is moved only now because the save above still needed it.
    ZK_TRY(backend, reopen(j, std::move(a.layout.tail), c));
    return round(j, storage, std::move(backend), req, c, {});
}

Result<ExtractSummary> resume(Journal j, const ShrinkRequest& req, const OpContext& c) {
    std::vector<fs::path> paths;
    std::vector<uint64_t> lengths;
    for (const auto& p : j.parts) {
        paths.push_back(p.path);
        lengths.push_back(p.len);
    }
    // Opened with the lengths the journal recorded when the run began, not with lengths measured
    // now.
    auto locked = storage::Storage::open(paths, lengths);
    if (!locked) return fail(Error::io(locked.error()));
    storage::Storage storage = std::move(*locked);
    // With extraction already recorded as complete, only the finishing step is repeated, and
    // neither the tail nor a backend is needed.
    if (j.done) return finish(j, storage, req, c, {});
    if (j.cut) {
        // The bytes below the cut must still be there before the cut is applied again. If they are
        // not, the run stops with the archive as it was found.
        if (!storage.holds_below(*j.cut)) return fail(changed(j));
        if (auto t = storage.truncate(*j.cut); !t) return fail(Error::io(t.error()));
    }
    if (j.committed == 0) {
        // The batch at the archive's very start is recorded: nothing is left to extract, and a RAR
        // set may have no volume left to reopen.
        j.done = true;
        // Recording done before finishing means that another stop leads straight to the finishing
        // step on the next start.
        ZK_CHECK(journal::serialize(j));
        return finish(j, storage, req, c, {});
    }
    ZK_TRY(tail, journal::load_tail(j));
    ZK_TRY(backend, reopen(j, std::move(tail), c));
    return round(j, storage, std::move(backend), req, c, {});
}

}  // namespace

// The journal decides the path: if one is found, the run resumes and the checks of a new run are
// skipped. A journal that fails to load ends the call with its error and does not start afresh,
// since the archive may already be cut.
Result<ExtractSummary> run(const fs::path& archive, const ShrinkRequest& request, const OpContext& ctx) {
    OpContext c = session_context(ctx);
    ZK_TRY(found, journal::load(archive));
    if (found) return resume(std::move(*found), request, c);
    return start_new(archive, request, c);
}

}  // namespace arkiv::shrink::engine
