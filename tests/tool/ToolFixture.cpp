/*
 * Makes the inputs for the tool's tests and clears up after them. Each test gets its own folder
 * from SetUp; audio is computed sample by sample, written there as WAV and, where a test wants
 * another format, passed through the ffmpeg program. The samples depend on nothing but their
 * position, so repeated runs work from the same audio. TearDown deletes the folder with its
 * contents.
 */
#include "ToolFixture.h"
#include "WavWriting.h"

namespace
{
    float sine (double hz, double amplitude, int sample)
    {
        return static_cast<float> (amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * sample / ToolTest::sampleRate));
    }

    float noise (int channel, int sample)
    {
        // Seeding from the position makes the noise repeatable: sample 3 of channel 1 has seed 7.
        // Channels 0 and 1 never share a seed. Values lie from -0.2 to 0.2.
        juce::Random random (sample * 2 + channel);
        return random.nextFloat() * 0.4f - 0.2f;
    }

    juce::File write (const juce::File& file, const juce::AudioBuffer<float>& audio, int bitsPerSample)
    {
        const auto writer = createWavWriter (file, ToolTest::sampleRate, audio.getNumChannels(), bitsPerSample);

        if (writer == nullptr)
        {
            // A fatal assertion cannot be used in a function that returns a value, so the failure
            // is recorded and the caller carries on.
            ADD_FAILURE() << "no writer for " << file.getFullPathName();
            return file;
        }

        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        return file;
    }
}

//==============================================================================
void ToolTest::SetUp()
{
    // This call picks an unused name and creates nothing, hence the createDirectory below.
    folder = juce::File::createTempFile ("tolvaring-tool-test");
    ASSERT_TRUE (folder.createDirectory());
}

void ToolTest::TearDown()
{
    folder.deleteRecursively();
}

juce::File ToolTest::makeMix (const juce::String& name, double seconds, int numChannels)
{
    const auto numFrames = static_cast<int> (seconds * sampleRate);
    juce::AudioBuffer<float> audio (numChannels, numFrames);

    // The peaks add up to at most 0.8, below full scale. At 6000 Hz a cycle is 8 samples, so the
    // shift of 7 puts channel 1 out of step with channel 0.
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numFrames; ++i)
            audio.setSample (channel, i, sine (90.0, 0.4, i) + sine (6000.0, 0.2, i + channel * 7) + noise (channel, i));

    return write (file (name), audio, 32);
}

juce::File ToolTest::makeWav (const juce::String& name, int numFrames, int bitsPerSample)
{
    juce::AudioBuffer<float> audio (2, numFrames);

    for (int i = 0; i < numFrames; ++i)
        for (int channel = 0; channel < 2; ++channel)
            audio.setSample (channel, i, sine (50.0, 0.5, i) + noise (channel, i) * 0.5f);

    return write (file (name), audio, bitsPerSample);
}

juce::File ToolTest::encode (const juce::File& source, const juce::String& name, const std::vector<std::string>& options)
{
    std::vector<std::string> command { "ffmpeg", "-v", "error", "-y", "-i", source.getFullPathName().toStdString() };
    command.insert (command.end(), options.begin(), options.end());
    command.push_back (path (name));
    EXPECT_TRUE (runProgram (command)) << "ffmpeg could not make " << name;
    return file (name);
}

juce::StringArray ToolTest::picturesLeft() const
{
    juce::StringArray names;

    // Hidden files are left to the second loop, so that a name such as .a.png is not listed twice.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.png*", juce::File::findFiles | juce::File::ignoreHiddenFiles))
        names.add (entry.getFile().getFileName());

    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, ".*", juce::File::findFiles))
        names.add (entry.getFile().getFileName());

    return names;
}

RenderSettings smallSettings()
{
    RenderSettings settings;
    settings.width = 700;
    settings.height = 150;
    settings.blockSize = 333;
    return settings;
}

// Must give the same size and block size as smallSettings, or comparisons between the two fail.
std::vector<std::string> smallSettingsArguments()
{
    return { "--size", "700x150", "--block-size", "333" };
}
