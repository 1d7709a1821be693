// The command line as people who live in a shell use it: every option form,
// errors answered in one line with the range, many files at once, and nothing
// on standard error but the tool's own lines.

#include "ToolFixture.h"

#include <fstream>

namespace
{
    std::string joined (const std::vector<std::string>& args)
    {
        std::string text;

        for (const auto& arg : args)
            text += (text.empty() ? "" : " ") + arg;

        return text;
    }

    bool contains (const std::string& text, const std::string& part)
    {
        return text.find (part) != std::string::npos;
    }
}

//==============================================================================
TEST_F (ToolTest, EveryOptionFormGivesTheSamePicture)
{
    makeWav ("tone.wav", 96000);
    ASSERT_TRUE (file ("tone.wav").copyFileTo (file ("-dash.wav")));

    const std::vector<std::vector<std::string>> forms {
        { "tone.wav", "-o", "out.png", "--size", "700x150", "--at", "1.5", "--mode", "1", "--theme", "light", "--credits" },
        { "--output=out.png", "--size=700x150", "--at=1.5", "--mode=1", "--theme=light", "--credits", "tone.wav" },
        { "-oout.png", "--at", "15e-1", "--mode", "1", "--theme", "light", "--credits", "--size", "700x150", "tone.wav" },
        { "--at", "0x1.8p0", "--mode", "01", "--theme", "light", "--credits", "--size", "700x150", "-o", "out.png", "--", "-dash.wav" },
    };

    RenderSettings settings;
    settings.width = 700;
    settings.height = 150;
    settings.displayMode = ColourMode::coolBands;
    settings.darkTheme = false;
    settings.showCredits = true;
    auto reference = readWithJuce (file ("tone.wav"), 72000);
    const auto expected = paintAfterPlaying (*reference, settings);

    for (const auto& args : forms)
    {
        SCOPED_TRACE (joined (args));
        const auto run = runTool (args, folder);
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        EXPECT_EQ (run.errors, "");
        EXPECT_EQ (firstDifference (loadPicture (file ("out.png")), expected), "");
        file ("out.png").deleteFile();
    }
}

TEST_F (ToolTest, VersionAndHelp)
{
    const auto version = runTool ({ "--version" }, folder);
    EXPECT_EQ (version.exitCode, 0);
    EXPECT_EQ (version.output, "1.0.0\n");

    const auto help = runTool ({ "--help" }, folder);
    EXPECT_EQ (help.exitCode, 0);

    for (const auto* option : { "--output", "--output-dir", "--jobs", "--size", "--mode", "--theme", "--credits", "--at",
                                "--block-size", "--version", "350x100 to 4096x800" })
        EXPECT_TRUE (contains (help.output, option)) << option;

    EXPECT_TRUE (picturesLeft().isEmpty());
}

