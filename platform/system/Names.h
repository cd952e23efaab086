#pragma once

// Many file names held compactly: a batch over a million names holds their bytes and about ten
// bytes for each, not a path object or a string per name.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaro {

// A list of names in an order of their own. Each name is kept once, with a NUL after it, in
// blocks that are filled front to back and never moved, so the list grows without copying what
// it holds; a name is found by its block and its place there. The names are bytes, as the file
// system gives them, and hold no NUL (no file name can).
class TNames {
  public:
    TNames() = default;
    explicit TNames(const std::vector<std::filesystem::path>& names);

    // Appends a name; std::invalid_argument when it holds a NUL byte.
    void Append(std::string_view name);

    std::size_t Size() const noexcept { return places_.size(); }
    bool Empty() const noexcept { return places_.empty(); }
    std::string_view operator[](std::size_t index) const noexcept;

    // Orders the names by `less`, a strict weak order of two std::string_view, without moving
    // their bytes: only the places are sorted.
    template <class Less>
    void Sort(Less less) {
        std::sort(places_.begin(), places_.end(),
                  [this, &less](TPlace a, TPlace b) { return less(View(a), View(b)); });
    }

    // Orders the names as Sort(less) does, comparing the keys first: `key` gives each name a
    // number, once, and must be monotone in `less` (a smaller key only for a name that comes
    // first). Names of equal keys are compared by `less`. Sorting numbers side by side in one
    // array keeps a million names' sort in the cache instead of reading the names at random.
    template <class Key, class Less>
    void SortWithKeys(Key key, Less less) {
        std::vector<std::pair<std::uint64_t, TPlace>> keyed;
        keyed.reserve(places_.size());
        for (const TPlace place : places_)
            keyed.emplace_back(key(View(place)), place);
        std::sort(keyed.begin(), keyed.end(), [this, &less](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : less(View(a.second), View(b.second));
        });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            places_[i] = keyed[i].second;
    }

    // The names as paths, for callers that keep a few of them.
    std::vector<std::filesystem::path> Paths() const;

    // The memory the list holds: its blocks and the places of its names.
    std::size_t HeldBytes() const noexcept;

    bool operator==(const TNames& other) const;

  private:
    struct TPlace {
        std::uint32_t block = 0;
        std::uint32_t offset = 0;
    };

    std::string_view View(TPlace place) const noexcept {
        return blocks_[place.block].data() + place.offset;
    }

    // Each block is reserved once and filled up to that size, so appending never moves it.
    std::vector<std::string> blocks_;
    // A deque grows without copying its elements, so the places never need twice their memory.
    std::deque<TPlace> places_;
};

}  // namespace tessaro
