// A cache of decoded tables or grains bounded by the bytes it holds rather than by a count, so that
// large entries cannot multiply into gigabytes: the oldest entries go first, and the newest one is
// always kept, however large.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

namespace relic::vdisk {

template <class Value>
class ByteCache {
public:
    explicit ByteCache(uint64_t budget) : budget_(budget) {}

    const Value* find(uint64_t key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &it->second->second;
    }

    // Stores value under key (a key not yet cached), with bytes its memory; gives the stored value.
    const Value& insert(uint64_t key, Value value, uint64_t bytes) {
        while (!order_.empty() && held_ + bytes > budget_) evict_oldest();
        order_.emplace_back(key, std::move(value));
        sizes_.push_back(bytes);
        held_ += bytes;
        index_[key] = std::prev(order_.end());
        return order_.back().second;
    }

    uint64_t held_bytes() const { return held_; }

private:
    void evict_oldest() {
        index_.erase(order_.front().first);
        held_ -= sizes_.front();
        order_.pop_front();
        sizes_.pop_front();
    }

    uint64_t budget_;
    uint64_t held_ = 0;
    std::list<std::pair<uint64_t, Value>> order_;
    std::list<uint64_t> sizes_;
    std::unordered_map<uint64_t, typename std::list<std::pair<uint64_t, Value>>::iterator> index_;
};

}  // namespace relic::vdisk
