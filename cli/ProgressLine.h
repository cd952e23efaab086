#pragma once

// The progress of a long batch on a terminal: one line, redrawn in place, erased at the end.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/system/Names.h"

namespace tessaro::cli {

// Shows on `fd` how many of `names` are done, how many files a second, the time left and the
// name in work, cut to the terminal's width. Redrawn at most a few times a second, whatever the
// rate of files, so it costs nothing a run could measure. Only control characters are written
// beside the text ("\r" and blanks), so any terminal, even a dumb one, shows it.
class TProgressLine {
  public:
    TProgressLine(int fd, const TNames& names);
    ~TProgressLine();
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    // File `index` of the list is done; files are done in list order.
    void Finished(std::size_t index);
    // Removes the line, so that what follows (a failure's message, the prompt) starts on a
    // clean line. The line is not drawn again.
    void Erase();

  private:
    void Draw(std::size_t done);
    void Write(const std::string& text);

    using TClock = std::chrono::steady_clock;

    const int fd_;
    const TNames& names_;
    const TClock::time_point start_;
    TClock::time_point nextDraw_;
    // The columns the line on the screen takes, which a redraw must cover.
    std::size_t shownColumns_ = 0;
    bool erased_ = false;
    // Set once a write fails: nothing more is written.
    bool silenced_ = false;
};

// The line for `done` of `total` files after `seconds`, with `name` in work, fitted into
// `columns` terminal columns (the name cut at its front, control characters and bytes that are
// not UTF-8 shown as "?"); the number of columns it takes goes to `used`.
std::string ProgressText(std::size_t done, std::size_t total, double seconds, std::string_view name,
                         std::size_t columns, std::size_t& used);

}  // namespace tessaro::cli
