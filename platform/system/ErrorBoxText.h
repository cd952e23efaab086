#pragma once

#include <string>

namespace tessaro {

// The text of the standard error box for an exception's message: a full stop is appended when
// the message is not empty and its last character's code lies above that of ".", so a message
// ending in a letter or digit gets one and one ending in ".", "!", ")", ",", "-" or a blank
// does not. The window and the command line both show failures through this.
std::string ErrorBoxText(const std::string& message);

}  // namespace tessaro
