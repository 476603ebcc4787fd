// A growable array of plain values whose large buffers are mapped pages of their own:
// growing one remaps it in place of a copy, and freeing one gives its pages back at once.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

namespace vgn {

// A pattern list of a large run holds millions of values in a few arrays. As vectors,
// each doubling would copy the array and leave the old buffer to the allocator, which
// keeps it resident; here a buffer past kMappedBytes is an anonymous mapping that grows
// by mremap (pages not yet written take no memory) and is unmapped when freed.
template <class T>
    requires std::is_trivially_copyable_v<T>
class FlatArray {
public:
    static constexpr std::size_t kMappedBytes = std::size_t{1} << 16;

    FlatArray() noexcept = default;
    FlatArray(std::initializer_list<T> values) {
        reserve(values.size());
        for (const T& value : values) push_back(value);
    }
    FlatArray(const FlatArray& other) { append(other.begin(), other.end()); }
    FlatArray(FlatArray&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)) {}
    FlatArray& operator=(FlatArray other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        return *this;
    }
    ~FlatArray() { free_buffer(data_, capacity_); }

    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    T* begin() noexcept { return data_; }
    T* end() noexcept { return data_ + size_; }
    const T* begin() const noexcept { return data_; }
    const T* end() const noexcept { return data_ + size_; }
    T& operator[](std::size_t i) noexcept { return data_[i]; }
    const T& operator[](std::size_t i) const noexcept { return data_[i]; }
    T& back() noexcept { return data_[size_ - 1]; }
    const T& back() const noexcept { return data_[size_ - 1]; }

    void push_back(T value) {
        if (size_ == capacity_) reserve(capacity_ < 8 ? 8 : 2 * capacity_);
        data_[size_++] = value;
    }
    template <class Iterator>
    void append(Iterator first, Iterator last) {
        const auto count = static_cast<std::size_t>(last - first);
        if (size_ + count > capacity_) reserve(std::max(size_ + count, 2 * capacity_));
        for (; first != last; ++first) data_[size_++] = static_cast<T>(*first);
    }
    // `count` copies of value, in place of what it held.
    void assign(std::size_t count, T value) {
        size_ = 0;
        reserve(count);
        std::fill(data_, data_ + count, value);
        size_ = count;
    }
    // Room for `capacity` values in all; throws std::bad_alloc when there is none.
    void reserve(std::size_t capacity) {
        if (capacity <= capacity_) return;
        if (capacity > ~std::size_t{0} / sizeof(T)) throw std::bad_alloc();
        data_ = grow_buffer(data_, size_, capacity_, capacity);
        capacity_ = capacity;
    }

private:
    static bool mapped(std::size_t capacity) { return capacity * sizeof(T) >= kMappedBytes; }

    static T* grow_buffer(T* old, std::size_t size, std::size_t old_capacity, std::size_t capacity) {
        const std::size_t bytes = capacity * sizeof(T);
        if (!mapped(capacity)) {
            void* grown = std::realloc(old, bytes);
            if (grown == nullptr) throw std::bad_alloc();
            return static_cast<T*>(grown);
        }
        if (old != nullptr && mapped(old_capacity)) {
            void* grown = mremap(old, old_capacity * sizeof(T), bytes, MREMAP_MAYMOVE);
            if (grown == MAP_FAILED) throw std::bad_alloc();
            return static_cast<T*>(grown);
        }
        void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) throw std::bad_alloc();
        if (size != 0) std::memcpy(fresh, old, size * sizeof(T));
        std::free(old);
        return static_cast<T*>(fresh);
    }

    static void free_buffer(T* data, std::size_t capacity) noexcept {
        if (data == nullptr) return;
        if (mapped(capacity)) {
            munmap(data, capacity * sizeof(T));
        } else {
            std::free(data);
        }
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace vgn
