#include "Names.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace tessaro {
namespace {

// The first block is small, for the few names of a window's selection; blocks double up to
// 1 MiB, which keeps the unused end of the last block small against a long list. A longer
// name gets a block of its own size.
constexpr std::size_t kFirstBlock = std::size_t{4} << 10;
constexpr std::size_t kLargestBlock = std::size_t{1} << 20;

}  // namespace

TNames::TNames(const std::vector<std::filesystem::path>& names) {
    for (const std::filesystem::path& name : names)
        Append(name.native());
}

void TNames::Append(std::string_view name) {
    if (name.find('\0') != std::string_view::npos)
        throw std::invalid_argument("a name holds a NUL byte");
    const std::size_t needed = name.size() + 1;
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < needed) {
        if (blocks_.size() >= std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("too many name blocks");
        const std::size_t grown =
            blocks_.empty() ? kFirstBlock : std::min(2 * blocks_.back().capacity(), kLargestBlock);
        std::string block;
        block.reserve(std::max(grown, needed));
        blocks_.push_back(std::move(block));
    }
    std::string& block = blocks_.back();
    // Blocks hold at most 1 MiB, or one name, so an offset fits 32 bits for any name a system
    // call could take.
    if (block.size() > std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("a name block is too large");
    const TPlace place{static_cast<std::uint32_t>(blocks_.size() - 1),
                       static_cast<std::uint32_t>(block.size())};
    places_.push_back(place);
    block.append(name);
    block.push_back('\0');
}

std::string_view TNames::operator[](std::size_t index) const noexcept {
    return View(places_[index]);
}

std::vector<std::filesystem::path> TNames::Paths() const {
    std::vector<std::filesystem::path> paths;
    paths.reserve(Size());
    for (const TPlace place : places_)
        paths.emplace_back(std::string(View(place)));
    return paths;
}

std::size_t TNames::HeldBytes() const noexcept {
    std::size_t bytes = places_.size() * sizeof(TPlace) + blocks_.capacity() * sizeof(std::string);
    for (const std::string& block : blocks_)
        bytes += block.capacity();
    return bytes;
}

bool TNames::operator==(const TNames& other) const {
    if (Size() != other.Size())
        return false;
    for (std::size_t i = 0; i < Size(); ++i) {
        if ((*this)[i] != other[i])
            return false;
    }
    return true;
}

}  // namespace tessaro
