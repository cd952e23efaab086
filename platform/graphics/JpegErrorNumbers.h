#pragma once

namespace tessaro {

// The number a codec message carries in the classic release-6 numbering, which the program's
// "JPEG-Fehler #%d" messages use. The installed libjpeg numbers its messages differently, so
// the translation goes by the message's name.
int ClassicJpegMessageNumber(int installedMessageCode);

}  // namespace tessaro
