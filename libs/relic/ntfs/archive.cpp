#include <algorithm>
#include <unordered_set>

#include "codecs/try.hpp"
#include "relic/listing.hpp"
#include "relic/ntfs/compressed.hpp"
#include "relic/ntfs/index.hpp"
#include "relic/ntfs/ntfs.hpp"
#include "relic/ntfs/volume.hpp"
#include "relic/util/copy.hpp"
#include "relic/util/writers.hpp"

namespace relic::ntfs {

namespace {

constexpr uint64_t ROOT_RECORD = 5;
constexpr uint64_t VOLUME_RECORD = 3;
constexpr uint32_t MAX_WALK_DEPTH = 256;
constexpr uint8_t DOS_NAMESPACE = 2;
constexpr uint32_t NAME_IS_DIRECTORY = 0x10000000;
// The DOS attribute bits worth showing, and the directory bit; 0x0008 and 0x0010 mean nothing in
// a $FILE_NAME key.
constexpr uint32_t KEPT_ATTRIBUTES = 0x10007FE7;
// LZNT1 units are 16 clusters (2^4) of at most 4 KiB; nothing else is compressed by NTFS.
constexpr uint8_t COMPRESSION_UNIT_SHIFT = 4;
constexpr uint32_t MAX_COMPRESSED_CLUSTER = 4096;
constexpr uint64_t TICKS_PER_SECOND = 10'000'000;
constexpr int64_t SECONDS_1601_TO_1970 = 11'644'473'600;

// Where a stream's bytes are: absent for folders.
struct Locator {
    bool file = false;
    uint64_t record = 0;
    std::u16string stream;  // the $DATA attribute's name as stored; empty for the unnamed one
};

struct DirChild {
    std::string name;
    uint64_t record = 0;
    uint64_t modified = 0;
    bool is_dir = false;
    uint32_t attributes = 0;
};

std::string utf16_to_text(std::u16string_view units) {
    std::vector<uint8_t> le;
    le.reserve(units.size() * 2);
    for (char16_t u : units) {
        le.push_back(uint8_t(u));
        le.push_back(uint8_t(u >> 8));
    }
    return utf16le_to_string(le);
}

std::optional<Time> from_filetime(uint64_t t) {
    if (t == 0) return std::nullopt;
    return Time{int64_t(t / TICKS_PER_SECOND) - SECONDS_1601_TO_1970, uint32_t(t % TICKS_PER_SECOND) * 100};
}

// Passes everything up to keep bytes on unchanged and zeros after them: the part of a stream past
// its initialized size holds whatever the clusters held before.
class ZeroTailWriter final : public codecs::io::Writer {
public:
    ZeroTailWriter(codecs::io::Writer& sink, uint64_t keep) : sink_(sink), keep_(keep) {}
    codecs::io::IoResult<void> write(std::span<const uint8_t> data) override {
        const uint64_t kept = seen_ >= keep_ ? 0 : std::min<uint64_t>(data.size(), keep_ - seen_);
        seen_ += data.size();
        if (kept != 0) {
            if (auto w = sink_.write(data.first(size_t(kept))); !w) return w;
        }
        for (size_t rest = data.size() - size_t(kept); rest != 0;) {
            const size_t n = std::min(rest, ZEROS.size());
            if (auto w = sink_.write(std::span(ZEROS).first(n)); !w) return w;
            rest -= n;
        }
        return {};
    }
    codecs::io::IoResult<void> flush() override { return sink_.flush(); }

private:
    static constexpr std::array<uint8_t, 4096> ZEROS{};
    codecs::io::Writer& sink_;
    uint64_t keep_;
    uint64_t seen_ = 0;
};

class Walker {
public:
    Walker(Volume& volume, EntryTable<Locator>& table) : volume_(volume), table_(table) {}

    Result<void> walk(uint64_t record, const std::string& path, uint32_t depth) {
        if (depth > MAX_WALK_DEPTH || !walked_.insert(record).second) return {};
        ZK_TRY(folder, volume_.read_record(record));
        std::vector<FileNameKey> keys;
        ZK_CHECK(read_directory(volume_, folder, keys));
        std::vector<DirChild> children;
        for (const FileNameKey& key : keys) {
            if (key.name_space == DOS_NAMESPACE) continue;
            std::string name = utf16_to_text(key.name);
            if (name == "." || (depth == 0 && name.starts_with('$'))) continue;
            std::replace(name.begin(), name.end(), '/', '_');
            children.push_back({std::move(name), key.record, key.modified, (key.flags & NAME_IS_DIRECTORY) != 0,
                                key.flags & KEPT_ATTRIBUTES});
        }
        keys = {};
        for (const DirChild& child : children) {
            const std::string child_path = join_path(path, child.name);
            Entry entry;
            entry.name = child_path;
            entry.attributes = child.attributes;
            entry.mtime = from_filetime(child.modified);
            if (child.is_dir) {
                entry.is_dir = true;
                table_.push(std::move(entry), Locator{});
                ZK_CHECK(walk(child.record, child_path, depth + 1));
                continue;
            }
            add_streams(child, std::move(entry));
        }
        return {};
    }

private:
    // One entry per $DATA attribute, and an empty one under the plain path when none is unnamed.
    void add_streams(const DirChild& child, Entry entry) {
        auto file = volume_.read_record(child.record);
        if (!file) return;
        std::vector<Attribute> streams;
        // A failure part-way keeps the streams found before it.
        (void)volume_.attributes(*file, attr::DATA, streams);
        const bool has_unnamed =
            std::any_of(streams.begin(), streams.end(), [](const Attribute& a) { return a.name.empty(); });
        if (!has_unnamed) streams.emplace_back();
        for (const Attribute& stream : streams) {
            Entry e = entry;
            if (!stream.name.empty()) e.name += ":" + utf16_to_text(stream.name);
            e.size = stream.data_size;
            e.encrypted = (stream.flags & attr::ENCRYPTED) != 0;
            table_.push(std::move(e), Locator{true, child.record, stream.name});
        }
    }

