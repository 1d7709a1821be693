// The meter's data (--format json and dat): read back from what the built tool
// writes, and held against the tool's own pictures, so that the data are what
// the window paints and nothing else.

#include "ToolFixture.h"

#include "HistoryGraph.h"
#include "MeterData.h"
#include "MeterHistory.h"

#include <cstring>

namespace
{
    // A failed read returns this with its defaults, so version 0 and no snapshots mean the data
    // were refused.
    struct ReadData
    {
        double sampleRate = 0.0, tickSeconds = 0.0, duration = 0.0;
        std::int64_t numFrames = 0;
        int version = 0;
        std::vector<MeterSnapshot> snapshots;
    };

    ReadData readJson (const std::string& text)
    {
        const auto parsed = juce::JSON::parse (juce::String (text));
        ReadData data;
        data.version = parsed["version"];
        data.sampleRate = parsed["sample_rate"];
        data.tickSeconds = parsed["tick_seconds"];
        data.duration = parsed["duration"];
        data.numFrames = static_cast<juce::int64> (parsed["frames"]);
        const auto* values = parsed["data"].getArray();
        const int length = parsed["length"];

        // The count is checked before the loop indexes the array, four values an entry: entry 2 is
        // at 8 to 11.
        if (values == nullptr || values->size() != length * MeterData::valuesPerEntry)
            return {};

        for (int i = 0; i < length; ++i)
        {
            // Narrowed to float, the type a snapshot holds, because the values are later compared
            // bit for bit with those of the binary form.
            const auto at = [&] (int k) { return static_cast<float> (static_cast<double> ((*values)[i * 4 + k])); };
            data.snapshots.push_back ({ at (0), at (1), at (2), at (3) });
        }

        return data;
    }

