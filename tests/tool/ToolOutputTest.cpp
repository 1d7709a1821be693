// Where the picture goes: files are replaced whole, links stay links, and what
// is not a regular file (a device, a FIFO, standard output) is written in
// place, never replaced or removed. All of it made in a temporary folder.

#include "ToolFixture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <future>

namespace
{
    struct stat statusOf (const juce::File& file)
    {
        struct stat status = {};
        ::lstat (file.getFullPathName().toRawUTF8(), &status);
        return status;
    }

    /** What arrives through the FIFO, read until its writer closes it; gives up
        after a while, in case nothing ever writes to it. */
    std::string readFifo (const juce::File& fifo)
    {
        const auto descriptor = ::open (fifo.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK);
        std::string bytes;
        bool writerSeen = false;
        const auto deadline = juce::Time::getMillisecondCounter() + 30000;

        while (descriptor >= 0 && juce::Time::getMillisecondCounter() < deadline)
        {
            pollfd waiting { descriptor, POLLIN, 0 };
            ::poll (&waiting, 1, 100);
            char buffer[4096];
            const auto numRead = ::read (descriptor, buffer, sizeof (buffer));

            if (numRead > 0)
            {
                bytes.append (buffer, static_cast<size_t> (numRead));
                writerSeen = true;
            }
            else if (numRead == 0 && writerSeen)
            {
                break;
            }
        }

        ::close (descriptor);
        return bytes;
    }

    /** A character device in the folder, as /dev/null or /dev/full are; none
        where this user may not make one. */
    bool makeDevice (const juce::File& where, unsigned int minor)
    {
        return ::mknod (where.getFullPathName().toRawUTF8(), S_IFCHR | 0666, makedev (1, minor)) == 0;
    }
}

//==============================================================================
class ToolOutputTest : public ToolTest
{
protected:
    void SetUp() override
    {
        ToolTest::SetUp();
        audio = makeWav ("tone.wav", 24000);
        ASSERT_EQ (runTool ({ path ("tone.wav"), "-o", path ("expected.png") }, folder).exitCode, 0);
        expectedPicture = contentsOf (file ("expected.png"));
        ASSERT_FALSE (expectedPicture.empty());
        file ("expected.png").deleteFile();
    }

    ToolRun renderTo (const std::string& output)
    {
        return runTool ({ path ("tone.wav"), "-o", output }, folder);
    }

    juce::File audio;
    std::string expectedPicture;
};

TEST_F (ToolOutputTest, StandardOutputGetsThePicture)
{
    const auto run = renderTo ("-");
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    EXPECT_EQ (run.output, expectedPicture);
    EXPECT_TRUE (picturesLeft().isEmpty()) << picturesLeft().joinIntoString (" ");
}

TEST_F (ToolOutputTest, DevicesAreWrittenInPlaceAndKept)
{
    if (! makeDevice (file ("null"), 3) || ! makeDevice (file ("full"), 7))
        GTEST_SKIP() << "making device nodes needs root";

    const auto toNull = renderTo (path ("null"));
    EXPECT_EQ (toNull.exitCode, 0) << toNull.errors;
    EXPECT_EQ (toNull.errors, "");

    // A device that cannot take the bytes is a failure, said in one line.
    const auto toFull = renderTo (path ("full"));
    EXPECT_EQ (toFull.exitCode, 1);
    ASSERT_EQ (toFull.errorLines().size(), 1u) << toFull.errors;
    EXPECT_NE (toFull.errors.find ("No space left on device"), std::string::npos) << toFull.errors;

    for (const auto& [name, minor] : { std::pair<const char*, unsigned int> { "null", 3 }, { "full", 7 } })
    {
        const auto status = statusOf (file (name));
        EXPECT_TRUE (S_ISCHR (status.st_mode)) << name;
        EXPECT_EQ (status.st_rdev, makedev (1, minor)) << name;
    }

    EXPECT_TRUE (picturesLeft().isEmpty()) << picturesLeft().joinIntoString (" ");
}

