#pragma once

// The NAMEs of tessaro-batch: the rule every name obeys, and the lists that hand many of them
// over at once (`--files-from`), as find, GNU parallel's --pipe and job arrays produce them.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaro::cli {

// A NAME must be an entry of SOURCE_DIR itself, so that neither the source nor the target it
// gives can lie outside the two folders: not empty, not "." or "..", without "/" and without a
// NUL byte (which would end the path early and let the system see a different name).
bool IsPlainEntry(std::string_view name);

// Reads a whole list of names: the file `list`, or standard input for "-". Pipes, FIFOs and
// terminals are read to their end like files. EFOpenError when the list cannot be opened or is
// a directory, EReadError when reading it fails.
std::string ReadNameList(const std::filesystem::path& list);

// The names of a list, in its order, byte for byte: each record ends at `separator`, and the
// separator after the last record may be left out. Every other empty record is an empty name.
std::vector<std::filesystem::path> SplitNameList(std::string_view bytes, char separator);

// The 1-based position of the first name that breaks the NAME rule, if any.
std::optional<std::size_t> FirstImproperName(const std::vector<std::filesystem::path>& names);

}  // namespace tessaro::cli
