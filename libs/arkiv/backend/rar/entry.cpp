// Reading one entry: small entries decode into memory on the caller's thread, larger ones (and
// entries of unknown size) on a decoder thread feeding the entry pipe.
#include "arkiv/backend/common/password.hpp"
#include "arkiv/backend/rar/decode.hpp"
#include "arkiv/pipe.hpp"

namespace arkiv::backend::rar {

namespace {

// Entries up to this size decode at once; above it memory stays bounded by the pipe.
constexpr uint64_t IN_MEMORY_LIMIT = 0x2000000;

// Wraps a writer owned elsewhere in the shared pointer the facility expects. The deleter does
// nothing, so the writer must outlive the walk.
std::shared_ptr<codecs::io::Writer> borrowed(codecs::io::Writer& w) {
    return std::shared_ptr<codecs::io::Writer>(&w, [](codecs::io::Writer*) {});
}

}  // namespace

// Walks the archive from its start, counting entries until index is reached. A result of false is
// not an error: the walk ended without meeting the entry, and out received nothing.
facility::Result<bool> decode_entry(std::span<facility::Archive* const> handles, size_t index, bool solid,
                                    const facility::Options& options, codecs::io::Writer& out,
                                    const std::function<bool()>& should_stop) {
    if (handles.empty()) return facility::fail(facility::Error::invalid_header("volume set is empty"));
    bool found = false;
    if (handles.size() == 1) {
        auto walked = handles[0]->extract(
            options, [&](size_t pos, const facility::FileRecord& rec) -> facility::Result<facility::Selection> {
                if (should_stop()) return facility::fail(facility::Error::cancelled());
                // The entry is done once the walk moves past it, so later ones need not be
                // visited.
                if (pos > index) return facility::Selection::stop();
                if (pos == index) {
                    found = true;
                    return facility::Selection::extract(borrowed(out));
                }
                // In a solid archive each entry builds on the data decoded before it, so earlier
                // files must be decoded even though their output is thrown away. Folders and
                // redirections carry no data and can be skipped.
                if (solid && !rec.directory && !rec.has_redirection())
                    return facility::Selection::extract(facility::discard_writer());
                return facility::Selection::skip();
            });
        if (!walked) return facility::fail(walked.error());
    } else {
        bool past = false;
        auto walked = handles[0]->extract_set(
            handles, options,
            [&](size_t merged, const facility::FileRecord&) -> facility::Result<std::shared_ptr<codecs::io::Writer>> {
                if (should_stop()) return facility::fail(facility::Error::cancelled());
                if (merged > index) {
                    // This callback can only give a writer or an error, so Cancelled doubles as
                    // the way to stop early. The past flag tells this from a real cancellation,
                    // which is passed on as an error below.
                    past = true;
                    return facility::fail(facility::Error::cancelled());
                }
                if (merged == index) {
                    found = true;
                    return borrowed(out);
                }
                // Earlier entries of a set are decoded and discarded whether the archive is solid
                // or not.
                return facility::discard_writer();
            },
            [](const facility::Error&) { return false; });
        if (!walked && !(past && walked.error().kind() == facility::Error::Kind::Cancelled))
            return facility::fail(walked.error());
    }
    return found;
}

Result<EntryStream> RarBackend::open_entry(uint32_t requested, const OpContext& ctx) {
    // A file copy has no data of its own, so reading moves to its source, and on again if that is
    // a copy too. The range check follows because it must cover both the requested index and the
    // one arrived at.
    size_t index = requested;
    while (index < copy_sources_.size() && copy_sources_[index]) index = size_t(*copy_sources_[index]);
    if (index >= entries_.size()) return fail(entry_index_out_of_range());
    const Entry entry = entries_[index];

    common::PasswordSupply passwords(ctx, path_.string(), password_);
    if (entry.encrypted() && !passwords.current() && !passwords.ask(entry.name))
        return fail(Error::password_required());
    // The retry loop below relies on this reference showing the password given by the latest ask.
    const std::optional<Password>& pw = passwords.current();
    if (entry.is_folder() || redirect_flags_[index]) return EntryStream(std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>{}));

    if (entry.size && *entry.size <= IN_MEMORY_LIMIT) {
        for (;;) {
            if (auto c = ctx.checkpoint(); !c) return fail(c.error());
            // A new buffer for each attempt, so output decoded with a wrong password does not end
            // up before the right data.
            codecs::io::VectorWriter buffer;
            auto handles = this->handles();
            auto r = decode_entry(handles, index, solid_, facility_options(pw), buffer, [] { return false; });
            if (r) {
                // Kept only after a successful decode, so the next encrypted entry can start with
                // a password that worked.
                store_password(pw);
                return EntryStream(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(buffer.bytes)));
            }
            auto kind = r.error().kind();
            // A CRC failure leads to another question only if the password was never verified;
            // otherwise it means damaged data, and asking again would not help.
            bool password_kind = r.error().is_password() ||
                                 (crc_failure_means_password(index) && kind == facility::Error::Kind::Crc);
            if (!password_kind) return fail(map_error(r.error()));
            if (!passwords.ask(entry.name)) return fail(passwords.give_up());
        }
    }

    // The thread owns copies of everything it touches; the backend is left alone once it starts.
    store_password(pw);
    auto owned = std::make_shared<std::vector<std::unique_ptr<facility::Archive>>>(clone_handles());
    auto options = std::make_shared<facility::Options>(facility_options(pw));
    bool solid = solid_;
    // Worked out here because the thread must not reach into the backend's listing.
    bool crc_means_password = crc_failure_means_password(index);
    std::shared_ptr<Control> control = ctx.control;
    return spawn_entry_decoder([owned, options, index, solid, crc_means_password, control](PipeWriter& w) -> Result<void> {
        std::vector<facility::Archive*> handles;
        for (auto& a : *owned) handles.push_back(a.get());
        auto r = decode_entry(handles, index, solid, *options, w,
                              [&] { return control && control->is_cancelled(); });
        if (r) {
            // The walk ended before the entry, which for a listed entry means the archive stops
            // short.
            if (!*r) return fail(Error::unexpected_end());
            return {};
        }
        // There is no retry on this path, as the reader may already have taken part of the output;
        // a likely wrong password is reported as such.
        if (crc_means_password && r.error().kind() == facility::Error::Kind::Crc) return fail(Error::wrong_password());
        return fail(map_error(r.error()));
    });
}

}  // namespace arkiv::backend::rar
