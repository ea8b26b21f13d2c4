/*
 * Keeps intermediate data in a scratch file that is appended to in order and read back in
 * independent slices. With encryption on, both directions go through the same XOR key stream,
 * which depends only on the key and the byte's offset in the file. That is why a slice can start
 * anywhere without decrypting what precedes it.
 */
#include "arkiv/update/spool.hpp"

#include <algorithm>
#include <cerrno>

#include "arkiv/update/output.hpp"
#include "codecs/bytes.hpp"
#include "codecs/crypto.hpp"

namespace arkiv::update {
namespace fs = std::filesystem;
using codecs::io::IoKind;
using codecs::io::IoResult;

namespace {

constexpr size_t KEY_BYTES = 32;
constexpr size_t NONCE_BYTES = 8;

// The counter block of AES block `index`: the nonce, then the index big-endian.
void counter_block(std::span<const uint8_t> nonce, uint64_t index, uint8_t out[codecs::Aes::BLOCK]) {
    // Eight nonce bytes and eight index bytes fill the 16-byte block; index 1 sets only the last
    // byte to 1.
    std::copy(nonce.begin(), nonce.end(), out);
    for (int i = 0; i < 8; ++i) out[NONCE_BYTES + size_t(i)] = uint8_t(index >> (56 - 8 * i));
}

// Holds references into the spool, so the Spool must outlive the reader. Position is kept here and
// reads use pread, so readers do not disturb each other or the append position.
class SliceReader final : public codecs::io::Reader {
public:
    SliceReader(const Spool& spool, const codecs::io::File& file, uint64_t offset, uint64_t length)
        : spool_(spool), file_(file), offset_(offset), left_(length) {}
    IoResult<size_t> read(std::span<uint8_t> out) override {
        if (left_ == 0 || out.empty()) return size_t(0);
        out = out.first(size_t(std::min<uint64_t>(out.size(), left_)));
        auto got = file_.pread(out, offset_);
        if (!got) return got;
        if (*got == 0) return codecs::io::io_fail(IoKind::UnexpectedEof, "the spool file ended early");
        // Only the bytes really read are decrypted, at the offset they came from, before it moves
        // on.
        spool_.apply_key(out.first(*got), offset_);
        offset_ += *got;
        left_ -= *got;
        return *got;
    }

private:
    const Spool& spool_;
    const codecs::io::File& file_;
    uint64_t offset_;
    uint64_t left_;
};

}  // namespace

IoResult<std::shared_ptr<Spool>> Spool::create(const fs::path& folder, bool encrypted) {
    auto file = scratch_file(folder);
    if (!file) return std::unexpected(file.error());
    codecs::SecureBytes key;
    if (encrypted) {
        key.resize(KEY_BYTES + NONCE_BYTES);
        if (!codecs::random_bytes(key)) return codecs::io::io_fail(IoKind::Other, "no random key for the spool file");
    }
    return std::shared_ptr<Spool>(new Spool(std::move(*file), std::move(key)));
}

void Spool::apply_key(std::span<uint8_t> data, uint64_t offset) const {
    if (key_.empty() || data.empty()) return;
    // One cipher per call: slices are read on several threads at once.
    auto aes = codecs::Aes::create(std::span(key_).first(KEY_BYTES));
    const auto nonce = std::span(key_).subspan(KEY_BYTES, NONCE_BYTES);
    uint8_t counter[codecs::Aes::BLOCK], stream[codecs::Aes::BLOCK];
    size_t done = 0;
    while (done < data.size()) {
        const uint64_t at = offset + done;
        counter_block(nonce, at / codecs::Aes::BLOCK, counter);
        aes->encrypt_block(counter, stream);
        // An offset inside a block skips the start of its stream: at 20 the block index is 1 and
        // skip is 4, so up to 12 bytes are handled before the next block.
        const size_t skip = size_t(at % codecs::Aes::BLOCK);
        const size_t n = std::min(codecs::Aes::BLOCK - skip, data.size() - done);
        for (size_t i = 0; i < n; ++i) data[done + i] ^= stream[skip + i];
        done += n;
    }
}

IoResult<void> Spool::append(std::span<const uint8_t> data) {
    if (key_.empty()) {
        if (auto w = file_.write_all(data); !w) return w;
    } else {
        // The caller's data is read-only, so it is encrypted in a copy. size_ is the offset these
        // bytes will have in the file, and it must match the one used when reading back.
        scratch_.assign(data.begin(), data.end());
        apply_key(scratch_, size_);
        if (auto w = file_.write_all(scratch_); !w) return w;
    }
    size_ += data.size();
    return {};
}

std::unique_ptr<codecs::io::Reader> Spool::slice(uint64_t offset, uint64_t length) const {
    return std::make_unique<SliceReader>(*this, file_, offset, length);
}

}  // namespace arkiv::update
