#include "platform/controls/MountWatch.h"

#include <libmount.h>

#include <QSocketNotifier>

namespace tessaro::controls {

TMountTableWatcher::TMountTableWatcher(std::function<void()> onChange)
    : monitor_(mnt_new_monitor()), onChange_(std::move(onChange)) {
    const int descriptor =
        monitor_ && mnt_monitor_enable_kernel(monitor_, 1) == 0 ? mnt_monitor_get_fd(monitor_) : -1;
    if (descriptor < 0)
        return;
    notifier_ = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        // The changes are taken all at once, which leaves the descriptor quiet until the next;
        // the table is read once for however many mounts came together.
        bool changed = false;
        while (mnt_monitor_next_change(monitor_, nullptr, nullptr) == 0)
            changed = true;
        if (changed && onChange_)
            onChange_();
    });
}

TMountTableWatcher::~TMountTableWatcher() {
    delete notifier_;
    mnt_unref_monitor(monitor_);
}

}  // namespace tessaro::controls
