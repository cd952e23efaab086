/*
 * Sorts a stored exception by rethrowing it inside a try block and letting the handlers pick by
 * type; both functions need a non-null exception_ptr.
 */
#include "Shortage.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "Exception.h"

namespace tessaro {

bool MayComeFromShortage(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const EFOpenError&) {
        return true;
    } catch (const EFCreateError&) {
        return true;
    } catch (const EWriteError&) {
        return true;
    } catch (const EWin32Error&) {
        return true;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::system_error&) {
        return true;
    } catch (...) {
        return false;
    }
}

void RethrowInGerman(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::system_error& e) {
        // A thread that cannot be started reports EAGAIN, which here counts as lack of memory;
        // failures of other types match no handler and pass on unchanged.
        const int code = e.code().value();
        if (code == EAGAIN || code == ENOMEM)
            throw EWin32Error(kErrorNotEnoughMemory);
        throw EWin32Error(SystemErrorCodeFromErrno(code));
    }
}

}  // namespace tessaro
