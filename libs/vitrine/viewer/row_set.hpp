// A set of row indices as a bitset: selecting every row of a million-row listing is one fill.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vitrine::viewer {

class RowSet {
public:
    // Empties the set and sizes it for rows 0..count-1; indices past it are never members.
    void reset(size_t count) {
        words_.assign((count + 63) / 64, 0);
        capacity_ = count;
        size_ = 0;
    }
    void clear() {
        std::fill(words_.begin(), words_.end(), 0);
        size_ = 0;
    }
    bool contains(size_t i) const { return i < capacity_ && (words_[i / 64] >> (i % 64) & 1) != 0; }
    void insert(size_t i) {
        if (i >= capacity_ || contains(i)) return;
        words_[i / 64] |= uint64_t(1) << (i % 64);
        ++size_;
    }
    void erase(size_t i) {
        if (!contains(i)) return;
        words_[i / 64] &= ~(uint64_t(1) << (i % 64));
        --size_;
    }
    // Every index from first to last, both included (clamped to the rows).
    void insert_range(size_t first, size_t last) {
        for (size_t i = first; i <= last && i < capacity_; ++i) insert(i);
    }
    void insert_all() {
        std::fill(words_.begin(), words_.end(), ~uint64_t(0));
        if (capacity_ % 64) words_.back() = (uint64_t(1) << (capacity_ % 64)) - 1;
        size_ = capacity_;
    }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    size_t capacity() const { return capacity_; }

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
};

}  // namespace vitrine::viewer
