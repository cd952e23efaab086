#include "platform/system/MemoryLimit.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/system/CheckedSize.h"

namespace tessaro {
namespace {

constexpr std::uint64_t kFourGiB = std::uint64_t{4} << 30;
constexpr std::uint64_t kMebibyte = std::uint64_t{1} << 20;
// Heap blocks from this size on are mapped and unmapped one by one.
constexpr int kReturnedFrom = 4 << 20;
// How much free memory at the top of a heap it keeps, and by how much it grows at least.
constexpr int kKeptFree = 2 * kReturnedFrom;
constexpr int kGrowth = 1 << 20;
// Well above the emergency reserve of GCC's C++ library (about 73 KiB on 64 bits), and what the
// first steps of a run take beside it.
constexpr std::size_t kRoomToStart = 256 << 10;

}  // namespace

std::uint64_t DefaultMemoryLimit() {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return kFourGiB;
    return std::min(kFourGiB, CheckedProduct(pages, pageSize).value_or(2 * kFourGiB) / 2);
}

std::optional<std::uint64_t> MemoryLimitFromEnvironment() {
    const char* value = std::getenv("TESSARO_MEMORY_LIMIT_MIB");
    if (!value)
        return DefaultMemoryLimit();
    std::string_view digits(value);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // The value counts, not how it is written: leading zeros add nothing. Twelve significant
    // digits are far beyond any default limit and cannot overflow below.
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 12)
        return std::nullopt;
    std::uint64_t mebibytes = 0;
    for (const char digit : digits)
        mebibytes = mebibytes * 10 + static_cast<std::uint64_t>(digit - '0');
    if (mebibytes == 0 || mebibytes > DefaultMemoryLimit() / kMebibyte)
        return std::nullopt;
    return mebibytes * kMebibyte;
}

std::string MemoryLimitUsage() {
    return "Ungültiger Wert von TESSARO_MEMORY_LIMIT_MIB: erlaubt ist eine ganze Zahl von "
           "Mebibyte von 1 bis " +
           std::to_string(DefaultMemoryLimit() / kMebibyte) + ".";
}

bool HasRoomToStart() noexcept {
    // malloc() rather than new: a failure here must not throw, which is what it tests for.
    // Through a volatile pointer, so that the compiler cannot drop the pair as unused.
    void* volatile room = std::malloc(kRoomToStart);  // NOLINT(cppcoreguidelines-no-malloc)
    const bool had = room != nullptr;
    std::free(room);  // NOLINT(cppcoreguidelines-no-malloc)
    return had;
}

void WriteNoRoomToStart() noexcept {
    static constexpr char kMessage[] =
        "Fehler von Win32. Code: 8.\n"
        "Nicht genügend Speicher verfügbar, um diesen Befehl auszuführen.\n";
    std::string_view rest(kMessage, sizeof kMessage - 1);
    while (!rest.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ConfigureAllocator() {
    ::mallopt(M_MMAP_THRESHOLD, kReturnedFrom);
    ::mallopt(M_TRIM_THRESHOLD, kKeptFree);
    ::mallopt(M_TOP_PAD, kGrowth);
}

}  // namespace tessaro
