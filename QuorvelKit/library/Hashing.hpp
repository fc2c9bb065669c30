#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

namespace quorvel {

// Hash values of records: consistent with their defaulted equality, stable only within one run.

inline void hashCombine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
}  // namespace detail

template <class T>
std::size_t hashValue(const T& value) {
    if constexpr (std::is_floating_point_v<T>) {
        // A negative zero equals zero, so both must hash alike.
        return std::hash<T>{}(value == 0 ? T(0) : value);
    } else if constexpr (detail::IsOptional<T>::value) {
        if (!value) return 0;
        std::size_t seed = 1;
        hashCombine(seed, hashValue(*value));
        return seed;
    } else if constexpr (detail::IsVector<T>::value) {
        std::size_t seed = value.size();
        for (const auto& element : value) hashCombine(seed, hashValue(element));
        return seed;
    } else {
        return std::hash<T>{}(value);
    }
}

template <class... T>
std::size_t hashFields(const T&... fields) {
    std::size_t seed = 0;
    (hashCombine(seed, hashValue(fields)), ...);
    return seed;
}

}  // namespace quorvel
