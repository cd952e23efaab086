#pragma once

// Notice of changes to the process's mount table while the program runs, for the drive boxes.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tessaro::controls {

// Calls `onChange` from the event loop whenever a file system is mounted or unmounted. The
// kernel signals a change of /proc/self/mountinfo to poll() as an exceptional condition, so a
// socket notifier of the exception kind watches it without any timer. Where the table cannot
// be opened, nothing is ever reported and the drives stay as they were read at start.
class TMountTableWatcher : public QObject {
  public:
    explicit TMountTableWatcher(std::function<void()> onChange,
                                const char* table = "/proc/self/mountinfo");
    ~TMountTableWatcher() override;
    TMountTableWatcher(const TMountTableWatcher&) = delete;
    TMountTableWatcher& operator=(const TMountTableWatcher&) = delete;

  private:
    int descriptor_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> onChange_;
};

}  // namespace tessaro::controls
