/*
 * Encodes RGBA texels into a PNG in memory and decodes PNG files or byte ranges into RGBA texels
 * through libpng. Both decoders turn their source into a stdio stream and share decode_png_stream.
 * libpng reports failure through record_error, which stores the message in the caller's string and
 * jumps back to the setjmp of the running function, where the libpng structs are freed.
 */
#include "host/png.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "host/file.h"

namespace qorn::host {
namespace {

struct Sink {
    std::vector<std::uint8_t> bytes;
    std::size_t limit = 0;
    bool over = false;
};

void write_bytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    // With a limit of 100 and 96 bytes held, a chunk of 4 is taken and one of 5 ends the encoding.
    if (sink->over || sink->bytes.size() + length > sink->limit) {
        sink->over = true;
        png_error(png, "encoded image exceeds its limit");
    }
    sink->bytes.insert(sink->bytes.end(), data, data + length);
}

// The bytes are already in the vector. A null callback would select libpng's default flush, which
// takes the io pointer for a FILE.
void flush_nothing(png_structp) {}

void record_error(png_structp png, png_const_charp message)
{
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    if (error)
        *error = message;
    // libpng requires that its error handler does not return, so control leaves by the jump.
    png_longjmp(png, 1);
}

void ignore_warning(png_structp, png_const_charp) {}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

} // namespace

std::vector<std::uint8_t> encode_png_rgba(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> pixels, std::size_t limit, std::string& error)
{
    Sink sink;
    sink.limit = limit;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, record_error, ignore_warning);
    if (!png) {
        error = "cannot start the PNG encoder";
        return {};
    }
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows(height);
    // setjmp gives 0 when called and 1 after record_error. The rows vector is built before it, so
    // that a jump from below passes over no construction or destruction of it.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        if (sink.over)
            error = "limit";
        return {};
    }
    png_set_write_fn(png, &sink, write_bytes, flush_nothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Row y starts at y x width x 4: with a width of 10, row 3 starts at byte 120. The pixels must
    // cover height such rows. size_t keeps the product from wrapping at 32 bits.
    for (std::uint32_t y = 0; y < height; ++y)
        rows[y] = const_cast<png_bytep>(pixels.data() + std::size_t{y} * width * 4);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    // A member of a local is not moved implicitly on return, so without the move the whole image
    // would be copied.
    return std::move(sink.bytes);
}

namespace {

bool decode_png_stream(std::FILE* file, bool (*accept)(std::uint32_t, std::uint32_t), std::uint64_t limit,
                       DecodedImage& out, std::string& error)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, record_error, ignore_warning);
    if (!png) {
        error = "cannot start the PNG decoder";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    std::vector<png_bytep> rows;
    // A libpng failure in any later step lands here, even halfway through the rows. The partial
    // texels are dropped, while the size and header_read stay as far as they were set.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        out.pixels.clear();
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.header_read = true;
    // A refusal by the caller counts as success: the error text stays untouched and the pixels are
    // not filled.
    if (!accept(out.width, out.height)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return true;
    }
    // A few bytes of compressed data can declare an enormous image; its size is known before
    // anything is inflated or allocated.
    const std::uint64_t decoded = std::uint64_t{out.width} * out.height * 4;
    // The product is taken in 64 bits: 65536 x 65536 x 4 is 17179869184, which 32 bits would wrap
    // to 0. PNG sides stay below 2^31, so 64 bits suffice.
    if (decoded > limit) {
        error = "the decoded image of " + std::to_string(decoded) + " bytes exceeds the limit of " +
                std::to_string(limit) + " bytes";
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    // Every colour type and depth becomes 8-bit RGBA, opaque where the file has no alpha.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    // Applies to images that still lack alpha after the expansion; existing alpha is kept.
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    // Settles the transformations above, so they must come first. From here a row takes width x 4
    // bytes, as the buffer below assumes.
    png_read_update_info(png, info);
    try {
        out.pixels.assign(std::size_t{out.width} * out.height * 4, 0);
        rows.resize(out.height);
    } catch (const std::bad_alloc&) {
        // Caught here because the libpng structs have no destructor and must be freed by hand.
        out.out_of_memory = true;
        error = "not enough memory for its " + std::to_string(decoded) + " bytes of texels";
        png_destroy_read_struct(&png, &info, nullptr);
        out.pixels.clear();
        return false;
    }
    for (std::uint32_t y = 0; y < out.height; ++y)
        rows[y] = out.pixels.data() + std::size_t{y} * out.width * 4;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

} // namespace

bool decode_png_rgba(const std::filesystem::path& path, bool (*accept)(std::uint32_t, std::uint32_t),
                     std::uint64_t limit, DecodedImage& out, std::string& error)
{
    // An image that a user names is refused unless it is a regular file (open_user_file throws
    // for a folder, a pipe or a device), and a pipe is never waited on.
    File opened = open_user_file(path);
    std::unique_ptr<std::FILE, FileCloser> file(opened.is_open() ? ::fdopen(opened.descriptor(), "rb") : nullptr);
    // Once fdopen succeeds the stream closes the descriptor, so File must give it up. After a
    // failed fdopen File still holds it.
    if (file)
        opened.release();
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    return decode_png_stream(file.get(), accept, limit, out, error);
}

bool decode_png_rgba(std::span<const std::uint8_t> bytes, bool (*accept)(std::uint32_t, std::uint32_t),
                     std::uint64_t limit, DecodedImage& out, std::string& error)
{
    // The decoder reads a stream; the bytes are only read through it.
    std::unique_ptr<std::FILE, FileCloser> file(
        bytes.empty() ? nullptr : ::fmemopen(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), "rb"));
    // Covers empty input, for which fmemopen is not called, as well as a stream that could not be
    // made.
    if (!file) {
        error = "cannot read the image";
        return false;
    }
    return decode_png_stream(file.get(), accept, limit, out, error);
}

} // namespace qorn::host
