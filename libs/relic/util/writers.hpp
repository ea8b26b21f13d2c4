// The writers member data passes through on its way to the caller's sink: one that reports every
// write to the caller's progress, and one that also hashes what passes for formats storing digests.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "codecs/checksum.hpp"
#include "codecs/io.hpp"
#include "relic/archive.hpp"

namespace relic::util {

// Every relic::Archive::extract writes through one. A false advance fails the write with the I/O
// form of Cancelled, which relic::Error::from_io gives back.
class ProgressWriter final : public codecs::io::Writer {
public:
    ProgressWriter(codecs::io::Writer& sink, Progress& progress) : sink_(sink), progress_(progress) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    // Counted and reported like written bytes; the sink may keep them as a hole.
    codecs::io::IoResult<void> write_zeros(uint64_t n) override;
    codecs::io::IoResult<void> flush() override { return sink_.flush(); }
    uint64_t written() const { return written_; }
    Progress& progress() { return progress_; }

private:
    codecs::io::Writer& sink_;
    Progress& progress_;
    uint64_t written_ = 0;
};

// A progress writer that also feeds a SHA-1 of the bytes written, when asked to.
class DigestWriter final : public codecs::io::Writer {
public:
    DigestWriter(ProgressWriter& inner, bool with_digest);
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override;
    // Without a digest a zero run passes on whole; with one its bytes are hashed as they are written.
    codecs::io::IoResult<void> write_zeros(uint64_t n) override;
    codecs::io::IoResult<void> flush() override { return inner_.flush(); }
    // The digest of everything written; absent without one. Ends the digest.
    std::optional<std::array<uint8_t, codecs::Sha1::DIGEST_SIZE>> finish();

private:
    ProgressWriter& inner_;
    std::unique_ptr<codecs::Sha1> sha1_;
};

}  // namespace relic::util
