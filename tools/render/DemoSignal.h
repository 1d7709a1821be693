#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

//==============================================================================
/**
    A few seconds of generated stereo material that exercises all three bands:
    a kick-like thump on every beat, a sustained chord, hi-hat-like noise bursts
    between the beats and a slow sweep from the bass to the treble.

    It reads like any audio file, so the renderer treats it exactly as it treats
    a file from disk. The signal is the same on every run.
*/
class DemoSignal final : public juce::AudioFormatReader
{
public:
    static constexpr double demoSampleRate = 48000.0;

    /** Long enough to fill the graph of a default-sized window. */
    static constexpr double demoSeconds = 13.0;

    DemoSignal();

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

    /** The demo's two channels at one sample position. */
    static std::pair<float, float> sampleAt (juce::int64 position) noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DemoSignal)
};
