#include "platform/graphics/JpegImage.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/graphics/JpegCodec.h"
#include "platform/system/FileStream.h"
#include "platform/system/TargetFile.h"

// jerror.h lists its messages by the library version jpeglib.h (through JpegCodec.h) gives.
#include <jerror.h>

namespace tessaro {
namespace {

std::atomic<TJPEGPixelFormat> defaultPixelFormat{TJPEGPixelFormat::jf24Bit};

constexpr int kReducedColors = 236;
constexpr int kRowsPerRead = 16;

// A decompressor reading kept bytes from memory, destroyed on every path.
struct Decompressor {
    explicit Decompressor(std::span<const std::uint8_t> data) {
        cinfo.err = jpeg::InitErrorManager(errors);
        jpeg::CodecStep(errors, [this] { jpeg_create_decompress(&cinfo); });
        // Memory beyond what one bitmap may take ends decoding with a codec error.
        cinfo.mem->max_memory_to_use = static_cast<long>(MaxBitmapBytes());
        jpeg::InitMemorySource(&cinfo, source, data.data(), data.size());
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    void ReadHeader() {
        jpeg::CodecStep(errors, [this] { jpeg_read_header(&cinfo, TRUE); });
    }

    jpeg::ErrorManager errors{};
    jpeg_decompress_struct cinfo{};
    jpeg::MemorySource source{};
};

// A compressor writing into memory, destroyed on every path.
struct Compressor {
    Compressor() {
        cinfo.err = jpeg::InitErrorManager(errors);
        jpeg::CodecStep(errors, [this] { jpeg_create_compress(&cinfo); });
        destination.Attach(&cinfo);
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg::ErrorManager errors{};
    jpeg_compress_struct cinfo{};
    jpeg::MemoryDestination destination;
};

bool HasFourComponents(const jpeg_decompress_struct& cinfo) {
    return cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
}

// The codec delivers CMYK as Adobe writes it, inverted: each value is 255 minus the ink. With
// inverted inks the colour is ink-free paper times the remaining light.
void CmykRowToBgr(const JSAMPLE* cmyk, std::uint8_t* bgr, unsigned width) {
    for (unsigned x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3];
        bgr[0] = static_cast<std::uint8_t>((cmyk[2] * k + 127) / 255);
        bgr[1] = static_cast<std::uint8_t>((cmyk[1] * k + 127) / 255);
        bgr[2] = static_cast<std::uint8_t>((cmyk[0] * k + 127) / 255);
    }
}

std::vector<TRGBQuad> ColorMapOf(const jpeg_decompress_struct& cinfo) {
    std::vector<TRGBQuad> palette(static_cast<std::size_t>(cinfo.actual_number_of_colors));
    const bool gray = cinfo.out_color_components == 1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const JSAMPLE red = cinfo.colormap[0][i];
        const JSAMPLE green = gray ? red : cinfo.colormap[1][i];
        const JSAMPLE blue = gray ? red : cinfo.colormap[2][i];
        palette[i] = {blue, green, red, 0};
    }
    return palette;
}

}  // namespace

TJPEGPixelFormat DefaultJPEGPixelFormat() {
    return defaultPixelFormat.load();
}
void SetDefaultJPEGPixelFormat(TJPEGPixelFormat format) {
    defaultPixelFormat.store(format);
}

TJPEGImage::TJPEGImage() {
    settings_.pixelFormat = DefaultJPEGPixelFormat();
}

void TJPEGImage::ForgetPicture() {
    bitmap_.reset();
    width_ = height_ = 0;
    grayscale_ = multipleScans_ = false;
}

std::uint8_t* TJPEGImage::AllocateData(std::size_t size) {
    data_ = PixelMemory();
    dataSize_ = 0;
    if (size == 0)
        return nullptr;
    data_ = PixelMemory::Allocate(size);
    if (!data_)
        throw EWin32Error(kErrorNotEnoughMemory);
    dataSize_ = size;
    return data_.Data();
}

void TJPEGImage::LoadFromFile(const std::filesystem::path& path) {
    TFileStream stream(path);
    if (stream.Size() > MaxBitmapBytes())
        throw EWin32Error(kErrorNotEnoughMemory);
    const auto size = static_cast<std::size_t>(stream.Size());
    ForgetPicture();
    stream.ReadBuffer(AllocateData(size), size);
    if (size > 0)
        ReadHeader();
}

void TJPEGImage::LoadFromBytes(std::span<const std::uint8_t> bytes) {
    ForgetPicture();
    std::copy(bytes.begin(), bytes.end(), AllocateData(bytes.size()));
    if (!bytes.empty())
        ReadHeader();
}

void TJPEGImage::ReadHeader() {
    Decompressor decompressor(Data());
    decompressor.ReadHeader();
    const jpeg_decompress_struct& cinfo = decompressor.cinfo;
    width_ = static_cast<int>(cinfo.image_width);
    height_ = static_cast<int>(cinfo.image_height);
    grayscale_ = cinfo.num_components == 1;
    multipleScans_ = jpeg_has_multiple_scans(&decompressor.cinfo);
}

std::shared_ptr<const TBitmap> TJPEGImage::Bitmap() {
    if (!bitmap_)
        bitmap_ = std::make_shared<const TBitmap>(Decode());
    return bitmap_;
}

namespace {

// Keeps the rows in a bitmap, the codec writing straight into its rows.
class BitmapSink : public TJPEGRowSink {
  public:
    void Begin(int width, int height, TPixelFormat format) override {
        bitmap_ = TBitmap(width, height, format);
    }
    void SetPalette(std::vector<TRGBQuad> palette) override {
        bitmap_.SetPalette(std::move(palette));
    }
    std::uint8_t* Row(int y) override { return bitmap_.ScanLine(y); }
    void RowDone(int) override {}
    TBitmap Take() { return std::move(bitmap_); }

