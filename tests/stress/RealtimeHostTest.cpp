// The real-time rules over the whole audio path as a host drives it: the built
// Tolvaring.vst3 or Tolvaring.lv2, loaded by the test host, processes and bypasses blocks while
// this program counts what the processing thread does inside each call. The
// project's own code must neither allocate nor lock there; what the framework
// around it does (JUCE's callback lock around every block, and in JUCE 7.0.5 a
// copied channel map per block) is printed for the record, and so is what it
// does with a block larger than the host announced.

#include "AudioThreadProbe.h"
#include "HostedTolvaring.h"
#include "TestAudio.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <random>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int preparedBlockSize = 1024;
    constexpr int blockSizes[] { 1024, 512, 64, 1, 333, 1024, 128, 1000 };
    constexpr int numRounds = 10;

    /** The ending of the path of a bundle's binary, wherever the build put the bundle. */
    std::string binaryPathEnding (PluginFormat format)
    {
        return std::string ("/") + HostedTolvaring::getBinaryName (format);
    }

    struct Blocks
    {
        std::vector<juce::AudioBuffer<float>> played, original;
    };

    /** Random stereo blocks and their copies, all allocated before any probe. */
    Blocks makeBlocks()
    {
        std::mt19937 random (3);
        std::uniform_real_distribution<float> samples (-1.0f, 1.0f);
        Blocks blocks;

        for (int round = 0; round < numRounds; ++round)
        {
            for (auto size : blockSizes)
            {
                juce::AudioBuffer<float> buffer (2, size);

                for (int channel = 0; channel < 2; ++channel)
                    for (int n = 0; n < size; ++n)
                        buffer.setSample (channel, n, samples (random));

                blocks.original.push_back (buffer);
                blocks.played.push_back (std::move (buffer));
            }
        }

        return blocks;
    }

    template <typename Play>
    AudioThreadProbe::Counts probeBlocks (const AudioThreadProbe::Plugin& plugin, Blocks& blocks, Play&& play)
    {
        AudioThreadProbe::begin (plugin);

        for (auto& block : blocks.played)
            play (block);

        return AudioThreadProbe::end();
    }

    void expectNothingFromTheProjectsCode (const AudioThreadProbe::Counts& counts, const char* path)
    {
        EXPECT_EQ (counts.allocations.inProjectCode, 0) << path;
        EXPECT_EQ (counts.releases.inProjectCode, 0) << path;
        EXPECT_EQ (counts.locks.inProjectCode, 0) << path;
    }

    void report (const AudioThreadProbe::Counts& counts, int numBlocks, const char* path)
    {
        std::cout << path << ", " << numBlocks << " blocks: the framework inside the plug-in took "
                  << counts.locks.inFramework << " locks of " << counts.numFrameworkMutexes << " mutexes and made "
                  << counts.allocations.inFramework << " allocations; the host took " << counts.locks.inHost
                  << " locks and made " << counts.allocations.inHost << " allocations" << std::endl;
    }
}

//==============================================================================
class RealtimeHostTest : public testing::TestWithParam<PluginFormat>
{
};

