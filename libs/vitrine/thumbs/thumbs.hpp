// The thumbnail worker of a window: one long-lived thread that turns requests into small pictures.
// Only requests of the current listing's generation count; older ones are answered as stale.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "codecs/channel.hpp"
#include "vitrine/thumbs/item_source.hpp"
#include "vitrine/thumbs/picture.hpp"

namespace vitrine::thumbs {

// Longest side of a thumbnail, and the largest item read for one (bigger ones fail unread).
inline constexpr uint32_t THUMB_SIDE = 160;
inline constexpr uint64_t THUMB_READ_LIMIT = 16 * 1024 * 1024;

struct ThumbRequest {
    ItemSource source;
    std::string key;
    uint64_t generation = 0;
};

struct ThumbFailed {};
struct ThumbStale {};
using ThumbResult = std::variant<Picture, ThumbFailed, ThumbStale>;
using KeyedThumb = std::pair<std::string, ThumbResult>;

// A cached thumbnail: the texture that shows it, or the failure that keeps it from being asked again.
struct CachedThumb {
    uint64_t texture = 0;  // 0: failed
    uint32_t width = 0, height = 0;
    bool failed() const { return texture == 0; }
};

// Key -> cached thumbnail, holding at most `capacity` textures: storing one more evicts the texture
// used longest ago. Failures cost no texture and are kept until the listing changes.
class ThumbCache {
public:
    ThumbCache() = default;
    explicit ThumbCache(size_t capacity) : capacity_(capacity) {}
    // Stores the thumbnail; gives the keys whose textures were evicted to make room.
    std::vector<std::string> put(const std::string& key, CachedThumb thumb);
    // Finds the thumbnail and, for a texture, marks it used now.
    const CachedThumb* find(const std::string& key);
    bool contains(const std::string& key) const { return entries_.contains(key); }
    size_t textures() const { return order_.size(); }
    void drop_failures();
    void clear();

private:
    struct Slot {
        CachedThumb thumb;
        std::list<std::string>::iterator used;  // into order_, for textures
    };
    size_t capacity_ = 512;
    std::unordered_map<std::string, Slot> entries_;
    std::list<std::string> order_;  // texture keys, most recently used first
};

struct ThumbnailState {
    codecs::Sender<ThumbRequest> requests;
    codecs::Receiver<KeyedThumb> results;
    ThumbCache cache;
    std::set<std::string> requested;
    std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
};

// Makes the answer to one request: Failed for an item above THUMB_READ_LIMIT (by its known size or
// its file's status, without reading it), an unreadable or undecodable one; else the picture fitted
// into THUMB_SIDE.
ThumbResult make_thumbnail(const ItemSource& source);

// The worker's thread body: answers requests in order until the request channel closes; a request of
// an old generation is answered Stale without reading. Each answer but Stale asks for a repaint.
void thumbnail_worker(codecs::Receiver<ThumbRequest> requests, codecs::Sender<KeyedThumb> results,
                      std::shared_ptr<std::atomic<uint64_t>> generation);

}  // namespace vitrine::thumbs
