#include "platform/graphics/JpegImage.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "platform/graphics/JpegCodec.h"
#include "platform/system/Exception.h"
#include "platform/system/FileStream.h"
#include "platform/system/TargetFile.h"

// jerror.h lists its messages by the library version jpeglib.h (through JpegCodec.h) gives.
#include <jerror.h>

namespace tessaro {
namespace {

std::atomic<TJPEGPixelFormat> defaultPixelFormat{TJPEGPixelFormat::jf24Bit};

constexpr int kReducedColors = 236;

}  // namespace

// What a picture was loaded from: an open file, read in blocks as the codec asks, or bytes kept
// in memory.
struct TJPEGImage::Input {
    std::unique_ptr<TFileStream> file;
    std::vector<std::uint8_t> bytes;

    std::uint64_t Size() const { return file ? file->Size() : bytes.size(); }
};

namespace {

// A decompressor reading a picture's input, destroyed on every path.
struct Decompressor {
    // Reads from `file`, or from `bytes` when there is no file.
    Decompressor(TFileStream* file, std::span<const std::uint8_t> bytes) {
        cinfo.err = jpeg::InitErrorManager(errors);
        try {
            jpeg::CodecStep(errors, [this] { jpeg_create_decompress(&cinfo); });
        } catch (...) {
            // A half-made decompressor may already hold memory.
            jpeg_destroy_decompress(&cinfo);
            throw;
        }
        LimitPool(TMemoryBudget::Remaining());
        jpeg::InstallScanLimit(&cinfo, scanLimit);
        if (file)
            jpeg::InitFileSource(&cinfo, source, *file);
        else
            jpeg::InitMemorySource(&cinfo, source, bytes);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Whether the file has several scans can only be asked once its header was read, so both
    // happen in one guarded step.
    void ReadHeader() {
        jpeg::CodecStep(errors, [this] {
            jpeg_read_header(&cinfo, TRUE);
            multipleScans = jpeg_has_multiple_scans(&cinfo);
        });
    }

    // Memory beyond `bytes` ends decoding with a codec error. The codec reads 0 as no limit at
    // all, so at least one byte is left to it.
    void LimitPool(std::uint64_t bytes) {
        cinfo.mem->max_memory_to_use = static_cast<long>(std::max<std::uint64_t>(bytes, 1));
    }

    jpeg::ErrorManager errors{};
    jpeg_decompress_struct cinfo{};
    jpeg::ScanLimit scanLimit{};
    jpeg::BlockSource source{};
    bool multipleScans = false;
};

// A compressor writing through a fixed buffer into a target file, destroyed on every path.
struct Compressor {
    explicit Compressor(TTargetFile& target) {
        cinfo.err = jpeg::InitErrorManager(errors);
        try {
            jpeg::CodecStep(errors, [this] { jpeg_create_compress(&cinfo); });
        } catch (...) {
            jpeg_destroy_compress(&cinfo);
            throw;
        }
        cinfo.mem->max_memory_to_use =
            static_cast<long>(std::max<std::uint64_t>(TMemoryBudget::Remaining(), 1));
        jpeg::InitFileDestination(&cinfo, destination, target);
    }
    ~Compressor() { jpeg_destroy_compress(&cinfo); }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    jpeg::ErrorManager errors{};
    jpeg_compress_struct cinfo{};
    jpeg::FileDestination destination{};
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

TJPEGImage::~TJPEGImage() = default;
TJPEGImage::TJPEGImage(TJPEGImage&&) noexcept = default;
TJPEGImage& TJPEGImage::operator=(TJPEGImage&&) noexcept = default;

void TJPEGImage::ForgetPicture() {
    input_.reset();
    bitmap_.reset();
    width_ = height_ = 0;
    grayscale_ = multipleScans_ = false;
}

void TJPEGImage::LoadFromFile(const std::filesystem::path& path) {
    auto input = std::make_unique<Input>();
    input->file = std::make_unique<TFileStream>(path);
    ForgetPicture();
    input_ = std::move(input);
    if (input_->Size() > 0)
        ReadHeader();
}

void TJPEGImage::LoadFromBytes(std::span<const std::uint8_t> bytes) {
    auto input = std::make_unique<Input>();
    input->bytes.assign(bytes.begin(), bytes.end());
    ForgetPicture();
    input_ = std::move(input);
    if (!bytes.empty())
        ReadHeader();
}

void TJPEGImage::ReadHeader() {
    Decompressor decompressor(input_->file.get(), input_->bytes);
    decompressor.ReadHeader();
    const jpeg_decompress_struct& cinfo = decompressor.cinfo;
    width_ = static_cast<int>(cinfo.image_width);
    height_ = static_cast<int>(cinfo.image_height);
    grayscale_ = cinfo.num_components == 1;
    multipleScans_ = decompressor.multipleScans;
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

constexpr int kRowsPerBand = 16;

}  // namespace

TBitmap TJPEGImage::Decode() const {
    BitmapSink sink;
    DecodeInto(sink);
    return sink.Take();
}

void TJPEGImage::DecodeInto(TJPEGRowSink& sink) const {
    // The sink's rows and the codec share what is left of the caller's limit, also where no
    // conversion opened a budget.
    const TMemoryBudget budget;
    // A picture never loaded decodes as an empty file.
    Decompressor decompressor(
        input_ ? input_->file.get() : nullptr,
        input_ ? std::span<const std::uint8_t>(input_->bytes) : std::span<const std::uint8_t>());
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
        // For a colour file the codec's two-pass selection keeps the whole picture in its own
        // pool, held to the limit below, and hands the rows out only in its final pass; the
        // rows still stream from there.
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = kReducedColors;
        cinfo.dither_mode = JDITHER_FS;
    } else {
        // The same values as the codec's RGB output, in the order bitmap rows store them.
        cinfo.out_color_space = JCS_EXT_BGR;
    }