    Volume& volume_;
    EntryTable<Locator>& table_;
    std::unordered_set<uint64_t> walked_;
};

class NtfsArchive final : public Archive {
public:
    NtfsArchive(std::unique_ptr<Volume> volume, EntryTable<Locator> table, ArchiveInfo info)
        : volume_(std::move(volume)), table_(std::move(table)), info_(std::move(info)) {}

    const ArchiveInfo& info() const override { return info_; }
    std::span<const Entry> entries() const override { return table_.entries; }

    Result<uint64_t> extract(size_t index, PasswordBytes, codecs::io::Writer& sink, Progress& progress) override {
        if (index >= table_.entries.size()) return std::unexpected(index_out_of_range(index));
        const Locator& locator = table_.locators[index];
        if (!locator.file) return 0;
        ZK_TRY(record, volume_->read_record(locator.record));
        std::vector<Attribute> streams;
        auto listed = volume_->attributes(record, attr::DATA, streams);
        auto match = std::find_if(streams.begin(), streams.end(), [&](const Attribute& a) {
            return locator.stream.empty() ? a.name.empty() : volume_->names_equal(a.name, locator.stream);
        });
        if (match == streams.end()) {
            if (!listed) return std::unexpected(std::move(listed.error()));
            return 0;
        }
        const Attribute& stream = *match;
        if (stream.flags & attr::ENCRYPTED) return std::unexpected(Error::unsupported("NTFS encrypted stream"));
        if (stream.flags & attr::COMPRESSED) return extract_compressed(stream, sink, progress);
        util::ProgressWriter out(sink, progress);
        auto reader = volume_->value_reader(stream);
        return util::copy_exact(*reader, stream.data_size, out, progress);
    }

private:
    Result<uint64_t> extract_compressed(const Attribute& stream, codecs::io::Writer& sink, Progress& progress) {
        const uint32_t cluster = volume_->cluster_size();
        if (stream.resident || stream.extents != 1 || cluster > MAX_COMPRESSED_CLUSTER ||
            stream.compression_unit != COMPRESSION_UNIT_SHIFT)
            return std::unexpected(Error::unsupported("NTFS compressed stream layout"));
        std::vector<DataRun> runs;
        runs.reserve(stream.runs.size());
        for (const Run& r : stream.runs)
            runs.push_back({r.sparse ? 0u : 1u, r.sparse ? 0 : r.lcn * cluster, r.clusters * cluster});
        ZeroTailWriter initialized(sink, stream.initialized_size);
        util::ProgressWriter out(initialized, progress);
        ZK_CHECK(read_compressed(volume_->source(), runs, cluster, stream.data_size, out));
        return out.written();
    }

    std::unique_ptr<Volume> volume_;
    EntryTable<Locator> table_;
    ArchiveInfo info_;
};

std::optional<std::string> volume_label(Volume& volume) {
    auto record = volume.read_record(VOLUME_RECORD);
    if (!record) return std::nullopt;
    std::vector<Attribute> names;
    (void)volume.attributes(*record, attr::VOLUME_NAME, names);
    if (names.empty() || !names.front().resident || names.front().value.empty()) return std::nullopt;
    return utf16le_to_string(names.front().value);
}

}  // namespace

Result<std::unique_ptr<Archive>> open(SharedSource source) {
    const uint64_t length = source.len();
    ZK_TRY(volume, Volume::open(std::move(source)));
    ZK_CHECK(volume->read_upcase());

    ArchiveInfo info;
    info.comment = volume_label(*volume);
    info.format_name = "NTFS";
    info.physical_size = length;

    EntryTable<Locator> table;
    ZK_CHECK(Walker(*volume, table).walk(ROOT_RECORD, "", 0));
    util::add_implied_dirs(table, Locator{});
    return std::make_unique<NtfsArchive>(std::move(volume), std::move(table), std::move(info));
}

}  // namespace relic::ntfs
