// The audio the tool reads: every common format, recognised by content, from
// files, standard input and pipes, files cut short, and moments within them.
// Each picture must be the editor's own painting after the same audio.

#include "DemoSignal.h"
#include "ExpectedColours.h"
#include "ExpectedSizes.h"
#include "ToolFixture.h"
#include "WavWriting.h"

namespace
{
    struct Format
    {
        const char* name;
        std::vector<std::string> ffmpegOptions;

        // Where JUCE reads the file itself, its samples are the reference, which
        // also shows PCM arriving exactly as JUCE's readers gave it; for the rest
        // the ffmpeg program's own decoding is.
        bool readByJuce;
    };

    const Format formats[] {
        { "s16.wav", { "-c:a", "pcm_s16le" }, true },
        { "s24.wav", { "-c:a", "pcm_s24le" }, true },
        { "s32.wav", { "-c:a", "pcm_s32le" }, true },
        { "f32.wav", { "-c:a", "pcm_f32le" }, true },
        { "f64.wav", { "-c:a", "pcm_f64le" }, false },
        { "rf64.wav", { "-c:a", "pcm_s24le", "-rf64", "always" }, false },
        { "sony.w64", { "-c:a", "pcm_s16le" }, false },
        { "s16.aiff", { "-c:a", "pcm_s16be" }, true },
        { "s24.aif", { "-c:a", "pcm_s24be" }, true },
        { "float.aifc", { "-f", "aiff", "-c:a", "pcm_f32be" }, false },
        { "lossless.flac", { "-c:a", "flac" }, false },
        { "vorbis.oga", { "-f", "ogg", "-c:a", "libvorbis" }, false },
        { "voice.opus", { "-c:a", "libopus" }, false },
        { "song.mp3", { "-c:a", "libmp3lame" }, false },
        { "song.m4a", { "-c:a", "aac" }, false },
        { "lossless.m4a", { "-c:a", "alac" }, false },
        { "flac-named.wav", { "-f", "flac" }, false },
        { "no-extension", { "-f", "mp3" }, false },
        { "mono.wav", { "-ac", "1", "-c:a", "pcm_s16le" }, true },
        { "quad.wav", { "-af", "pan=4c|c0=c0|c1=c1|c2=c1|c3=c0", "-c:a", "pcm_s16le" }, false },
    };
}

//==============================================================================
TEST_F (ToolTest, DemoPictureMatchesEditorPainting)
{
    const auto run = runTool ({ "-o", path ("demo.png") }, folder);
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    EXPECT_EQ (run.errors, "");

    DemoSignal demo;
    EXPECT_EQ (firstDifference (loadPicture (file ("demo.png")), paintAfterPlaying (demo)), "");
}

TEST_F (ToolTest, EveryFormatIsReadByContentAndMatchesEditorPainting)
{
    const auto source = makeMix ("source.wav", 2.5);

    for (const auto& format : formats)
    {
        SCOPED_TRACE (format.name);
        const auto input = encode (source, format.name, format.ffmpegOptions);
        const auto picture = file (juce::String (format.name) + ".png");

        auto args = smallSettingsArguments();
        args.insert (args.end(), { input.getFullPathName().toStdString(), "-o", picture.getFullPathName().toStdString() });
        const auto run = runTool (args, folder);
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        EXPECT_EQ (run.errors, "");

        const auto reference = format.readByJuce ? readWithJuce (input) : readWithFfmpegProgram (input, folder);
        ASSERT_NE (reference, nullptr);
        EXPECT_EQ (firstDifference (loadPicture (picture), paintAfterPlaying (*reference, smallSettings())), "");
    }
}

TEST_F (ToolTest, StandardInputAndPipesGiveThePictureOfTheFile)
{
    const auto flac = encode (makeMix ("source.wav", 2.0), "mix.flac", { "-c:a", "flac" });
    const auto wav = makeWav ("tone.wav", 96000);

    for (const auto& input : { flac, wav })
    {
        SCOPED_TRACE (input.getFileName());
        ASSERT_EQ (runTool ({ input.getFullPathName().toStdString(), "-o", path ("file.png") }, folder).exitCode, 0);
        const auto expected = loadPicture (file ("file.png"));

        const StandardInput ways[] { { StandardInput::Kind::file, input.getFullPathName().toStdString() },
                                     { StandardInput::Kind::pipe, input.getFullPathName().toStdString() } };

        for (const auto& way : ways)
        {
            const auto run = runTool ({ "-", "-o", path ("stdin.png") }, folder, way);
            ASSERT_EQ (run.exitCode, 0) << run.errors;
            EXPECT_EQ (firstDifference (loadPicture (file ("stdin.png")), expected), "");
        }
    }
}

