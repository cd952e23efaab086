#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace tessaro {

// Whether a file name matches a pattern of "*" (any run of characters) and "?" (exactly one
// character), ignoring the case of ASCII letters.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// Orders names alphabetically ignoring the case of ASCII letters; names equal but for case
// keep a fixed order by their bytes.
bool LessIgnoringCase(std::string_view left, std::string_view right);

// The bare names of the files in `directory` that match `pattern`, sorted ignoring case.
// Directories and hidden files (a leading ".") are left out; the names keep the bytes the file
// system gave, valid UTF-8 or not. A directory that cannot be read gives EInOutError.
std::vector<std::filesystem::path> ListMatchingFiles(const std::filesystem::path& directory,
                                                     std::string_view pattern);

// The subdirectories of `directory`, sorted ignoring case, without hidden ones (a leading "."),
// "." and "..". A link to a directory counts as one. EInOutError when it cannot be read.
std::vector<std::filesystem::path> ListSubdirectories(const std::filesystem::path& directory);

}  // namespace tessaro
