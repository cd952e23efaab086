/*
 * Keeps count of memory that callers allocate themselves. A charge raises the conversion's counter
 * and the process's together under the process's one lock, or sleeps on its condition until a
 * release wakes it to look again. TMemoryCharge ties such a charge to an object's life, so its
 * destructor gives back what TryTake took.
 */
#include "platform/system/ProcessMemory.h"

#include <cassert>
#include <utility>

#include "platform/system/Exception.h"

namespace tessaro {
namespace {

std::uint64_t FreeIn(std::uint64_t limit, std::uint64_t used) noexcept {
    return used < limit ? limit - used : 0;
}

}  // namespace

std::uint64_t TProcessMemory::Used() const {
    const std::lock_guard lock(lock_);
    return used_;
}

TConversionMemory::~TConversionMemory() {
    assert(used_ == 0 && "every charge ends before its conversion's memory");
}

bool TConversionMemory::TryCharge(std::uint64_t bytes) noexcept {
    if (bytes == 0)
        return true;
    TProcessMemory& process = process_;
    std::unique_lock lock(process.lock_);
    // Checked anew after each wake-up, since another waiter may have taken the freed bytes first.
    while (bytes > FreeIn(process.limit_, process.used_)) {
        // What the others hold can come back, but never more than this conversion leaves.
        if (bytes > FreeIn(process.limit_, used_))
            return false;
        // Memory comes back only from a conversion at work; when every other holder waits
        // too, waiting would close a circle.
        const std::uint64_t mineAtWork = waiting_ > 0 ? 0 : used_;
        // With a limit of 100, let A hold 60 and B wait holding 30: A asking for 20 gets 90 - 30 -
        // 60 = 0 and is refused. A conversion already waiting is in heldByWaiting_, so subtracting
        // its share again would wrap.
        if (process.used_ - process.heldByWaiting_ - mineAtWork == 0)
            return false;
        BeginWaiting();
        process.freed_.wait(lock);
        EndWaiting();
    }
    used_ += bytes;
    process.used_ += bytes;
    // Another thread of this conversion is waiting, and its EndWaiting will subtract all of used_,
    // these bytes included.
    if (waiting_ > 0)
        process.heldByWaiting_ += bytes;
    return true;
}

void TConversionMemory::BeginWaiting() noexcept {
    // Only the first of a conversion's waiting charges adds its holding, so it counts once.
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
    // Wakes all, as waiters want different amounts and a single one woken might still not fit.
    if (process_.waiting_ > 0)
        process_.freed_.notify_all();
}

// A snapshot that reserves nothing: another charge may take the bytes once the lock is gone.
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
    // Giving back first lets the old share count towards the new one, but a refusal leaves the
    // charge empty.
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
    // Cleared so that a later Release, such as the destructor's, gives nothing back twice.
    memory_ = nullptr;
    bytes_ = 0;
}

}  // namespace tessaro
