#include "Exception.h"

#include <cerrno>
#include <cstdint>

namespace tessaro {
namespace {

std::string Substitute(const char* format, const std::string& value) {
    std::string text(format);
    text.replace(text.find("%s"), 2, value);
    return text;
}

std::string Substitute(const char* format, int value) {
    std::string text(format);
    text.replace(text.find("%d"), 2, std::to_string(value));
    return text;
}

// The German texts of the few system codes a user can meet here; any other code is shown
// with its number alone.
std::string SystemErrorText(int code) {
    switch (code) {
        case kErrorFileNotFound:
            return "Das System kann die angegebene Datei nicht finden.";
        case kErrorPathNotFound:
            return "Das System kann den angegebenen Pfad nicht finden.";
        case kErrorTooManyOpenFiles:
            return "Das System kann die Datei nicht öffnen.";
        case kErrorAccessDenied:
            return "Zugriff verweigert";
        case kErrorNotEnoughMemory:
            return "Nicht genügend Speicher verfügbar, um diesen Befehl auszuführen.";
        default:
            return Substitute("Unbekannter Fehler %d", code);
    }
}

std::string InOutErrorText(int code) {
    switch (code) {
        case kErrorFileNotFound:
            return "Datei nicht gefunden";
        case kErrorPathNotFound:
            return "Ungültiger Dateiname";
        case kErrorTooManyOpenFiles:
            return "Zu viele Dateien geöffnet";
        case kErrorAccessDenied:
            return "Dateizugriff verweigert";
        default:
            return Substitute("I/O-Fehler %d", code);
    }
}

// The bytes of a printable UTF-8 character at the front of `text`, or 0 where its first byte
// must be escaped: a control character (C0, DEL or C1), or a byte that starts no valid UTF-8
// sequence (overlong, a surrogate, beyond U+10FFFF, cut short).
std::size_t PrintableCharacter(std::string_view text) {
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return lead >= 0x20 && lead != 0x7F ? 1 : 0;
    const std::size_t length = lead >= 0xF0 && lead < 0xF5   ? 4
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xC2 && lead < 0xE0 ? 2
                                                             : 0;
    if (length == 0 || text.size() < length)
        return 0;
    char32_t code = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (next & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000) || code < 0xA0)
        return 0;
    return length;
}

void AppendEscapedByte(std::string& text, unsigned char byte) {
    static constexpr char kNamed[] = "abtnvfr";  // \a (7) to \r (13)
    if (byte >= 7 && byte <= 13) {
        text += '\\';
        text += kNamed[byte - 7];
        return;
    }
    const char octal[] = {'\\', static_cast<char>('0' + (byte >> 6)),
                          static_cast<char>('0' + ((byte >> 3) & 7)),
                          static_cast<char>('0' + (byte & 7))};
    text.append(octal, sizeof octal);
}

}  // namespace

std::string EscapedName(std::string_view name) {
    bool plain = true;
    for (std::string_view rest = name; !rest.empty() && plain;) {
        const std::size_t length = PrintableCharacter(rest);
        plain = length > 0;
        rest.remove_prefix(length);
    }
    if (plain)
        return std::string(name);
    std::string text;
    // Which quoting is open: none, '...' or $'...'.
    enum class TQuote : std::uint8_t { None, Plain, Escaped } open = TQuote::None;
    auto switchTo = [&](TQuote wanted) {
        if (open == wanted)
            return;
        if (open != TQuote::None)
            text += '\'';
        text += wanted == TQuote::Plain ? "'" : "$'";
        open = wanted;
    };
    while (!name.empty()) {
        const std::size_t length = PrintableCharacter(name);
        if (length == 0) {
            switchTo(TQuote::Escaped);
            AppendEscapedByte(text, static_cast<unsigned char>(name[0]));
            name.remove_prefix(1);
        } else if (name[0] == '\'') {
            // A quote cannot stand inside '...'; outside it, a backslash takes it literally.
            if (open != TQuote::None)
                text += '\'';
            open = TQuote::None;
            text += "\\'";
            name.remove_prefix(1);
        } else {
            switchTo(TQuote::Plain);
            text.append(name.substr(0, length));
            name.remove_prefix(length);
        }
    }
    if (open != TQuote::None)
        text += '\'';
    return text;
}

Exception::Exception(const char* format, const std::string& name, bool namesFile)
    : message_(Substitute(format, name)), namesFile_(namesFile) {
    std::string escaped = EscapedName(name);
    if (escaped != name)
        terminalMessage_ = Substitute(format, escaped);
}

EFOpenError::EFOpenError(const std::filesystem::path& path)
    : Exception("Datei %s kann nicht geöffnet werden", path.string(), true) {}

EFCreateError::EFCreateError(const std::filesystem::path& path)
    : Exception("Datei %s kann nicht erstellt werden", path.string(), true) {}

ETempFolderError::ETempFolderError(const std::filesystem::path& path)
    : Exception("Temporärer Ordner %s kann nicht geöffnet werden", path.string(), true) {}

EJPEG::EJPEG(int number)
    : EInvalidGraphic(Substitute("JPEG-Fehler #%d", number)), number_(number) {}

EWin32Error::EWin32Error(int code)
    : Exception(Substitute("Fehler von Win32. Code: %d.", code) + "\n" + SystemErrorText(code)),
      code_(code) {}

EInOutError::EInOutError(int code) : Exception(InOutErrorText(code)), code_(code) {}

int SystemErrorCodeFromErrno(int errnoValue) {
    switch (errnoValue) {
        case ENOENT:
            return kErrorFileNotFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
            return kErrorAccessDenied;
        case ENOMEM:
            return kErrorNotEnoughMemory;
        case ENOMEDIUM:
            return 21;  // the device is not ready
        case EIO:
            return 1117;  // an I/O device error
        default:
            // No system code of its own: the errno value stands in, which never collides
            // with the codes above for the calls that report here.
            return errnoValue;
    }
}

}  // namespace tessaro
