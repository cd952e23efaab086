#include "ErrorFunnel.h"

#include <exception>
#include <new>

#include "Exception.h"

namespace tessaro {
namespace {

constexpr char kForeignError[] = "Unerwarteter Fehler";

std::string MessageOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& e) {
        return e.Message();
    } catch (const std::bad_alloc&) {
        return EWin32Error(kErrorNotEnoughMemory).Message();
    } catch (const std::exception& e) {
        // A library's own error: its description is English, so a German text leads it.
        const std::string what = e.what();
        return what.empty() ? kForeignError : std::string(kForeignError) + ": " + what;
    } catch (...) {
        return kForeignError;
    }
}

}  // namespace

std::string CurrentExceptionMessage() noexcept {
    try {
        return MessageOf(std::current_exception());
    } catch (...) {
        // Building the text itself failed, which only a machine without any memory left does.
        // The short fixed text still fits in the string's own buffer.
        return "Fehler";
    }
}

std::optional<std::string> RunFunnelled(const std::function<void()>& work) noexcept {
    try {
        work();
        return std::nullopt;
    } catch (...) {
        return CurrentExceptionMessage();
    }
}

}  // namespace tessaro
