// Inputs nobody should trust: files that are not audio but that FFmpeg could
// follow to other files or addresses, text and noise on standard input that
// never ends, files cut short in every container, and the sandbox each render
// runs in. All of it made in a temporary folder; addresses are loopback only.

#include "ToolFixture.h"

#include <algorithm>
#include <cstring>
#include <fstream>

namespace
{
    bool contains (const std::string& text, const std::string& part)
    {
        return text.find (part) != std::string::npos;
    }

    std::uint32_t bigEndianAt (const juce::MemoryBlock& bytes, size_t offset)
    {
        const auto* at = static_cast<const std::uint8_t*> (bytes.getData()) + offset;
        return (std::uint32_t { at[0] } << 24) | (std::uint32_t { at[1] } << 16) | (std::uint32_t { at[2] } << 8) | at[3];
    }

    void setBigEndianAt (juce::MemoryBlock& bytes, size_t offset, std::uint32_t value)
    {
        for (size_t i = 0; i < 4; ++i)
            bytes[static_cast<int> (offset + i)] = static_cast<char> (value >> (24 - 8 * i));
    }

    /** The MP4 with its table of sample sizes grown by the given number of
        entries, as in a file whose index claims that many more frames. */
    juce::MemoryBlock withLargerSampleSizeTable (juce::MemoryBlock mp4, std::uint32_t numMoreEntries)
    {
        // The boxes down to the table, each found among its parent's children.
        std::vector<size_t> boxes;
        size_t start = 0, end = mp4.getSize();

        for (const auto* type : { "moov", "trak", "mdia", "minf", "stbl", "stsz" })
        {
            auto box = start;

            while (box + 8 <= end && std::memcmp (static_cast<const char*> (mp4.getData()) + box + 4, type, 4) != 0)
                box += bigEndianAt (mp4, box);

            if (box + 8 > end)
                return {};

            boxes.push_back (box);
            start = box + 8;
            end = box + bigEndianAt (mp4, box);
        }

        // stsz: size and type, version and flags, one size for all samples (0: a table), the number of entries.
        const auto table = boxes.back();
        const auto numMoreBytes = 4 * numMoreEntries;
        juce::MemoryBlock entries (numMoreBytes, true);
        mp4.insert (entries.getData(), numMoreBytes, table + bigEndianAt (mp4, table));
        setBigEndianAt (mp4, table + 16, bigEndianAt (mp4, table + 16) + numMoreEntries);

        for (const auto box : boxes)
            setBigEndianAt (mp4, box, bigEndianAt (mp4, box) + numMoreBytes);

        return mp4;
    }

    /** The tool's own line about the file, as it must be for a refusal. */
    std::string refusalOf (const std::string& name, const std::string& saying)
    {
        return "tolvaring-render: " + name + ": " + saying;
    }
}

//==============================================================================
class ToolUntrustedInputTest : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        outside = juce::File::createTempFile ("tolvaring-outside");
        ASSERT_TRUE (outside.createDirectory());
        ASSERT_TRUE (makeWav ("elsewhere.wav", 48000).moveFileTo (outside.getChildFile ("elsewhere.wav")));
    }

    void TearDown() override
    {
        outside.deleteRecursively();
        ToolTest::TearDown();
    }

    /** A file outside the test's folder that a list or playlist can name. */
    std::string elsewhere() const { return outside.getChildFile ("elsewhere.wav").getFullPathName().toStdString(); }

    juce::File outside;
};

