// tolvaring-render run as a user runs it, compared with the editor's own
// painting after the same audio and the same timer ticks.

#include "DemoSignal.h"
#include "MeterRenderer.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
    // The rate that sine() computes with and writeAudio() stores in the files; the sample counts
    // in the tests are based on it.
    constexpr double sampleRate = 48000.0;
    constexpr juce::uint32 darkGraphBackground = 0xFF12082A;
    constexpr juce::uint32 lowBandColour = 0xFFFFD600;

    //==============================================================================
    struct ToolRun
    {
        // Stays -1 when the shell can't be started.
        int exitCode = -1;
        juce::String errorOutput;
    };

    /** Runs the tool with the given arguments, its standard error captured. */
    ToolRun runTool (const juce::StringArray& args, const juce::File& workFolder)
    {
        // The shell is there only to send standard error to a file. The script sees the tool's
        // path as $0 and the arguments as "$@", which hands each on unsplit, so a path with a
        // space stays one argument.
        const auto errorFile = workFolder.getNonexistentChildFile ("stderr", ".txt");
        juce::StringArray command { "/bin/sh", "-c", "\"$0\" \"$@\" 2>" + errorFile.getFullPathName().quoted ('\''),
                                    TOLVARING_RENDER_PATH };
        command.addArray (args);

        juce::ChildProcess process;
        ToolRun run;

        if (process.start (command, juce::ChildProcess::wantStdOut))
        {
            // The output is drained before the wait, since a tool writing into a full pipe would
            // block and never finish.
            process.readAllProcessOutput();
            process.waitForProcessToFinish (60000);
            run.exitCode = static_cast<int> (process.getExitCode());
        }

        // Read once the tool has ended, so the text is complete, and then deleted to leave the
        // folder as the tool left it.
        run.errorOutput = errorFile.loadFileAsString();
        errorFile.deleteFile();
        return run;
    }

    //==============================================================================
    /** Plays the reader through a fresh processor and editor the way a host
        playing in real time would, and paints the editor. */
    juce::Image paintAfterPlaying (juce::AudioFormatReader& reader, int width, int height, int blockSize,
                                   juce::int64 numSamplesToPlay)
    {
        TolvaringProcessor processor;
        // The processor is prepared with the file's rate and the block size before the editor is
        // made and before any block is processed.
        processor.prepareToPlay (reader.sampleRate, blockSize);
        TolvaringEditor editor (processor);
        editor.setSize (width, height);

        juce::AudioBuffer<float> block;
        juce::MidiBuffer midi;
        int ticks = 0;

        for (juce::int64 start = 0; start < numSamplesToPlay; start += blockSize)
        {
            // The last block holds only the rest: 30000 samples in blocks of 333 are 90 full
            // blocks and one of 30.
            const auto length = static_cast<int> (juce::jmin<juce::int64> (blockSize, numSamplesToPlay - start));
            block.setSize (2, length);
            // Both channels are asked for, so a mono file fills left and right alike.
            reader.read (&block, 0, length, start, true, true);
            processor.processBlock (block, midi);

            // One tick for every 11 ms of audio, seeing what the blocks before it published.
            const auto secondsPlayed = static_cast<double> (start + length) / reader.sampleRate;

            // Ticks follow the audio and not the clock, so the picture is the same on a slow
            // machine. With 512 samples at 48 kHz the first block ends at 10.67 ms without a tick,
            // the second at 21.33 ms brings the first and the third at 32 ms the second.
            while ((ticks + 1) * 0.011 <= secondsPlayed)
            {
                editor.takeSnapshot();
                ++ticks;
            }
        }

        return editor.createComponentSnapshot (editor.getLocalBounds());
    }

    // Tests that run the tool without size or block options compare it with these defaults, so
    // they must stay equal to the tool's own.
    juce::Image paintAfterPlaying (juce::AudioFormatReader& reader, int width = 1280, int height = 200, int blockSize = 512)
    {
        return paintAfterPlaying (reader, width, height, blockSize, reader.lengthInSamples);
    }

    /** The first pixel where the two pictures differ, or none. */
    std::optional<juce::Point<int>> firstDifference (const juce::Image& a, const juce::Image& b)
    {
        // The point -1, -1 stands for pictures of different size, which no real pixel can give. A
        // picture that failed to load is empty and ends up here too.
        if (a.getBounds() != b.getBounds())
            return juce::Point<int> (-1, -1);

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                    return juce::Point<int> (x, y);

        return {};
    }

    //==============================================================================
    using Generator = std::function<float (int channel, int sample)>;

    // Gives each test a temporary folder of its own, the audio formats, and helpers that write
    // input files and load the resulting pictures.
    class ToolTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            // createTempFile only chooses an unused name; the folder exists after createDirectory.
            // Without it no test could write its files, so a failure stops the test here.
            folder = juce::File::createTempFile ("tolvaring-tool-test");
            ASSERT_TRUE (folder.createDirectory());
            formats.registerBasicFormats();
        }

        void TearDown() override
        {
            folder.deleteRecursively();
        }

        // Fills each channel from the generator and encodes it at the common sample rate. The file
        // is complete on return, because the writer is destroyed then and finishes the header.
        juce::File writeAudio (const juce::String& name, juce::AudioFormat& format, int numChannels,
                               int numSamples, const Generator& generator, int bitsPerSample = 16)
        {
            const auto file = folder.getChildFile (name);
            juce::AudioBuffer<float> audio (numChannels, numSamples);

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    audio.setSample (channel, i, generator (channel, i));

            std::unique_ptr<juce::OutputStream> stream (file.createOutputStream().release());
            std::unique_ptr<juce::AudioFormatWriter> writer (
                format.createWriterFor (stream.get(), sampleRate, static_cast<unsigned int> (numChannels), bitsPerSample, {}, 0));

            // Without a writer the stream still belongs to its unique_ptr, which closes it.
            // ADD_FAILURE is used because the fatal assertions can't leave a function that returns
            // a value.
            if (writer == nullptr)
            {
                ADD_FAILURE() << "no writer for " << name;
                return file;
            }

            // A writer that was made owns the stream and deletes it, so the unique_ptr must let go
            // or it would be deleted twice.
            stream.release();
            writer->writeFromAudioSampleBuffer (audio, 0, numSamples);
            return file;
        }

        juce::Image loadPicture (const juce::File& file) const
        {
            return juce::ImageFileFormat::loadFrom (file);
        }

        juce::File folder;
        juce::AudioFormatManager formats;
        // JUCE's GUI side has to be running while the tests make editors and images, so it lives
        // as long as the fixture.
        const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    };

    // The value depends on the sample's index alone, so samples can be generated in any order. At
    // 50 Hz one period is 960 samples.
    float sine (double hz, double amplitude, int sample)
    {
        return static_cast<float> (amplitude * std::sin (juce::MathConstants<double>::twoPi * hz * sample / sampleRate));
    }

    // Each sample seeds its own generator: sample 3 of channel 1 uses seed 7, sample 4 of channel
    // 0 uses 8. The noise is thus repeatable, differs between the two channels and stays within
    // -0.2 and 0.2.
    float noise (int channel, int sample)
    {
        juce::Random random (sample * 2 + channel);
        return random.nextFloat() * 0.4f - 0.2f;
    }
}

