#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/system/TargetFile.h"

namespace tessaro::conversion {

// The raster a PCX file holds: the picture padded with white to a width that is a multiple of
// 32 and a height that is a multiple of 16.
std::int64_t PaddedPcxWidth(std::int64_t width);
std::int64_t PaddedPcxHeight(std::int64_t height);

// A picture wider or taller than 65536 pixels does not fit the header's 16-bit fields: fails
// with EInvalidGraphic, before any pixel is worked on.
void CheckPcxSize(std::int64_t width, std::int64_t height);

// Writes a one-bit PCX file (version 5, one plane, every data byte run-length coded as a run of
// one) row by row, top row first: the caller fills Line() with a row's data (run bytes and
// pixel bytes, a set bit white) and writes it; the white rows of the margin follow at Finish().
// Only one line is ever held, so the memory needed does not grow with the picture's height.
class TPcxWriter {
  public:
    // Checks the size (CheckPcxSize), creates the temporary target and writes the header.
    TPcxWriter(const std::filesystem::path& path, int width, int height);

    // Room for one line of the padded raster, 2 x bytes per line. The bytes past the picture's
    // own are white and stay so: a row only ever writes its own.
    std::uint8_t* Line() { return line_.data(); }
    void WriteLine();
    // Adds the white rows below the picture and hands over the complete file, not yet in place
    // under its final name. EFCreateError here when the target could not be created.
    TTargetFile Finish();

  private:
    void Write(const std::uint8_t* bytes, std::size_t count);

    std::int64_t height_;
    std::int64_t rowsWritten_ = 0;
    std::optional<TTargetFile> target_;
    // A target that cannot be created fails only once the source has been read through, so a
    // damaged source reports its own error first, as when the whole picture was loaded first.
    std::exception_ptr createError_;
    std::vector<std::uint8_t> line_;
};

}  // namespace tessaro::conversion
