// Checks the audio thread's rules on processBlock: no allocation, no lock and
// no write to the buffer, over many random blocks. The allocation probe this
// program links replaces the allocation functions, so it shares its binary
// with no other test.

#include "AnalysisHarness.h"
#include "AudioThreadProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <random>
#include <vector>

namespace
{
    // The lookup runs once, at the first call, and its result is kept. As an argument to begin it
    // is evaluated before the probe starts, so its own work is not counted.
    const AudioThreadProbe::Plugin& thisProgram()
    {
        static const auto program = AudioThreadProbe::findThisProgram (AudioThreadProbe::tolvaringNamePrefixes);
        return program;
    }

    // Counts what happens during one call of the function. The function must return normally, as
    // an exception would leave without reaching end.
    template <typename Function>
    AudioThreadProbe::Counts probe (Function&& function)
    {
        AudioThreadProbe::begin (thisProgram());
        function();
        return AudioThreadProbe::end();
    }

    // Where the probe test's allocations escape to, so that the compiler cannot
    // pair up each new with its delete and remove both.
    void* volatile escapedAllocation = nullptr;
}

//==============================================================================
namespace
{
    constexpr int maxBlockSize = 4096;
    constexpr int maxChannels = 3;

    /** Random blocks of random length, channel count and content, including
        silence, huge values, subnormals, NaN and infinity. */
    class RandomBlocks
    {
    public:
        // The pointers lead into this object's own sample arrays, so the object must be used in
        // place and not copied.
        explicit RandomBlocks (std::uint32_t seed) : generator (seed)
        {
            for (size_t channel = 0; channel < maxChannels; ++channel)
                pointers[channel] = samples[channel].data();
        }

        // The returned buffer refers to the arrays here and owns nothing, so the next call
        // overwrites its contents. It may have no channels or no samples, which processBlock must
        // also cope with.
        juce::AudioBuffer<float> next (int channelLimit)
        {
            const auto numChannels = pick (0, channelLimit);
            const auto numSamples = pick (0, maxBlockSize);
            const auto kind = pick (0, 3);
            // Kinds 2 and 3 both give huge values, so about half of the blocks have them. The
            // range from -1e30 to 1e30 is 2e30 wide, which still fits in a float, as the
            // distribution requires.
            const float amplitude = kind == 0 ? 0.0f : (kind == 1 ? 1.0f : 1.0e30f);
            std::uniform_real_distribution<float> sample (-amplitude, amplitude);

            for (size_t channel = 0; channel < maxChannels; ++channel)
                for (size_t n = 0; n < (size_t) numSamples; ++n)
                    samples[channel][n] = sample (generator);

            // Four is an upper limit on the odd values a block gets: two may fall on the same
            // sample, or one on a channel the buffer leaves out. An empty block is passed over,
            // because picking from 0 to -1 would be an invalid range.
            for (int oddities = pick (0, 4); oddities > 0 && numSamples > 0; --oddities)
            {
                const float odd[] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min() };
                samples[(size_t) pick (0, maxChannels - 1)][(size_t) pick (0, numSamples - 1)] = odd[pick (0, 3)];
            }

            return { pointers.data(), numChannels, numSamples };
        }

        int pick (int lowest, int highest)
        {
            // Both ends are included, and lowest must not exceed highest.
            return std::uniform_int_distribution<int> (lowest, highest) (generator);
        }

    private:
        std::mt19937 generator;
        std::array<std::array<float, maxBlockSize>, maxChannels> samples {};
        std::array<float*, maxChannels> pointers {};
    };

    std::vector<juce::AudioProcessor::BusesLayout> layoutsAHostMayChoose()
    {
        const auto stereo = juce::AudioChannelSet::stereo();
        const auto mono = juce::AudioChannelSet::mono();
        return { harness::layoutOf (stereo, stereo), harness::layoutOf (mono, stereo), harness::layoutOf (mono, mono),
                 harness::layoutOf (juce::AudioChannelSet::disabled(), stereo) };
    }
}

