#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "Names.h"

namespace tessaro {

// Whether a file name matches a pattern of "*" (any run of characters) and "?" (exactly one
// character), ignoring the case of ASCII letters.
bool MatchesPattern(std::string_view name, std::string_view pattern);

// Orders names as a person reads them: by the Unicode collation of the root locale at secondary
// strength, so letter case is ignored and an accented letter sorts beside its base letter but
// not as equal to it. Names the collation finds equal are ordered by their bytes, so the order
// is total. Names that are not valid UTF-8 come after all valid ones, by their bytes.
bool CollatesBefore(std::string_view left, std::string_view right);

// The bare names of the files in `directory` that match `pattern`, in collation order.
// Directories and hidden files (a leading ".") are left out; the names keep the bytes the file
// system gave, valid UTF-8 or not. A directory that cannot be read gives EInOutError. The
// names are held compactly, for folders of a million files.
TNames ListMatchingNames(const std::filesystem::path& directory, std::string_view pattern);

// The same names as paths, for a list a person looks through.
std::vector<std::filesystem::path> ListMatchingFiles(const std::filesystem::path& directory,
                                                     std::string_view pattern);

// Whether the folder (a descriptor) holds no entry whose name ends in `ending`, ASCII letters in
// either case; false where it cannot be read to the end, or holds more than `mostEntries`
// entries ("." and ".." among them), so that a short batch does not read a huge folder to spare
// its looks. A name it misses (a FAT short name, which no listing shows) costs no wrong result:
// a target whose name is found taken as it is named is looked at then.
bool HoldsNoNameEndingIn(int folder, std::string_view ending, std::size_t mostEntries);

// The subdirectories of `directory`, in collation order, without hidden ones (a leading "."),
// "." and "..". A link to a directory counts as one. EInOutError when it cannot be read.
std::vector<std::filesystem::path> ListSubdirectories(const std::filesystem::path& directory);

// Reads the subdirectories of a directory, as ListSubdirectories does, or fails with an
// exception derived from Exception.
using TSubdirectoryLister =
    std::function<std::vector<std::filesystem::path>(const std::filesystem::path&)>;

// The nearest directory, `directory` itself or an enclosing one, that `list` can read; the root
// when none can. `directory` must be absolute.
std::filesystem::path NearestReadableDirectory(const std::filesystem::path& directory,
                                               const TSubdirectoryLister& list);

}  // namespace tessaro
