// Length-limited Huffman code lengths for the test-side encoders: a plain Huffman build, with the
// frequencies halved until the longest code fits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <utility>
#include <vector>

namespace testkit {

// Huffman code lengths of at most max_width bits; at least two symbols get a code.
inline std::vector<uint8_t> code_lengths(std::vector<uint64_t> freq, unsigned max_width) {
    size_t used = 0;
    for (auto f : freq) used += f != 0;
    // A lone symbol would be the tree's root, at depth 0, and get no code. Unused symbols are
    // filled in from the lowest: {0, 0, 5} becomes {1, 0, 5}.
    for (size_t s = 0; used < 2 && s < freq.size(); ++s)
        if (freq[s] == 0) freq[s] = 1, ++used;
    for (;;) {
        struct Node {
            uint64_t weight;
            // A leaf has left == -1 and keeps its symbol in right.
            int left, right;
        };
        std::vector<Node> nodes;
        using Item = std::pair<uint64_t, int>;
        // Smallest weight first; equal weights go by node index, so the result is repeatable.
        std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
        for (size_t s = 0; s < freq.size(); ++s)
            if (freq[s]) {
                nodes.push_back({freq[s], -1, int(s)});
                heap.push({freq[s], int(nodes.size() - 1)});
            }
        while (heap.size() > 1) {
            auto a = heap.top();
            heap.pop();
            auto b = heap.top();
            heap.pop();
            nodes.push_back({a.first + b.first, a.second, b.second});
            heap.push({a.first + b.first, int(nodes.size() - 1)});
        }
        std::vector<uint8_t> lengths(freq.size());
        unsigned longest = 0;
        std::vector<std::pair<int, unsigned>> stack{{heap.top().second, 0}};
        while (!stack.empty()) {
            auto [n, depth] = stack.back();
            stack.pop_back();
            if (nodes[size_t(n)].left < 0) {
                lengths[size_t(nodes[size_t(n)].right)] = uint8_t(depth);
                longest = std::max(longest, depth);
            } else {
                stack.push_back({nodes[size_t(n)].left, depth + 1});
                stack.push_back({nodes[size_t(n)].right, depth + 1});
            }
        }
        if (longest <= max_width) return lengths;
        // Rounding up keeps used symbols above zero while the weights flatten. With max_width 2,
        // {1, 1, 2, 4} gives lengths 3, 3, 2, 1; halved to {1, 1, 1, 2} it gives 2 for each. The
        // loop ends only if max_width has room for the used symbols, at most 2^max_width of them.
        for (auto& f : freq)
            if (f) f = (f + 1) / 2;
    }
}

}  // namespace testkit