//==============================================================================
TEST (RealtimeTest, ProbeSeesEveryKindOfAllocationAndLock)
{
    std::mutex mutex;

    // Each form of new calls a different allocation function, and the vector allocates through its
    // allocator, which makes five allocations in all.
    const auto counts = probe ([&] {
        auto* single = new int (1);
        escapedAllocation = single;
        auto* array = new int[4];
        escapedAllocation = array;
        // The aligned form is asked for by hand, as a double would not select it by itself. It
        // therefore has to be released through the matching aligned operator delete.
        auto* aligned = new (std::align_val_t { 64 }) double (1.0);
        escapedAllocation = aligned;
        auto* spare = new (std::nothrow) int (2);
        escapedAllocation = spare;
        std::vector<float> vector (16);
        escapedAllocation = vector.data();

        delete single;
        delete[] array;
        ::operator delete (aligned, std::align_val_t { 64 });
        delete spare;

        // The lock is the only one taken. When the lambda returns, the mutex is unlocked and then
        // the vector frees its storage, still before the probe ends: that is the fifth release.
        const std::scoped_lock lock (mutex);
    });

    EXPECT_EQ (counts.allocations.total(), 5);
    EXPECT_EQ (counts.releases.total(), 5);
    EXPECT_EQ (counts.locks.total(), 1);
}

TEST (RealtimeTest, ProbeTellsTheProcessorsOwnCodeApart)
{
    // Checked first, so that a failed lookup of names is not mistaken for a constructor that
    // allocates nothing.
    ASSERT_FALSE (thisProgram().projectCode.empty()) << "this program names none of the project's functions";

    // Constructing the processor allocates its buses, asked for by its constructor.
    const auto counts = probe ([] { TolvaringProcessor processor; });

    EXPECT_GT (counts.allocations.inProjectCode, 0);
}

TEST (RealtimeTest, ProcessBlockNeitherAllocatesNorLocksNorWritesTheBuffer)
{
    constexpr int blocksPerLayout = 600;
    // At 8000 Hz the high band's corner has reached Nyquist, and 0 is no usable rate, so these
    // edge cases run under the probe beside the ordinary rates.
    const double sampleRates[] { 44100.0, 48000.0, 96000.0, 8000.0, 0.0 };

    // One generator serves all layouts, so each gets different blocks, while the fixed seed
    // repeats the whole sequence with the same standard library.
    RandomBlocks blocks (2024);
    // Each channel has a fixed stretch of maxBlockSize samples, whatever the block's length:
    // channel 1 starts at 4096.
    std::vector<float> before ((size_t) (maxChannels * maxBlockSize));
    juce::MidiBuffer midi;

    for (const auto& layout : layoutsAHostMayChoose())
    {
        TolvaringProcessor processor;
        ASSERT_TRUE (processor.setBusesLayout (layout));
        // The buffer is shared by input and output, so it needs the larger count: mono to stereo
        // gives 2, and so does a disabled input with stereo output.
        const auto bufferChannels = juce::jmax (layout.getMainInputChannels(), layout.getMainOutputChannels());

        for (int block = 0; block < blocksPerLayout; ++block)
        {
            // Prepares six times per layout, at blocks 0, 100 and so on to 500. This stays outside
            // the probe, since only processBlock is held to the audio thread's rules.
            if (block % 100 == 0)
                processor.prepareToPlay (sampleRates[blocks.pick (0, 4)], maxBlockSize);

            auto buffer = blocks.next (bufferChannels);

            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                std::memcpy (before.data() + channel * maxBlockSize, buffer.getReadPointer (channel),
                             sizeof (float) * (size_t) buffer.getNumSamples());

            // Only processBlock is inside the probe. The copying before it and the assertions
            // after it may allocate without being counted.
            const auto counts = probe ([&] { processor.processBlock (buffer, midi); });

            ASSERT_EQ (counts.allocations.total(), 0) << "block " << block << " of " << buffer.getNumSamples() << " samples";
            ASSERT_EQ (counts.releases.total(), 0) << "block " << block;
            ASSERT_EQ (counts.locks.total(), 0) << "block " << block;

            // NaN payloads and signs included: the bits must be the same.
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                ASSERT_EQ (std::memcmp (before.data() + channel * maxBlockSize, buffer.getReadPointer (channel),
                                        sizeof (float) * (size_t) buffer.getNumSamples()),
                           0)
                    << "block " << block << ", channel " << channel;
        }
    }
}
