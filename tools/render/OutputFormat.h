#pragma once

#include <array>
#include <optional>
#include <string>

//==============================================================================
/** What a render writes: the still picture, a video of the meter as the audio plays,
    or the meter's data for the whole audio (every snapshot the window takes), as
    JSON or in a compact binary form, for a page to draw the meter itself. */
enum class OutputFormat
{
    png,
    mp4,
    webm,
    mkv,
    json,
    dat
};

/** How a video is made; a still picture ignores it. */
struct VideoSettings
{
    int framesPerSecond = 30;

    /** Every frame kept exactly as painted, in RGB, instead of in yuv420p. */
    bool lossless = false;
};

/** What one render writes. */
struct OutputSettings
{
    OutputFormat format = OutputFormat::png;
    VideoSettings video;
};

/** Each format's name, which is also its file name extension. */
constexpr std::array<const char*, 6> outputFormatNames { "png", "mp4", "webm", "mkv", "json", "dat" };

inline std::string nameOf (OutputFormat format)
{
    return outputFormatNames[static_cast<size_t> (format)];
}

inline bool isVideo (OutputFormat format) noexcept
{
    return format == OutputFormat::mp4 || format == OutputFormat::webm || format == OutputFormat::mkv;
}

/** The meter's data rather than a picture of it. */
inline bool isMeterData (OutputFormat format) noexcept
{
    return format == OutputFormat::json || format == OutputFormat::dat;
}

/** The format with this name or extension, in either case. */
inline std::optional<OutputFormat> outputFormatNamed (std::string name)
{
    for (auto& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char> (c - 'A' + 'a');

    for (size_t i = 0; i < outputFormatNames.size(); ++i)
        if (name == outputFormatNames[i])
            return static_cast<OutputFormat> (i);

    return {};
}
