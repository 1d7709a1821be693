// Checks the audio thread's rules on processBlock: no allocation and no write
// to the buffer, over many random blocks. This program replaces the global
// allocation functions, so it shares its binary with no other test.

#include "AnalysisHarness.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>

namespace
{
    // Only calls made by the probing thread while it is inside the probed code count.
    thread_local bool probing = false;
    thread_local int allocationsWhileProbing = 0;
    thread_local int releasesWhileProbing = 0;

    void* allocate (std::size_t size)
    {
        if (probing)
            ++allocationsWhileProbing;

        if (auto* memory = std::malloc (size == 0 ? 1 : size))
            return memory;

        throw std::bad_alloc();
    }

    void* allocateAligned (std::size_t size, std::align_val_t alignment)
    {
        if (probing)
            ++allocationsWhileProbing;

        void* memory = nullptr;
        const auto bytes = std::max<std::size_t> (size, 1);
        const auto align = std::max<std::size_t> (static_cast<std::size_t> (alignment), sizeof (void*));

        if (posix_memalign (&memory, align, bytes) == 0)
            return memory;

        throw std::bad_alloc();
    }

    void release (void* memory) noexcept
    {
        if (probing && memory != nullptr)
            ++releasesWhileProbing;

        std::free (memory);
    }

    volatile int allocationSink = 0;

    struct ProbeCounts
    {
        int allocations = 0, releases = 0;
    };

    template <typename Function>
    ProbeCounts probe (Function&& function)
    {
        allocationsWhileProbing = releasesWhileProbing = 0;
        probing = true;
        function();
        probing = false;
        return { allocationsWhileProbing, releasesWhileProbing };
    }
}

//==============================================================================
void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }
void* operator new[] (std::size_t size, std::align_val_t alignment) { return allocateAligned (size, alignment); }

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    try
    {
        return allocateAligned (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void operator delete (void* memory) noexcept { release (memory); }
void operator delete[] (void* memory) noexcept { release (memory); }
void operator delete (void* memory, std::size_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::size_t) noexcept { release (memory); }
void operator delete (void* memory, const std::nothrow_t&) noexcept { release (memory); }
void operator delete[] (void* memory, const std::nothrow_t&) noexcept { release (memory); }
void operator delete (void* memory, std::align_val_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::align_val_t) noexcept { release (memory); }
void operator delete (void* memory, std::size_t, std::align_val_t) noexcept { release (memory); }
void operator delete[] (void* memory, std::size_t, std::align_val_t) noexcept { release (memory); }
void operator delete (void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release (memory); }
void operator delete[] (void* memory, std::align_val_t, const std::nothrow_t&) noexcept { release (memory); }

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
        explicit RandomBlocks (std::uint32_t seed) : generator (seed)
        {
            for (size_t channel = 0; channel < maxChannels; ++channel)
                pointers[channel] = samples[channel].data();
        }

        juce::AudioBuffer<float> next (int channelLimit)
        {
            const auto numChannels = pick (0, channelLimit);
            const auto numSamples = pick (0, maxBlockSize);
            const auto kind = pick (0, 3);
            const float amplitude = kind == 0 ? 0.0f : (kind == 1 ? 1.0f : 1.0e30f);
            std::uniform_real_distribution<float> sample (-amplitude, amplitude);

            for (size_t channel = 0; channel < maxChannels; ++channel)
                for (size_t n = 0; n < (size_t) numSamples; ++n)
                    samples[channel][n] = sample (generator);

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
TEST (RealtimeTest, ProbeSeesEveryKindOfAllocation)
{
    const auto counts = probe ([] {
        auto* single = new int (1);
        auto* array = new int[4];
        auto* aligned = new (std::align_val_t { 64 }) double (1.0);
        auto* spare = new (std::nothrow) int (2);
        std::vector<float> vector (16);

        // Keep the compiler from pairing up and removing the calls above.
        allocationSink = *single + array[0] * 0 + static_cast<int> (*aligned) + *spare + static_cast<int> (vector.size());

        delete single;
        delete[] array;
        ::operator delete (aligned, std::align_val_t { 64 });
        delete spare;
    });

    EXPECT_EQ (counts.allocations, 5);
    EXPECT_EQ (counts.releases, 5);
}

TEST (RealtimeTest, ProcessBlockNeitherAllocatesNorWritesTheBuffer)
{
    constexpr int blocksPerLayout = 600;
    const double sampleRates[] { 44100.0, 48000.0, 96000.0, 8000.0, 0.0 };

    RandomBlocks blocks (2024);
    std::vector<float> before ((size_t) (maxChannels * maxBlockSize));
    juce::MidiBuffer midi;

    for (const auto& layout : layoutsAHostMayChoose())
    {
        TolvaringProcessor processor;
        ASSERT_TRUE (processor.setBusesLayout (layout));
        const auto bufferChannels = juce::jmax (layout.getMainInputChannels(), layout.getMainOutputChannels());

        for (int block = 0; block < blocksPerLayout; ++block)
        {
            if (block % 100 == 0)
                processor.prepareToPlay (sampleRates[blocks.pick (0, 4)], maxBlockSize);

            auto buffer = blocks.next (bufferChannels);

            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                std::memcpy (before.data() + channel * maxBlockSize, buffer.getReadPointer (channel),
                             sizeof (float) * (size_t) buffer.getNumSamples());

            const auto counts = probe ([&] { processor.processBlock (buffer, midi); });

            ASSERT_EQ (counts.allocations, 0) << "block " << block << " of " << buffer.getNumSamples() << " samples";
            ASSERT_EQ (counts.releases, 0) << "block " << block;

            // NaN payloads and signs included: the bits must be the same.
            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                ASSERT_EQ (std::memcmp (before.data() + channel * maxBlockSize, buffer.getReadPointer (channel),
                                        sizeof (float) * (size_t) buffer.getNumSamples()),
                           0)
                    << "block " << block << ", channel " << channel;
        }
    }
}
