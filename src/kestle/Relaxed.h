// Element access for grids that another thread reads without a lock.
//
// The writer and the readers both go through these; with relaxed order a load or
// store compiles to a plain move, so hot loops pay nothing, yet the access is
// free of data races and ThreadSanitizer sees it as such.
#pragma once

#include <atomic>
#include <cstddef>

namespace kestle {

template <class T>
inline T relaxedLoad(const T& slot) noexcept {
    return std::atomic_ref<T>(const_cast<T&>(slot)).load(std::memory_order_relaxed);
}

template <class T>
inline void relaxedStore(T& slot, T value) noexcept {
    std::atomic_ref<T>(slot).store(value, std::memory_order_relaxed);
}

// Fills n elements one relaxed store at a time (concurrent readers may be present).
template <class T>
inline void relaxedFill(T* first, std::size_t n, T value) noexcept {
    for (std::size_t i = 0; i < n; ++i) relaxedStore(first[i], value);
}

}  // namespace kestle