//==============================================================================
TEST_F (ToolTest, DemoPictureMatchesEditorPainting)
{
    // No input file is given, and the tool's picture must then equal the demo signal's.
    const auto output = folder.getChildFile ("demo.png");
    const auto run = runTool ({ "-o", output.getFullPathName() }, folder);
    ASSERT_EQ (run.exitCode, 0) << run.errorOutput;

    DemoSignal demo;
    const auto expected = paintAfterPlaying (demo);
    const auto difference = firstDifference (loadPicture (output), expected);
    // The message is evaluated only when the check fails, so the empty optional is never
    // dereferenced. The tests below rely on this too.
    EXPECT_FALSE (difference.has_value()) << "first difference at " << difference->toString();
}

TEST_F (ToolTest, FilePicturesMatchEditorPaintingInEveryFormat)
{
    struct Case
    {
        juce::String name;
        int numChannels;
    };

    // The mono case checks that one channel is spread over both sides in the same way by the tool
    // and the editor.
    const Case cases[] { { "mix.wav", 2 }, { "mix.aiff", 2 }, { "mix.flac", 2 }, { "mono.wav", 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name.toStdString());
        auto* format = formats.findFormatForFileExtension (c.name.fromLastOccurrenceOf (".", false, false));
        ASSERT_NE (format, nullptr);

        // The peaks add up to at most 0.8, so nothing clips. The 6000 Hz tone has a period of 8
        // samples and is shifted by 7 on the second channel, so swapped or merged channels aren't
        // the same audio.
        const auto input = writeAudio (c.name, *format, c.numChannels, 30000, [] (int channel, int i)
                                       { return sine (90.0, 0.4, i) + sine (6000.0, 0.2, i + channel * 7) + noise (channel, i); });

        const auto output = folder.getChildFile (c.name + ".png");
        // Neither the size nor the block size is a default, so an option that was ignored would
        // show. The same three numbers must be passed to paintAfterPlaying below.
        const auto run = runTool ({ input.getFullPathName(), "-o", output.getFullPathName(), "--size", "700x150",
                                    "--block-size", "333" },
                                  folder);
        ASSERT_EQ (run.exitCode, 0) << run.errorOutput;

        // The expected picture comes from the encoded file and not from the generator, so rounding
        // to 16 bits affects both sides equally.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
        ASSERT_NE (reader, nullptr);
        const auto difference = firstDifference (loadPicture (output), paintAfterPlaying (*reader, 700, 150, 333));
        EXPECT_FALSE (difference.has_value()) << "first difference at " << difference->toString();
    }
}