  private:
    TBitmap bitmap_;
};

}  // namespace

TBitmap TJPEGImage::Decode() const {
    BitmapSink sink;
    DecodeInto(sink);
    return sink.Take();
}

void TJPEGImage::DecodeInto(TJPEGRowSink& sink) const {
    Decompressor decompressor(Data());
    jpeg_decompress_struct& cinfo = decompressor.cinfo;
    decompressor.ReadHeader();
    // Arithmetic-coded files are not decoded, though this codec could.
    if (cinfo.arith_code)
        throw EJPEG(ClassicJpegMessageNumber(JERR_ARITH_NOTIMPL));

    cinfo.scale_num = cinfo.scale_denom = 1;
    cinfo.do_block_smoothing = settings_.smoothing;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = TRUE;
    const bool fourComponents = HasFourComponents(cinfo);
    const bool reduceColors =
        !fourComponents &&
        (settings_.pixelFormat == TJPEGPixelFormat::jf8Bit || cinfo.num_components == 1);
    if (fourComponents) {
        cinfo.out_color_space = JCS_CMYK;
    } else if (reduceColors) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kReducedColors;
        cinfo.dither_mode = JDITHER_FS;
    } else {
        // The same values as the codec's RGB output, in the order bitmap rows store them.
        cinfo.out_color_space = JCS_EXT_BGR;
    }

