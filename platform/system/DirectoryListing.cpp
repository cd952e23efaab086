#include "DirectoryListing.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucol.h>
#include <unicode/utf8.h>
#include <unicode/uvernum.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Exception.h"
#include "Names.h"

namespace tessaro {
namespace {

char FoldCase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// ICU's entry points carry its major version in their names (ucol_open_72); the header's macros
// give the names this build was compiled against, and the library of the same version.
#define TESSARO_ICU_TEXT_(x) #x
#define TESSARO_ICU_TEXT(x) TESSARO_ICU_TEXT_(x)
constexpr char kIcuLibrary[] = "libicui18n.so." TESSARO_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

// The collator every listing sorts with, from ICU's C interface. ICU is opened with dlopen()
// when the first listing sorts, not linked: its libraries and their 30 MB of data would
// otherwise be mapped and relocated at every start, also where nothing is sorted (NAMEs given,
// a list, --version). The window's toolkit links ICU itself; there dlopen() finds it loaded.
// The root locale rather than the user's keeps one order for the window and tessaro-batch
// whatever the environment says (the "C" locale's collation would put all capitals before all
// small letters). It is opened by its empty name: ICU's C++ icu::Locale::getRoot() reads a table
// of common locales that ICU allocates on first use and, where that allocation fails, reads
// through a null pointer. Comparing is a const operation of ICU's collator and safe from
// several threads.
class TNameCollator {
  public:
    // The collator, or null with `status` set: U_MEMORY_ALLOCATION_ERROR where ICU could not
    // be loaded (on an installed system only a lack of address space does that) or ran short.
    static std::unique_ptr<TNameCollator> Make(UErrorCode& status) {
        void* library = ::dlopen(kIcuLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            status = U_MEMORY_ALLOCATION_ERROR;
            return nullptr;
        }
        std::unique_ptr<TNameCollator> made(new TNameCollator(library));
        if (!made->Bound()) {
            status = U_MISSING_RESOURCE_ERROR;
            return nullptr;
        }
        made->collator_ = made->open_("", &status);
        if (U_FAILURE(status) || !made->collator_)
            return nullptr;
        made->setStrength_(made->collator_, UCOL_SECONDARY);
        return made;
    }

    ~TNameCollator() {
        if (collator_)
            close_(collator_);
        // The library stays: its handle is shared with whoever else loaded it.
    }
    TNameCollator(const TNameCollator&) = delete;
    TNameCollator& operator=(const TNameCollator&) = delete;

    // The sort key of UTF-16 text into `key`; its length, or 0 on failure.
    int32_t SortKey(const UChar* text, int32_t length, uint8_t* key, int32_t capacity) const {
        return getSortKey_(collator_, text, length, key, capacity);
    }

    UCollationResult Compare(std::string_view left, std::string_view right,
                             UErrorCode& status) const {
        return strcollUtf8_(collator_, left.data(), static_cast<int32_t>(left.size()), right.data(),
                            static_cast<int32_t>(right.size()), &status);
    }

  private:
    explicit TNameCollator(void* library)
        : open_(Bind<decltype(&ucol_open)>(library, TESSARO_ICU_TEXT(ucol_open))),
          close_(Bind<decltype(&ucol_close)>(library, TESSARO_ICU_TEXT(ucol_close))),
          setStrength_(
              Bind<decltype(&ucol_setStrength)>(library, TESSARO_ICU_TEXT(ucol_setStrength))),
          getSortKey_(Bind<decltype(&ucol_getSortKey)>(library, TESSARO_ICU_TEXT(ucol_getSortKey))),
          strcollUtf8_(
              Bind<decltype(&ucol_strcollUTF8)>(library, TESSARO_ICU_TEXT(ucol_strcollUTF8))) {}

    template <class Function>
    static Function Bind(void* library, const char* name) {
        // POSIX guarantees that a function's address from dlsym() converts to its type.
        return reinterpret_cast<Function>(::dlsym(library, name));
    }

    bool Bound() const noexcept {
        return open_ && close_ && setStrength_ && getSortKey_ && strcollUtf8_;
    }

