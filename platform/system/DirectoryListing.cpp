#include "DirectoryListing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stringpiece.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "Exception.h"
#include "Names.h"

namespace tessaro {
namespace {

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The collator every listing sorts with. The root locale rather than the user's keeps one order
// for the window and tessaro-batch whatever the environment says (the "C" locale's collation
// would put all capitals before all small letters). Comparing is a const operation of ICU's
// collator and safe from several threads; null when ICU cannot make one.
const icu::Collator* NameCollator() {
    static const std::unique_ptr<icu::Collator> collator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Collator> made(
            icu::Collator::createInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            return std::unique_ptr<icu::Collator>();
        made->setStrength(icu::Collator::SECONDARY);
        return made;
    }();
    return collator.get();
}

bool IsValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

// -1, 0 or 1 as the collator orders two valid UTF-8 names; 0 when no collator is at hand.
int Collate(std::string_view left, std::string_view right) {
    const icu::Collator* collator = NameCollator();
    if (!collator)
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->compareUTF8(
        icu::StringPiece(left.data(), static_cast<int32_t>(left.size())),
        icu::StringPiece(right.data(), static_cast<int32_t>(right.size())), status);
    if (U_FAILURE(status))
        return 0;
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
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

// The visible entries of a directory of one kind whose names pass `accept`, in collation order.
template <class Accept>
TNames ListEntries(const std::filesystem::path& directory, mode_t kind, Accept accept) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir)
        throw EInOutError(SystemErrorCodeFromErrno(errno));

    TNames names;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        if (name.empty() || name.front() == '.' || !accept(name))
            continue;
        if (!IsOfKind(::dirfd(dir.get()), entry->d_name, entry->d_type, kind))
            continue;
        names.Append(name);
    }
    names.Sort(CollatesBefore);
    return names;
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

bool CollatesBefore(std::string_view left, std::string_view right) {
    const bool leftValid = IsValidUtf8(left), rightValid = IsValidUtf8(right);
    if (leftValid != rightValid)
        return leftValid;
    const int order = leftValid ? Collate(left, right) : 0;
    return order != 0 ? order < 0 : left < right;
}

TNames ListMatchingNames(const std::filesystem::path& directory, std::string_view pattern) {
    return ListEntries(directory, S_IFREG,
                       [pattern](std::string_view name) { return MatchesPattern(name, pattern); });
}

std::vector<std::filesystem::path> ListMatchingFiles(const std::filesystem::path& directory,
                                                     std::string_view pattern) {
    return ListMatchingNames(directory, pattern).Paths();
}

std::vector<std::filesystem::path> ListSubdirectories(const std::filesystem::path& directory) {
    return ListEntries(directory, S_IFDIR, [](std::string_view) { return true; }).Paths();
}

std::filesystem::path NearestReadableDirectory(const std::filesystem::path& directory,
                                               const TSubdirectoryLister& list) {
    for (std::filesystem::path candidate = directory.lexically_normal();
         candidate.has_relative_path(); candidate = candidate.parent_path()) {
        if (!candidate.has_filename())
            continue;  // a trailing "/" names the same directory as without it
        try {
            list(candidate);
            return candidate;
        } catch (const Exception&) {
            // Not readable: the enclosing directory is next.
        }
    }
    return directory.root_path().empty() ? std::filesystem::path("/") : directory.root_path();
}

}  // namespace tessaro