TEST_F (ToolUntrustedInputTest, WhatIsNotAudioIsRefusedInOneLineAndLittleMemory)
{
    file ("stream.sdp").replaceWithText ("v=0\no=- 0 0 IN IP4 127.0.0.1\ns=tone\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                         "m=audio 5004 RTP/AVP 97\na=rtpmap:97 L16/48000/2\n");
    file ("list.ffconcat").replaceWithText ("ffconcat version 1.0\nfile '" + elsewhere() + "'\n");
    file ("list.m3u").replaceWithText ("#EXTM3U\n#EXTINF:1,elsewhere\n" + elsewhere() + "\n");
    file ("stream.m3u8").replaceWithText ("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + elsewhere() + "\n#EXT-X-ENDLIST\n");
    file ("song.lrc").replaceWithText ("[ti:A song]\n[00:01.00]the first line\n[00:02.00]the second line\n");

    // What a render of real audio holds, for the bound on everything else.
    makeWav ("tone.wav", 96000);
    const auto real = runTool ({ "tone.wav", "-o", "tone.png" }, folder);
    ASSERT_EQ (real.exitCode, 0) << real.errors;
    ASSERT_GT (real.peakMemoryKiB, 0);

    using Then = StandardInput::Then;
    const auto pipe = StandardInput::Kind::pipe;

    struct Case
    {
        std::string input;
        StandardInput standardInput;
        std::string saying;
    };

    const Case cases[] {
        { "stream.sdp", {}, "a network stream description, not audio" },
        { "list.ffconcat", {}, "a playlist, not audio" },
        { "list.m3u", {}, "a playlist, not audio" },
        { "stream.m3u8", {}, "a playlist, not audio" },
        { "-", { pipe, path ("stream.sdp") }, "a network stream description, not audio" },
        { "-", { pipe, path ("list.m3u") }, "a playlist, not audio" },
        // Lyrics FFmpeg reads whole, then 96 MiB that would be held with them.
        { "-", { pipe, path ("song.lrc"), Then::letters, 96 << 20 }, "not an audio file" },
        { "-", { pipe, {}, Then::endlessNoise, 0, 1 }, "not an audio file" },
        { "-", { pipe, {}, Then::endlessNoise, 0, 2 }, "not an audio file" },
        { "-", { pipe, {}, Then::endlessNoise, 0, 3 }, "not an audio file" },
    };

    for (const auto& c : cases)
    {
        const auto name = c.input == "-" ? std::string ("standard input") : c.input;
        SCOPED_TRACE (name + " " + c.standardInput.path + " " + std::to_string (c.standardInput.seed));

        // An endless input is stopped with the tool after the timeout, which fails the case.
        const auto run = runTool ({ c.input, "-o", "out.png" }, folder, c.standardInput, {}, {}, 30);
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.errors, refusalOf (name, c.saying) + "\n");
        EXPECT_LE (run.peakMemoryKiB, 2 * real.peakMemoryKiB);
        EXPECT_FALSE (file ("out.png").exists());
    }
}

TEST_F (ToolUntrustedInputTest, FilesCutShortRenderWhatTheyHoldOrSaySoInOneLine)
{
    const auto source = makeMix ("source.wav", 6.0);

    struct Container
    {
        const char* name;
        std::vector<std::string> ffmpegOptions;

        // What is left of the file cut to a tenth and to a half: audio up to
        // where it ends, with a line when the header or index announces more;
        // or nothing to decode.
        enum Left
        {
            announced,
            unannounced,
            nothing
        };

        Left tenth, half;
    };

    using C = Container;
    const Container containers[] {
        { "s16.wav", { "-c:a", "pcm_s16le" }, C::announced, C::announced },
        { "rf64.wav", { "-c:a", "pcm_s24le", "-rf64", "always" }, C::announced, C::announced },
        { "s16.aiff", { "-c:a", "pcm_s16be" }, C::announced, C::announced },
        { "s16.caf", { "-c:a", "pcm_s16le" }, C::announced, C::announced },
        { "s16.w64", { "-c:a", "pcm_s16le" }, C::announced, C::announced },
        { "lossless.flac", { "-c:a", "flac" }, C::announced, C::announced },
        { "song.mp3", { "-c:a", "libmp3lame" }, C::announced, C::announced },
        { "vorbis.ogg", { "-c:a", "libvorbis" }, C::nothing, C::unannounced },
        { "voice.opus", { "-c:a", "libopus" }, C::nothing, C::unannounced },
        { "index-first.m4a", { "-c:a", "aac", "-movflags", "+faststart" }, C::announced, C::announced },
        { "index-last.m4a", { "-c:a", "aac" }, C::nothing, C::nothing },
        { "lossless.mka", { "-c:a", "flac" }, C::announced, C::announced },
        { "voice.webm", { "-c:a", "libopus" }, C::announced, C::announced },
        { "packed.wv", { "-c:a", "wavpack" }, C::announced, C::announced },
        { "true.tta", { "-c:a", "tta" }, C::nothing, C::announced },
    };

    for (const auto& container : containers)
    {
        const auto whole = encode (source, container.name, container.ffmpegOptions);
        juce::MemoryBlock bytes;
        ASSERT_TRUE (whole.loadFileAsData (bytes));

        for (const auto fraction : { 10, 2 })
        {
            const auto cut = file ("cut-" + juce::String (fraction) + "-" + container.name).getFullPathName().toStdString();
            SCOPED_TRACE (cut);
            ASSERT_TRUE (juce::File (cut).replaceWithData (bytes.getData(), bytes.getSize() / static_cast<size_t> (fraction)));

            const auto run = runTool ({ cut, "-o", "cut.png" }, folder);
            const auto left = fraction == 10 ? container.tenth : container.half;

            if (left == C::nothing)
            {
                EXPECT_EQ (run.exitCode, 1);
                EXPECT_EQ (run.errors, refusalOf (cut, "cut short before any audio") + "\n");
                EXPECT_FALSE (file ("cut.png").exists());
                continue;
            }

            EXPECT_EQ (run.exitCode, 0) << run.errors;
            EXPECT_TRUE (file ("cut.png").deleteFile());

            if (left == C::unannounced)
            {
                EXPECT_EQ (run.errors, "");
                continue;
            }

            // One line: where the audio ends, somewhere short of the six seconds announced.
            const auto lines = run.errorLines();
            ASSERT_EQ (lines.size(), 1u) << run.errors;
            const auto ends = refusalOf (cut, "the audio ends at ");
            ASSERT_EQ (lines[0].rfind (ends, 0), 0u) << lines[0];
            const auto end = std::stod (lines[0].substr (ends.size()));
            EXPECT_GT (end, 0.0);
            EXPECT_LT (end, 6.0 / fraction + 0.5);
            EXPECT_TRUE (contains (lines[0], "but the file announces 6.0")) << lines[0];
        }
    }
}

TEST_F (ToolUntrustedInputTest, AnMp4WithItsIndexLastIsReadByNameAndExplainedThroughAPipe)
{
    // Longer than what FFmpeg buffers, which it could go back in even on a pipe.
    const auto source = makeMix ("source.wav", 20.0);
    encode (source, "index-last.m4a", { "-c:a", "aac", "-b:a", "256k" });
    encode (source, "index-first.m4a", { "-c:a", "aac", "-b:a", "256k", "-movflags", "+faststart" });

    // Cut just after the audio's box starts: none of the audio came through.
    juce::MemoryBlock indexFirst;
    ASSERT_TRUE (file ("index-first.m4a").loadFileAsData (indexFirst));
    const auto* bytes = static_cast<const char*> (indexFirst.getData());
    const std::string audioBoxType ("mdat");
    const auto* audioBox = std::search (bytes, bytes + indexFirst.getSize(), audioBoxType.begin(), audioBoxType.end());
    ASSERT_NE (audioBox, bytes + indexFirst.getSize());
    ASSERT_TRUE (file ("index-only.m4a").replaceWithData (bytes, static_cast<size_t> (audioBox - bytes) + 16));

    using Kind = StandardInput::Kind;

    struct Case
    {
        const char* input;
        Kind kind;
        std::string saying; // empty: rendered
    };

    const Case cases[] {
        { "index-last.m4a", Kind::file, "" },
        { "index-last.m4a", Kind::pipe, "an MP4 with its index at the end, which a pipe cannot go back for: give the file's name" },
        { "index-first.m4a", Kind::pipe, "" },
        { "index-only.m4a", Kind::pipe, "cut short before any audio" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.input) + (c.kind == Kind::pipe ? " through a pipe" : " redirected"));
        const auto run = runTool ({ "-", "-o", "out.png" }, folder, { c.kind, path (c.input) });

        if (c.saying.empty())
        {
            EXPECT_EQ (run.exitCode, 0) << run.errors;
            EXPECT_TRUE (file ("out.png").deleteFile());
        }
        else
        {
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_EQ (run.errors, refusalOf ("standard input", c.saying) + "\n");
            EXPECT_FALSE (file ("out.png").exists());
        }
    }
}

