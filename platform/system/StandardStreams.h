#pragma once

// What a program started by anyone must settle before it opens its first file.

namespace tessaro {

// Opens /dev/null onto each of the descriptors 0, 1 and 2 that is closed, as system tools do:
// otherwise the first file the program opens (a list, a target) takes the number, and a
// progress line or a message meant for the terminal lands in it. Each is opened for the other
// direction only, so that output to a closed standard output still fails as it did. Also ignores
// SIGPIPE, so that a reader that goes away (`| head`) ends that output, not the process: a write to
// the pipe then fails with EPIPE, which each writer takes as the end of its output. Where /dev/null
// cannot be opened the process ends at once with status 1, before it has touched any file.
// Call it first in main(), before anything opens a file.
void GuardStandardStreams() noexcept;

}  // namespace tessaro
