// Error forwarding for std::expected results. ZK_TRY(name, expr) evaluates expr and either returns
// its error from the enclosing function or declares `name` holding its value (moved out);
// ZK_CHECK(expr) does the same for a result whose value is not needed (std::expected<void, E> too).
// The error is returned as std::unexpected(error), so it converts to the enclosing function's error
// type wherever that type is constructible from it.
#pragma once

#include <expected>
#include <utility>

#define ZK_TRY_CONCAT_(a, b) a##b
#define ZK_TRY_CONCAT(a, b) ZK_TRY_CONCAT_(a, b)

#define ZK_TRY(name, expr)                                                        \
    auto&& ZK_TRY_CONCAT(name, _result_) = (expr);                                \
    if (!ZK_TRY_CONCAT(name, _result_))                                           \
        return std::unexpected(std::move(ZK_TRY_CONCAT(name, _result_).error())); \
    auto name = std::move(*ZK_TRY_CONCAT(name, _result_))

#define ZK_CHECK(expr)                                                                    \
    do {                                                                                  \
        auto&& zk_check_result_ = (expr);                                                 \
        if (!zk_check_result_) return std::unexpected(std::move(zk_check_result_.error())); \
    } while (0)
