#include "Exception.h"

#include <cerrno>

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

}  // namespace

EFOpenError::EFOpenError(const std::filesystem::path& path)
    : Exception(Substitute("Datei %s kann nicht geöffnet werden", path.string())) {}

EFCreateError::EFCreateError(const std::filesystem::path& path)
    : Exception(Substitute("Datei %s kann nicht erstellt werden", path.string())) {}

ETempFolderError::ETempFolderError(const std::filesystem::path& path)
    : Exception(Substitute("Temporärer Ordner %s kann nicht geöffnet werden", path.string())) {}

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
