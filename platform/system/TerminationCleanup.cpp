#include "TerminationCleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>

namespace tessaro {
namespace cleanup {

// A slot is free, claimed by a target file that is about to make its hidden file, or live: its
// path names a hidden file the handler removes. A path is written only inside a creation window,
// and the handler reads paths only once every window is closed and no new one may proceed, so it
// never sees a path half-written, even where a slot is given back and claimed again meanwhile.
enum TSlotState : std::uint8_t { kFree = 0, kClaimed = 1, kLive = 2 };

struct TSlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX]{};
};

// The table is a list of chunks. The first one is static; further ones are allocated when every
// slot is taken (a batch keeps a few files per worker waiting) and are never freed, so that the
// handler can walk the list at any moment without a lock.
constexpr int kSlotsPerChunk = 32;
struct TChunk {
    TSlot slots[kSlotsPerChunk];
    std::atomic<TChunk*> next{nullptr};
};

}  // namespace cleanup

namespace {

using cleanup::kLive;
using cleanup::TChunk;
using cleanup::TSlot;

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<TChunk*>::is_always_lock_free);

TChunk firstChunk;
// Creation windows open right now, in any thread.
std::atomic<int> openWindows{0};
// Set by the first handler that runs; from then on no window proceeds.
std::atomic<bool> terminating{false};

sigset_t TerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&set, signalNumber);
    return set;
}

// Runs in whichever thread the signal reaches, possibly in two threads at once for two signals;
// removing a file twice does no harm. It calls only async-signal-safe functions.
extern "C" void RemoveTemporaryFilesAndEnd(int signalNumber) {
    const int savedErrno = errno;
    // The order of these two operations against the window's (both sequentially consistent)
    // guarantees that either the handler sees the window open and waits, or the window sees the
    // flag and never makes its file.
    terminating.store(true);
    while (openWindows.load() != 0) {
        const struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
    for (TChunk* chunk = &firstChunk; chunk; chunk = chunk->next.load(std::memory_order_acquire)) {
        for (TSlot& slot : chunk->slots) {
            if (slot.state.load(std::memory_order_acquire) == kLive)
                ::unlink(slot.path);
        }
    }
    // The signal is blocked while its handler runs; on return it ends the process as it would
    // have without the handler.
    ::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
    errno = savedErrno;
}

// Installs `handler` only where the signal still has its default action.
void InstallIfDefault(int signalNumber, void (*handler)(int)) {
    struct sigaction current {};
    if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO))
        return;
    struct sigaction action {};
    action.sa_handler = handler;
    // One handler at a time per thread: a second termination signal waits for the first.
    action.sa_mask = TerminationSignals();
    ::sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void InstallTerminationCleanup() {
    static std::once_flag once;
    std::call_once(once, [] {
        InstallIfDefault(SIGXFSZ, SIG_IGN);
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
            InstallIfDefault(signalNumber, RemoveTemporaryFilesAndEnd);
    });
}

namespace cleanup {

TSlot* ClaimSlot() {
    TChunk* chunk = &firstChunk;
    for (;;) {
        for (TSlot& slot : chunk->slots) {
            int expected = kFree;
            if (slot.state.load(std::memory_order_relaxed) == kFree &&
                slot.state.compare_exchange_strong(expected, kClaimed))
                return &slot;
        }
        TChunk* next = chunk->next.load(std::memory_order_acquire);
        if (!next) {
            // Every slot is taken: append a chunk, unless another thread was faster.
            auto* fresh = new TChunk;
            if (chunk->next.compare_exchange_strong(next, fresh, std::memory_order_acq_rel))
                next = fresh;
            else
                delete fresh;
        }
        chunk = next;
    }
}

void ReleaseSlot(TSlot* slot) noexcept {
    if (slot)
        slot->state.store(kFree, std::memory_order_release);
}

TCreationWindow::TCreationWindow() noexcept {
    const sigset_t signals = TerminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    openWindows.fetch_add(1);
    if (terminating.load()) {
        // A handler in another thread is ending the process and has read, or is about to read,
        // the table: no file may be made now that it would not see. The process ends shortly.
        openWindows.fetch_sub(1);
        for (;;)
            ::pause();
    }
}

TCreationWindow::~TCreationWindow() {
    openWindows.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

bool TCreationWindow::Publish(TSlot* slot, const std::filesystem::path& path) noexcept {
    const std::string& text = path.native();
    if (!slot || text.size() >= sizeof slot->path)
        return false;
    std::memcpy(slot->path, text.c_str(), text.size() + 1);
    slot->state.store(kLive, std::memory_order_release);
    return true;
}

}  // namespace cleanup
}  // namespace tessaro
