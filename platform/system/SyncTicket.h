#pragma once

// A target's place among the syncs of its batch (TBatchDurability, Durability.h), taken before
// its first byte is written and owned by the target: which syncs of the file system may have
// written its data back, and so which of them may have reported, and used up, a failure of it.

#include <cstdint>

namespace tessaro {

class TBatchDurability;

class TSyncTicket {
  public:
    // No batch: the target syncs itself.
    TSyncTicket() noexcept = default;
    ~TSyncTicket() { Return(); }
    TSyncTicket(TSyncTicket&& other) noexcept;
    TSyncTicket& operator=(TSyncTicket&& other) noexcept;
    TSyncTicket(const TSyncTicket&) = delete;
    TSyncTicket& operator=(const TSyncTicket&) = delete;

    // The target's last byte is written. True where it waits for its batch's sync (Covered),
    // false where it takes its own sync now: no batch, or one whose file system syncs no more
    // together.
    bool Completed();
    // Whether a sync of the file system made every byte written before Completed() durable and
    // reported no failure, since the ticket was taken, that could have been the target's; may
    // run that sync, or wait for the one under way. False: the target takes its own fdatasync.
    // Only for a ticket that Completed() left waiting.
    bool Covered();
    // The target needs its batch no more: durable by a sync of its own, or gone.
    void Return() noexcept;

  private:
    friend class TBatchDurability;
    TSyncTicket(TBatchDurability& batch, std::uint64_t issuedAt) noexcept
        : batch_(&batch), issuedAt_(issuedAt) {}

    TBatchDurability* batch_ = nullptr;
    // The batch's sync clock as the ticket was taken and as the last byte was written.
    std::uint64_t issuedAt_ = 0;
    std::uint64_t completedAt_ = 0;
    bool awaiting_ = false;
};

}  // namespace tessaro
