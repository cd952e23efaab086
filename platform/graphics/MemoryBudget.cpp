#include "platform/graphics/MemoryBudget.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system/CheckedSize.h"
#include "platform/system/Exception.h"

namespace tessaro {
namespace {

constexpr std::uint64_t kFourGiB = std::uint64_t{4} << 30;
constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
// Heap blocks from this size on are mapped and unmapped one by one (ConfigureProcessMemory).
constexpr std::size_t kReturnedFrom = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this the block comes from the heap; mapping it would cost more than it saves.
constexpr std::size_t kMappedFrom = kHugePage;

}  // namespace

std::uint64_t MaxBitmapBytes() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return kFourGiB;
    return std::min(kFourGiB, CheckedProduct(pages, pageSize).value_or(2 * kFourGiB) / 2);
}

// A budget's limit and what is charged to it. Every budget of the process hangs below the
// process's own (the root, which has no parent), and a charge goes to the whole line of them.
// All of them are changed under one lock: charges are taken per bitmap, strip or row, not per
// pixel, so the lock is cheap, and one lock lets a charge wait for the others consistently.
struct TMemoryBudget::State {
    State(std::uint64_t bytes, std::shared_ptr<State> outer)
        : limit(bytes), parent(std::move(outer)) {}

    // The budget directly below the process's one that this budget belongs to: the scope of
    // one conversion, whose holdings are given back when it ends.
    State* Holder() noexcept {
        State* state = this;
        while (state->parent && state->parent->parent)
            state = state->parent.get();
        return state->parent ? state : nullptr;
    }

    std::uint64_t limit;
    std::atomic<std::uint64_t> used{0};
    const std::shared_ptr<State> parent;
    int waiting = 0;  // charges of this holder waiting for memory
};

namespace {

std::mutex budgetLock;
std::condition_variable budgetFreed;

const std::shared_ptr<TMemoryBudget::State>& ProcessBudget() {
    static const auto process = std::make_shared<TMemoryBudget::State>(MaxBitmapBytes(), nullptr);
    return process;
}

thread_local std::shared_ptr<TMemoryBudget::State> currentBudget;

// The budget a charge of this thread goes to: the innermost open one, else the process's.
const std::shared_ptr<TMemoryBudget::State>& CurrentBudget() {
    return currentBudget ? currentBudget : ProcessBudget();
}

std::uint64_t Free(const TMemoryBudget::State& state) noexcept {
    const std::uint64_t used = state.used.load(std::memory_order_relaxed);
    return used < state.limit ? state.limit - used : 0;
}

// What this line of budgets can give now. Under the lock.
std::uint64_t FreeInLine(const TMemoryBudget::State* state) noexcept {
    std::uint64_t free = Free(*state);
    for (; state; state = state->parent.get())
        free = std::min(free, Free(*state));
    return free;
}

// Charges that wait at the moment, and the holders they belong to, each listed once; the
// memory charged straight to the process, outside every budget (no holder that could wait).
int waiters = 0;
std::vector<const TMemoryBudget::State*> waitingHolders;
std::uint64_t heldOutsideBudgets = 0;

// Memory held by other holders that are not waiting themselves: memory that will be given back.
// Memory charged outside every budget does not count, since nothing says when it comes back.
// Under the lock.
std::uint64_t HeldByOthersAtWork(const TMemoryBudget::State& process,
                                 const TMemoryBudget::State& holder) {
    std::uint64_t others = process.used.load(std::memory_order_relaxed) - heldOutsideBudgets -
                           holder.used.load(std::memory_order_relaxed);
    for (const TMemoryBudget::State* waiting : waitingHolders)
        if (waiting != &holder)
            others -= waiting->used.load(std::memory_order_relaxed);
    return others;
}

// Takes `bytes` from `state` and every budget around it, waiting while the process alone is
// short and another holder at work will give memory back.
bool Take(TMemoryBudget::State& state, std::uint64_t bytes) {
    std::unique_lock lock(budgetLock);
    TMemoryBudget::State* holder = state.Holder();
    const TMemoryBudget::State& process = *ProcessBudget();
    for (;;) {
        if (bytes <= FreeInLine(&state)) {
            for (TMemoryBudget::State* s = &state; s; s = s->parent.get())
                s->used.fetch_add(bytes, std::memory_order_relaxed);
            if (!holder)
                heldOutsideBudgets += bytes;
            return true;
        }
        // A charge outside every budget has no holder whose memory could be told apart from
        // what it waits for, so it never waits.
        if (!holder)
            return false;
        // Only the process's limit is shared with other conversions; a scope's own limit
        // cannot be freed by anyone else.
        for (const TMemoryBudget::State* s = &state; s->parent; s = s->parent.get())
            if (bytes > Free(*s))
                return false;
        const std::uint64_t mine = holder->used.load(std::memory_order_relaxed);
        if (bytes > process.limit - std::min(mine, process.limit))
            return false;
        if (HeldByOthersAtWork(process, *holder) == 0)
            return false;
        if (holder->waiting == 0)
            waitingHolders.push_back(holder);
        ++holder->waiting;
        ++waiters;
        budgetFreed.wait(lock);
        --waiters;
        if (--holder->waiting == 0)
            waitingHolders.erase(std::find(waitingHolders.begin(), waitingHolders.end(), holder));
    }
}

void Give(TMemoryBudget::State& state, std::uint64_t bytes) noexcept {
    const std::lock_guard lock(budgetLock);
    for (TMemoryBudget::State* s = &state; s; s = s->parent.get())
        s->used.fetch_sub(bytes, std::memory_order_relaxed);
    if (!state.parent)
        heldOutsideBudgets -= bytes;
    if (waiters > 0)
        budgetFreed.notify_all();
}

}  // namespace

