// Finding the ZIP or 7z archive joined to the stub's own file, and the readers handed to the two
// archive facilities.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codecs/io.hpp"
#include "containers/sevenz/error.hpp"
#include "containers/zip/archive.hpp"
#include "error.hpp"

namespace sfx {

struct Located {
    enum class Kind : uint8_t { Zip, Archive7z };
    Kind kind = Kind::Zip;
    uint64_t start = 0;  // Archive7z: where its signature header starts
};

Result<Located> locate_archive(const std::string& own_path);

// The whole file as a ZIP source; clones share the descriptor and read with pread.
class FileSource final : public containers::zip::Source {
public:
    explicit FileSource(std::shared_ptr<const codecs::io::File> file) : reader_(std::move(file)) {}
    static codecs::io::IoResult<std::unique_ptr<FileSource>> open(const std::string& path);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override { return reader_.read(out); }
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override {
        return reader_.seek(offset, whence);
    }
    codecs::io::IoResult<uint64_t> size() override { return reader_.size(); }
    std::unique_ptr<Source> clone() const override;

private:
    codecs::io::FileReader reader_;
};

// The own file seen from the 7z signature header on: positions count from start.
class OffsetReader final : public codecs::io::SeekReader {
public:
    static codecs::io::IoResult<std::unique_ptr<OffsetReader>> open(const std::string& path, uint64_t start);
    codecs::io::IoResult<size_t> read(std::span<uint8_t> out) override;
    codecs::io::IoResult<uint64_t> seek(int64_t offset, codecs::io::Whence whence) override;
    codecs::io::IoResult<uint64_t> size() override;

private:
    OffsetReader(codecs::io::File file, uint64_t start) : file_(std::move(file)), start_(start), pos_(start) {}
    codecs::io::File file_;
    uint64_t start_;
    uint64_t pos_;  // absolute position in the file
};

Result<containers::zip::Archive> open_zip(const std::string& own_path);

Error classify_error(const containers::zip::Error& e);
Error classify_error(const containers::sevenz::Error& e);

}  // namespace sfx
