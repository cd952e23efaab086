#include "ErrorFunnel.h"

#include <exception>
#include <new>

#include "Exception.h"

namespace tessaro {
namespace {

constexpr char kForeignError[] = "Unerwarteter Fehler";

TFailureText TextOf(const std::exception_ptr& error, bool forTerminal) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return {forTerminal ? e.TerminalMessage() : e.Message(), e.NamesFile()};
    } catch (const std::bad_alloc&) {
        return {EWin32Error(kErrorNotEnoughMemory).Message()};
    } catch (const std::exception& e) {
        // A library's own error: its description is English, so a German text leads it. It
        // may hold anything, so a terminal gets it escaped as a name is.
        const std::string what = forTerminal ? EscapedName(e.what()) : e.what();
        return {what.empty() ? kForeignError : std::string(kForeignError) + ": " + what};
    } catch (...) {
        return {kForeignError};
    }
}

TFailureText CurrentFailure(bool forTerminal) noexcept {
    try {
        return TextOf(std::current_exception(), forTerminal);
    } catch (...) {
        // Building the text itself failed, which only a machine without any memory left does.
        // The short fixed text still fits in the string's own buffer.
        return {"Fehler"};
    }
}

}  // namespace

std::string CurrentExceptionMessage() noexcept {
    return CurrentFailure(false).message;
}

std::optional<std::string> RunFunnelled(const std::function<void()>& work) noexcept {
    try {
        work();
        return std::nullopt;
    } catch (...) {
        return CurrentExceptionMessage();
    }
}

std::optional<TFailureText> RunFunnelledForTerminal(const std::function<void()>& work) noexcept {
    try {
        work();
        return std::nullopt;
    } catch (...) {
        return CurrentFailure(true);
    }
}

}  // namespace tessaro
