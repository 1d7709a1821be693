#pragma once

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

//==============================================================================
/** Why a picture could not be made, as the one line the user is shown. */
struct RenderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

/** The text on one line, as every report of the tool is. */
inline std::string oneLine (std::string text)
{
    while (! text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();

    for (auto& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';

    return text;
}

/** A length of audio in seconds, to the millisecond, for reports. */
inline std::string lengthText (std::int64_t frames, double sampleRate)
{
    char text[64];
    std::snprintf (text, sizeof (text), "%.3f s", static_cast<double> (frames) / sampleRate);
    return text;
}
