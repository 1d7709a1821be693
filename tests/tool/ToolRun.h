#pragma once

#include "AudioStream.h"
#include "MeterRenderer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <map>
#include <string>
#include <vector>

//==============================================================================
/** How the tool's standard input is fed. */
struct StandardInput
{
    enum class Kind
    {
        nothing, // /dev/null
        file,    // redirected from the file, as `< file` does
        pipe     // through a pipe, as `cat file |` does: nothing to seek
    };

    Kind kind = Kind::nothing;
    std::string path; // empty for a pipe that starts with what follows

    /** For a pipe: what follows the file, until the tool stops reading. */
    enum class Then
    {
        end,
        letters,     // numBytesAfter of them, on one line that never ends
        endlessNoise // random bytes, from the seed
    };

    Then then = Then::end;
    std::int64_t numBytesAfter = 0;
    int seed = 0;
};

/** What a run of the built tool left behind. */
struct ToolRun
{
    int exitCode = -1; // -1 when it had to be stopped
    std::string output, errors;

    /** The largest resident memory of the tool or any process it ran. */
    long peakMemoryKiB = 0;

    /** The lines it wrote to standard error. */
    std::vector<std::string> errorLines() const;
};

/** Runs tolvaring-render as a user would, in the given working folder, with
    its standard output and standard error captured. Extra environment variables
    are set for it; a launcher (such as strace and its options) can go before it. */
ToolRun runTool (const std::vector<std::string>& args, const juce::File& workingFolder,
                 const StandardInput& input = {}, const std::map<std::string, std::string>& environment = {},
                 const std::vector<std::string>& launcher = {}, int timeoutSeconds = 60);

/** Runs a program to its end, its output discarded; true when it exited with 0. */
bool runProgram (const std::vector<std::string>& args);

//==============================================================================
/** An AudioFormatReader read from its start to its end, at most a given length. */
class ReaderStream final : public AudioStream
{
public:
    explicit ReaderStream (std::unique_ptr<juce::AudioFormatReader>, std::int64_t lengthToPlay = -1);

    double getSampleRate() const override;
    std::optional<std::int64_t> getAnnouncedLength() const override;
    int read (float* left, float* right, int numFrames) override;

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    std::int64_t length, position = 0;
    juce::AudioBuffer<float> block;
};

/** The file's audio as JUCE's own readers decode it. */
std::unique_ptr<AudioStream> readWithJuce (const juce::File&, std::int64_t lengthToPlay = -1);

/** The file's audio as the ffmpeg program decodes it to 32-bit float: an
    independent decoding to hold the tool's against. */
std::unique_ptr<AudioStream> readWithFfmpegProgram (const juce::File&, const juce::File& scratchFolder);

/** Plays the audio through a fresh processor and editor the way a host playing
    in real time would, showing what the settings choose, and paints the editor. */
juce::Image paintAfterPlaying (AudioStream&, const RenderSettings& = {});

//==============================================================================
/** The first pixel where the pictures differ, as text; empty when they are the same. */
std::string firstDifference (const juce::Image&, const juce::Image&);

juce::Image loadPicture (const juce::File&);

/** The file's bytes. */
std::string contentsOf (const juce::File&);
