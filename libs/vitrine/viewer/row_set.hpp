// A set of row indices as a bitset: selecting every row of a million-row listing is one fill.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vitrine::viewer {

// A number no other call has given: it marks one state of something that changes, so that what is
// derived from it (sums over rows, say) is kept until the mark changes.
inline uint64_t next_stamp() {
    static std::atomic<uint64_t> last{0};
    return ++last;
}

class RowSet {
public:
    // Empties the set and sizes it for rows 0..count-1; indices past it are never members.
    void reset(size_t count) {
        stamp_ = next_stamp();
        words_.assign((count + 63) / 64, 0);
        capacity_ = count;
        size_ = 0;
    }
    void clear() {
        stamp_ = next_stamp();
        std::fill(words_.begin(), words_.end(), 0);
        size_ = 0;
    }
    bool contains(size_t i) const { return i < capacity_ && (words_[i / 64] >> (i % 64) & 1) != 0; }
    void insert(size_t i) {
        if (i >= capacity_ || contains(i)) return;
        words_[i / 64] |= uint64_t(1) << (i % 64);
        ++size_;
        stamp_ = next_stamp();
    }
    void erase(size_t i) {
        if (!contains(i)) return;
        words_[i / 64] &= ~(uint64_t(1) << (i % 64));
        --size_;
        stamp_ = next_stamp();
    }
    // Every index from first to last, both included (clamped to the rows).
    void insert_range(size_t first, size_t last) {
        for (size_t i = first; i <= last && i < capacity_; ++i) insert(i);
    }
    void insert_all() {
        stamp_ = next_stamp();
        std::fill(words_.begin(), words_.end(), ~uint64_t(0));
        if (capacity_ % 64) words_.back() = (uint64_t(1) << (capacity_ % 64)) - 1;
        size_ = capacity_;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }
    // Changes with every change of the members; no two sets share one.
    uint64_t stamp() const { return stamp_; }

    // The members in ascending order.
    template <class F>
    void for_each(F&& visit) const {
        for (size_t w = 0; w < words_.size(); ++w)
            for (uint64_t bits = words_[w]; bits; bits &= bits - 1) visit(w * 64 + size_t(std::countr_zero(bits)));
    }
    std::vector<size_t> members() const {
        std::vector<size_t> out;
        out.reserve(size_);
        for_each([&](size_t i) { out.push_back(i); });
        return out;
    }

private:
    std::vector<uint64_t> words_;
    size_t capacity_ = 0;
    size_t size_ = 0;
    uint64_t stamp_ = next_stamp();
};

}  // namespace vitrine::viewer
