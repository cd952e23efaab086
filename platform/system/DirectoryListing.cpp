#include "DirectoryListing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "Exception.h"

namespace tessaro {
namespace {

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether an entry is of the kind wanted (S_IFREG or S_IFDIR). A link counts by what it points
// to; a file system that gives no type is asked.
bool IsOfKind(int directoryFd, const char* name, unsigned char type, mode_t kind) {
    const unsigned char wanted = kind == S_IFDIR ? DT_DIR : DT_REG;
    if (type == wanted)
        return true;
    if (type != DT_LNK && type != DT_UNKNOWN)
        return false;
    struct stat info {};
    return ::fstatat(directoryFd, name, &info, 0) == 0 && (info.st_mode & S_IFMT) == kind;
}

// The visible entries of a directory of one kind whose names pass `accept`, sorted ignoring case.
template <class Accept>
std::vector<std::filesystem::path> ListEntries(const std::filesystem::path& directory, mode_t kind,
                                               Accept accept) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir)
        throw EInOutError(SystemErrorCodeFromErrno(errno));

    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name.empty() || name.front() == '.' || !accept(name))
            continue;
        if (!IsOfKind(::dirfd(dir.get()), entry->d_name, entry->d_type, kind))
            continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return LessIgnoringCase(a, b); });
    return {names.begin(), names.end()};
}

}  // namespace

bool MatchesPattern(std::string_view name, std::string_view pattern) {
    // Iterative wildcard match with one backtrack point for the latest "*".
    std::size_t n = 0, p = 0, starPattern = std::string_view::npos, starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || FoldCase(pattern[p]) == FoldCase(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starPattern = p++;
            starName = n;
        } else if (starPattern != std::string_view::npos) {
            p = starPattern + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool LessIgnoringCase(std::string_view left, std::string_view right) {
    const auto folded = [](char a, char b) {
        return static_cast<unsigned char>(FoldCase(a)) < static_cast<unsigned char>(FoldCase(b));
    };
    if (std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), folded))
        return true;
    if (std::lexicographical_compare(right.begin(), right.end(), left.begin(), left.end(), folded))
        return false;
    return left < right;
}

std::vector<std::filesystem::path> ListMatchingFiles(const std::filesystem::path& directory,
                                                     std::string_view pattern) {
    return ListEntries(directory, S_IFREG,
                       [pattern](std::string_view name) { return MatchesPattern(name, pattern); });
}

std::vector<std::filesystem::path> ListSubdirectories(const std::filesystem::path& directory) {
    return ListEntries(directory, S_IFDIR, [](std::string_view) { return true; });
}

}  // namespace tessaro
