#pragma once

// The glue between libjpeg and the JPEG picture: the error manager that turns codec errors
// into EJPEG, the progress monitor that limits the scans of a file, and the source and
// destination managers. Internal to the graphics room.
//
// libjpeg reports an error by calling error_exit, which must not return. Ours jumps back with
// longjmp into RunCodecStep, a small C-style function, so the jump never crosses a C++ frame
// with a destructor; CodecStep turns the result into an exception afterwards.
//
// Each of our managers starts with the codec's own structure as its first member, so the
// pointer the codec hands to a callback leads back to the whole manager.

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <type_traits>

// jpeglib.h uses FILE and size_t without including their headers.
#include <jpeglib.h>

#include "platform/graphics/JpegErrorNumbers.h"
#include "platform/system/Exception.h"
#include "platform/system/ProcessMemory.h"

namespace tessaro {
class TFileStream;
class TLateTarget;
}  // namespace tessaro

namespace tessaro::jpeg {

struct TErrorManager {
    jpeg_error_mgr pub{};
    std::jmp_buf jump{};
    // An exception of our own raised inside a codec callback (a failed read or write). It cannot
    // travel through the codec's C frames, so the callback keeps it here and ends the codec
    // step with a codec error; CodecStep then throws this instead of the codec's number.
    std::exception_ptr pending;
};

// Installs our error handling: every error jumps back, warnings and traces are ignored.
jpeg_error_mgr* InitErrorManager(TErrorManager& errors);

// Runs `step(context)`; returns -1 when it finished, else the codec's message code.
int RunCodecStep(TErrorManager& errors, void (*step)(void*), void* context) noexcept;

// Raises the exception a codec step ended with: the one a callback kept, else EJPEG with the
// classic message number of `code`.
[[noreturn]] void ThrowCodecError(TErrorManager& errors, int code);

// Runs a step of codec calls; a codec error becomes EJPEG with the classic message number.
// The step must only call the codec and touch plain data: a jump out of it skips its frame,
// which is harmless only while nothing in it has a destructor to run.
template <class Step>
void CodecStep(TErrorManager& errors, Step&& step) {
    using TStepType = std::remove_reference_t<Step>;
    static_assert(std::is_trivially_destructible_v<TStepType>,
                  "a codec step is left by longjmp and must have nothing to destroy");
    const int code = RunCodecStep(
        errors, [](void* context) { (*static_cast<TStepType*>(context))(); }, &step);
    if (code >= 0)
        ThrowCodecError(errors, code);
}

// The most scans a file may have, as libjpeg-turbo's own tools limit them (-maxscans): every
// scan of a progressive file is a pass over the coefficients it covers, so a small file of many
// tiny scans would otherwise cost minutes.
inline constexpr int kMaxScans = 500;

// The most 8 x 8 blocks the scans of one file may visit together. A scan costs in proportion
// to the blocks it covers, so the number of scans a file may have shrinks as its picture
// grows: 500 scans of a 12-megapixel gray picture, or 25 of a 256-megapixel one, cost about
// half a second on one core even when they hold no data at all. Real progressive files have
// about ten scans and stay far below it (a 100-megapixel colour photo visits 13 million
// blocks).
inline constexpr std::uint64_t kMaxScanBlocks = 100'000'000;

// Ends decoding with JERR_IMAGE_TOO_BIG when the file starts a scan beyond kMaxScans or one
// that would take the blocks visited beyond kMaxScanBlocks.
struct TScanLimit {
    jpeg_progress_mgr pub;
    int scansCounted;             // the scans whose blocks are counted
    std::uint64_t blocksVisited;  // by those scans
};
void InstallScanLimit(j_decompress_ptr cinfo, TScanLimit& limit);

// What a decode holds at once, in bytes, besides its rows: for a file of several scans the
// coefficients of all components, two bytes each, held whole until the last scan is read; for a
// colour picture reduced to 236 colours the whole picture the colour selection looks at twice.
// To be asked once the header is read and the output is chosen.
std::uint64_t WholeBuffersOfDecode(j_decompress_ptr cinfo);

// The size rule for a decode, once its header is read and its output chosen: what it holds
// (its output pixels of `outputBytesPerPixel` each and WholeBuffersOfDecode) is held to what
// its file of `fileSize` bytes can plausibly claim (CheckPlausibleDecodeSize), and the memory
// the codec will take for it is charged to the conversion's `memory`, waiting for it where
// other conversions hold it. EWin32Error (not enough memory) when either fails, before the codec
// allocates anything for the picture. The charge is to be held until the decode ends, and the
// codec's pool given at least its bytes.
TMemoryCharge ChargeDecode(j_decompress_ptr cinfo, unsigned outputBytesPerPixel,
                           std::uint64_t fileSize, TConversionMemory& memory);

// Feeds compressed bytes to the decompressor in blocks of 64 KiB, read from an open file as the
// codec asks for them: a 5 MB photo takes 80 reads, where blocks of 4096 bytes took 1,300. When
// they end before the codec is done, an end-of-image marker is supplied, so a truncated file
// decodes as far as it goes; an empty input is the codec's "empty input file" error. A failed
// read ends the codec step with it.
//
// The block itself is left uninitialized: the codec reads only bytes a read has put there, and
// zeroing 64 KiB for every file touched 16 pages where a small picture needs one.
struct TBlockSource {
    static constexpr std::size_t kBlockSize = std::size_t{1} << 16;

    jpeg_source_mgr pub{};
    TFileStream* file = nullptr;
    std::uint64_t offset = 0;  // where the next block starts in the file
    bool anyData = false;      // whether any byte was delivered
    JOCTET block[kBlockSize];
};
void InitFileSource(j_decompress_ptr cinfo, TBlockSource& source, TFileStream& file);

// Writes the compressor's output through one fixed buffer into a target, front to back. The
// buffer is left uninitialized, as TBlockSource's block is: only what the codec wrote is written.
struct TFileDestination {
    static constexpr std::size_t kBufferSize = 1 << 16;

    jpeg_destination_mgr pub{};
    TLateTarget* target = nullptr;
    JOCTET buffer[kBufferSize];
};
void InitFileDestination(j_compress_ptr cinfo, TFileDestination& destination, TLateTarget& target);

}  // namespace tessaro::jpeg