TEST_F (ToolTest, BadInputFailsWithOneLineAndNoPicture)
{
    makeWav ("ok.wav", 4800);
    makeWav ("nothing.wav", 0);
    file ("notes.txt").replaceWithText ("not audio at all\n");
    file ("empty.wav").create();

    juce::MemoryBlock wavBytes;
    file ("ok.wav").loadFileAsData (wavBytes);
    file ("cut-in-header.wav").replaceWithData (wavBytes.getData(), 30);

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        std::string saying;
    };

    const Case cases[] {
        // Mistakes in the command line: status 2, the range where there is one.
        { { "ok.wav", "--size", "349x200" }, 2, "from 350 to 4096" },
        { { "ok.wav", "--size", "4097x200" }, 2, "from 350 to 4096" },
        { { "ok.wav", "--size", "1280x99" }, 2, "from 100 to 800" },
        { { "ok.wav", "--size", "1280x801" }, 2, "from 100 to 800" },
        { { "ok.wav", "--size", "big" }, 2, "--size" },
        { { "ok.wav", "--mode", "3" }, 2, "from 0 to 2" },
        { { "ok.wav", "--mode", "1.5" }, 2, "--mode" },
        { { "ok.wav", "--theme", "blue" }, 2, "dark or light" },
        { { "ok.wav", "--at", "soon" }, 2, "--at" },
        { { "ok.wav", "--at", "-1" }, 2, "0 seconds or more" },
        { { "ok.wav", "--at", "nan" }, 2, "--at" },
        { { "ok.wav", "--at", "inf" }, 2, "0 seconds or more" },
        { { "ok.wav", "--at", "1e400" }, 2, "--at" },
        { { "ok.wav", "--block-size", "0" }, 2, "from 1 to 65536" },
        { { "ok.wav", "--block-size", "65537" }, 2, "from 1 to 65536" },
        { { "ok.wav", "--jobs", "0" }, 2, "from 1 to 256" },
        { { "ok.wav", "--frobnicate" }, 2, "--frobnicate" },
        { { "ok.wav", "-o" }, 2, "--output" },
        { { "ok.wav", "ok.wav" }, 2, "--output-dir" },
        { { "ok.wav", "ok.wav", "-o", "x.png" }, 2, "--output-dir" },
        { { "ok.wav", "-o", "x.png", "--output-dir", "." }, 2, "--output" },
        { { "-", "-", "--output-dir", "." }, 2, "standard input" },
        { { "-", "--output-dir", "." }, 2, "standard input" },
        // Files that cannot be pictured: status 1, the file named.
        { { "missing.wav" }, 1, "missing.wav: No such file or directory" },
        { { "." }, 1, "is a folder" },
        { { "notes.txt" }, 1, "notes.txt: " },
        { { "empty.wav" }, 1, "empty.wav: " },
        { { "nothing.wav" }, 1, "nothing.wav: contains no audio" },
        { { "cut-in-header.wav" }, 1, "cut-in-header.wav: " },
        { { "ok.wav", "--at", "1e300" }, 1, "past the end of the audio, which is 0.100 s long" },
        { { "ok.wav", "-o", "" }, 1, "name is empty" },
        { { "ok.wav", "--output-dir", "no-such-folder" }, 1, "no-such-folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (joined (c.args));
        const auto run = runTool (c.args, folder);
        EXPECT_EQ (run.exitCode, c.exitCode);
        ASSERT_EQ (run.errorLines().size(), 1u) << run.errors;
        EXPECT_EQ (run.errors.rfind ("tolvaring-render: ", 0), 0u) << run.errors;
        EXPECT_TRUE (contains (run.errors, c.saying)) << run.errors;
        EXPECT_TRUE (picturesLeft().isEmpty()) << picturesLeft().joinIntoString (" ");
    }
}

TEST_F (ToolTest, ManyFilesRenderTogetherAndOneBadFileSpoilsNoOther)
{
    const auto source = makeMix ("source.wav", 1.5);
    encode (source, "a.flac", { "-c:a", "flac" });
    encode (source, "b.mp3", { "-c:a", "libmp3lame" });
    makeWav ("c.tone.wav", 30000);
    file ("bad.wav").replaceWithText ("not audio\n");
    ASSERT_TRUE (file ("sub").createDirectory());
    ASSERT_TRUE (file ("a.flac").copyFileTo (file ("sub/a.wav")));

    const std::vector<std::string> inputs { "a.flac", "bad.wav", "b.mp3", "c.tone.wav", "sub/a.wav" };
    const juce::StringArray pictures { "a.png", "b.png", "c.tone.png" };
    std::map<std::string, std::string> picturesByJobs;

    for (const auto* jobs : { "1", "2" })
    {
        SCOPED_TRACE (jobs);
        const auto outputs = file (juce::String ("out-") + jobs);
        ASSERT_TRUE (outputs.createDirectory());

        auto args = inputs;
        args.insert (args.end(), { "--output-dir", outputs.getFileName().toStdString(), "-j", jobs });
        const auto run = runTool (args, folder);

        // Each failure is one line naming its file: the bad one, and the second
        // file whose picture would have had the first one's name.
        EXPECT_EQ (run.exitCode, 1);
        const auto lines = run.errorLines();
        ASSERT_EQ (lines.size(), 2u) << run.errors;
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (auto& l) { return contains (l, "tolvaring-render: bad.wav: "); })) << run.errors;
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (auto& l) { return contains (l, "tolvaring-render: sub/a.wav: "); })) << run.errors;

        juce::StringArray written;

        for (const auto& entry : juce::RangedDirectoryIterator (outputs, false, "*", juce::File::findFiles))
            written.add (entry.getFile().getFileName());

        written.sort (false);
        EXPECT_EQ (written, pictures);

        for (const auto& picture : pictures)
            picturesByJobs[jobs + std::string ("/") + picture.toStdString()] = contentsOf (outputs.getChildFile (picture));
    }

    // The same pictures at once as one by one, and as each file alone.
    for (const auto& [input, picture] : { std::pair<const char*, const char*> { "a.flac", "a.png" }, { "b.mp3", "b.png" }, { "c.tone.wav", "c.tone.png" } })
    {
        ASSERT_EQ (runTool ({ input, "-o", "alone.png" }, folder).exitCode, 0);
        const auto alone = contentsOf (file ("alone.png"));
        EXPECT_FALSE (alone.empty());
        EXPECT_EQ (picturesByJobs[std::string ("1/") + picture], alone) << picture;
        EXPECT_EQ (picturesByJobs[std::string ("2/") + picture], alone) << picture;
    }
}

