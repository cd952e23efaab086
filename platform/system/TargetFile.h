#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tessaro {

// A target file written safely: the bytes go to a hidden temporary file beside the target, and
// only Commit() moves it over the final name. A target that is never committed (because
// encoding or writing failed) is removed again, so an older file of that name stays as it was
// and nothing half-written remains.
class TTargetFile {
  public:
    // Fails with EFCreateError (naming the final path) when the target could not be created
    // there: a missing or unwritable directory, a directory of that name, a read-only file.
    explicit TTargetFile(std::filesystem::path finalPath);
    ~TTargetFile();
    // A complete file can wait for its turn to be committed, so it moves.
    TTargetFile(TTargetFile&& other) noexcept;
    TTargetFile& operator=(TTargetFile&& other) noexcept;
    TTargetFile(const TTargetFile&) = delete;
    TTargetFile& operator=(const TTargetFile&) = delete;

    // Appends bytes; EWriteError when the file system does not take them.
    void WriteBuffer(const void* data, std::size_t count);
    // Writes bytes at `offset` from the file's start, for rows that arrive in another order than
    // the file keeps them; the appending position stays where it was. EWriteError on failure.
    void WriteAt(std::uint64_t offset, const void* data, std::size_t count);
    // Completes the file and puts it in place under its final name; EWriteError on failure.
    void Commit();

  private:
    void Flush();
    void Discard() noexcept;

    std::filesystem::path finalPath_;
    std::filesystem::path temporaryPath_;
    int fd_ = -1;
    std::vector<char> buffer_;
};

}  // namespace tessaro