TEST_F (ToolTest, OggVorbisFileRenders)
{
    auto* format = formats.findFormatForFileExtension ("ogg");
    ASSERT_NE (format, nullptr);
    const auto input = writeAudio ("tone.ogg", *format, 2, 48000, [] (int, int i) { return sine (50.0, 0.5, i); });

    const auto output = folder.getChildFile ("tone.png");
    const auto run = runTool ({ input.getFullPathName(), "-o", output.getFullPathName() }, folder);
    ASSERT_EQ (run.exitCode, 0) << run.errorOutput;

    const auto picture = loadPicture (output);
    // One pixel is checked here instead of the whole picture: the newest column, 1280 - 51 = 1229,
    // at the middle row of the default height.
    EXPECT_EQ (picture.getPixelAt (1229, 100).getARGB(), lowBandColour);
}

TEST_F (ToolTest, LowSineShowsLowBandColumnsOfItsPeakAtRightEdge)
{
    const auto input = writeAudio ("low.wav", *formats.findFormatForFileExtension ("wav"), 2, 96000,
                                   [] (int, int i) { return sine (50.0, 0.5, i); }, 24);
    const auto output = folder.getChildFile ("low.png");
    ASSERT_EQ (runTool ({ input.getFullPathName(), "-o", output.getFullPathName() }, folder).exitCode, 0);

    // A peak of 0.5 in a 200-pixel window gives a column from y = 50 to y = 150,
    // the low band filling most of it from the bottom up.
    const auto picture = loadPicture (output);
    const auto newest = 1280 - 51;

    // Two seconds give 181 ticks (2 / 0.011 = 181.8), so the column 50 places back is also well
    // inside the tone.
    for (const auto x : { newest, newest - 5, newest - 50 })
    {
        SCOPED_TRACE (x);
        // Rows 48 and 152 lie just outside the column and must be background, which pins the peak
        // to within two pixels. Rows 100 and 140 lie inside the low band.
        EXPECT_EQ (picture.getPixelAt (x, 48).getARGB(), darkGraphBackground);
        EXPECT_EQ (picture.getPixelAt (x, 140).getARGB(), lowBandColour);
        EXPECT_EQ (picture.getPixelAt (x, 100).getARGB(), lowBandColour);
        EXPECT_EQ (picture.getPixelAt (x, 152).getARGB(), darkGraphBackground);
    }
}

TEST_F (ToolTest, FileShorterThanOneTickGivesEmptyGraph)
{
    // 10 ms of loud audio ends before the first 11 ms tick.
    const auto input = writeAudio ("blip.wav", *formats.findFormatForFileExtension ("wav"), 2, 480,
                                   [] (int, int i) { return sine (1000.0, 0.9, i); });
    const auto output = folder.getChildFile ("blip.png");
    ASSERT_EQ (runTool ({ input.getFullPathName(), "-o", output.getFullPathName() }, folder).exitCode, 0);

    const auto picture = loadPicture (output);

    // A grid of points is enough, because a drawn peak of 0.9 would reach from about y = 10 to y =
    // 190 and cross many of them. The last x tested is 1227, close to the newest column.
    for (int x = 100; x < 1230; x += 7)
        for (int y = 0; y < 200; y += 5)
            ASSERT_EQ (picture.getPixelAt (x, y).getARGB(), darkGraphBackground) << x << ", " << y;
}

