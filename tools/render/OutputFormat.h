#pragma once

#include <array>
#include <optional>
#include <string>

//==============================================================================
/** What a render writes: the still picture, or a video of the meter as the audio plays. */
enum class OutputFormat
{
    png,
    mp4,
    webm,
    mkv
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
constexpr std::array<const char*, 4> outputFormatNames { "png", "mp4", "webm", "mkv" };

inline std::string nameOf (OutputFormat format)
{
    return outputFormatNames[static_cast<size_t> (format)];
}

inline bool isVideo (OutputFormat format) noexcept
{
    return format != OutputFormat::png;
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
