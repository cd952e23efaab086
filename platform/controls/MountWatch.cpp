#include "platform/controls/MountWatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>

namespace tessaro::controls {

TMountTableWatcher::TMountTableWatcher(std::function<void()> onChange, const char* table)
    : onChange_(std::move(onChange)) {
    descriptor_ = ::open(table, O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0)
        return;
    // The poll itself acknowledges the change, so the notifier fires once per change and the
    // table need not be read through this descriptor.
    notifier_ = new QSocketNotifier(descriptor_, QSocketNotifier::Exception, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        if (onChange_)
            onChange_();
    });
}

TMountTableWatcher::~TMountTableWatcher() {
    delete notifier_;
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

}  // namespace tessaro::controls
