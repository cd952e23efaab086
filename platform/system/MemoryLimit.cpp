#include "platform/system/MemoryLimit.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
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
    const std::string_view digits(value);
    // Twelve digits are far beyond any default limit and cannot overflow below.
    if (digits.empty() || digits.size() > 12 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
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

void ConfigureAllocator() {
    ::mallopt(M_MMAP_THRESHOLD, kReturnedFrom);
    ::mallopt(M_TRIM_THRESHOLD, kKeptFree);
    ::mallopt(M_TOP_PAD, kGrowth);
}

}  // namespace tessaro
