#pragma once
// A single-producer single-consumer lock-free ring of trivially copyable values, 64-byte
// aligned, with bulk push and pop. One slot stays empty so that full and empty differ; the
// producer publishes its index with a sequentially consistent store after writing, the
// consumer reads it with an acquire load (and the other way round), so neither ever waits on
// a lock and a value is never seen before it is written.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

template <class T>
class SpscRing {
  public:
    // capacity slots (one of them always free); std::bad_alloc when the memory is refused.
    explicit SpscRing(std::size_t capacity) : size_(capacity < 2 ? 2 : capacity) {
        const std::size_t bytes = (size_ * sizeof(T) + 63) / 64 * 64;
        data_ = static_cast<T*>(std::aligned_alloc(64, bytes));
        if (!data_) throw std::bad_alloc();
    }
    ~SpscRing() { std::free(data_); }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    std::size_t Capacity() const { return size_ - 1; }
    std::size_t ReadAvailable() const {
        const std::size_t w = write_.load(std::memory_order_acquire);
        const std::size_t r = read_.load(std::memory_order_acquire);
        return w >= r ? w - r : w + size_ - r;
    }
    std::size_t WriteAvailable() const { return Capacity() - ReadAvailable(); }

    // Producer: stores up to count values, returns how many.
    std::size_t Push(const T* values, std::size_t count) {
        const std::size_t w = write_.load(std::memory_order_relaxed);
        const std::size_t r = read_.load(std::memory_order_acquire);
        const std::size_t free = (r > w ? r - w : r + size_ - w) - 1;
        const std::size_t n = std::min(count, free);
        const std::size_t first = std::min(n, size_ - w);
        std::memcpy(data_ + w, values, first * sizeof(T));
        std::memcpy(data_, values + first, (n - first) * sizeof(T));
        write_.store((w + n) % size_, std::memory_order_seq_cst);
        return n;
    }
    bool Push(const T& value) { return Push(&value, 1) == 1; }

    // Consumer: takes up to count values, returns how many.
    std::size_t Pop(T* out, std::size_t count) {
        const std::size_t r = read_.load(std::memory_order_relaxed);
        const std::size_t w = write_.load(std::memory_order_acquire);
        const std::size_t used = w >= r ? w - r : w + size_ - r;
        const std::size_t n = std::min(count, used);
        const std::size_t first = std::min(n, size_ - r);
        std::memcpy(out, data_ + r, first * sizeof(T));
        std::memcpy(out + first, data_, (n - first) * sizeof(T));
        read_.store((r + n) % size_, std::memory_order_seq_cst);
        return n;
    }

  private:
    const std::size_t size_;
    T* data_ = nullptr;
    alignas(64) std::atomic<std::size_t> write_{0};
    alignas(64) std::atomic<std::size_t> read_{0};
};
