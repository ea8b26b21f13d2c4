// One entry as a stream: entries up to 32 MiB are decoded into memory on the calling thread, with
// the password dialogue; larger ones are decoded by a detached worker into an entry pipe. In a solid
// block the entries in front of the wanted one are decoded and dropped.
#include <algorithm>

#include "arkiv/backend/common/output.hpp"
#include "arkiv/backend/common/password.hpp"
#include "arkiv/backend/sevenz/backend.hpp"
#include "arkiv/backend/sevenz/errors.hpp"
#include "arkiv/pipe.hpp"
#include "codecs/crypto.hpp"

namespace arkiv::backend::sevenz {
namespace {

namespace sz = containers::sevenz;
using codecs::io::IoKind;

constexpr uint64_t IN_MEMORY_LIMIT = 33'554'432;
constexpr size_t CHUNK = 1 << 20;

// Everything the worker of a streamed entry needs, owned, so the archive may go away meanwhile.
struct EntryJob {
    OpContext ctx;
    ArchiveSource source;
    uint64_t start = 0;
    sz::Database database;
    uint32_t entry = 0;
    uint32_t block = 0;
    std::optional<Password> password;
    uint64_t skipped = 0;  // bytes decoded in front of the entry
    bool done = false;
};

// Reads an entry in front of the wanted one to its end.
sz::Result<void> skip_entry(codecs::io::Reader& data, const OpContext& ctx, uint64_t* running) {
    std::vector<uint8_t> scratch(CHUNK);
    for (;;) {
        auto n = data.read(scratch);
        if (!n) {
            if (n.error().kind() == IoKind::Interrupted) continue;
            return sz::fail(sz::Error::from_io(n.error()));
        }
        if (*n == 0) return {};
        if (running) {
            *running += *n;
            if (ctx.progress) ctx.progress->set_done(*running);
        }
        // Whoever reads a small entry into memory may stop too while the entries in front decode.
        if (auto c = ctx.checkpoint(); !c) return sz::fail(sz::Error::io(c.error().into_io()));
    }
}

// An archive error handed through the facility keeps its identity on the way back.
sz::Error through_facility(const Error& e) { return sz::Error::io(e.into_io()); }

Result<void> decode_block(EntryJob& job, PipeWriter& writer) {
    DecodeSetup setup(job.password, job.ctx);
    auto reader = reopen_source(job.source, job.start);
    if (!reader) return fail(Error::io(reader.error()));
    const bool have_password = job.password && !job.password->empty();
    auto fold = [&](const sz::Error& e) {
        Error mapped = map_error(e);
        if (mapped.tag() == Error::Tag::Io && have_password) return Error::wrong_password();
        return mapped;
    };
    if (job.database.blocks[job.block].entry_count > 0) {
        auto visit = [&](uint32_t i, codecs::io::Reader& data) -> sz::Result<sz::Step> {
            if (i != job.entry) {
                if (auto s = skip_entry(data, job.ctx, &job.skipped); !s) return sz::fail(s.error());
                return sz::Step::Continue;
            }
            auto copied = common::copy(data, writer, job.ctx, job.skipped);
            if (!copied) {
                Error e = copied.error();
                if (e.tag() == Error::Tag::Io) e = read_error(e.io_error());
                return sz::fail(through_facility(e));
            }
            job.done = true;
            return sz::Step::Stop;
        };
        if (auto r = sz::decode_block(**reader, job.database, job.block, setup.options, visit); !r) return fail(fold(r.error()));
    }
    if (!job.done) return fail(Error::unexpected_end());
    return {};
}

}  // namespace

Result<EntryStream> SevenZBackend::open_entry(uint32_t index, const OpContext& ctx) {
    if (index >= entries_.size()) return fail(entry_index_out_of_range());
    const auto block = database_.entry_block[index];
    if (!block) return EntryStream(std::make_unique<codecs::io::OwnedMemoryReader>(std::vector<uint8_t>{}));
    const Entry& entry = entries_[index];
    common::PasswordSupply passwords(ctx, label_, password_);
    if (entry.encrypted() && !passwords.current() && !passwords.ask(entry.name))
        return fail(Error::password_required());

    if (entry.size && *entry.size <= IN_MEMORY_LIMIT) {
        for (;;) {
            if (auto c = ctx.checkpoint(); !c) return fail(c.error());
            DecodeSetup setup(passwords.current(), ctx);
            auto reader = reopen_source(source_, start_);
            if (!reader) return fail(Error::io(reader.error()));
            std::vector<uint8_t> bytes;
            bool found = false;
            auto visit = [&](uint32_t i, codecs::io::Reader& data) -> sz::Result<sz::Step> {
                if (i != index) {
                    if (auto s = skip_entry(data, ctx, nullptr); !s) return sz::fail(s.error());
                    return sz::Step::Continue;
                }
                bytes.resize(size_t(*entry.size));
                auto n = codecs::io::read_full(data, bytes);
                if (!n) return sz::fail(sz::Error::from_io(n.error()));
                // The end must come now, and with it the CRC check.
                uint8_t probe[1];
                auto end = data.read(probe);
                if (!end) return sz::fail(sz::Error::from_io(end.error()));
                bytes.resize(*n);
                found = true;
                return sz::Step::Stop;
            };
            auto r = sz::decode_block(**reader, database_, *block, setup.options, visit);
            if (r) {
                if (!found) return fail(Error::unexpected_end());
                remember_password(passwords.take());
                return EntryStream(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(bytes)));
            }
            Error e = map_error(r.error());
            const bool password_problem = e.tag() == Error::Tag::PasswordRequired || e.tag() == Error::Tag::WrongPassword;
            if (!password_problem && !entry.encrypted()) return fail(std::move(e));
            if (!passwords.ask(entry.name)) return fail(passwords.give_up());
        }
    }

    std::optional<Password> password = passwords.take();
    remember_password(password);
    if (password) codecs::start_crypto();
    auto job = std::make_shared<EntryJob>();
    job->ctx = ctx;
    job->source = source_;
    job->start = start_;
    job->database = database_;
    job->entry = index;
    job->block = *block;
    job->password = std::move(password);
    return spawn_entry_decoder([job](PipeWriter& writer) { return decode_block(*job, writer); });
}

}  // namespace arkiv::backend::sevenz
