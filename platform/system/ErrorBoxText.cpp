#include "ErrorBoxText.h"

namespace tessaro {

std::string ErrorBoxText(const std::string& message) {
    // Compared as unsigned bytes: the last byte of a multi-byte UTF-8 character lies above
    // "." as the character itself would in the single-byte code page.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + ".";
    }
    return message;
}

}  // namespace tessaro
