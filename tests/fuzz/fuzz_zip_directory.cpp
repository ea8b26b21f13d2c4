// The ZIP end-record finder, central-directory and local-header parsers and the entry decoders on
// arbitrary bytes: every file is listed, rewritten and read (output bounded) without a crash, with the
// directory kept whole or as the listing keeps it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/io.hpp"
#include "codecs/secure.hpp"
#include "containers/zip/archive.hpp"
#include "containers/zip/names.hpp"
#include "containers/zip/records.hpp"
#include "fuzz_target.hpp"

namespace {

class MemorySource final : public containers::zip::Source {
public:
    explicit MemorySource(std::span<const uint8_t> data) : data_(data), reader_(data) {}
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override { return reader_.read(out); }
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override { return reader_.seek(offset, whence); }
    codecs::io::IoResult<uint64_t> size() override { return data_.size(); }
    std::unique_ptr<containers::zip::Source> clone() const override { return std::make_unique<MemorySource>(data_); }

private:
    std::span<const uint8_t> data_;
    codecs::io::MemoryReader reader_;
};

// Looks at every header as the directory streams by, as the listing does.
class TouchHeaders final : public containers::zip::DirectoryVisitor {
public:
    void begin(size_t) override {}
    void file(size_t, const containers::zip::FileHeader& h) override {
        (void)containers::zip::decode_name(h.name());
        (void)containers::zip::decode_name(h.comment());
        (void)h.aes();
        (void)h.unix_mode();
    }
};

}  // namespace

FUZZ_TARGET(fuzz_zip_directory) {
    const std::span<const uint8_t> bytes(data, size);
    if (auto records = containers::zip::read_central_directory(bytes, 4)) {
        for (const auto& r : *records) (void)containers::zip::write_central_header(r, r.name, r.local_header_offset + 1);
    }
    // Every other input is opened the listing's way, keeping only what decoding needs of each header.
    TouchHeaders visitor;
    auto archive = containers::zip::Archive::open(std::make_unique<MemorySource>(bytes), size % 2 ? &visitor : nullptr);
    if (!archive) return 0;
    const codecs::SecureBytes password = codecs::secure_bytes("password");
    std::vector<uint8_t> buffer(64 * 1024);
    const size_t files = std::min<size_t>(archive->file_count(), 64);
    for (size_t i = 0; i < files; ++i) {
        const auto h = archive->file(i);
        (void)containers::zip::decode_name(h.name());
        (void)h.unix_mode();
        (void)h.data_method();
        // A small memory limit keeps hostile dictionary sizes cheap.
        containers::zip::OpenOptions options{64 * 1024, 1};
        auto reader = archive->open_file(i, &password, options);
        if (!reader) continue;
        size_t total = 0;
        while (total < (4u << 20)) {
            auto n = (*reader)->read(buffer);
            if (!n || *n == 0) break;
            total += *n;
        }
    }
    return 0;
}
