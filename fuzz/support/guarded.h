// Memory handed to the driver: exactly the bytes its kind declares, then
// guard bytes. Under AddressSanitizer the guard is poisoned, so that any
// access to it is reported where it happens; without it the guard holds a
// pattern that Intact() compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace fuzz {

class Guarded {
public:
    static constexpr size_t kGuardBytes = 16;

    Guarded() = default;
    Guarded(size_t size, uint8_t fill);
    ~Guarded();
    Guarded(Guarded&& other) noexcept;
    Guarded& operator=(Guarded&& other) noexcept;
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    uint8_t* bytes() const { return bytes_.get(); }
    size_t size() const { return size_; }
    template <typename T>
    T* as() const {
        return reinterpret_cast<T*>(bytes_.get());
    }
    bool Intact() const;

private:
    void Release();
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0;
};

}  // namespace fuzz
