#pragma once

// Notice of changes to the process's mount table while the program runs, for the drive boxes.

#include <QObject>
#include <functional>

class QSocketNotifier;
struct libmnt_monitor;

namespace tessaro::controls {

// Calls `onChange` from the event loop whenever a file system is mounted or unmounted. libmount's
// monitor of the kernel's table hands out one descriptor that turns readable on a change, so a
// socket notifier watches it without any timer. Where the monitor cannot be set up, nothing is
// ever reported and the drives stay as they were read at start.
class TMountTableWatcher : public QObject {
  public:
    explicit TMountTableWatcher(std::function<void()> onChange);
    ~TMountTableWatcher() override;
    TMountTableWatcher(const TMountTableWatcher&) = delete;
    TMountTableWatcher& operator=(const TMountTableWatcher&) = delete;

  private:
    libmnt_monitor* monitor_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> onChange_;
};

}  // namespace tessaro::controls