TEST_F (ToolTest, PictureAtGivenTimeShowsAudioUpToThen)
{
    // One second of tone, then one second of silence.
    const auto input = writeAudio ("tone-then-silence.wav", *formats.findFormatForFileExtension ("wav"), 2, 96000,
                                   [] (int, int i) { return i < 48000 ? sine (50.0, 0.5, i) : 0.0f; });

    // The same file is drawn twice, so only --at can make the pictures differ.
    const auto atOneSecond = folder.getChildFile ("at1.png");
    const auto atEnd = folder.getChildFile ("end.png");
    ASSERT_EQ (runTool ({ input.getFullPathName(), "-o", atOneSecond.getFullPathName(), "--at", "1" }, folder).exitCode, 0);
    ASSERT_EQ (runTool ({ input.getFullPathName(), "-o", atEnd.getFullPathName() }, folder).exitCode, 0);

    // At one second the tone is the newest column; at the end the newest 90
    // columns are silence and the tone has scrolled 91 columns to the left.
    const auto first = loadPicture (atOneSecond);
    const auto last = loadPicture (atEnd);
    const auto newest = 1229;
    // The tone fits 90 ticks (1 / 0.011 = 90.9) and the whole file 181, which leaves 91 ticks
    // after the tone. Going back 100 columns therefore lands on the tone again, some columns past
    // the change.
    EXPECT_EQ (first.getPixelAt (newest, 100).getARGB(), lowBandColour);
    EXPECT_EQ (last.getPixelAt (newest, 100).getARGB(), darkGraphBackground);
    EXPECT_EQ (last.getPixelAt (newest - 100, 100).getARGB(), lowBandColour);

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));
    // 48000 samples are the one second asked for with --at. They are 93 blocks of 512 and a last
    // one of 384, so the tool has to cut its last block the same way to match.
    const auto difference = firstDifference (first, paintAfterPlaying (*reader, 1280, 200, 512, 48000));
    EXPECT_FALSE (difference.has_value()) << "first difference at " << difference->toString();
}

TEST_F (ToolTest, BadInputFailsWithOneLineAndNoOutput)
{
    // A readable file for the cases below where only an option or the output path is wrong, so
    // that the input can't be the cause of the failure.
    const auto wav = writeAudio ("ok.wav", *formats.findFormatForFileExtension ("wav"), 2, 4800,
                                 [] (int, int i) { return sine (440.0, 0.5, i); });
    const auto text = folder.getChildFile ("notes.txt");
    text.replaceWithText ("not audio at all\n");
    const auto emptyFile = folder.getChildFile ("empty.wav");
    emptyFile.create();
    // A proper header with no samples after it, unlike the empty file above, which has no bytes at
    // all.
    const auto silentWav = writeAudio ("nothing.wav", *formats.findFormatForFileExtension ("wav"), 2, 0,
                                       [] (int, int) { return 0.0f; });

    // A WAV file cut off inside its header.
    const auto corrupt = folder.getChildFile ("corrupt.wav");
    juce::MemoryBlock wavBytes;
    wav.loadFileAsData (wavBytes);
    // Thirty bytes are fewer than the 44 of a plain WAV header, so the data part is never reached.
    corrupt.replaceWithData (wavBytes.getData(), 30);

    const auto output = folder.getChildFile ("out.png").getFullPathName();
    const auto ok = wav.getFullPathName();

    // The cases go from bad inputs through bad option values to bad output paths. The sizes change
    // one side at a time, so each limit is tested alone. One output path leads through a text file
    // as if it were a folder, and the last is a folder itself.
    const std::vector<juce::StringArray> cases {
        { folder.getChildFile ("missing.wav").getFullPathName(), "-o", output },
        { folder.getFullPathName(), "-o", output },
        { text.getFullPathName(), "-o", output },
        { emptyFile.getFullPathName(), "-o", output },
        { silentWav.getFullPathName(), "-o", output },
        { corrupt.getFullPathName(), "-o", output },
        { ok, "-o", output, "--size", "349x200" },
        { ok, "-o", output, "--size", "4097x200" },
        { ok, "-o", output, "--size", "1280x99" },
        { ok, "-o", output, "--size", "1280x801" },
        { ok, "-o", output, "--size", "big" },
        { ok, "-o", output, "--mode", "3" },
        { ok, "-o", output, "--theme", "blue" },
        { ok, "-o", output, "--at", "soon" },
        { ok, "-o", output, "--block-size", "0" },
        { ok, "-o", output, "--frobnicate" },
        { ok, "-o", output, ok },
        { ok, "-o" },
        { ok, "-o", folder.getChildFile ("no-such-folder/out.png").getFullPathName() },
        { ok, "-o", text.getChildFile ("out.png").getFullPathName() },
        { ok, "-o", folder.getFullPathName() },
    };

    for (const auto& args : cases)
    {
        SCOPED_TRACE (args.joinIntoString (" ").toStdString());
        const auto run = runTool (args, folder);
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.errorOutput.startsWith ("tolvaring-render: ")) << run.errorOutput;
        // The final newline is trimmed first so that it can't count as a line. No message at all
        // gives zero lines and fails as well.
        EXPECT_EQ (juce::StringArray::fromLines (run.errorOutput.trimEnd()).size(), 1) << run.errorOutput;
        EXPECT_FALSE (juce::File (output).exists());
        // Also catches a picture written under another name. The folder is shared by all the
        // cases, so one left behind would fail the later ones too.
        EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*.png").size(), 0);
    }
}
