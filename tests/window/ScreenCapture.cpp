#include "ScreenCapture.h"

namespace
{
    // The dump starts with these 32-bit big-endian fields, then the window's
    // name, a colour table and the rows of pixels.
    enum HeaderField
    {
        headerSize,
        fileVersion,
        pixmapFormat,
        pixmapDepth,
        pixmapWidth,
        pixmapHeight,
        xOffset,
        byteOrder,
        bitmapUnit,
        bitmapBitOrder,
        bitmapPad,
        bitsPerPixel,
        bytesPerLine,
        visualClass,
        redMask,
        greenMask,
        blueMask,
        bitsPerRgb,
        colourMapEntries,
        numColours,
        numHeaderFields = 25
    };

    constexpr juce::uint32 supportedFileVersion = 7;
    constexpr juce::uint32 zPixmapFormat = 2;
    constexpr juce::uint32 trueColourVisual = 4, directColourVisual = 5;
    constexpr juce::uint32 mostSignificantByteFirst = 1;

    // Each colour table entry: the pixel value (32 bits), then red, green and
    // blue (16 bits each), then flags and padding.
    constexpr size_t colourEntryBytes = 12;
    constexpr size_t colourEntryRedAt = 4;

    constexpr int captureTimeoutMs = 10000;

    /** One colour channel of a pixel, through the header's mask for it. A screen
        showing windows of several visuals is dumped as direct colour, whose
        channel values index the colour table rather than being intensities. */
    juce::uint8 channelOf (juce::uint32 pixel, const juce::uint32* header, const juce::uint8* colourTable, int channel)
    {
        auto mask = header[redMask + channel];

        if (mask == 0)
            return 0;

        auto value = pixel & mask;

        while ((mask & 1) == 0)
        {
            value >>= 1;
            mask >>= 1;
        }

        if (header[visualClass] == directColourVisual && value < header[numColours])
            return colourTable[value * colourEntryBytes + colourEntryRedAt + static_cast<size_t> (channel) * 2];

        return static_cast<juce::uint8> (value * 255 / mask);
    }
}

//==============================================================================
juce::Image ScreenCapture::takeOfRootWindow()
{
    const juce::TemporaryFile dump (".xwd");
    juce::ChildProcess xwd;

    if (! xwd.start (juce::StringArray { "xwd", "-root", "-silent", "-out", dump.getFile().getFullPathName() }, 0)
        || ! xwd.waitForProcessToFinish (captureTimeoutMs)
        || xwd.getExitCode() != 0)
        return {};

    juce::MemoryBlock bytes;
    dump.getFile().loadFileAsData (bytes);
    return fromXwd (bytes);
}

juce::Image ScreenCapture::fromXwd (const juce::MemoryBlock& bytes)
{
    const auto* data = static_cast<const juce::uint8*> (bytes.getData());
    const auto size = bytes.getSize();

    if (size < numHeaderFields * sizeof (juce::uint32))
        return {};

    juce::uint32 header[numHeaderFields];

    for (int field = 0; field < numHeaderFields; ++field)
        header[field] = juce::ByteOrder::bigEndianInt (data + field * 4);

    const auto width = static_cast<int> (header[pixmapWidth]);
    const auto height = static_cast<int> (header[pixmapHeight]);
    const auto rowBytes = static_cast<size_t> (header[bytesPerLine]);
    const auto colourTableAt = static_cast<size_t> (header[headerSize]);
    const auto pixelsAt = colourTableAt + header[numColours] * colourEntryBytes;

    if (header[fileVersion] != supportedFileVersion || header[pixmapFormat] != zPixmapFormat
        || (header[visualClass] != trueColourVisual && header[visualClass] != directColourVisual)
        || width <= 0 || height <= 0 || pixelsAt + rowBytes * static_cast<size_t> (height) > size)
        return {};

    // Pixels are packed by the header's bits per pixel, rows by its bytes per
    // line; a dump of windows of several visuals has 24-bit pixels in rows
    // spaced as for 32-bit ones.
    const auto pixelBytes = static_cast<size_t> (header[bitsPerPixel] / 8);

    if ((pixelBytes != 3 && pixelBytes != 4) || rowBytes < pixelBytes * static_cast<size_t> (width))
        return {};

    const auto* colourTable = data + colourTableAt;
    const auto bigEndian = header[byteOrder] == mostSignificantByteFirst;

    juce::Image image (juce::Image::RGB, width, height, false);
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        const auto* row = data + pixelsAt + rowBytes * static_cast<size_t> (y);

        for (int x = 0; x < width; ++x)
        {
            const auto* pixelStart = row + static_cast<size_t> (x) * pixelBytes;
            juce::uint32 pixel = 0;

            for (size_t i = 0; i < pixelBytes; ++i)
                pixel |= juce::uint32 (pixelStart[bigEndian ? i : pixelBytes - 1 - i]) << (8 * (pixelBytes - 1 - i));

            pixels.setPixelColour (x, y, juce::Colour (channelOf (pixel, header, colourTable, 0), channelOf (pixel, header, colourTable, 1), channelOf (pixel, header, colourTable, 2)));
        }
    }

    return image;
}