    const decltype(&ucol_open) open_;
    const decltype(&ucol_close) close_;
    const decltype(&ucol_setStrength) setStrength_;
    const decltype(&ucol_getSortKey) getSortKey_;
    const decltype(&ucol_strcollUTF8) strcollUtf8_;
    UCollator* collator_ = nullptr;
};

bool IsValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // NOLINTNEXTLINE(bugprone-inc-dec-in-conditions): the increments are ICU's, inside U8_NEXT.
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

// The collation of printable ASCII, character by character. In the root collation every
// printable ASCII character is one collation element of its own, none is ignorable, none forms
// a contraction with another and, at secondary strength, their secondary weights are all the
// common one; two ASCII names therefore collate as their characters' primary weights compare,
// one after the other, a shorter name before a longer one it begins. The table holds each
// character's rank among those weights, taken from the collator itself, so that sorting a
// folder of a million ASCII names costs table look-ups instead of a million times twenty
// calls into ICU. tests/SystemTest.cpp checks it against the collator.
class TAsciiCollation {
  public:
    // Without a collator the table stays empty and every name goes the collator's way.
    explicit TAsciiCollation(const TNameCollator* collator) {
        if (!collator)
            return;
        std::vector<std::pair<std::string, char>> keys;
        for (int c = kFirst; c <= kLast; ++c) {
            const auto character = static_cast<char>(c);
            const auto text = static_cast<UChar>(c);
            std::string key(64, '\0');
            const int32_t length = collator->SortKey(
                &text, 1, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
            if (length <= 0 || length > static_cast<int32_t>(key.size()))
                return;
            key.resize(static_cast<std::size_t>(length));
            keys.emplace_back(std::move(key), character);
        }
        std::sort(keys.begin(), keys.end());
        std::uint8_t rank = 0;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (i > 0 && keys[i].first != keys[i - 1].first)
                ++rank;
            ranks_[static_cast<unsigned char>(keys[i].second)] =
                static_cast<std::uint8_t>(rank + 1);
        }
        valid_ = true;
    }

    // -1, 0 or 1 as the collator orders two names of printable ASCII; nullopt for any other
    // names (or no table), which go to the collator.
    std::optional<int> Order(std::string_view left, std::string_view right) const {
        if (!valid_)
            return std::nullopt;
        const std::size_t common = std::min(left.size(), right.size());
        int order = 0;
        std::size_t i = 0;
        for (; i < common && order == 0; ++i) {
            const std::uint8_t a = RankOf(left[i]), b = RankOf(right[i]);
            if (a == 0 || b == 0)
                return std::nullopt;
            order = a < b ? -1 : a > b ? 1 : 0;
        }
        // The order is known; the rest of both names must still be ASCII for it to hold.
        if (!IsPrintable(left.substr(i)) || !IsPrintable(right.substr(i)))
            return std::nullopt;
        if (order == 0 && left.size() != right.size())
            order = left.size() < right.size() ? -1 : 1;
        return order;
    }

    bool Valid() const noexcept { return valid_; }
    // A character's rank from 1 on; 0 for a byte outside the table.
    std::uint8_t RankOf(char c) const { return ranks_[static_cast<unsigned char>(c)]; }
    bool IsPrintable(std::string_view text) const {
        return std::all_of(text.begin(), text.end(), [this](char c) { return RankOf(c) != 0; });
    }

  private:
    static constexpr int kFirst = 0x20, kLast = 0x7E;

    // 0 for every byte outside the table.
    std::array<std::uint8_t, 256> ranks_{};
    bool valid_ = false;
};

// The collator and its ASCII table, made once the first listing or comparison needs them. A
// failure is not kept: where memory was short, the next listing tries again.
struct TCollation {
    explicit TCollation(std::unique_ptr<TNameCollator> made)
        : collator(std::move(made)), ascii(collator.get()) {}
    const std::unique_ptr<TNameCollator> collator;
    const TAsciiCollation ascii;
};

class TCollationHolder {
  public:
    // The collation, made now where it is not yet; null (ICU's status in `status`) where it
    // cannot be made.
    const TCollation* Get(UErrorCode& status) {
        if (const TCollation* made = made_.load(std::memory_order_acquire))
            return made;
        const std::lock_guard<std::mutex> lock(making_);
        if (!owned_) {
            std::unique_ptr<TNameCollator> collator = TNameCollator::Make(status);
            if (!collator)
                return nullptr;
            owned_ = std::make_unique<TCollation>(std::move(collator));
            made_.store(owned_.get(), std::memory_order_release);
        }
        return owned_.get();
    }

