#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

//==============================================================================
/** A writer of a WAV file with the given layout, or nullptr when the file cannot
    be opened for writing. JUCE 8 describes the layout with an options object and
    hands the stream over through a unique_ptr; JUCE 7 takes them one by one and
    a raw stream that the writer owns once it exists.
*/
inline std::unique_ptr<juce::AudioFormatWriter> createWavWriter (const juce::File& file, double sampleRate,
                                                                 int numChannels, int bitsPerSample)
{
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();

    if (stream == nullptr)
        return {};

    juce::WavAudioFormat wav;

#if JUCE_MAJOR_VERSION >= 8
    return wav.createWriterFor (stream, juce::AudioFormatWriterOptions {}.withSampleRate (sampleRate).withNumChannels (numChannels).withBitsPerSample (bitsPerSample));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), bitsPerSample, {}, 0));

    if (writer != nullptr)
        stream.release();

    return writer;
#endif
}