TEST_P (RealtimeHostTest, MetersOwnCodeNeitherAllocatesNorLocksWhileProcessingOrBypassed)
{
    HostedTolvaring host (GetParam());
    host.prepare (sampleRate, preparedBlockSize);

    const auto plugin = AudioThreadProbe::findLoadedPlugin (binaryPathEnding (GetParam()).c_str(), AudioThreadProbe::tolvaringNamePrefixes);
    ASSERT_TRUE (plugin.isLoaded()) << "the plug-in's binary is not loaded";
    ASSERT_FALSE (plugin.projectCode.empty()) << "the plug-in's binary names none of the project's functions";

    // The first call of each path after preparing sets up the framework's
    // one-off state (the host type, the bypass switch), as in any host.
    juce::AudioBuffer<float> silence (2, preparedBlockSize);
    silence.clear();
    host.processBypassed (silence);
    host.process (silence);

    auto processed = makeBlocks();
    auto bypassed = makeBlocks();
    const auto numBlocks = static_cast<int> (processed.played.size());

    const auto processing = probeBlocks (plugin, processed, [&] (auto& block) { host.process (block); });
    const auto bypassing = probeBlocks (plugin, bypassed, [&] (auto& block) { host.processBypassed (block); });

    expectNothingFromTheProjectsCode (processing, "processing");
    expectNothingFromTheProjectsCode (bypassing, "bypass");

    // The framework takes its callback lock around every call; seeing it shows
    // that the probe sees into the plug-in at all. Its other doings are
    // reported, not judged: they are the framework's.
    EXPECT_GE (processing.locks.inFramework, numBlocks);
    report (processing, numBlocks, "processing");
    report (bypassing, numBlocks, "bypass");

    for (int i = 0; i < numBlocks; ++i)
    {
        EXPECT_TRUE (TestAudio::haveSameBits (processed.original[(size_t) i], processed.played[(size_t) i])) << "processed block " << i;
        EXPECT_TRUE (TestAudio::haveSameBits (bypassed.original[(size_t) i], bypassed.played[(size_t) i])) << "bypassed block " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (, RealtimeHostTest, allPluginFormats(), formatName);

//==============================================================================
TEST_F (RealtimeHostTest, BlockLargerThanAnnouncedIsMeasuredAndTheMetersOwnCodeStaysRealTimeSafe)
{
    // VST 3 forbids a block larger than the largest the host announced, yet
    // hosts have sent them. What the framework's wrapper does with one is its
    // own: JUCE 7.0.5's writes past its buffers, JUCE 8.0.12's copies the block
    // through a scratch buffer of the announced size and past it. With either the
    // process has been seen to crash, and to live on with its memory overwritten
    // and changed audio. So the block is played in a process of its own, which may
    // only end by a signal; where it lives through it, the project's code must
    // still have neither allocated nor locked.
    constexpr int announcedBlockSize = 256, oversizedBlockSize = 8 * announcedBlockSize;

#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "JUCE's overrun would be reported as a fault of this build; the ordinary build measures it";
#endif

    HostedTolvaring host;
    host.prepare (sampleRate, announcedBlockSize);

    const auto plugin = AudioThreadProbe::findLoadedPlugin (binaryPathEnding (PluginFormat::vst3).c_str(), AudioThreadProbe::tolvaringNamePrefixes);
    ASSERT_TRUE (plugin.isLoaded());

    juce::AudioBuffer<float> announced (2, announcedBlockSize);
    announced.clear();
    host.process (announced);

    juce::AudioBuffer<float> oversized (2, oversizedBlockSize);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> samples (-1.0f, 1.0f);

    for (int channel = 0; channel < 2; ++channel)
        for (int n = 0; n < oversizedBlockSize; ++n)
            oversized.setSample (channel, n, samples (random));

    const juce::AudioBuffer<float> original (oversized);

    struct Outcome
    {
        AudioThreadProbe::Counts counts;
        bool unchanged;
    };

    int ends[2];
    ASSERT_EQ (::pipe (ends), 0);
    const auto child = ::fork();
    ASSERT_GE (child, 0);

    if (child == 0)
    {
        AudioThreadProbe::begin (plugin);
        host.process (oversized);
        const Outcome outcome { AudioThreadProbe::end(), static_cast<bool> (TestAudio::haveSameBits (original, oversized)) };
        [[maybe_unused]] const auto written = ::write (ends[1], &outcome, sizeof (outcome));

        // Straight out: the objects this process copied are the parent's to tidy.
        ::_exit (0);
    }

    ::close (ends[1]);
    Outcome outcome {};
    const auto numRead = ::read (ends[0], &outcome, sizeof (outcome));
    ::close (ends[0]);
    int status = 0;
    ::waitpid (child, &status, 0);

    const auto livedThroughIt = numRead == static_cast<ssize_t> (sizeof (outcome));

    if (! livedThroughIt)
    {
        // Killed by the overrun's damage, not ended by anything of its own.
        ASSERT_TRUE (WIFSIGNALED (status)) << "the child ended without an outcome and without a signal";
        GTEST_SKIP() << "the framework's wrapper overran its buffers and the process died ("
                     << strsignal (WTERMSIG (status)) << "), so the meter's own code could not be measured";
    }

    std::cout << "a block of " << oversizedBlockSize << " samples after announcing " << announcedBlockSize
              << ": the audio came back " << (outcome.unchanged ? "unchanged" : "changed") << std::endl;
    report (outcome.counts, 1, "oversized block");
    expectNothingFromTheProjectsCode (outcome.counts, "oversized block");
}