TEST_F (ToolTest, LowSineShowsLowBandColumnsOfItsPeakAtRightEdge)
{
    juce::AudioBuffer<float> tone (2, 96000);

    for (int i = 0; i < tone.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            tone.setSample (channel, i, static_cast<float> (0.5 * std::sin (juce::MathConstants<double>::twoPi * 50.0 * i / sampleRate)));

    {
        const auto writer = createWavWriter (file ("sine.wav"), sampleRate, 2, 24);
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (tone, 0, tone.getNumSamples());
    }

    ASSERT_EQ (runTool ({ path ("sine.wav"), "-o", path ("low.png") }, folder).exitCode, 0);

    // A peak of 0.5 in a 200-pixel window gives a column from y = 50 to y = 150,
    // the low band filling most of it from the bottom up.
    const auto darkGraphBackground = expectedColours::darkGraphBackground, lowBandColour = expectedColours::bands[0][0];
    const auto picture = loadPicture (file ("low.png"));
    const auto newest = expectedSizes::defaultWidth - expectedSizes::controlStripWidth - 1;

    for (const auto x : { newest, newest - 5, newest - 50 })
    {
        SCOPED_TRACE (x);
        EXPECT_EQ (picture.getPixelAt (x, 48).getARGB(), darkGraphBackground);
        EXPECT_EQ (picture.getPixelAt (x, 140).getARGB(), lowBandColour);
        EXPECT_EQ (picture.getPixelAt (x, 100).getARGB(), lowBandColour);
        EXPECT_EQ (picture.getPixelAt (x, 152).getARGB(), darkGraphBackground);
    }
}

TEST_F (ToolTest, FilesCutShortRenderWhatIsThereAndSaySo)
{
    // Six seconds announced, as after a broken download.
    const auto whole = makeWav ("whole.wav", static_cast<int> (6 * sampleRate));
    const auto flac = encode (whole, "whole.flac", { "-c:a", "flac" });
    const auto aiff = encode (whole, "whole.aiff", { "-c:a", "pcm_s16be" });

    for (const auto& original : { whole, flac, aiff })
    {
        // Cut at a third of the bytes; the PCM files then hold the first two seconds.
        SCOPED_TRACE (original.getFileName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE (original.loadFileAsData (bytes));
        const auto cut = file ("cut-" + original.getFileName());
        ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 3));

        const auto run = runTool ({ cut.getFullPathName().toStdString(), "-o", path ("cut.png") }, folder);
        ASSERT_EQ (run.exitCode, 0) << run.errors;

        // One line: the file, where its audio really ends, and what it announced.
        const auto lines = run.errorLines();
        ASSERT_EQ (lines.size(), 1u) << run.errors;
        EXPECT_EQ (lines[0].rfind ("tolvaring-render: " + cut.getFullPathName().toStdString() + ": the audio ends at ", 0), 0u) << lines[0];
        EXPECT_NE (lines[0].find ("announces 6.000 s"), std::string::npos) << lines[0];

        if (original != flac)
        {
            EXPECT_NE (lines[0].find ("ends at 2.000 s"), std::string::npos) << lines[0];
        }

        const auto reference = readWithFfmpegProgram (cut, folder);
        ASSERT_NE (reference, nullptr);
        RenderSettings settings;
        EXPECT_EQ (firstDifference (loadPicture (file ("cut.png")), paintAfterPlaying (*reference, settings)), "");
    }

    // A whole file says nothing.
    const auto run = runTool ({ flac.getFullPathName().toStdString(), "-o", path ("whole.png") }, folder);
    EXPECT_EQ (run.exitCode, 0);
    EXPECT_EQ (run.errors, "");
}

TEST_F (ToolTest, PictureAtAMomentShowsTheAudioUpToThen)
{
    const auto input = makeWav ("tone.wav", 96000);

    struct Moment
    {
        const char* at;
        std::int64_t numFrames;
    };

    // The ends of the range, a moment between blocks, and the same moment written another way.
    const Moment moments[] { { "0", 0 }, { "1", 48000 }, { "1e0", 48000 }, { "0.5000001", 24000 }, { "2", 96000 } };

    for (const auto& moment : moments)
    {
        SCOPED_TRACE (moment.at);
        auto args = smallSettingsArguments();
        args.insert (args.end(), { path ("tone.wav"), "-o", path ("at.png"), "--at", moment.at });
        const auto run = runTool (args, folder);
        ASSERT_EQ (run.exitCode, 0) << run.errors;

        auto reference = readWithJuce (input, moment.numFrames);
        EXPECT_EQ (firstDifference (loadPicture (file ("at.png")), paintAfterPlaying (*reference, smallSettings())), "");
    }

    // Past the end is an error that gives the audio's length, and leaves no picture.
    const auto past = runTool ({ path ("tone.wav"), "-o", path ("past.png"), "--at", "2.001" }, folder);
    EXPECT_EQ (past.exitCode, 1);
    ASSERT_EQ (past.errorLines().size(), 1u) << past.errors;
    EXPECT_NE (past.errors.find ("2.000 s long"), std::string::npos) << past.errors;
    EXPECT_FALSE (file ("past.png").exists());
}