    // Works from the last byte to the first, so the first ends up lowest: E0 01 00 00 gives 1
    // after three steps, then 1 * 256 + 224 = 480. The cast to unsigned char stops bytes above 7F
    // from being sign-extended over the rest. The caller must make sure that the bytes are there.
    std::uint64_t littleEndian (const std::string& bytes, size_t offset, int numBytes)
    {
        std::uint64_t value = 0;

        for (int i = numBytes - 1; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char> (bytes[offset + static_cast<size_t> (i)]);

        return value;
    }

    ReadData readBinary (const std::string& bytes)
    {
        // The size comes first because littleEndian does not check its bounds.
        if (bytes.size() < MeterData::binaryHeaderSize || bytes.compare (0, 4, "TLVM") != 0)
            return {};

        ReadData data;
        data.version = static_cast<int> (littleEndian (bytes, 4, 4));
        data.sampleRate = static_cast<double> (littleEndian (bytes, 8, 4));
        // The header holds whole microseconds: 11000 gives 0.011, the same double that the JSON
        // text gives.
        data.tickSeconds = static_cast<double> (littleEndian (bytes, 12, 4)) / 1.0e6;
        data.numFrames = static_cast<std::int64_t> (littleEndian (bytes, 16, 8));
        // Worked out rather than read, as this reader takes no duration from the header: 120000
        // frames at 48000 Hz are 2.5 s.
        data.duration = static_cast<double> (data.numFrames) / data.sampleRate;
        const auto length = littleEndian (bytes, 24, 4);

        // The size must match exactly, so both a file cut short and one with bytes left over are
        // refused. For 227 entries, 3632 bytes must follow the header.
        if (littleEndian (bytes, 28, 4) != MeterData::valuesPerEntry || bytes.size() != MeterData::binaryHeaderSize + length * 16)
            return {};

        for (size_t i = 0; i < length; ++i)
        {
            MeterSnapshot snapshot;
            // Copies the four floats as they lie, without conversion, so their bits survive. This
            // relies on the machine's byte order being that of the file.
            std::memcpy (&snapshot, bytes.data() + MeterData::binaryHeaderSize + i * 16, 16);
            data.snapshots.push_back (snapshot);
        }

        return data;
    }

    // Stricter than comparing floats: 0.0 and -0.0 differ here, while equal NaN bits match. Empty
    // vectors are settled before memcmp, since their data pointers may be null.
    bool sameBits (const std::vector<MeterSnapshot>& a, const std::vector<MeterSnapshot>& b)
    {
        return a.size() == b.size() && (a.empty() || std::memcmp (a.data(), b.data(), a.size() * sizeof (MeterSnapshot)) == 0);
    }

    /** The graph as the editor draws it from a history of the data's first entries. */
    juce::Image graphFromData (const std::vector<MeterSnapshot>& snapshots, size_t numTicks,
                               const RenderSettings& settings)
    {
        // Entries go in oldest first, as they would arrive live. numTicks must not exceed the
        // number of snapshots; 0 leaves the history empty.
        MeterHistory history;

        for (size_t i = 0; i < numTicks; ++i)
            history.append (snapshots[i]);

        // The graph is 150 narrower than the window, in units before scaling: a window of 700x150
        // at scale 2 gives a picture of 1100x300.
        const auto width = settings.width - 150, height = settings.height;
        juce::Image picture (juce::Image::ARGB, width * settings.scale, height * settings.scale, true);
        juce::Graphics g (picture);
        g.addTransform (juce::AffineTransform::scale (static_cast<float> (settings.scale)));
        HistoryGraph::drawDirectly (g, 0, { width, height, settings.displayMode, settings.darkTheme }, history);
        return picture;
    }
}

//==============================================================================
class ToolMeterDataTest : public ToolTest
{
protected:
    // 10 ms at 48 kHz, deliberately different from the 11 ms tick: block ends and ticks coincide
    // just once in 110 ms, so most block ends fall between two ticks.
    static constexpr int blockSize = 480;
};

TEST_F (ToolMeterDataTest, DataAreTheSnapshotsTheWindowPaints)
{
    makeMix ("mix.wav", 6.0);
    ASSERT_EQ (runTool ({ path ("mix.wav"), "-o", path ("mix.json"), "--block-size", std::to_string (blockSize) }, folder).exitCode, 0);
    const auto data = readJson (contentsOf (file ("mix.json")));

    EXPECT_EQ (data.version, MeterData::version);
    EXPECT_EQ (data.sampleRate, sampleRate);
    EXPECT_EQ (data.tickSeconds, 0.011);
    EXPECT_EQ (data.numFrames, static_cast<std::int64_t> (6.0 * sampleRate));
    EXPECT_EQ (data.duration, 6.0);
    EXPECT_EQ (data.snapshots.size(), 545u); // 6 s of 11 ms ticks

    // Moments where a block ends, where the window has taken exactly the ticks
    // the whole blocks before have shown it: the newest columns, the history
    // before its first tick, a full ring and more than a ring's worth of columns.
    struct Case
    {
        int blocks;
        int width, height, scale;
        ColourMode mode;
        bool dark;
    };

    // The blocks end at 0.01, 3, 4.8 and 5.99 s, after 0, 272, 436 and 544 ticks. The first is
    // thus a graph with no history, as the first tick comes at 0.011 s.
    const Case cases[] = {
        { 1, 400, 120, 1, ColourMode::warmBands, true },
        { 300, 1280, 200, 1, ColourMode::coolBands, false },
        { 480, 2500, 101, 1, ColourMode::levelAlone, true },
        { 599, 700, 150, 2, ColourMode::warmBands, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.blocks) + " blocks at " + std::to_string (c.width) + "x" + std::to_string (c.height) + " scale " + std::to_string (c.scale));
        const auto frame = c.blocks * blockSize;
        // A quarter of a frame past the block's end, so that rounding to nine decimals cannot move
        // the moment before it. One block gives 480.25 / 48000 = 0.010005208 s, still between
        // frames 480 and 481.
        const auto moment = (frame + 0.25) / sampleRate;
        const auto size = std::to_string (c.width) + "x" + std::to_string (c.height);
        const auto run = runTool ({ path ("mix.wav"), "-o", path ("at.png"), "--graph-only", "--at", juce::String (moment, 9).toStdString(),
                                    "--size", size, "--scale", std::to_string (c.scale), "--mode", std::to_string (static_cast<int> (c.mode)),
                                    "--theme", c.dark ? "dark" : "light", "--block-size", std::to_string (blockSize) },
                                  folder);
        ASSERT_EQ (run.exitCode, 0) << run.errors;

        RenderSettings settings;
        settings.width = c.width;
        settings.height = c.height;
        settings.scale = c.scale;
        settings.displayMode = c.mode;
        settings.darkTheme = c.dark;
        auto numTicks = size_t (0);

        // Counts the ticks that have ended by the block's end. For 300 blocks, tick 272 ends at
        // 2.992 s and counts; tick 273 would end at 3.003 s and does not.
        while (static_cast<double> (numTicks + 1) * data.tickSeconds <= frame / sampleRate)
            ++numTicks;

        const auto expected = graphFromData (data.snapshots, numTicks, settings);
        const auto picture = loadPicture (file ("at.png"));
        EXPECT_EQ (picture.getWidth(), (c.width - 150) * c.scale);
        EXPECT_EQ (picture.getHeight(), c.height * c.scale);
        EXPECT_EQ (firstDifference (picture, expected), "");
    }
}

