#include "PngEncoder.h"

#include <csetjmp>
#include <png.h>
#include <vector>

namespace
{
/** The image as PNG rows: 8-bit RGBA, alpha straight as PNG has it (the framework's pixels are
    premultiplied). */
std::vector<png_byte> rgbaRows (const juce::Image& argb)
{
    const auto width = argb.getWidth();
    const auto height = argb.getHeight();
    std::vector<png_byte> rgba (static_cast<size_t> (width) * static_cast<size_t> (height) * 4);
    const juce::Image::BitmapData pixels (argb, juce::Image::BitmapData::readOnly);
    auto* out = rgba.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            auto pixel = *reinterpret_cast<const juce::PixelARGB*> (pixels.getPixelPointer (x, y));
            pixel.unpremultiply();
            *out++ = pixel.getRed();
            *out++ = pixel.getGreen();
            *out++ = pixel.getBlue();
            *out++ = pixel.getAlpha();
        }
    return rgba;
}

/** Deflates rows into png; false on any error of the library, which reports them by a long
    jump back here: nothing between setjmp and a failing call owns anything to destroy. */
bool write (png_structp writer, png_infop info, const std::vector<png_byte>& rgba, png_uint_32 width, png_uint_32 height)
{
    if (setjmp (png_jmpbuf (writer)) != 0)
        return false;
    png_set_IHDR (writer, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_sRGB (writer, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_filter (writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_write_info (writer, info);
    for (png_uint_32 y = 0; y < height; ++y)
        png_write_row (writer, rgba.data() + static_cast<size_t> (y) * width * 4);
    png_write_end (writer, info);
    return true;
}
} // namespace

juce::MemoryBlock pngencoder::encode (const juce::Image& image)
{
    if (! image.isValid())
        return {};
    const auto rgba = rgbaRows (image.convertedToFormat (juce::Image::ARGB));

    auto* writer = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    auto* info = writer != nullptr ? png_create_info_struct (writer) : nullptr;
    juce::MemoryOutputStream png;
    const auto append = [] (png_structp to, png_bytep bytes, size_t count) {
        static_cast<juce::MemoryOutputStream*> (png_get_io_ptr (to))->write (bytes, count);
    };
    bool written = false;
    if (info != nullptr)
    {
        png_set_write_fn (writer, &png, append, nullptr);
        written = write (writer, info, rgba, static_cast<png_uint_32> (image.getWidth()), static_cast<png_uint_32> (image.getHeight()));
    }
    png_destroy_write_struct (&writer, info != nullptr ? &info : nullptr);
    return written ? png.getMemoryBlock() : juce::MemoryBlock();
}
