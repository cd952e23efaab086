#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace tessaro {

// A file opened for reading. Linux has no share modes, so another program holding the file open
// does not keep it from being read; only files that are missing, unreadable or not regular
// files fail to open.
class TFileStream {
  public:
    // Opens the file for reading; EFOpenError when that is not possible.
    explicit TFileStream(const std::filesystem::path& path);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    std::uint64_t Size() const noexcept { return size_; }
    std::uint64_t Position() const noexcept { return position_; }
    std::uint64_t Remaining() const noexcept { return size_ > position_ ? size_ - position_ : 0; }

    // Reads up to `count` bytes and returns how many there were; fewer only at the end.
    std::size_t Read(void* buffer, std::size_t count);
    // Reads up to `count` bytes from `offset` on, leaving the read position alone, and returns
    // how many there were; fewer only at the end. Safe from several threads at once.
    std::size_t ReadAt(std::uint64_t offset, void* buffer, std::size_t count) const;
    // Reads exactly `count` bytes; EReadError when the file holds fewer.
    void ReadBuffer(void* buffer, std::size_t count);
    // Moves the read position; beyond the end the next read returns nothing.
    void Seek(std::uint64_t position) noexcept { position_ = position; }
    // Tells the system that `count` bytes from `offset` will be read soon, so that it reads them
    // from the disk ahead of time. Only a hint: its own read-ahead follows forward reading only.
    void WillNeed(std::uint64_t offset, std::uint64_t count) const noexcept;

  private:
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::uint64_t position_ = 0;
};

}  // namespace tessaro