TEST_F (ToolOutputTest, FifoIsWrittenInPlaceAndKept)
{
    const auto fifo = file ("picture.fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0644), 0);

    auto reader = std::async (std::launch::async, [&] { return readFifo (fifo); });
    const auto run = renderTo (fifo.getFullPathName().toStdString());
    EXPECT_EQ (run.exitCode, 0) << run.errors;
    EXPECT_EQ (reader.get(), expectedPicture);
    EXPECT_TRUE (S_ISFIFO (statusOf (fifo).st_mode));
}

TEST_F (ToolOutputTest, LinksStayLinksAndTheirTargetsGetThePicture)
{
    const auto existingTarget = file ("existing.png");
    existingTarget.replaceWithText ("an older picture");
    ASSERT_TRUE (existingTarget.createSymbolicLink (file ("to-existing.png"), false));
    ASSERT_TRUE (file ("missing.png").createSymbolicLink (file ("to-missing.png"), false));

    for (const auto* link : { "to-existing.png", "to-missing.png" })
    {
        SCOPED_TRACE (link);
        const auto run = renderTo (path (link));
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        EXPECT_TRUE (S_ISLNK (statusOf (file (link)).st_mode));
        EXPECT_EQ (contentsOf (file (link)), expectedPicture);
    }

    EXPECT_EQ (contentsOf (existingTarget), expectedPicture);
    EXPECT_EQ (contentsOf (file ("missing.png")), expectedPicture);
}

TEST_F (ToolOutputTest, RegularFileIsReplacedWholeKeepingItsPermissions)
{
    const auto target = file ("old.png");
    target.replaceWithText ("an older picture");
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);
    const auto before = statusOf (target);

    const auto run = renderTo (target.getFullPathName().toStdString());
    ASSERT_EQ (run.exitCode, 0) << run.errors;

    const auto after = statusOf (target);
    EXPECT_EQ (contentsOf (target), expectedPicture);
    EXPECT_EQ (after.st_mode & 07777, 0640u);
    EXPECT_NE (after.st_ino, before.st_ino) << "written in place rather than replaced whole";
    EXPECT_EQ (picturesLeft(), juce::StringArray ("old.png"));
}

TEST_F (ToolOutputTest, NeverWritesOverItsOwnInput)
{
    const auto before = contentsOf (audio);
    const auto run = renderTo (path ("tone.wav"));
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_EQ (run.errorLines().size(), 1u) << run.errors;
    EXPECT_EQ (contentsOf (audio), before);
}

TEST_F (ToolOutputTest, OutputIsCheckedBeforeAnyAudioIsRead)
{
    // Opening a FIFO that nobody writes to waits for ever; the tool must give
    // up on the output before it gets that far.
    const auto silentFifo = file ("nobody-writes.fifo");
    ASSERT_EQ (::mkfifo (silentFifo.getFullPathName().toRawUTF8(), 0644), 0);

    // An empty name is a mistake in the command line, found before any file is opened.
    const std::pair<std::string, int> badOutputs[] { { path ("no-such-folder/out.png"), 1 }, { path ("tone.wav/out.png"), 1 }, { folder.getFullPathName().toStdString(), 1 }, { "", 2 } };

    for (const auto& [output, exitCode] : badOutputs)
    {
        SCOPED_TRACE (output);
        const auto run = runTool ({ silentFifo.getFullPathName().toStdString(), "-o", output }, folder, {}, {}, {}, 20);
        EXPECT_EQ (run.exitCode, exitCode);
        ASSERT_EQ (run.errorLines().size(), 1u) << run.errors;
        EXPECT_EQ (run.errors.rfind ("tolvaring-render: ", 0), 0u) << run.errors;
    }

    EXPECT_TRUE (picturesLeft().isEmpty()) << picturesLeft().joinIntoString (" ");
}

TEST_F (ToolOutputTest, LongestNamesTheFolderTakesAreWritten)
{
    // 254 bytes, and 253 of them ending in a character of two bytes: their
    // temporary names must be shortened, the second between characters.
    const auto limit = ::pathconf (folder.getFullPathName().toRawUTF8(), _PC_NAME_MAX);
    ASSERT_GE (limit, 254);

    const std::string longest = std::string (250, 'n') + ".png";
    const std::string accented = std::string (248, 'n') + "\xC3\xA9" + ".png";

    for (const auto& name : { longest, accented })
    {
        SCOPED_TRACE (name.size());
        const auto run = renderTo (name);
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        EXPECT_EQ (contentsOf (file (juce::String::fromUTF8 (name.c_str()))), expectedPicture);
    }

    EXPECT_EQ (picturesLeft().size(), 2) << picturesLeft().joinIntoString (" ");
}

TEST_F (ToolOutputTest, WriteCutShortByFileSizeLimitLeavesOldFileAndNoTemporary)
{
    const auto target = file ("old.png");
    target.replaceWithText ("an older picture");

    // A limit of one block of 512 bytes: the picture cannot fit.
    const auto run = runTool ({ path ("tone.wav"), "-o", path ("old.png") }, folder, {}, {},
                              { "sh", "-c", "ulimit -f 1 && exec \"$0\" \"$@\"" });
    EXPECT_EQ (run.exitCode, 1);
    ASSERT_EQ (run.errorLines().size(), 1u) << run.errors;
    EXPECT_TRUE (run.errors.find ("File too large") != std::string::npos) << run.errors;
    EXPECT_EQ (contentsOf (target), "an older picture");
    EXPECT_EQ (picturesLeft(), juce::StringArray ("old.png"));
}
