/*
 * Allocates payload and guard as one block, the guard starting directly at size, so that even a
 * one-byte overrun lands in it. The destructor and move assignment both free through Release,
 * which lifts the poison first.
 */
#include "fuzz/support/guarded.h"

#include <cstring>
#include <utility>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KALTRY_FUZZ_ASAN 1
#endif
#endif
#if defined(KALTRY_FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace fuzz {
namespace {
constexpr uint8_t kGuardPattern = 0xE7;
}

Guarded::Guarded(size_t size, uint8_t fill) : bytes_(new uint8_t[size + kGuardBytes]), size_(size) {
    std::memset(bytes_.get(), fill, size);
    std::memset(bytes_.get() + size, kGuardPattern, kGuardBytes);
#if defined(KALTRY_FUZZ_ASAN)
    ASAN_POISON_MEMORY_REGION(bytes_.get() + size, kGuardBytes);
#endif
}

Guarded::~Guarded() { Release(); }

// The source is left null with size 0, so its destructor frees nothing and its Intact() returns
// true.
Guarded::Guarded(Guarded&& other) noexcept : bytes_(std::move(other.bytes_)), size_(other.size_) { other.size_ = 0; }

Guarded& Guarded::operator=(Guarded&& other) noexcept {
    if (this != &other) {
        Release();
        bytes_ = std::move(other.bytes_);
        size_ = other.size_;
        other.size_ = 0;
    }
    return *this;
}

void Guarded::Release() {
#if defined(KALTRY_FUZZ_ASAN)
    // size_ locates the guard, so it must still describe this block; move assignment therefore
    // calls Release before taking the other size.
    if (bytes_) ASAN_UNPOISON_MEMORY_REGION(bytes_.get() + size_, kGuardBytes);
#endif
    bytes_.reset();
}

bool Guarded::Intact() const {
    if (!bytes_) return true;
#if defined(KALTRY_FUZZ_ASAN)
    return true;  // any access to the guard has been reported already
#else
    for (size_t i = 0; i < kGuardBytes; ++i) {
        if (bytes_[size_ + i] != kGuardPattern) return false;
    }
    return true;
#endif
}

}  // namespace fuzz
