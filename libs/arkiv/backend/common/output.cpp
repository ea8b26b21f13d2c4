#include "arkiv/backend/common/output.hpp"

#include "arkiv/backend/common/beneath.hpp"

#include <algorithm>

namespace arkiv::backend::common {

using codecs::io::IoError;
using codecs::io::IoKind;
using codecs::io::IoResult;

ProgressHandles ProgressHandles::from(const OpContext& ctx) {
    return {std::make_shared<std::atomic<uint64_t>>(0), ctx.progress, ctx.control};
}

void ProgressHandles::advance(uint64_t n) const {
    if (!done) return;
    uint64_t total = done->fetch_add(n, std::memory_order_relaxed) + n;
    if (progress) progress->set_done(total);
}

OutputFile::OutputFile(WriteBudget budget, codecs::io::File file, std::filesystem::path path,
                       std::shared_ptr<const Beneath> root)
    : budget_(std::move(budget)), file_(std::move(file)), path_(std::move(path)), root_(std::move(root)) {}

IoResult<size_t> OutputFile::write_once(std::span<const uint8_t>) {
    return codecs::io::io_fail(IoKind::Unsupported, "not implemented");
}

IoResult<void> OutputFile::write(std::span<const uint8_t>) {
    return codecs::io::io_fail(IoKind::Unsupported, "not implemented");
}

void OutputFile::remove() { close(); }

EntryOutput::EntryOutput(State state, std::optional<std::filesystem::path> path, ProgressHandles handles)
    : state_(std::move(state)), path_(std::move(path)), handles_(std::move(handles)) {}

EntryOutput EntryOutput::discard_output(ProgressHandles handles) { return EntryOutput({}, {}, std::move(handles)); }
EntryOutput EntryOutput::count_output(ProgressHandles handles) {
    return EntryOutput(CountBytes{}, {}, std::move(handles));
}
EntryOutput EntryOutput::file_output(OutputFile file, size_t capacity, ProgressHandles handles) {
    auto path = file.path();
    return EntryOutput(BufferedFile{std::move(file), {}, capacity}, std::move(path), std::move(handles));
}
EntryOutput EntryOutput::link_target_output(std::filesystem::path path, ProgressHandles handles) {
    return EntryOutput(TargetBytes{}, std::move(path), std::move(handles));
}

EntryOutput& EntryOutput::operator=(EntryOutput&& other) noexcept {
    state_ = std::move(other.state_);
    path_ = std::move(other.path_);
    handles_ = std::move(other.handles_);
    return *this;
}

EntryOutput::~EntryOutput() = default;

size_t EntryOutput::buffer_capacity(std::optional<uint64_t> declared_size) {
    if (!declared_size) return 8192;
    return size_t(std::clamp<uint64_t>(*declared_size, 8192, 1048576));
}

EntryOutput::Kind EntryOutput::kind() const { return Kind(state_.index()); }
uint64_t EntryOutput::counted() const { return 0; }
std::span<const uint8_t> EntryOutput::link_target_bytes() const { return {}; }
IoResult<size_t> EntryOutput::write_some(std::span<const uint8_t> data) { return data.size(); }
IoResult<void> EntryOutput::write(std::span<const uint8_t>) { return {}; }
IoResult<void> EntryOutput::flush() { return {}; }
void EntryOutput::discard() {}

IoResult<void> SharedOutput::write(std::span<const uint8_t>) { return {}; }
IoResult<void> SharedOutput::flush() { return {}; }
std::optional<EntryOutput> SharedOutput::take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(output_);
    output_.reset();
    return out;
}

Result<uint64_t> copy(codecs::io::Reader&, codecs::io::Writer&, const OpContext&, uint64_t&) {
    return fail(Error::not_implemented("copy"));
}

IoResult<uint64_t> copy_stream(codecs::io::Reader& reader, codecs::io::Writer& writer) {
    return codecs::io::copy_all(reader, writer);
}

}  // namespace arkiv::backend::common
