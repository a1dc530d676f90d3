/*
 * Replaces the global operator new and delete with versions over malloc and free that count each
 * request in one atomic, so that a test can compare two readings.
 */
#include "tests/codec/counting_allocator.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> allocations{0};

void* Allocate(std::size_t size) {
    ++allocations;
    // malloc(0) may return null, which operator new would take for exhausted memory and throw.
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace codec_test {

long AllocationCount() { return allocations.load(); }

}  // namespace codec_test

void* operator new(std::size_t size) {
    if (void* p = Allocate(size)) return p;
    throw std::bad_alloc();
}
// Forwards to the single form, so an array is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
