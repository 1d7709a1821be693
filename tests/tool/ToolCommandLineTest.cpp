// The command line as people who live in a shell use it: every option form,
// errors answered in one line with the range, many files at once, and nothing
// on standard error but the tool's own lines.

#include "ToolFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>

namespace
{
    // For the trace of a failing case only: nothing is quoted, so an empty argument shows as no
    // more than an extra space.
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
    // At 48000 frames a second this is two seconds, so the moment 1.5 asked for below lies inside
    // the file.
    makeWav ("tone.wav", 96000);
    // A name that begins with a dash would be taken for an option; the last form can give it only
    // because it comes after "--".
    ASSERT_TRUE (file ("tone.wav").copyFileTo (file ("-dash.wav")));

    // The same settings in each row: 1.5, 15e-1 and .15e+1 are one moment, 01 is mode 1, and
    // 0700x0150 is 700x150. The file's name comes first, last, or after "--".
    const std::vector<std::vector<std::string>> forms {
        { "tone.wav", "-o", "out.png", "--size", "700x150", "--at", "1.5", "--mode", "1", "--theme", "light", "--credits" },
        { "--output=out.png", "--size=700x150", "--at=1.5", "--mode=1", "--theme=light", "--credits", "tone.wav" },
        { "-oout.png", "--at", "15e-1", "--mode", "1", "--theme", "light", "--credits", "--size", "700x150", "tone.wav" },
        { "--at", ".15e+1", "--mode", "01", "--theme", "light", "--credits", "--size", "0700x0150", "-o", "out.png", "--", "-dash.wav" },
    };

    RenderSettings settings;
    settings.width = 700;
    settings.height = 150;
    settings.displayMode = ColourMode::coolBands;
    settings.darkTheme = false;
    settings.showCredits = true;
    // 1.5 seconds at 48000 frames a second are 72000 frames. One reference serves all the forms,
    // since the copied file holds the same audio.
    auto reference = readWithJuce (file ("tone.wav"), 72000);
    const auto expected = paintAfterPlaying (*reference, settings);

    for (const auto& args : forms)
    {
        SCOPED_TRACE (joined (args));
        const auto run = runTool (args, folder);
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        EXPECT_EQ (run.errors, "");
        EXPECT_EQ (firstDifference (loadPicture (file ("out.png")), expected), "");
        // Without this, a form that wrote nothing would pass on the picture the form before it
        // left.
        file ("out.png").deleteFile();
    }
}

TEST_F (ToolTest, VersionAndHelp)
{
    const auto version = runTool ({ "--version" }, folder);
    EXPECT_EQ (version.exitCode, 0);
    // Compared whole, so that a script can take the output as the version with nothing to strip
    // but the newline.
    EXPECT_EQ (version.output, "1.0.0\n");

    const auto help = runTool ({ "--help" }, folder);
    EXPECT_EQ (help.exitCode, 0);

    // The last entry is not an option but the range of sizes, which the help must state as well.
    for (const auto* option : { "--output", "--output-dir", "--jobs", "--size", "--mode", "--theme", "--credits", "--at",
                                "--block-size", "--version", "350x100 to 4096x800" })
        EXPECT_TRUE (contains (help.output, option)) << option;

    EXPECT_TRUE (picturesLeft().isEmpty());
}