void SetProcessMemoryLimit(std::uint64_t bytes) {
    const std::lock_guard lock(budgetLock);
    ProcessBudget()->limit = bytes;
    // A higher limit may let a waiting charge go on.
    budgetFreed.notify_all();
}

std::uint64_t ProcessMemoryLimit() {
    const std::lock_guard lock(budgetLock);
    return ProcessBudget()->limit;
}

bool ApplyMemoryLimitFromEnvironment() {
    const char* value = std::getenv("TESSARO_MEMORY_LIMIT_MIB");
    if (!value)
        return true;
    const std::string_view digits(value);
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    std::uint64_t mebibytes = 0;
    for (const char digit : digits)
        mebibytes = mebibytes * 10 + static_cast<std::uint64_t>(digit - '0');
    const std::optional<std::uint64_t> bytes = CheckedProduct(mebibytes, kMebibyte);
    if (mebibytes == 0 || !bytes)
        return false;
    SetProcessMemoryLimit(*bytes);
    return true;
}

void ConfigureProcessMemory() {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReturnedFrom));
    ApplyMemoryLimitFromEnvironment();
}

TMemoryBudget::TMemoryBudget(std::uint64_t limit)
    : state_(std::make_shared<State>(limit, CurrentBudget())), outer_(std::move(currentBudget)) {
    currentBudget = state_;
}

TMemoryBudget::~TMemoryBudget() {
    currentBudget = std::move(outer_);
}

std::uint64_t TMemoryBudget::Limit() const noexcept {
    return state_->limit;
}

std::uint64_t TMemoryBudget::Used() const noexcept {
    return state_->used.load(std::memory_order_relaxed);
}

std::uint64_t TMemoryBudget::Remaining() noexcept {
    const std::lock_guard lock(budgetLock);
    return FreeInLine(CurrentBudget().get());
}

TMemoryCharge::TMemoryCharge(std::uint64_t bytes) {
    if (!TryTake(bytes))
        throw EWin32Error(kErrorNotEnoughMemory);
}

TMemoryCharge::~TMemoryCharge() {
    Release();
}

TMemoryCharge::TMemoryCharge(TMemoryCharge&& other) noexcept
    : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}

TMemoryCharge& TMemoryCharge::operator=(TMemoryCharge&& other) noexcept {
    if (this != &other) {
        Release();
        budget_ = std::move(other.budget_);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool TMemoryCharge::TryTake(std::uint64_t bytes) noexcept {
    Release();
    if (bytes == 0)
        return true;
    const std::shared_ptr<TMemoryBudget::State>& budget = CurrentBudget();
    try {
        if (!Take(*budget, bytes))
            return false;
    } catch (...) {
        // Only the lock or the list of waiting holders can fail, and only for want of memory.
        return false;
    }
    budget_ = budget;
    bytes_ = bytes;
    return true;
}

void TMemoryCharge::Release() noexcept {
    if (budget_)
        Give(*budget_, bytes_);
    budget_.reset();
    bytes_ = 0;
}

TPixelMemory TPixelMemory::Allocate(std::size_t bytes) noexcept {
    TPixelMemory memory;
    if (!memory.charge_.TryTake(bytes))
        return memory;
    if (bytes < kMappedFrom) {
        memory.data_ = static_cast<std::uint8_t*>(std::calloc(std::max<std::size_t>(bytes, 1), 1));
        if (!memory.data_)
            memory.charge_ = TMemoryCharge();
        return memory;
    }
    // One huge page more than needed, so the block can start on a huge-page boundary.
    const std::optional<std::size_t> size =
        (TCheckedSizeT(bytes).RoundedUpTo(kHugePage) + kHugePage).Get();
    void* mapping =
        size ? ::mmap(nullptr, *size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
             : MAP_FAILED;
    if (mapping == MAP_FAILED) {
        memory.charge_ = TMemoryCharge();
        return memory;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapping) / kHugePage * kHugePage +
                       (reinterpret_cast<std::uintptr_t>(mapping) % kHugePage ? kHugePage : 0);
    ::madvise(reinterpret_cast<void*>(start), *size - kHugePage, MADV_HUGEPAGE);
    memory.mapping_ = mapping;
    memory.mappingSize_ = *size;
    memory.data_ = reinterpret_cast<std::uint8_t*>(start);
    return memory;
}

TPixelMemory::~TPixelMemory() {
    Release();
}

TPixelMemory::TPixelMemory(TPixelMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mappingSize_(std::exchange(other.mappingSize_, 0)),
      charge_(std::move(other.charge_)) {}

TPixelMemory& TPixelMemory::operator=(TPixelMemory&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = std::exchange(other.data_, nullptr);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
        charge_ = std::move(other.charge_);
    }
    return *this;
}

void TPixelMemory::Release() noexcept {
    if (mapping_) {
        ::munmap(mapping_, mappingSize_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    mapping_ = nullptr;
    mappingSize_ = 0;
    charge_ = TMemoryCharge();
}

}  // namespace tessaro