TEST_F (ToolMeterDataTest, BinaryHoldsTheSameDataAndEveryOutputIsTheSame)
{
    makeMix ("one.wav", 2.5);
    makeMix ("two.wav", 1.0, 1);
    ASSERT_EQ (runTool ({ path ("one.wav"), "-o", path ("one.json") }, folder).exitCode, 0);
    const auto json = readJson (contentsOf (file ("one.json")));
    // 2.5 s hold 227 whole ticks of 11 ms; the remaining 3 ms make no entry. The test stops here
    // if the count is off, since the comparisons below build on this data.
    ASSERT_EQ (json.snapshots.size(), 227u);

    // The binary form, named by -o's extension, by --format to standard output,
    // and from standard input; and the batch of two, in parallel, to a folder.
    ASSERT_EQ (runTool ({ path ("one.wav"), "-o", path ("one.dat") }, folder).exitCode, 0);
    // Input through a pipe has no name or extension to go by, and neither has the output, so the
    // format must be given.
    const auto toStandardOutput = runTool ({ "-", "--format", "dat", "-o", "-" }, folder, { StandardInput::Kind::pipe, path ("one.wav") });
    ASSERT_EQ (toStandardOutput.exitCode, 0) << toStandardOutput.errors;
    EXPECT_EQ (toStandardOutput.errors, "");
    EXPECT_EQ (toStandardOutput.output, contentsOf (file ("one.dat")));
    EXPECT_EQ (contentsOf (file ("one.dat")).size(), MeterData::binaryHeaderSize + 227u * 16);

    const auto binary = readBinary (contentsOf (file ("one.dat")));
    // Holds only if the JSON text has enough digits to bring back each float exactly.
    EXPECT_TRUE (sameBits (binary.snapshots, json.snapshots));
    EXPECT_EQ (binary.version, json.version);
    EXPECT_EQ (binary.sampleRate, json.sampleRate);
    EXPECT_EQ (binary.tickSeconds, json.tickSeconds);
    EXPECT_EQ (binary.numFrames, json.numFrames);

    ASSERT_TRUE (file ("out").createDirectory());
    const auto batch = runTool ({ path ("one.wav"), path ("two.wav"), "--format", "json", "--output-dir", path ("out"), "-j", "2" }, folder);
    ASSERT_EQ (batch.exitCode, 0) << batch.errors;
    EXPECT_EQ (contentsOf (file ("out/one.json")), contentsOf (file ("one.json")));
    // 90 ticks end at 0.99 s and a 91st would end at 1.001 s, past the end of the one-second file.
    EXPECT_EQ (readJson (contentsOf (file ("out/two.json"))).snapshots.size(), 90u);
}

TEST_F (ToolMeterDataTest, RefusesWhatDataOrVideoCannotShow)
{
    makeMix ("mix.wav", 0.5);

    struct Case
    {
        std::vector<std::string> args;
        std::string error;
    };

    // The names are bare, so they are found in the folder given to runTool. Each command has one
    // mistake, so that the expected message can come from nothing else.
    const Case cases[] = {
        { { "mix.wav", "-o", "mix.json", "--at", "0.2" }, "the meter's data hold every moment" },
        { { "mix.wav", "-o", "mix.mkv", "--graph-only" }, "--graph-only and --scale are for a picture" },
        { { "mix.wav", "-o", "mix.mp4", "--scale", "2" }, "--graph-only and --scale are for a picture" },
        { { "mix.wav", "--scale", "5" }, "--scale: 5 is out of range: from 1 to 4" },
        { { "mix.wav", "-o", "mix.json", "--format", "dat" }, "--format dat does not match the name mix.json" },
    };

    for (const auto& c : cases)
    {
        const auto run = runTool (c.args, folder);
        // 2 is the exit code for a mistake in the command line, as distinct from 1 for a failure
        // while working.
        EXPECT_EQ (run.exitCode, 2) << c.args.back();
        EXPECT_NE (run.errors.find (c.error), std::string::npos) << run.errors;
        EXPECT_EQ (run.errorLines().size(), 1u) << run.errors;
    }

    // Two of the refused commands name this file as their output, so it shows that they were
    // turned down before leaving anything behind.
    EXPECT_FALSE (file ("mix.json").exists());
}