  private:
    std::mutex making_;
    std::unique_ptr<TCollation> owned_;
    std::atomic<const TCollation*> made_{nullptr};
};

TCollationHolder& Collations() {
    static TCollationHolder holder;
    return holder;
}

// The collation for a comparison: where it cannot be made (a listing before has said so), the
// names keep their byte order.
const TCollation* CurrentCollation() noexcept {
    try {
        UErrorCode status = U_ZERO_ERROR;
        return Collations().Get(status);
    } catch (...) {
        return nullptr;
    }
}

// The collation a listing sorts with, made before the directory is read, so that a shortage of
// memory is the memory message rather than a folder in the wrong order. Any other failure of
// ICU (no collation data) leaves the names in their byte order, as CollatesBefore does.
const TCollation* RequireCollation() {
    UErrorCode status = U_ZERO_ERROR;
    const TCollation* collation = Collations().Get(status);
    if (!collation && status == U_MEMORY_ALLOCATION_ERROR)
        throw EWin32Error(kErrorNotEnoughMemory);
    return collation;
}

// -1, 0 or 1 as the collator orders two valid UTF-8 names; 0 when no collator is at hand.
int Collate(const TNameCollator* collator, std::string_view left, std::string_view right) {
    if (!collator)
        return 0;
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult result = collator->Compare(left, right, status);
    if (U_FAILURE(status))
        return 0;
    return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

// CollatesBefore with the collation at hand (null: byte order).
bool CollatesBeforeIn(const TCollation* collation, std::string_view left, std::string_view right) {
    if (collation) {
        if (const std::optional<int> order = collation->ascii.Order(left, right))
            return *order != 0 ? *order < 0 : left < right;
    }
    const bool leftValid = IsValidUtf8(left), rightValid = IsValidUtf8(right);
    if (leftValid != rightValid)
        return leftValid;
    const int order = leftValid && collation ? Collate(collation->collator.get(), left, right) : 0;
    return order != 0 ? order < 0 : left < right;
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

// Sorts names in collation order. Where all of them are printable ASCII (the names of scans
// and photos nearly always are), each gets a number first: the ranks of its first characters
// after the part all names share, seven bits each, 0 past its end. Those numbers order the
// names as the collation does wherever they differ, so most comparisons never read a name.
void SortByCollation(TNames& names, const TCollation* collation) {
    const auto before = [collation](std::string_view left, std::string_view right) {
        return CollatesBeforeIn(collation, left, right);
    };
    if (!collation) {
        names.Sort(before);
        return;
    }
    const TAsciiCollation& ascii = collation->ascii;
    bool allAscii = ascii.Valid();
    std::size_t shared = names.Empty() ? 0 : names[0].size();
    for (std::size_t i = 0; i < names.Size() && allAscii; ++i) {
        const std::string_view name = names[i];
        allAscii = ascii.IsPrintable(name);
        const std::string_view first = names[0];
        std::size_t same = 0;
        while (same < shared && same < name.size() && name[same] == first[same])
            ++same;
        shared = same;
    }
    if (!allAscii) {
        names.Sort(before);
        return;
    }
    constexpr std::size_t kKeyCharacters = 9;
    names.SortWithKeys(
        [&ascii, shared](std::string_view name) {
            std::uint64_t key = 0;
            for (std::size_t i = shared; i < shared + kKeyCharacters; ++i)
                key = (key << 7) | (i < name.size() ? ascii.RankOf(name[i]) : 0u);
            return key;
        },
        before);
}

// The visible entries of a directory of one kind whose names pass `accept`, in collation order.
template <class Accept>
TNames ListEntries(const std::filesystem::path& directory, mode_t kind, Accept accept) {
    const TCollation* collation = RequireCollation();
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    // No memory for the reading buffer is no fault of the folder's.
    if (!dir && errno == ENOMEM)
        throw EWin32Error(kErrorNotEnoughMemory);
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
    SortByCollation(names, collation);
    return names;
}

// Whether `list` reads `directory`; one it cannot read is no fault here but a reason to go on.
bool CanList(const TSubdirectoryLister& list, const std::filesystem::path& directory) {
    try {
        list(directory);
        return true;
    } catch (const Exception&) {
        return false;
    }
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
    return CollatesBeforeIn(CurrentCollation(), left, right);
}

TNames ListMatchingNames(const std::filesystem::path& directory, std::string_view pattern) {
    return ListEntries(directory, S_IFREG,
                       [pattern](std::string_view name) { return MatchesPattern(name, pattern); });
}

std::vector<std::filesystem::path> ListMatchingFiles(const std::filesystem::path& directory,
                                                     std::string_view pattern) {
    return ListMatchingNames(directory, pattern).Paths();
}

bool HoldsNoNameEndingIn(int folder, std::string_view ending, std::size_t mostEntries) {
    const int own = folder < 0 ? -1 : ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own < 0)
        return false;
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(own), ::closedir);
    if (!dir) {
        ::close(own);
        return false;
    }
    const std::string pattern = "*" + std::string(ending);
    std::size_t read = 0;
    errno = 0;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (++read > mostEntries || MatchesPattern(entry->d_name, pattern))
            return false;
    }
    // A listing cut short by an error proves nothing.
    return errno == 0;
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
        if (CanList(list, candidate))
            return candidate;
        // Not readable: the enclosing directory is next.
    }
    return directory.root_path().empty() ? std::filesystem::path("/") : directory.root_path();
}

}  // namespace tessaro
