/*
 * Makes thumbnails on a worker thread and keeps the finished ones in a cache that drops the least
 * recently used. The worker takes a request, compares its generation with the shared one, reads
 * and decodes the source, and sends the result back under the request's key. The cache pairs a map
 * with a list of texture keys in order of use; each texture's slot holds an iterator to its list
 * node, so both must change together.
 */
#include "vitrine/thumbs/thumbs.hpp"

#include <sys/stat.h>

#include "vitrine/host/context.hpp"

namespace vitrine::thumbs {

std::vector<std::string> ThumbCache::put(const std::string& key, CachedThumb thumb) {
    std::vector<std::string> evicted;
    // The old list node goes first, or the key would stand in the list twice. Replacing a texture
    // also frees its place, so a full cache need not evict another one.
    if (auto found = entries_.find(key); found != entries_.end()) {
        if (!found->second.thumb.failed()) order_.erase(found->second.used);
        entries_.erase(found);
    }
    Slot slot{thumb, order_.end()};
    if (!thumb.failed()) {
        // A capacity of 0 means no limit. Room is made before the insert: with 512 of 512 textures
        // held, one goes and the new one makes 512 again.
        while (capacity_ > 0 && order_.size() >= capacity_) {
            evicted.push_back(order_.back());
            entries_.erase(order_.back());
            order_.pop_back();
        }
        order_.push_front(key);
        slot.used = order_.begin();
    }
    entries_.emplace(key, slot);
    return evicted;
}

const CachedThumb* ThumbCache::find(const std::string& key) {
    auto found = entries_.find(key);
    if (found == entries_.end()) return nullptr;
    // splice moves the node without invalidating iterators, so the slot's iterator still points to
    // it.
    if (!found->second.thumb.failed()) order_.splice(order_.begin(), order_, found->second.used);
    return &found->second.thumb;
}

void ThumbCache::drop_failures() {
    // Failures have no node in order_, so the list needs no change.
    std::erase_if(entries_, [](const auto& entry) { return entry.second.thumb.failed(); });
}

void ThumbCache::clear() {
    entries_.clear();
    order_.clear();
}

ThumbResult make_thumbnail(const ItemSource& source) {
    if (const auto* entry = std::get_if<EntrySource>(&source)) {
        if (entry->size && *entry->size > THUMB_READ_LIMIT) return ThumbFailed{};
    } else {
        // A file whose status cannot be read is read anyway; the read then says what it is.
        struct stat status {};
        if (::stat(std::get<DiskSource>(source).path.c_str(), &status) == 0 &&
            uint64_t(status.st_size) > THUMB_READ_LIMIT)
            return ThumbFailed{};
    }
    // One byte past the limit: an entry of unknown size that turns out larger is refused too.
    static const CancelFlag never;
    auto bytes = read_region(source, 0, THUMB_READ_LIMIT + 1, never);
    if (!bytes || bytes->size() > THUMB_READ_LIMIT) return ThumbFailed{};
    auto picture = decode_fitted(*bytes, THUMB_SIDE);
    if (!picture) return ThumbFailed{};
    return std::move(*picture);
}

void thumbnail_worker(codecs::Receiver<ThumbRequest> requests, codecs::Sender<KeyedThumb> results,
                      std::shared_ptr<std::atomic<uint64_t>> generation) {
    while (auto request = requests.recv()) {
        // Checked only before the read: a request that grows old while its picture is being made
        // is still answered with that picture.
        if (request->generation != generation->load()) {
            (void)results.send({std::move(request->key), ThumbStale{}});
            continue;
        }
        ThumbResult result = make_thumbnail(request->source);
        if (results.send({std::move(request->key), std::move(result)})) host::request_repaint();
    }
}

}  // namespace vitrine::thumbs