TEST_F (ToolTest, BadInputFailsWithOneLineAndNoPicture)
{
    // 4800 frames are a tenth of a second, the "0.100 s" that the case past the end expects.
    makeWav ("ok.wav", 4800);
    // A WAV file of no frames, where empty.wav below has no bytes at all: the first is recognised
    // and found to hold no audio, the second cannot be recognised.
    makeWav ("nothing.wav", 0);
    file ("notes.txt").replaceWithText ("not audio at all\n");
    file ("empty.wav").create();

    juce::MemoryBlock wavBytes;
    file ("ok.wav").loadFileAsData (wavBytes);
    // Even the shortest PCM WAV header takes 44 bytes, so 30 end inside it.
    file ("cut-in-header.wav").replaceWithData (wavBytes.getData(), 30);

    struct Case
    {
        std::vector<std::string> args;
        int exitCode;
        // Any part of the error line; its start is checked apart, for all cases alike.
        std::string saying;
    };

    // The numbers stand just outside their ranges, such as 349 and 4097 for widths from 350 to
    // 4096. In "--at=" followed by "1" the value is empty, and the next argument must not be taken
    // in its place. 1e400 is too large for a double and so a mistake in the command line, while
    // 1e300 is a number, refused with status 1 only once the file's length is known.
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
        { { "ok.wav", "--at", "inf" }, 2, "not a number of seconds in decimal" },
        { { "ok.wav", "--at", "1e400" }, 2, "--at" },
        { { "ok.wav", "--block-size", "0" }, 2, "from 1 to 65536" },
        { { "ok.wav", "--block-size", "65537" }, 2, "from 1 to 65536" },
        { { "ok.wav", "--jobs", "0" }, 2, "from 1 to 256" },
        { { "ok.wav", "--frobnicate" }, 2, "--frobnicate" },
        { { "ok.wav", "-o" }, 2, "--output" },
        { { "ok.wav", "-o", "" }, 2, "--output: the name is empty" },
        { { "--output=", "ok.wav" }, 2, "--output: the value is empty" },
        { { "ok.wav", "--output-dir", "" }, 2, "--output-dir: the name is empty" },
        { { "--output-dir=", "ok.wav", "ok.wav" }, 2, "--output-dir: the value is empty" },
        { { "--size=", "ok.wav" }, 2, "--size: the value is empty" },
        { { "--at=", "1", "ok.wav" }, 2, "--at: the value is empty" },
        { { "ok.wav", "--theme", "" }, 2, "--theme" },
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
        { { "ok.wav", "--output-dir", "no-such-folder" }, 1, "no-such-folder" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (joined (c.args));
        const auto run = runTool (c.args, folder);
        EXPECT_EQ (run.exitCode, c.exitCode);
        // An assertion, since it ends the test here: the checks after it take the errors to be one
        // line.
        ASSERT_EQ (run.errorLines().size(), 1u) << run.errors;
        // Searching backwards from position 0 can match only at the very start, so this asks
        // whether the line begins with the tool's name.
        EXPECT_EQ (run.errors.rfind ("tolvaring-render: ", 0), 0u) << run.errors;
        EXPECT_TRUE (contains (run.errors, c.saying)) << run.errors;
        // Looked at after each run, so that a picture left behind is blamed on the case that made
        // it.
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
    // This copy would also be named a.png, which sets up the clash. It is FLAC under a .wav name,
    // so its failure must come from the clash and not from its audio.
    ASSERT_TRUE (file ("a.flac").copyFileTo (file ("sub/a.wav")));

    // The order matters: a.flac comes before sub/a.wav and so keeps the name a.png, and the bad
    // file has good ones after it that must still be rendered.
    const std::vector<std::string> inputs { "a.flac", "bad.wav", "b.mp3", "c.tone.wav", "sub/a.wav" };
    // In sorted order, as the list is compared below. Only the last extension is replaced, so
    // c.tone.wav gives c.tone.png.
    const juce::StringArray pictures { "a.png", "b.png", "c.tone.png" };
    // The bytes of each picture under the number of jobs and its name, as in "2/b.png".
    std::map<std::string, std::string> picturesByJobs;

    for (const auto* jobs : { "1", "2" })
    {
        SCOPED_TRACE (jobs);
        // A folder for each number of jobs, so the second run neither meets nor passes on the
        // pictures of the first.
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
        // Searched for among both lines, since files rendered at once may fail in either order.
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (auto& l) { return contains (l, "tolvaring-render: bad.wav: "); })) << run.errors;
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [] (auto& l) { return contains (l, "tolvaring-render: sub/a.wav: "); })) << run.errors;

        juce::StringArray written;

        // Takes files of any name, not just pictures, so that a leftover temporary file would fail
        // the comparison too.
        for (const auto& entry : juce::RangedDirectoryIterator (outputs, false, "*", juce::File::findFiles))
            written.add (entry.getFile().getFileName());

        // A folder is listed in no particular order.
        written.sort (false);
        EXPECT_EQ (written, pictures);

        for (const auto& picture : pictures)
            picturesByJobs[jobs + std::string ("/") + picture.toStdString()] = contentsOf (outputs.getChildFile (picture));
    }

    // The same pictures at once as one by one, and as each file alone.
    for (const auto& [input, picture] : { std::pair<const char*, const char*> { "a.flac", "a.png" }, { "b.mp3", "b.png" }, { "c.tone.wav", "c.tone.png" } })
    {
        ASSERT_EQ (runTool ({ input, "-o", "alone.png" }, folder).exitCode, 0);
        // Whole files are compared here, byte for byte, which is stricter than comparing their
        // pixels.
        const auto alone = contentsOf (file ("alone.png"));
        // Looking up a missing picture in the map gives an empty string, so two pictures that were
        // never written would otherwise count as equal.
        EXPECT_FALSE (alone.empty());
        EXPECT_EQ (picturesByJobs[std::string ("1/") + picture], alone) << picture;
        EXPECT_EQ (picturesByJobs[std::string ("2/") + picture], alone) << picture;
    }
}

