#include "platform/system/ProcessMemory.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/system/CheckedSize.h"
#include "platform/system/Exception.h"

namespace tessaro {
namespace {

constexpr std::uint64_t kFourGiB = std::uint64_t{4} << 30;
constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
constexpr int kReturnedFrom = 4 << 20;

std::uint64_t FreeIn(std::uint64_t limit, std::uint64_t used) noexcept {
    return used < limit ? limit - used : 0;
}

}  // namespace

std::uint64_t DefaultMemoryLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return kFourGiB;
    return std::min(kFourGiB, CheckedProduct(pages, pageSize).value_or(2 * kFourGiB) / 2);
}

std::optional<std::uint64_t> MemoryLimitFromEnvironment() {
    const char* value = std::getenv("TESSARO_MEMORY_LIMIT_MIB");
    if (!value)
        return DefaultMemoryLimit();
    const std::string_view digits(value);
    // Twelve digits are far beyond any default limit and cannot overflow below.
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t mebibytes = 0;
    for (const char digit : digits)
        mebibytes = mebibytes * 10 + static_cast<std::uint64_t>(digit - '0');
    if (mebibytes == 0 || mebibytes > DefaultMemoryLimit() / kMebibyte)
        return std::nullopt;
    return mebibytes * kMebibyte;
}

std::string MemoryLimitUsage() {
    return "Ungültiger Wert von TESSARO_MEMORY_LIMIT_MIB: erlaubt ist eine ganze Zahl von "
           "Mebibyte von 1 bis " +
           std::to_string(DefaultMemoryLimit() / kMebibyte) + ".";
}

void ReturnLargeBlocksToTheSystem() {
    ::mallopt(M_MMAP_THRESHOLD, kReturnedFrom);
}

std::uint64_t TProcessMemory::Used() const {
    const std::lock_guard lock(lock_);
    return used_;
}

int TProcessMemory::Waiting() const {
    const std::lock_guard lock(lock_);
    return waiting_;
}

TConversionMemory::~TConversionMemory() {
    assert(used_ == 0 && "every charge ends before its conversion's memory");
}

bool TConversionMemory::TryCharge(std::uint64_t bytes) noexcept {
    if (bytes == 0)
        return true;
    TProcessMemory& process = process_;
    std::unique_lock lock(process.lock_);
    while (bytes > FreeIn(process.limit_, process.used_)) {
        // What the others hold can come back, but never more than this conversion leaves.
        if (bytes > FreeIn(process.limit_, used_))
            return false;
        // Memory comes back only from a conversion at work; when every other holder waits
        // too, waiting would close a circle.
        const std::uint64_t mineAtWork = waiting_ > 0 ? 0 : used_;
        if (process.used_ - process.heldByWaiting_ - mineAtWork == 0)
            return false;
        BeginWaiting();
        process.freed_.wait(lock);
        EndWaiting();
    }
    used_ += bytes;
    process.used_ += bytes;
    if (waiting_ > 0)
        process.heldByWaiting_ += bytes;
    return true;
}

void TConversionMemory::BeginWaiting() noexcept {
    if (waiting_++ == 0)
        process_.heldByWaiting_ += used_;
    ++process_.waiting_;
}

void TConversionMemory::EndWaiting() noexcept {
    --process_.waiting_;
    if (--waiting_ == 0)
        process_.heldByWaiting_ -= used_;
}

void TConversionMemory::Release(std::uint64_t bytes) noexcept {
    if (bytes == 0)
        return;
    const std::lock_guard lock(process_.lock_);
    used_ -= bytes;
    process_.used_ -= bytes;
    if (waiting_ > 0)
        process_.heldByWaiting_ -= bytes;
    if (process_.waiting_ > 0)
        process_.freed_.notify_all();
}

std::uint64_t TConversionMemory::Remaining() const noexcept {
    const std::lock_guard lock(process_.lock_);
    return FreeIn(process_.limit_, process_.used_);
}

std::uint64_t TConversionMemory::Used() const noexcept {
    const std::lock_guard lock(process_.lock_);
    return used_;
}

TMemoryCharge::TMemoryCharge(TConversionMemory& memory, std::uint64_t bytes) {
    if (!TryTake(memory, bytes))
        throw EWin32Error(kErrorNotEnoughMemory);
}

TMemoryCharge::TMemoryCharge(TMemoryCharge&& other) noexcept
    : memory_(std::exchange(other.memory_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

TMemoryCharge& TMemoryCharge::operator=(TMemoryCharge&& other) noexcept {
    if (this != &other) {
        Release();
        memory_ = std::exchange(other.memory_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool TMemoryCharge::TryTake(TConversionMemory& memory, std::uint64_t bytes) noexcept {
    Release();
    if (!memory.TryCharge(bytes))
        return false;
    memory_ = &memory;
    bytes_ = bytes;
    return true;
}

void TMemoryCharge::Release() noexcept {
    if (memory_)
        memory_->Release(bytes_);
    memory_ = nullptr;
    bytes_ = 0;
}

}  // namespace tessaro
