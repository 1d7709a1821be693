// Inputs nobody should trust: files that are not audio but that FFmpeg could
// follow to other files or addresses, text and noise on standard input that
// never ends, files cut short in every container, and the sandbox each render
// runs in. All of it made in a temporary folder; addresses are loopback only.

#include "ToolFixture.h"

#include <fstream>

namespace
{
    bool contains (const std::string& text, const std::string& part)
    {
        return text.find (part) != std::string::npos;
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