TEST_F (ToolTest, ProgressOnlyOnATerminal)
{
    // Half an hour of FLAC: long enough to render that progress is worth
    // showing, and, even on a fast machine, that the time left is told.
    ASSERT_TRUE (runProgram ({ "ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=50:duration=1800",
                               "-ac", "2", "-c:a", "flac", path ("long.flac") }));

    // In a pipe or a file: not a character of progress.
    const auto quiet = runTool ({ "long.flac", "-o", "out.png" }, folder);
    ASSERT_EQ (quiet.exitCode, 0);
    // Compared with nothing at all, so a warning would fail this as surely as progress would.
    EXPECT_EQ (quiet.errors, "");

    // On a terminal (script gives the tool one): a line that counts up, then clears itself.
    const auto onTerminal = runTool ({ "long.flac", "-o", "out.png" }, folder, {}, {},
                                     { "sh", "-c", "exec script -qfec \"$0 $*\" /dev/null" }, 120);
    // The terminal that script makes takes both of the tool's streams, and script passes them on
    // to its own output. The progress is therefore looked for in the output, not in the errors.
    ASSERT_EQ (onTerminal.exitCode, 0) << onTerminal.output;
    // The carriage return goes back to the start of the line, so each update is drawn over the
    // last.
    EXPECT_TRUE (contains (onTerminal.output, "\rtolvaring-render: long.flac ")) << onTerminal.output;
    // The escape sequence clears the rest of the line, where a longer update may have left its
    // end. Here it follows the percentage directly: an update that tells no time left yet.
    EXPECT_TRUE (contains (onTerminal.output, "%\x1b[K")) << onTerminal.output;
    // The time left is in minutes and seconds, the seconds always two digits from 00 to 59, as in
    // "12:05 left".
    EXPECT_TRUE (std::regex_search (onTerminal.output, std::regex ("%, [0-9]+:[0-5][0-9] left\x1b\\[K"))) << onTerminal.output;
    // The last four characters are the carriage return and the three of the clearing sequence,
    // with no newline after them: the line is left empty for the shell's prompt.
    EXPECT_EQ (onTerminal.output.substr (onTerminal.output.size() - 4), "\r\x1b[K") << onTerminal.output;
}

TEST_F (ToolTest, StartsNoProgramAndTouchesNoDisplay)
{
    // A user whose home cannot be written to, at a desktop with a display: the
    // framework's display set-up would start dconf and gsettings, which complain.
    makeWav ("tone.wav", 9600);
    const auto home = file ("home");
    ASSERT_TRUE (home.createDirectory());
    // Read and enter, but not write, for the owner as well.
    ASSERT_EQ (::chmod (home.getFullPathName().toRawUTF8(), 0555), 0);

    std::map<std::string, std::string> environment { { "HOME", home.getFullPathName().toStdString() } };

    // LeakSanitizer cannot work under strace; the sanitized runs look for leaks everywhere else.
    if (const auto* sanitizerOptions = std::getenv ("ASAN_OPTIONS"))
        environment["ASAN_OPTIONS"] = sanitizerOptions + std::string (":detect_leaks=0");

    // With no display named there would be nothing to connect to, and the check for connections
    // would pass without proving anything.
    ASSERT_NE (std::getenv ("DISPLAY"), nullptr) << "run under a virtual X display";

    const auto trace = file ("trace.txt").getFullPathName().toStdString();
    // strace follows threads and child processes through -f, so a program started by any of them
    // is seen too. Its report goes to a file through -o, which keeps the standard error checked
    // below the tool's own.
    const auto run = runTool ({ "tone.wav", "-o", "out.png", "--credits" }, folder, {}, environment,
                              { "strace", "-f", "-qq", "-e", "trace=execve,connect", "-o", trace });
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    EXPECT_EQ (run.errors, "");

    // The one program started is the tool itself, and it connects to nothing.
    int numStarted = 0;
    std::ifstream lines (trace);

    for (std::string line; std::getline (lines, line);)
    {
        // strace ends a call that succeeded with ") = 0" and one that failed with -1 and the
        // error. Only programs that really started are counted, not the tries along a search path.
        if (contains (line, "execve(") && contains (line, ") = 0"))
            ++numStarted;

        EXPECT_FALSE (contains (line, "connect(") && contains (line, ") = 0")) << line;
        // The name of the X server's socket must not appear at all, so even a connection that was
        // tried and failed is an error.
        EXPECT_FALSE (contains (line, "X11-unix")) << line;
    }

    // One, not none: strace records the call by which it starts the tool itself.
    EXPECT_EQ (numStarted, 1);
}

