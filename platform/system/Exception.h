#pragma once

// The exceptions that travel out of a conversion and end a batch run. Each carries the German
// message the user sees; nothing in the conversion code catches them.

#include <exception>
#include <filesystem>
#include <string>

namespace tessaro {

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    std::string message_;
};

// A file that cannot be opened for reading.
class EFOpenError : public Exception {
  public:
    explicit EFOpenError(const std::filesystem::path& path);
};

// A target file that cannot be created.
class EFCreateError : public Exception {
  public:
    explicit EFCreateError(const std::filesystem::path& path);
};

// A temporary folder (TMPDIR) that is missing, no folder, or closed to this process.
class ETempFolderError : public Exception {
  public:
    explicit ETempFolderError(const std::filesystem::path& path);
};

// Fewer bytes in a stream than a read required.
class EReadError : public Exception {
  public:
    EReadError() : Exception("Stream-Read-Fehler") {}
};

// A write the file system did not take in full.
class EWriteError : public Exception {
  public:
    EWriteError() : Exception("Stream-Write-Fehler") {}
};

// A picture file whose content is not valid for its format.
class EInvalidGraphic : public Exception {
  public:
    EInvalidGraphic() : Exception("Bitmap ist ungültig") {}

  protected:
    explicit EInvalidGraphic(std::string message) : Exception(std::move(message)) {}
};

// An error of the JPEG codec, by the codec's message number.
class EJPEG : public EInvalidGraphic {
  public:
    explicit EJPEG(int number);
    int Number() const noexcept { return number_; }

  private:
    int number_;
};

// The system refused a resource; the code and its text come from the system's error list.
class EWin32Error : public Exception {
  public:
    explicit EWin32Error(int code);
    int Code() const noexcept { return code_; }

  private:
    int code_;
};

// A drive or directory that cannot be entered, by its I/O error code.
class EInOutError : public Exception {
  public:
    explicit EInOutError(int code);
    int Code() const noexcept { return code_; }

  private:
    int code_;
};

// The system error codes the program raises itself.
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorTooManyOpenFiles = 4;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorNotEnoughMemory = 8;

// Maps a POSIX errno value to the system error code of the same meaning.
int SystemErrorCodeFromErrno(int errnoValue);

}  // namespace tessaro
