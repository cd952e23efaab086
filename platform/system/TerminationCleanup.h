#pragma once

#include <signal.h>

#include <filesystem>

namespace tessaro {

// The programs' policy for the signals that end a process, installed by their main(): SIGTERM,
// SIGINT and SIGHUP remove the hidden temporary files of targets not yet committed and then end
// the process by that same signal; SIGXFSZ is ignored, so that an exceeded file-size limit is an
// ordinary write error. A signal the caller already ignores or handles (SIGHUP under nohup)
// keeps that meaning. A library user who never calls this keeps the dispositions it had; its
// target files are then still written safely, only the hidden ones may stay behind when such a
// signal ends the process. Calling it again changes nothing.
void InstallTerminationCleanup();

namespace cleanup {

// A place in the table the termination handler reads. It is claimed before the file it is for
// is made, filled in while that file is being made, and given back once the file is gone or
// renamed. The table grows as needed and never shrinks, so a slot stays valid for the whole run.
struct TSlot;

// Claims a free slot; std::bad_alloc when the table cannot grow. Call it outside a
// TCreationWindow: it may allocate.
TSlot* ClaimSlot();
// Gives a claimed slot back, whether or not it was ever published.
void ReleaseSlot(TSlot* slot) noexcept;

// The time in which a hidden file is made and entered into the table. While an object of this
// class lives, the termination signals wait in the calling thread, and a handler that runs in
// another thread waits until every such window is closed before it reads the table; a window
// opened once a handler is running never proceeds (the process is ending). So a hidden file is
// either in the table when the handler reads it or not yet made. Inside the window only system
// calls and Publish may run: nothing that allocates or takes a lock.
class TCreationWindow {
  public:
    TCreationWindow() noexcept;
    ~TCreationWindow();
    TCreationWindow(const TCreationWindow&) = delete;
    TCreationWindow& operator=(const TCreationWindow&) = delete;

    // Enters `path` into `slot` for the handler; false where the path does not fit (the system
    // could not have made such a file anyway).
    bool Publish(TSlot* slot, const std::filesystem::path& path) noexcept;

  private:
    sigset_t previous_{};
};

}  // namespace cleanup
}  // namespace tessaro