    // The rows' home is made before the codec allocates, so an oversized picture fails early.
    sink.Begin(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
               reduceColors ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    std::vector<JSAMPLE> cmykRows(fourComponents ? 4 * std::size_t{cinfo.image_width} * kRowsPerRead
                                                 : 0);
    jpeg::CodecStep(decompressor.errors, [&] { jpeg_start_decompress(&cinfo); });
    if (reduceColors)
        sink.SetPalette(ColorMapOf(cinfo));

    std::array<JSAMPROW, kRowsPerRead> rows{};
    while (cinfo.output_scanline < cinfo.output_height) {
        const auto first = static_cast<int>(cinfo.output_scanline);
        const int count =
            std::min<int>(kRowsPerRead, static_cast<int>(cinfo.output_height) - first);
        for (int i = 0; i < count; ++i)
            rows[i] = fourComponents ? cmykRows.data() + 4 * std::size_t{cinfo.image_width} * i
                                     : sink.Row(first + i);
        JDIMENSION got = 0;
        jpeg::CodecStep(decompressor.errors, [&] {
            got = jpeg_read_scanlines(&cinfo, rows.data(), static_cast<JDIMENSION>(count));
        });
        if (got == 0)
            break;
        for (int i = 0; i < static_cast<int>(got); ++i) {
            if (fourComponents)
                CmykRowToBgr(rows[i], sink.Row(first + i), cinfo.output_width);
            sink.RowDone(first + i);
        }
    }
    jpeg::CodecStep(decompressor.errors, [&] { jpeg_finish_decompress(&cinfo); });
}

void TJPEGImage::Assign(std::shared_ptr<const TBitmap> bitmap) {
    AllocateData(0);
    bitmap_ = std::move(bitmap);
    width_ = bitmap_ ? bitmap_->Width() : 0;
    height_ = bitmap_ ? bitmap_->Height() : 0;
    grayscale_ = settings_.grayscale;
    multipleScans_ = settings_.progressiveEncoding;
}

void TJPEGImage::Compress() {
    AllocateData(0);
    if (!bitmap_ || bitmap_->Empty())
        return;
    const TBitmap& bitmap = *bitmap_;

    Compressor compressor;
    jpeg_compress_struct& cinfo = compressor.cinfo;
    cinfo.image_width = static_cast<JDIMENSION>(bitmap.Width());
    cinfo.image_height = static_cast<JDIMENSION>(bitmap.Height());
    cinfo.input_components = 3;
    // Rows go to the codec as bitmaps store them, blue first; the codec reads the same red,
    // green and blue values from them as from RGB rows, so the file is the same.
    cinfo.in_color_space = JCS_EXT_BGR;
    const int quality = settings_.compressionQuality;
    jpeg::CodecStep(compressor.errors, [&] {
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
    });

    if (bitmap.PixelFormat() == TPixelFormat::pf24bit) {
        std::vector<JSAMPROW> rows(bitmap.Height());
        for (int y = 0; y < bitmap.Height(); ++y)
            rows[y] = const_cast<JSAMPROW>(bitmap.ScanLine(y));
        jpeg::CodecStep(compressor.errors, [&] {
            while (cinfo.next_scanline < cinfo.image_height)
                jpeg_write_scanlines(&cinfo, rows.data() + cinfo.next_scanline,
                                     cinfo.image_height - cinfo.next_scanline);
        });
    } else {
        // Other formats are converted one row at a time instead of through a whole copy.
        std::vector<JSAMPLE> row(3 * std::size_t{cinfo.image_width});
        JSAMPROW rowPointer = row.data();
        for (int y = 0; y < bitmap.Height(); ++y) {
            bitmap.ConvertRowTo24Bit(y, row.data());
            jpeg::CodecStep(compressor.errors,
                            [&] { jpeg_write_scanlines(&cinfo, &rowPointer, 1); });
        }
    }
    jpeg::CodecStep(compressor.errors, [&] { jpeg_finish_compress(&cinfo); });
    const std::uint8_t* bytes = compressor.destination.Data();
    const std::size_t size = compressor.destination.Size();
    std::copy(bytes, bytes + size, AllocateData(size));
}

void TJPEGImage::SaveToFile(const std::filesystem::path& path) {
    TTargetFile target(path);
    if (dataSize_ == 0)
        Compress();
    target.WriteBuffer(data_.Data(), dataSize_);
    target.Commit();
}

}  // namespace tessaro
