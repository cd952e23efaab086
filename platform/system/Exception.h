#pragma once

// The exceptions that travel out of a conversion and end a batch run. Each carries the German
// message the user sees; nothing in the conversion code catches them.

#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaro {

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // The message as a terminal is to show it: any name in it escaped as EscapedName() does, so
    // that no name can move the cursor or set the title. The window shows Message().
    const std::string& TerminalMessage() const noexcept {
        return terminalMessage_.empty() ? message_ : terminalMessage_;
    }
    // Whether the message itself says where the failure lies: the file that failed (its source
    // or its target), or the folder that every file would fail on (TMPDIR).
    bool NamesFile() const noexcept { return namesFile_; }

  protected:
    // A message that holds a name: `name` is put in place of the "%s" of `format`, as it is
    // for Message() and escaped for TerminalMessage().
    Exception(const char* format, const std::string& name, bool namesFile);

  private:
    std::string message_;
    // Empty where it would equal the message.
    std::string terminalMessage_;
    bool namesFile_ = false;
};

// A name (or a path) as a terminal may show it. A name of printable UTF-8 stays as it is.
// Otherwise it is written as a shell would read it back, the way ls and the GNU tools quote
// names on a terminal: its printable runs in single quotes, each run of control characters,
// C1 controls and bytes that are not UTF-8 in $'...' with C escapes ("\r", "\033", "\377"),
// so "a.bmp" CR becomes 'a.bmp'$'\r'.
std::string EscapedName(std::string_view name);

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
