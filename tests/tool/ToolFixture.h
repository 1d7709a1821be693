#pragma once

#include "ToolRun.h"

#include <gtest/gtest.h>

//==============================================================================
/** A temporary folder to make audio and pictures in, removed afterwards. */
class ToolTest : public ::testing::Test
{
public:
    static constexpr double sampleRate = 48000.0;

protected:
    void SetUp() override;
    void TearDown() override;

    /** A stereo 48 kHz float WAV of a low tone, a high tone and noise, written by JUCE. */
    juce::File makeMix (const juce::String& name, double seconds, int numChannels = 2);

    /** A 16-bit WAV written by JUCE. */
    juce::File makeWav (const juce::String& name, int numFrames, int bitsPerSample = 16);

    /** The source encoded by the ffmpeg program with the given output options. */
    juce::File encode (const juce::File& source, const juce::String& name, const std::vector<std::string>& options);

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    std::string path (const juce::String& name) const { return file (name).getFullPathName().toStdString(); }

    /** The PNG files in the folder, and any file the tool could have left on its way to one. */
    juce::StringArray picturesLeft() const;

    juce::File folder;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

/** One settings for most comparisons: an odd size and an odd block size. */
RenderSettings smallSettings();
std::vector<std::string> smallSettingsArguments();
