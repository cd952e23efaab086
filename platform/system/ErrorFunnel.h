#pragma once

// The one place where every exception that leaves a batch becomes the German message the user
// sees: the window's error box and tessaro-batch both show failures through it.

#include <functional>
#include <optional>
#include <string>

namespace tessaro {

// The message of the exception being handled; call it only inside a catch block. Our own
// exceptions give their message, std::bad_alloc the system's memory message, any other
// std::exception a fixed German text with its own description, anything else a fixed German
// text alone.
std::string CurrentExceptionMessage() noexcept;

// Runs `work`; when an exception leaves it, its message as CurrentExceptionMessage() gives it,
// otherwise nothing. Nothing escapes.
std::optional<std::string> RunFunnelled(const std::function<void()>& work) noexcept;

// A failure as a terminal is to show it.
struct TFailureText {
    // The message, with every name in it escaped (EscapedName in Exception.h).
    std::string message;
    // Whether the message names the failed file itself; otherwise the caller may say which.
    bool namesFile = false;
};

// RunFunnelled for a terminal: the same message, but with names escaped.
std::optional<TFailureText> RunFunnelledForTerminal(const std::function<void()>& work) noexcept;

}  // namespace tessaro