TEST_F (ToolTest, ProgressOnlyOnATerminal)
{
    // Ten minutes of FLAC: long enough to render that progress is worth showing.
    ASSERT_TRUE (runProgram ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=50:duration=600",
                               "-ac", "2", "-c:a", "flac", path ("long.flac") }));

    // In a pipe or a file: not a character of progress.
    const auto quiet = runTool ({ "long.flac", "-o", "out.png" }, folder);
    ASSERT_EQ (quiet.exitCode, 0);
    EXPECT_EQ (quiet.errors, "");

    // On a terminal (script gives the tool one): a line that counts up, then clears itself.
    const auto onTerminal = runTool ({ "long.flac", "-o", "out.png" }, folder, {}, {},
                                     { "sh", "-c", "exec script -qfec \"$0 $*\" /dev/null" }, 120);
    ASSERT_EQ (onTerminal.exitCode, 0) << onTerminal.output;
    EXPECT_TRUE (contains (onTerminal.output, "\rtolvaring-render: long.flac ")) << onTerminal.output;
    EXPECT_TRUE (contains (onTerminal.output, "%\x1b[K")) << onTerminal.output;
    EXPECT_EQ (onTerminal.output.substr (onTerminal.output.size() - 4), "\r\x1b[K") << onTerminal.output;
}

TEST_F (ToolTest, StartsNoProgramAndTouchesNoDisplay)
{
    // A user whose home cannot be written to, at a desktop with a display: the
    // framework's display set-up would start dconf and gsettings, which complain.
    makeWav ("tone.wav", 9600);
    const auto home = file ("home");
    ASSERT_TRUE (home.createDirectory());
    ASSERT_EQ (::chmod (home.getFullPathName().toRawUTF8(), 0555), 0);

    std::map<std::string, std::string> environment { { "HOME", home.getFullPathName().toStdString() } };

    // LeakSanitizer cannot work under strace; the sanitized runs look for leaks everywhere else.
    if (const auto* sanitizerOptions = std::getenv ("ASAN_OPTIONS"))
        environment["ASAN_OPTIONS"] = sanitizerOptions + std::string (":detect_leaks=0");

    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under a virtual X display";

    const auto trace = file ("trace.txt").getFullPathName().toStdString();
    const auto run = runTool ({ "tone.wav", "-o", "out.png", "--credits" }, folder, {}, environment,
                              { "strace", "-f", "-qq", "-e", "trace=execve,connect", "-o", trace });
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    EXPECT_EQ (run.errors, "");

    // The one program started is the tool itself, and it connects to nothing.
    int numStarted = 0;
    std::ifstream lines (trace);

    for (std::string line; std::getline (lines, line);)
    {
        if (contains (line, "execve(") && contains (line, ") = 0"))
            ++numStarted;

        EXPECT_FALSE (contains (line, "connect(") && contains (line, ") = 0")) << line;
        EXPECT_FALSE (contains (line, "X11-unix")) << line;
    }

    EXPECT_EQ (numStarted, 1);
}
