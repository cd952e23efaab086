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
