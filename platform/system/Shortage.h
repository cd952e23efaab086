#pragma once

// Which failures of a file can have come from what the other files of a batch held at the same
// time rather than from the file itself: those a batch converts again alone before it takes them
// as the file's result.

#include <exception>

namespace tessaro {

// Whether `failure` may be a shortage: the process's descriptors, its memory or its threads ran
// short, or the disk (the target folder's or the temporary folder's) ran out of space or quota
// while other targets and scratch files took their share. A missing source or an uncreatable
// target looks the same from here as a descriptor limit, and a full disk the same as any other
// refused write or sync, so those count too; a damaged picture fails the same every time and
// does not.
bool MayComeFromShortage(const std::exception_ptr& failure) noexcept;

// Rethrows a failure as it is, except a system error of the C++ library (a thread, a lock),
// which becomes the German message of its cause instead of the library's English text.
[[noreturn]] void RethrowInGerman(const std::exception_ptr& failure);

}  // namespace tessaro