TEST_F (ToolUntrustedInputTest, AnIndexClaimingMillionsOfFramesIsRefusedInLittleMemory)
{
    makeWav ("tone.wav", 96000);
    const auto real = runTool ({ "tone.wav", "-o", "tone.png" }, folder);
    ASSERT_EQ (real.exitCode, 0) << real.errors;

    // Made in a scope of its own: the tool starts as a copy of this process, and
    // its peak would count these bytes.
    {
        juce::MemoryBlock mp4;
        ASSERT_TRUE (encode (makeMix ("source.wav", 1.0), "small.m4a", { "-c:a", "aac" }).loadFileAsData (mp4));

        // Sixteen million more frames than the file holds: an index of hundreds of MiB.
        const auto claiming = withLargerSampleSizeTable (mp4, 16u << 20);
        ASSERT_GT (claiming.getSize(), mp4.getSize());
        ASSERT_TRUE (file ("claiming.m4a").replaceWithData (claiming.getData(), claiming.getSize()));
    }

    const auto run = runTool ({ "claiming.m4a", "-o", "out.png" }, folder);
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.errors, refusalOf ("claiming.m4a", "its headers claim more than a render may hold in memory") + "\n");
    EXPECT_LE (run.peakMemoryKiB, 2 * real.peakMemoryKiB);
    EXPECT_FALSE (file ("out.png").exists());
}

