#include "ProgressLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace tessaro::cli {
namespace {

// Often enough to look alive, rarely enough to cost nothing beside the conversions.
constexpr std::chrono::milliseconds kRedrawEvery{200};
constexpr std::size_t kColumnsWithoutTerminal = 80;

std::size_t TerminalColumns(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kColumnsWithoutTerminal;
}

// One character of a name as the terminal is to show it, and the columns it takes: a valid
// UTF-8 character as it is (two columns from the East Asian wide ranges on, to be safe: the
// line must never wrap), anything else as "?".
struct TShownCharacter {
    std::string text;
    std::size_t columns = 1;
    std::size_t bytes = 1;
};

TShownCharacter NextCharacter(std::string_view name) {
    const auto lead = static_cast<unsigned char>(name[0]);
    if (lead >= 0x20 && lead < 0x7F)
        return {std::string(1, name[0]), 1, 1};
    const std::size_t length = lead >= 0xF0 && lead < 0xF5   ? 4
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                                                             : 0;
    if (length == 0 || name.size() < length)
        return {"?", 1, 1};
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(name[i]);
        if ((next & 0xC0) != 0x80)
            return {"?", 1, 1};
        code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000) ||
        (code >= 0x80 && code < 0xA0))
        return {"?", 1, length};
    return {std::string(name.substr(0, length)), code >= 0x1100 ? 2u : 1u, length};
}

// The name as shown, its front cut ("..." in its place) so that it takes at most `columns`.
std::string FittedName(std::string_view name, std::size_t columns, std::size_t& used) {
    std::vector<TShownCharacter> shown;
    std::size_t total = 0;
    while (!name.empty()) {
        shown.push_back(NextCharacter(name));
        total += shown.back().columns;
        name.remove_prefix(shown.back().bytes);
    }
    std::size_t first = 0;
    bool cut = false;
    while (total > columns && first < shown.size()) {
        if (!cut) {
            cut = true;
            total += 3;  // the "..."
        }
        total -= shown[first++].columns;
    }
    std::string text = cut && total <= columns ? "..." : "";
    for (std::size_t i = first; i < shown.size(); ++i)
        text += shown[i].text;
    used = text.empty() ? 0 : total;
    return text;
}

std::string Duration(double seconds) {
    const auto whole = static_cast<unsigned long long>(std::llround(seconds));
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                      whole % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
    return text;
}

}  // namespace

std::string ProgressText(std::size_t done, std::size_t total, double seconds, std::string_view name,
                         std::size_t columns, std::size_t& used) {
    // The figures are plain ASCII, so their bytes are their columns.
    std::string text = std::to_string(done) + " von " + std::to_string(total) + " Dateien";
    if (done > 0 && seconds > 0) {
        const double rate = static_cast<double>(done) / seconds;
        char figure[32];
        std::snprintf(figure, sizeof figure, rate >= 10 ? "%.0f" : "%.1f", rate);
        text += std::string(", ") + figure + " je s, noch " +
                Duration(static_cast<double>(total - done) / rate);
    }
    if (text.size() >= columns) {
        text.resize(columns);
        used = columns;
        return text;
    }
    used = text.size();
    if (!name.empty() && columns - used > 2) {
        std::size_t nameColumns = 0;
        std::string shown = FittedName(name, columns - used - 2, nameColumns);
        if (nameColumns > 0) {
            text += ": " + shown;
            used += 2 + nameColumns;
        }
    }
    return text;
}

TProgressLine::TProgressLine(int fd, const TNames& names)
    : fd_(fd), names_(names), start_(TClock::now()), nextDraw_(start_) {
    Draw(0);
}

TProgressLine::~TProgressLine() {
    Erase();
}

void TProgressLine::Finished(std::size_t index) {
    const std::size_t done = index + 1;
    // The last file is not drawn: the line goes right after it.
    if (erased_ || done >= names_.Size())
        return;
    if (TClock::now() < nextDraw_)
        return;
    Draw(done);
}

void TProgressLine::Erase() {
    if (erased_)
        return;
    erased_ = true;
    if (shownColumns_ > 0)
        Write("\r" + std::string(shownColumns_, ' ') + "\r");
}

void TProgressLine::Draw(std::size_t done) {
    const TClock::time_point now = TClock::now();
    nextDraw_ = now + kRedrawEvery;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // One column is left free: a terminal that wraps at the last column would otherwise move
    // the cursor to the next line, and "\r" would no longer reach this one.
    const std::size_t columns = TerminalColumns(fd_) - 1;
    const std::string_view name = done < names_.Size() ? names_[done] : std::string_view();
    std::size_t used = 0;
    std::string text = "\r" + ProgressText(done, names_.Size(), seconds, name, columns, used);
    // Blanks over what the longer line before left on the screen.
    if (used < shownColumns_)
        text += std::string(shownColumns_ - used, ' ');
    shownColumns_ = std::max(shownColumns_, used);
    Write(text);
}

void TProgressLine::Write(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty() && !silenced_) {
        const ssize_t written = ::write(fd_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR)
            continue;
        // A terminal that takes no more output, or a pipe whose reader has gone (EPIPE; SIGPIPE
        // is ignored), gets no more progress; the run goes on.
        if (written <= 0)
            silenced_ = true;
        else
            rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace tessaro::cli
