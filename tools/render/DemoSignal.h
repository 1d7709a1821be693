#pragma once

#include "AudioStream.h"

#include <juce_core/juce_core.h>

#include <utility>

//==============================================================================
/**
    A few seconds of generated stereo material that exercises all three bands:
    a kick-like thump on every beat, a sustained chord, hi-hat-like noise bursts
    between the beats and a slow sweep from the bass to the treble.

    It plays like any audio file, so the renderer treats it exactly as it treats
    a file from disk. The signal is the same on every run.
*/
class DemoSignal final : public AudioStream
{
public:
    static constexpr double demoSampleRate = 48000.0;

    /** Long enough to fill the graph of a default-sized window. */
    static constexpr double demoSeconds = 13.0;

    double getSampleRate() const override { return demoSampleRate; }
    std::optional<std::int64_t> getAnnouncedLength() const override;
    int read (float* left, float* right, int numFrames) override;

    /** The demo's two channels at one sample position. */
    static std::pair<float, float> sampleAt (std::int64_t position) noexcept;

private:
    static constexpr auto length = static_cast<std::int64_t> (demoSeconds * demoSampleRate);
    std::int64_t position = 0;
};