//==============================================================================
TEST_F (ToolUntrustedInputTest, RenderRunsSandboxedAndOpensNoSocket)
{
    // A description of an RTP stream on loopback: opened by FFmpeg, it would
    // bind a UDP port and wait for packets.
    file ("stream.sdp").replaceWithText ("v=0\no=- 0 0 IN IP4 127.0.0.1\ns=tone\nc=IN IP4 127.0.0.1\nt=0 0\n"
                                         "m=audio 5004 RTP/AVP 97\na=rtpmap:97 L16/48000/2\n");
    makeWav ("tone.wav", 9600);

    std::map<std::string, std::string> environment;

    // LeakSanitizer cannot work under strace; the sanitized runs look for leaks everywhere else.
    if (const auto* sanitizerOptions = std::getenv ("ASAN_OPTIONS"))
        environment["ASAN_OPTIONS"] = sanitizerOptions + std::string (":detect_leaks=0");

    for (const auto* input : { "stream.sdp", "tone.wav" })
    {
        SCOPED_TRACE (input);
        const auto trace = file ("trace.txt").getFullPathName().toStdString();
        const auto run = runTool ({ input, "-o", "out.png" }, folder, {}, environment,
                                  { "strace", "-f", "-qq", "-e", "trace=seccomp,socket,bind,connect", "-o", trace });
        EXPECT_EQ (run.exitCode, juce::String (input).endsWith (".wav") ? 0 : 1) << run.errors;

        // The render process loads its filter, and no socket is made or bound anywhere.
        int numFiltersLoaded = 0;
        std::ifstream lines (trace);

        for (std::string line; std::getline (lines, line);)
        {
            if (contains (line, "seccomp(SECCOMP_SET_MODE_FILTER") && contains (line, "filter=") && contains (line, ") = 0"))
                ++numFiltersLoaded;

            EXPECT_FALSE ((contains (line, "socket(") || contains (line, "bind(") || contains (line, "connect(")) && ! contains (line, "= -1")) << line;
        }

        EXPECT_EQ (numFiltersLoaded, 1);
    }
}

TEST_F (ToolUntrustedInputTest, RenderIsRefusedWhereItsSandboxCannotBeLoaded)
{
    makeWav ("tone.wav", 9600);

    const auto run = runTool ({ "tone.wav", "-o", "out.png" }, folder, {}, {}, { TOLVARING_SANDBOX_REFUSER_PATH });
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.errors, refusalOf ("tone.wav", "cannot shut the render off from other programs and the network") + "\n");
    EXPECT_FALSE (file ("out.png").exists());
}
