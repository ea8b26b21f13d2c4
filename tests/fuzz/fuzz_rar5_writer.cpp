// Archives written by the RAR 5 writer from fuzzed entries and settings (method, solid, comment,
// lock, quick open) read back through our reader to the same names, kinds and data. Encryption stays out: its key
// derivation takes seconds per input under the fuzzer, and the writer tests cover it.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codecs/bytes.hpp"
#include "codecs/io.hpp"
#include "containers/rar/family.hpp"
#include "containers/rar/rar5_writer.hpp"
#include "fuzz_target.hpp"

namespace rar = containers::rar;

namespace {

// Turns the input into a plan of entries, writes them as one archive into memory, then opens that
// archive and compares it with the plan. The plan is a separate copy of names, kinds and data,
// because the writer takes the entries by move. Input that runs out merely ends the plan early,
// while any failure after that stops the run, since what was written must read back.
class MemorySink final : public rar::ArchiveSink {
public:
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return {};
    }
    codecs::io::IoResult<void> rewrite(uint64_t offset, std::span<const uint8_t> data) override {
        // Only bytes already written may be replaced; comparing the offset first keeps the
        // subtraction from wrapping.
        if (offset > bytes.size() || data.size() > bytes.size() - offset) std::abort();
        std::copy(data.begin(), data.end(), bytes.begin() + ptrdiff_t(offset));
        return {};
    }
    std::vector<uint8_t> bytes;
};

struct PlannedRar5Entry {
    std::string name;
    std::vector<uint8_t> data;
    bool folder = false;
};

}  // namespace

FUZZ_TARGET(fuzz_rar5_writer) {
    codecs::ByteCursor in({data, size}, "end");
    auto mode = in.u8();
    if (!mode) return 0;
    rar::NewArchive archive;
    // The method shares its bits with the switches below: 0x2B is 43, so method 1, solid and with
    // a comment, but neither locked nor with quick open.
    archive.method = uint8_t(*mode % 6);
    archive.solid = (*mode & 0x08) != 0;
    archive.lock = (*mode & 0x10) != 0;
    archive.dictionary = rar::MIN_DICTIONARY;
    if (*mode & 0x20) archive.comment = "fuzzed comment";
    archive.quick_open = (*mode & 0x40) != 0;

    std::vector<PlannedRar5Entry> planned;
    std::vector<rar::NewEntry> entries;
    while (planned.size() < 32) {
        auto flags = in.u8();
        auto name_size = in.u8();
        if (!flags || !name_size) break;
        // One to 12 name bytes: a size byte of 11 gives 12, and 12 gives 1.
        auto name = in.bytes(*name_size % 12 + 1);
        auto data_size = in.le16();
        if (!name || !data_size) break;
        // The stated size is cut to what is left, so the last entry can still use a short tail.
        auto bytes = in.bytes(std::min<size_t>(*data_size, in.remaining()));
        if (!bytes) break;
        PlannedRar5Entry p;
        // Names are unique, led by the entry's place in the plan.
        p.name = std::to_string(planned.size()) + "-";
        // Only letters a to z follow the number, so the first dash always ends it.
        for (uint8_t b : *name) p.name += char('a' + b % 26);
        // Bit 0 marks a folder, bit 1 sets a time and the top three bits add copies: 0x42 is a
        // file with a time and its data three times over.
        p.folder = (*flags & 1) != 0;
        // Repeating the data stretches it into runs and copies the matcher has to find.
        if (!p.folder)
            for (uint8_t r = 0; r <= (*flags >> 5); ++r) p.data.insert(p.data.end(), bytes->begin(), bytes->end());
        rar::NewEntry e;
        e.name = p.name;
        e.folder = p.folder;
        e.attributes = p.folder ? 040755 : 0100644;
        // The product wraps at 32 bits for the largest sizes: 65535 gives 4063169.
        if (*flags & 2) e.modified = uint32_t(*data_size) * 65599u;
        if (!p.folder) {
            auto shared = std::make_shared<const std::vector<uint8_t>>(p.data);
            e.expected_size = shared->size();
            // The callback holds a share of the bytes, so they outlive this loop, and each call
            // starts a new reader at the first byte.
            e.open = [shared]() -> codecs::io::IoResult<std::unique_ptr<codecs::io::Reader>> {
                return std::make_unique<codecs::io::MemoryReader>(std::span<const uint8_t>(*shared));
            };
        }
        entries.push_back(std::move(e));
        planned.push_back(std::move(p));
    }

    rar::WriterEnvironment env;
    env.threads = 2;
    env.spool_folder = std::filesystem::temp_directory_path().string();
    // Tasks run one after another on the calling thread, whatever thread count is asked for.
    env.parallel = [](uint32_t, size_t count, const std::function<void(size_t)>& task) {
        for (size_t i = 0; i < count; ++i) task(i);
    };
    MemorySink sink;
    fuzz_target::check(rar::write_rar5(sink, std::move(entries), archive, env).has_value());

    auto source = rar::Source::from_reader(std::make_unique<codecs::io::OwnedMemoryReader>(std::move(sink.bytes)));
    fuzz_target::check(source.has_value());
    auto sig = rar::find_signature(**source);
    fuzz_target::check(sig.has_value());
    rar::Options options;
    auto opened = rar::open(*source, *sig, options);
    fuzz_target::check(opened.has_value());
    const auto files = (*opened)->files();
    fuzz_target::check(files.size() == planned.size());
    fuzz_target::check((*opened)->flags().locked == archive.lock);
    // A solid stream writes its entries without data after its records, so records are matched to
    // the plan by their unique names, each exactly once.
    std::vector<size_t> plan_of(files.size());
    std::vector<bool> seen(planned.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name(files[i].name.begin(), files[i].name.end());
        // The digits before the dash are the index in the plan: "3-abc" belongs to planned[3].
        const size_t at = size_t(std::stoul(name.substr(0, name.find('-'))));
        fuzz_target::check(at < planned.size() && !seen[at] && planned[at].name == name);
        seen[at] = true;
        plan_of[i] = at;
        fuzz_target::check(files[i].directory == planned[at].folder);
        fuzz_target::check(files[i].unpacked_size == planned[at].data.size());
    }
    if (archive.comment) {
        auto comment = (*opened)->comment(options);
        fuzz_target::check(comment.has_value() && comment->has_value());
        fuzz_target::check(std::string((*comment)->begin(), (*comment)->end()) == *archive.comment);
    }
    std::vector<std::shared_ptr<codecs::io::VectorWriter>> decoded(files.size());
    auto walked = (*opened)->extract(options, [&](size_t position, const rar::FileRecord&) -> rar::Result<rar::Selection> {
        // The position is used as an index into files(), so one beyond the list cancels the walk,
        // which then fails the check below.
        if (position >= decoded.size()) return rar::fail(rar::Error::cancelled());
        decoded[position] = std::make_shared<codecs::io::VectorWriter>();
        return rar::Selection::extract(decoded[position]);
    });
    fuzz_target::check(walked.has_value());
    // Folders have no data to compare; for a file, an empty slot means the walk never offered it.
    for (size_t i = 0; i < files.size(); ++i)
        if (!planned[plan_of[i]].folder)
            fuzz_target::check(decoded[i] && decoded[i]->bytes == planned[plan_of[i]].data);
    return 0;
}