    // A bomb fails here, before the codec allocates anything for the picture.
    const TMemoryCharge decodeMemory =
        jpeg::ChargeDecode(&cinfo, reduceColors ? 1 : 3, input_ ? input_->Size() : 0);
    // The rows' home is made before the codec allocates, so an oversized picture fails early.
    sink.Begin(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
               reduceColors ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
    // One budget: the codec's pool gets what the sink's memory leaves of the limit.
    decompressor.LimitPool(decodeMemory.Bytes() + TMemoryBudget::Remaining());

    const std::size_t cmykRowBytes = 4 * std::size_t{cinfo.image_width};
    std::vector<JSAMPLE> cmykRows(fourComponents ? cmykRowBytes * kRowsPerBand : 0);
    jpeg::CodecStep(decompressor.errors, [&] { jpeg_start_decompress(&cinfo); });
    if (reduceColors)
        sink.SetPalette(ColorMapOf(cinfo));
    sink.Started();

    std::array<JSAMPROW, kRowsPerBand> rows{};
    const auto height = static_cast<int>(cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Up to the end of the current band of 16 rows, so that a sink can collect whole bands.
        const auto first = static_cast<int>(cinfo.output_scanline);
        const int count = std::min((first / kRowsPerBand + 1) * kRowsPerBand, height) - first;
        for (int i = 0; i < count; ++i)
            rows[static_cast<std::size_t>(i)] =
                fourComponents ? cmykRows.data() + cmykRowBytes * static_cast<std::size_t>(i)
                               : sink.Row(first + i);
        JDIMENSION got = 0;
        jpeg::CodecStep(decompressor.errors, [&] {
            got = jpeg_read_scanlines(&cinfo, rows.data(), static_cast<JDIMENSION>(count));
        });
        if (got == 0)
            break;
        for (int i = 0; i < static_cast<int>(got); ++i) {
            if (fourComponents)
                CmykRowToBgr(rows[static_cast<std::size_t>(i)], sink.Row(first + i),
                             cinfo.output_width);
            sink.RowDone(first + i);
        }
    }
    jpeg::CodecStep(decompressor.errors, [&] { jpeg_finish_decompress(&cinfo); });
}

void TJPEGImage::Compress(TJPEGRowSource& source, TTargetFile& target) const {
    if (source.Width() == 0 || source.Height() == 0)
        return;
    // On the heap: the compressor carries its 64 KiB output buffer.
    const auto compressor = std::make_unique<Compressor>(target);
    jpeg_compress_struct& cinfo = compressor->cinfo;
    cinfo.image_width = static_cast<JDIMENSION>(source.Width());
    cinfo.image_height = static_cast<JDIMENSION>(source.Height());
    cinfo.input_components = 3;
    // Rows go to the codec as bitmaps store them, blue first; the codec reads the same red,
    // green and blue values from them as from RGB rows, so the file is the same.
    cinfo.in_color_space = JCS_EXT_BGR;
    const int quality = settings_.compressionQuality;
    jpeg::CodecStep(compressor->errors, [&] {
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        jpeg_start_compress(&cinfo, TRUE);
    });
    for (int y = 0; y < source.Height(); ++y) {
        // Read outside the codec step: the source may raise.
        auto* row = const_cast<JSAMPROW>(source.NextRow());
        jpeg::CodecStep(compressor->errors, [&] { jpeg_write_scanlines(&cinfo, &row, 1); });
    }
    jpeg::CodecStep(compressor->errors, [&] { jpeg_finish_compress(&cinfo); });
}

}  // namespace tessaro
