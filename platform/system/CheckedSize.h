#pragma once

// Sizes computed from numbers a file supplies: widths, heights, strides, buffer and budget
// sizes. Every product, sum and round-up of them goes through TCheckedSize, which remembers an
// overflow instead of wrapping into a small, harmless-looking number, so that a caller can
// refuse the size (or treat it as "more than any limit") in one place.

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

namespace tessaro {

template <std::unsigned_integral T>
class TCheckedSize {
  public:
    constexpr TCheckedSize(T value) noexcept
        : value_(value) {}  // NOLINT(google-explicit-constructor)
    // Converts from any integer; a negative value or one too large for T is an overflow.
    template <std::integral U>
    static constexpr TCheckedSize From(U value) noexcept {
        if (!std::in_range<T>(value))
            return Overflow();
        return TCheckedSize(static_cast<T>(value));
    }
    static constexpr TCheckedSize Overflow() noexcept {
        TCheckedSize size(0);
        size.overflow_ = true;
        return size;
    }

    constexpr bool Valid() const noexcept { return !overflow_; }
    // The value, or nothing after an overflow.
    constexpr std::optional<T> Get() const noexcept {
        return overflow_ ? std::nullopt : std::optional<T>(value_);
    }
    // The value, or the largest T after an overflow: what a comparison against a limit needs.
    constexpr T Saturated() const noexcept {
        return overflow_ ? std::numeric_limits<T>::max() : value_;
    }
    // Whether the size is known and at most `limit`.
    constexpr bool AtMost(T limit) const noexcept { return !overflow_ && value_ <= limit; }

    friend constexpr TCheckedSize operator*(TCheckedSize a, TCheckedSize b) noexcept {
        T product = 0;
        if (a.overflow_ || b.overflow_ || __builtin_mul_overflow(a.value_, b.value_, &product))
            return Overflow();
        return TCheckedSize(product);
    }
    friend constexpr TCheckedSize operator+(TCheckedSize a, TCheckedSize b) noexcept {
        T sum = 0;
        if (a.overflow_ || b.overflow_ || __builtin_add_overflow(a.value_, b.value_, &sum))
            return Overflow();
        return TCheckedSize(sum);
    }
    // a - b; going below zero is an overflow too.
    friend constexpr TCheckedSize operator-(TCheckedSize a, TCheckedSize b) noexcept {
        if (a.overflow_ || b.overflow_ || b.value_ > a.value_)
            return Overflow();
        return TCheckedSize(static_cast<T>(a.value_ - b.value_));
    }
    TCheckedSize& operator*=(TCheckedSize other) noexcept { return *this = *this * other; }
    TCheckedSize& operator+=(TCheckedSize other) noexcept { return *this = *this + other; }

    // The quotient rounded up; `unit` must not be zero.
    constexpr TCheckedSize DivideRoundingUp(T unit) const noexcept {
        if (overflow_)
            return *this;
        return TCheckedSize(static_cast<T>(value_ / unit + (value_ % unit != 0)));
    }
    // The next multiple of `unit` (not zero), without the wrap of (value + unit - 1).
    constexpr TCheckedSize RoundedUpTo(T unit) const noexcept {
        return DivideRoundingUp(unit) * TCheckedSize(unit);
    }

  private:
    T value_;
    bool overflow_ = false;
};

using TCheckedU64 = TCheckedSize<std::uint64_t>;
using TCheckedSizeT = TCheckedSize<std::size_t>;

// The product of sizes in 64 bits, or nothing when it overflows; for the common case of a
// stride times a height or a width times rows times bytes per pixel.
template <std::integral... Factors>
constexpr std::optional<std::uint64_t> CheckedProduct(Factors... factors) noexcept {
    return (TCheckedU64(1) * ... * TCheckedU64::From(factors)).Get();
}

}  // namespace tessaro
