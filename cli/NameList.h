#pragma once

// The NAMEs of tessaro-batch: the rule every name obeys, and the lists that hand many of them
// over at once (`--files-from`), as find, GNU parallel's --pipe and job arrays produce them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/system/Names.h"

namespace tessaro::cli {

// A NAME must be an entry of SOURCE_DIR itself, so that neither the source nor the target it
// gives can lie outside the two folders: not empty, not "." or "..", without "/" and without a
// NUL byte (which would end the path early and let the system see a different name), and no
// longer than an entry can be (NAME_MAX, 255 bytes).
bool IsPlainEntry(std::string_view name);

// What reading a list gave.
struct TNameList {
    // The names, in the list's order, byte for byte; up to the first improper one.
    TNames names;
    // The 1-based place of the first name that breaks the NAME rule; reading stopped there.
    std::optional<std::size_t> improper;
};

// Reads a list of names: the file `list`, or standard input for "-". Pipes, FIFOs and terminals
// are read to their end like files. Each record ends at `separator`, and the separator after
// the last record may be left out; every other empty record is an empty name. Each name is
// checked as soon as it is read, and a byte no name may hold ("/", or a NUL in a list of lines)
// or a name's 256th byte as soon as it arrives, so a bad list ends the read at once, however
// long it would go on.
// EFOpenError when the list cannot be opened or is a directory, EReadError when reading it
// fails, EWin32Error (not enough memory) as soon as the names pass `memoryLimit`, the process's
// memory limit. The names are measured against the limit, not charged to it: they stay for the
// whole run, and a conversion must never wait for memory that nothing will give back.
TNameList ReadNameList(const std::filesystem::path& list, char separator,
                       std::uint64_t memoryLimit);

}  // namespace tessaro::cli