TEST_F (ToolTest, NumbersAreReadOnceInDecimal)
{
    // Each number is read once, as decimal digits, and the value read is the one
    // drawn: leading zeros change nothing, and no hexadecimal, octal, sign,
    // space or overflowing form slips past as some other number.
    makeWav ("tone.wav", 96000);

    using Choice = void (*) (RenderSettings&);
    // A null pointer marks a value that must be refused. The lambdas in the table capture nothing,
    // so they turn into plain function pointers that can be compared with it.
    const Choice refused = nullptr;

    struct Case
    {
        std::string option, value;
        Choice used; // what an accepted value does to the default settings
    };

    // Many values are chosen so that a wrong reading would be accepted. Octal 07777 is 4095,
    // within the widths, where decimal 7777 is not; octal 0257 is 175 jobs. 0x258 is 600.
    // 18446744073709552216 is 2 to the 64th plus 600, and 4294967396 is 2 to the 32nd plus 100, so
    // arithmetic that wraps would come out at 600 and 100.
    const Case cases[] {
        { "--size", "600x150", [] (RenderSettings& s) { s.width = 600; s.height = 150; } },
        { "--size", "0600x0150", [] (RenderSettings& s) { s.width = 600; s.height = 150; } },
        { "--size", "0400x0100", [] (RenderSettings& s) { s.width = 400; s.height = 100; } },
        { "--size", "004096x0800", [] (RenderSettings& s) { s.width = 4096; s.height = 800; } },
        { "--size", "07777x0200", refused },
        { "--size", "0x258x150", refused },
        { "--size", "600x0x96", refused },
        { "--size", "600X150", refused },
        { "--size", "+600x150", refused },
        { "--size", "-600x150", refused },
        { "--size", "600x+150", refused },
        { "--size", " 600x150", refused },
        { "--size", "600 x150", refused },
        { "--size", "600x150 ", refused },
        { "--size", "18446744073709552216x150", refused },
        { "--size", "600x18446744073709551766", refused },
        { "--size", "600.0x150", refused },
        { "--size", "600x", refused },
        { "--size", "x150", refused },
        { "--size", "", refused },

        { "--mode", "1", [] (RenderSettings& s) { s.displayMode = ColourMode::coolBands; } },
        { "--mode", "002", [] (RenderSettings& s) { s.displayMode = ColourMode::levelAlone; } },
        { "--mode", "010", refused },
        { "--mode", "0x1", refused },
        { "--mode", "+1", refused },
        { "--mode", "-0", refused },
        { "--mode", " 1", refused },
        { "--mode", "1 ", refused },
        { "--mode", "18446744073709551617", refused },
        { "--mode", "", refused },

        { "--block-size", "100", [] (RenderSettings& s) { s.blockSize = 100; } },
        { "--block-size", "0100", [] (RenderSettings& s) { s.blockSize = 100; } },
        { "--block-size", "065536", [] (RenderSettings& s) { s.blockSize = 65536; } },
        { "--block-size", "065537", refused },
        { "--block-size", "0x100", refused },
        { "--block-size", "+100", refused },
        { "--block-size", "-100", refused },
        { "--block-size", "100 ", refused },
        { "--block-size", "4294967396", refused },
        { "--block-size", "", refused },

        { "--at", "1.5", [] (RenderSettings& s) { s.atSeconds = 1.5; } },
        { "--at", "01.50", [] (RenderSettings& s) { s.atSeconds = 1.5; } },
        { "--at", "15e-1", [] (RenderSettings& s) { s.atSeconds = 1.5; } },
        { "--at", ".5", [] (RenderSettings& s) { s.atSeconds = 0.5; } },
        { "--at", "1", [] (RenderSettings& s) { s.atSeconds = 1.0; } },
        { "--at", "0x1.8p0", refused },
        { "--at", "0x1", refused },
        { "--at", "inf", refused },
        { "--at", "infinity", refused },
        { "--at", "nan", refused },
        { "--at", "+1.5", refused },
        { "--at", "-1.5", refused },
        { "--at", " 1.5", refused },
        { "--at", "1.5 ", refused },
        { "--at", "1,5", refused },
        { "--at", "1e400", refused },
        { "--at", "", refused },

        { "--jobs", "1", [] (RenderSettings&) {} },
        { "--jobs", "0256", [] (RenderSettings&) {} },
        { "--jobs", "0257", refused },
        { "--jobs", "0x10", refused },
        { "--jobs", "+2", refused },
        { "--jobs", "-1", refused },
        { "--jobs", " 2", refused },
        { "--jobs", "18446744073709551618", refused },
        { "--jobs", "", refused },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.option + " \"" + c.value + "\"");
        // The option and its value are two separate arguments, so empty values and those with
        // spaces reach the tool unchanged.
        const auto run = runTool ({ "tone.wav", "-o", "out.png", c.option, c.value }, folder);

        if (c.used == refused)
        {
            EXPECT_EQ (run.exitCode, 2);
            EXPECT_EQ (run.errorLines().size(), 1u) << run.errors;
            // The line must name the option at fault straight after the tool's name.
            EXPECT_EQ (run.errors.rfind ("tolvaring-render: " + c.option + ": ", 0), 0u) << run.errors;
            EXPECT_TRUE (picturesLeft().isEmpty()) << picturesLeft().joinIntoString (" ");
            // A refused value leaves nothing to compare, and calling its null function would
            // crash.
            continue;
        }

        // Fresh defaults for each case, changed only by its own option. The values of --jobs
        // change nothing, so their pictures must equal the default one.
        RenderSettings settings;
        c.used (settings);
        // Without a moment the whole file is drawn, which -1 stands for. The moments in the table
        // fall on whole frames, 1.5 s on 72000 and 0.5 s on 24000, so the conversion loses
        // nothing.
        const auto numFrames = settings.atSeconds.has_value() ? static_cast<std::int64_t> (*settings.atSeconds * sampleRate) : -1;
        auto reference = readWithJuce (file ("tone.wav"), numFrames);

        EXPECT_EQ (run.exitCode, 0) << run.errors;
        EXPECT_EQ (run.errors, "");
        EXPECT_EQ (firstDifference (loadPicture (file ("out.png")), paintAfterPlaying (*reference, settings)), "");
        // The next case may be a refused one, which requires that no picture is there.
        file ("out.png").deleteFile();
    }

    // Ten seconds, not eight: the moment a leading zero would make octal is past the end.
    const auto late = runTool ({ "tone.wav", "-o", "out.png", "--at", "010" }, folder);
    // Status 1, not 2: 010 is a well-formed number, and only the length of this two-second file
    // rules it out. The message gives the value as it was read, 10.
    EXPECT_EQ (late.exitCode, 1);
    EXPECT_TRUE (contains (late.errors, "--at 10 is past the end")) << late.errors;
}

