// The thumbnail worker of a window: one long-lived thread that turns requests into small pictures.
// Only requests of the current listing's generation count; older ones are answered as stale.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "codecs/channel.hpp"

namespace vitrine::thumbs {

struct ThumbRequest {
    std::string key;
    uint64_t generation = 0;
};

// An RGBA picture, rows top-down.
struct ThumbPicture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
struct ThumbFailed {};
struct ThumbStale {};
using ThumbResult = std::variant<ThumbPicture, ThumbFailed, ThumbStale>;
using KeyedThumb = std::pair<std::string, ThumbResult>;

// A cached thumbnail: the texture that shows it, or the failure that keeps it from being asked again.
struct CachedThumb {
    uint64_t texture = 0;  // 0: failed
    bool failed() const { return texture == 0; }
};

struct ThumbnailState {
    codecs::Sender<ThumbRequest> requests;
    codecs::Receiver<KeyedThumb> results;
    std::map<std::string, CachedThumb> cache;
    std::set<std::string> requested;
    std::shared_ptr<std::atomic<uint64_t>> generation = std::make_shared<std::atomic<uint64_t>>(0);
};

// The worker's thread body: answers requests until the request channel closes.
void thumbnail_worker(codecs::Receiver<ThumbRequest> requests, codecs::Sender<KeyedThumb> results,
                      std::shared_ptr<std::atomic<uint64_t>> generation);

}  // namespace vitrine::thumbs