TEST_F (ToolTest, JobsRenderThatManyFilesAtOnce)
{
    // Every file is a FIFO that nobody writes to yet, so each job the tool starts
    // waits on its file, and the FIFOs with a reader are the jobs running. With
    // eleven files, --jobs 010 runs ten at once, where an octal reading would run eight.
    makeWav ("tone.wav", 4800);
    const auto audio = contentsOf (file ("tone.wav"));
    // One more than the largest number of jobs tried, so that a file is still waiting even when
    // ten are open.
    constexpr int numFiles = 11;

    struct Case
    {
        const char* jobs;
        int numAtOnce;
    };

    for (const auto& c : { Case { "1", 1 }, Case { "02", 2 }, Case { "010", 10 } })
    {
        SCOPED_TRACE (std::string ("--jobs ") + c.jobs);
        // Fresh folders for each case: the FIFOs' names repeat, and making one that exists would
        // fail.
        const auto fifos = file (juce::String ("fifos-") + c.jobs);
        const auto pictures = file (juce::String ("pictures-") + c.jobs);
        ASSERT_TRUE (fifos.createDirectory() && pictures.createDirectory());

        std::vector<std::string> args { "--output-dir", pictures.getFullPathName().toStdString(), "--jobs", c.jobs };
        std::vector<std::string> paths;

        for (int i = 0; i < numFiles; ++i)
        {
            paths.push_back (fifos.getChildFile ("tone-" + juce::String (i) + ".wav").getFullPathName().toStdString());
            ASSERT_EQ (::mkfifo (paths.back().c_str(), 0644), 0);
            args.push_back (paths.back());
        }

        // On a thread of its own, since runTool returns only when the tool has ended, and the tool
        // cannot end until this thread has fed its files.
        auto run = std::async (std::launch::async, [&] { return runTool (args, folder); });

        // A FIFO opens for writing without waiting only once it has a reader.
        std::vector<int> writers (numFiles, -1);
        // Tries each FIFO not yet opened and counts those that are. Opening one without a reader
        // fails and leaves a negative number, to be tried again at the next call. A descriptor
        // that has been fed and closed keeps its number here, so the count is of all files opened
        // so far, not of those open now.
        const auto numReading = [&] {
            for (size_t i = 0; i < paths.size(); ++i)
                if (writers[i] < 0)
                    writers[i] = ::open (paths[i].c_str(), O_WRONLY | O_NONBLOCK);

            return static_cast<int> (std::count_if (writers.begin(), writers.end(), [] (int w) { return w >= 0; }));
        };

        // Tries again every 10 ms until enough files are open or the tool has ended, so a tool
        // that fails early cannot hang the test. The count is then taken afresh, so more jobs than
        // wanted show up in it as well.
        const auto waitForReaders = [&] (int wanted) {
            while (numReading() < wanted && run.wait_for (std::chrono::milliseconds (10)) != std::future_status::ready)
            {
            }

            return numReading();
        };

        // The jobs started wait on their files, so no other job can start yet.
        EXPECT_EQ (waitForReaders (c.numAtOnce), c.numAtOnce);

        // Then each file is fed as its job opens it, and all of them are pictured.
        std::vector<bool> fed (numFiles, false);

        // The count includes files already fed, so one more than numFed means that a new one is
        // waiting. With one job, file after file is opened and fed; with ten, the first round may
        // feed ten and the next waits for the eleventh. If the tool ends early the count stops
        // growing, and so does the loop.
        for (int numFed = 0; numFed < numFiles && waitForReaders (numFed + 1) > numFed;)
        {
            for (int i = 0; i < numFiles; ++i)
            {
                // The second condition keeps a descriptor already closed from being written to
                // again, as its number is still in the list.
                if (writers[static_cast<size_t> (i)] >= 0 && ! fed[static_cast<size_t> (i)])
                {
                    const auto fd = writers[static_cast<size_t> (i)];
                    // Clears O_NONBLOCK, which was needed only for opening. Writing then waits for
                    // room in the pipe, where it could otherwise stop after part of the audio.
                    EXPECT_EQ (::fcntl (fd, F_SETFL, 0), 0);
                    // All of the audio goes in before the descriptor is closed; closing the only
                    // writer is what gives the job its end of file.
                    EXPECT_EQ (::write (fd, audio.data(), audio.size()), static_cast<ssize_t> (audio.size()));
                    ::close (fd);
                    fed[static_cast<size_t> (i)] = true;
                    ++numFed;
                }
            }
        }

        // Waits for the tool to end, which it can do only when all its files have been fed.
        const auto result = run.get();
        EXPECT_EQ (result.exitCode, 0) << result.errors;
        EXPECT_EQ (result.errors, "");
        // Counting the pictures shows that the files which had to wait for a free job were
        // rendered too.
        EXPECT_EQ (pictures.getNumberOfChildFiles (juce::File::findFiles, "*.png"), numFiles);
    }
}
