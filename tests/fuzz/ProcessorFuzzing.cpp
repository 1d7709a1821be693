/*
 * Turns a string of bytes into a repeatable host session and judges the processor after every
 * block. A ByteReader hands the bytes out in order to Session, fillBlock and the small read
 * helpers, so one read added, dropped or moved changes what all later bytes of a saved input mean.
 * Session sets up buses, prepares, then runs commands; each block is filled, copied, processed and
 * compared with its copy. WindowModel follows the block lengths to tell checkPublishedValues
 * whether the meters may have changed yet. Failures travel up as text, and an empty string means
 * that everything held.
 */
#include "ProcessorFuzzing.h"

#include "PluginProcessor.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace
{
    // The negation mask in fillBlock has one bit per channel in a single byte, so more than 8
    // channels would need a wider mask.
    constexpr int maxChannels = 8;
    constexpr int maxBlockLength = 8192;

    // One input stays short enough for the fuzzer to try thousands a second.
    constexpr int maxFramesPerInput = 1 << 16;
    // Bounds the session where the frame limit cannot: empty blocks and commands other than blocks
    // add no frames.
    constexpr int maxCommands = 256;

    // The processor's analysis window and silence threshold decide when it
    // publishes and what its shares must add up to.
    constexpr int windowLength = TolvaringProcessor::windowLength;
    constexpr float silentWindowTotal = TolvaringProcessor::silentWindowTotal;

    // Three float divisions of float sums by their float total.
    constexpr float shareSumTolerance = 0.00001f;

    // Compared bit for bit with what the processor holds before its first window closes, so these
    // must follow its starting values exactly.
    constexpr float initialPeak = 0.0f, initialShare = 0.33f;

    constexpr auto floatNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr auto floatInfinity = std::numeric_limits<float>::infinity();
    constexpr auto floatMax = std::numeric_limits<float>::max();
    constexpr auto floatSmallestNormal = std::numeric_limits<float>::min();
    constexpr auto floatSmallestSubnormal = std::numeric_limits<float>::denorm_min();

    // The position in the table is the byte that selects the rate, so reordering or inserting
    // entries changes what saved inputs play. With 25 entries, bytes 0 to 24 select one and 25 to
    // 255 announce a raw bit pattern.
    const double sampleRates[] {
        48000.0, 44100.0, 96000.0, 192000.0, 384000.0, 22050.0, 16000.0,
        // Around twice the high-pass corner, then twice the low-pass corner.
        8001.0, 8000.0, 7999.0, 1000.0, 501.0, 500.0, 499.0,
        1.0, 0.0, -0.0, -48000.0,
        std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::max(),
        std::numeric_limits<double>::denorm_min(),
        1.0e300, 1.0e-300
    };

    const float specialValues[] {
        floatNaN, -floatNaN, floatInfinity, -floatInfinity,
        floatMax, -floatMax, floatSmallestNormal, -floatSmallestNormal,
        floatSmallestSubnormal, -floatSmallestSubnormal,
        0.0f, -0.0f, 1.0f, -1.0f, 2.0f, -2.0f, 1.0e-30f, 1.0e30f
    };

    // Noise and sine stay within -1..1 before scaling, so even floatMax gives finite samples. The
    // gains 1.0e-38f and 1.0e-44f are subnormal themselves.
    const float gains[] {
        1.0f, 0.5f, 2.0f, 1.0e-3f, 1.0e-7f, 1.0e-20f, 1.0e-38f, 1.0e-44f, 1.0e20f, 3.0e38f, floatMax
    };

    // Wraps the choice so that every byte is valid: with the 18 special values, byte 20 picks
    // index 2, infinity. Changing a table's length therefore shifts the choices of saved inputs
    // too.
    template <typename Value, std::size_t size>
    Value pick (const Value (&table)[size], std::uint8_t choice)
    {
        return table[choice % size];
    }

    //==============================================================================
    /** The fuzz input as a stream of bytes that reads as zeros past its end. */
    class ByteReader
    {
    public:
        // Keeps the pointer without copying, so the bytes must outlive the reader.
        ByteReader (const std::uint8_t* bytes, std::size_t numBytes) : data (bytes), size (numBytes) {}

        bool isExhausted() const noexcept { return position >= size; }

        std::uint8_t next() noexcept
        {
            // The position stops at the end, so isExhausted stays true however many zeros are read
            // afterwards.
            return position < size ? data[position++] : std::uint8_t { 0 };
        }

        int next16() noexcept
        {
            // The high byte is read in its own statement because C++ leaves the evaluation order
            // of the operands of | open. Bytes 0x20 and 0x00 give 8192.
            const auto high = next();
            return (high << 8) | next();
        }

        template <typename Value>
        Value nextBitPattern() noexcept
        {
            std::uint8_t bytes[sizeof (Value)];

            for (auto& byte : bytes)
                byte = next();

            Value value;
            // Copying the bytes avoids the alignment and aliasing trouble of a pointer cast. The
            // value follows the machine's byte order.
            std::memcpy (&value, bytes, sizeof (Value));
            return value;
        }

    private:
        const std::uint8_t* data;
        std::size_t size, position = 0;
    };

    double readSampleRate (ByteReader& input)
    {
        const auto choice = input.next();
        constexpr auto numRates = sizeof (sampleRates) / sizeof (sampleRates[0]);

        // Does not wrap as pick does: the bytes past the table are what lead to the raw pattern.
        if (choice < numRates)
            return sampleRates[choice];

        return input.nextBitPattern<double>();
    }

    // The added 1 makes the maximum itself reachable: 8192 stays 8192, while 8193 wraps to 0.
    int readBlockLength (ByteReader& input) { return input.next16() % (maxBlockLength + 1); }
    int readChannelCount (ByteReader& input) { return input.next() % (maxChannels + 1); }

    /** A small, fast generator whose sequence is the same on every platform. */
    class Noise
    {
    public:
        // A xorshift state of 0 would stay 0 for ever; the added 1 gives seed 0 the state 1
        // instead.
        explicit Noise (std::uint32_t seed) : state (seed * 2654435761u + 1u) {}

        // Advances the state by xorshift and maps it to -1..1. State 1 becomes 8193, then 270369,
        // which gives about -0.99987.
        float next() noexcept
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            return static_cast<float> (state) / 2147483648.0f - 1.0f;
        }

    private:
        std::uint32_t state;
    };

    //==============================================================================
    enum class SignalKind
    {
        // The order is part of the input format, since a byte modulo numKinds selects the kind.
        // numKinds has to stay last to equal their count.
        rawBits,
        noise,
        constant,
        sine,
        noiseWithSpecials,
        numKinds
    };

    constexpr int maxRawValues = 16;

    /** Fills every channel of the buffer with the signal the input describes next. */
    void fillBlock (ByteReader& input, juce::AudioBuffer<float>& buffer)
    {
        // Exhausted input reads as kind 0 with a single raw value of zero bits, so such a block is
        // silent.
        const auto kind = static_cast<SignalKind> (input.next() % static_cast<int> (SignalKind::numKinds));
        const auto numSamples = buffer.getNumSamples();

        switch (kind)
        {
            case SignalKind::rawBits:
            {
                float raw[maxRawValues];
                // Between 1 and 16 values, so the modulo below never divides by zero. The values
                // repeat through the block, each channel starting one further on: with 3 values,
                // channel 1 begins at raw[1].
                const auto numRaw = 1 + input.next() % maxRawValues;

                for (int i = 0; i < numRaw; ++i)
                    raw[i] = input.nextBitPattern<float>();

                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    for (int n = 0; n < numSamples; ++n)
                        buffer.setSample (channel, n, raw[(n + channel) % numRaw]);

                break;
            }

            case SignalKind::noise:
            case SignalKind::noiseWithSpecials:
            {
                // Both noise kinds read the same four parameters, though plain noise ignores the
                // last two. Reading them before the loops uses up the same bytes even when the
                // block has no channels or samples.
                const auto seed = static_cast<std::uint32_t> (input.next16());
                const auto gain = pick (gains, input.next());
                const auto spacing = 1 + input.next();
                const auto special = input.next();

                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                {
                    // A seed of its own gives each channel a different sequence.
                    Noise noise (seed + static_cast<std::uint32_t> (channel) * 7919u);

                    for (int n = 0; n < numSamples; ++n)
                    {
                        // Special values replace every spacing-th sample, starting with the first,
                        // and step through the table. With spacing 4 and special 2, sample 0 is
                        // infinity and sample 4 is -infinity.
                        const auto isSpecial = kind == SignalKind::noiseWithSpecials && n % spacing == 0;
                        // Drawn even where a special value replaces it, so the other samples match
                        // plain noise of the same seed and gain.
                        const auto value = noise.next() * gain;
                        buffer.setSample (channel, n, isSpecial ? pick (specialValues, static_cast<std::uint8_t> (special + n / spacing)) : value);
                    }
                }

                break;
            }

            case SignalKind::constant:
            {
                const auto value = pick (specialValues, input.next());
                // One bit per channel: a mask of 2 negates channel 1 only.
                const auto negatedChannels = input.next();

                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                {
                    const auto isNegated = ((negatedChannels >> channel) & 1) != 0;
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), isNegated ? -value : value, numSamples);
                }

                break;
            }

            case SignalKind::sine:
            {
                // From a slow wobble up to half the sample rate.
                const auto cyclesPerSample = (input.next() + 1) / 512.0;
                const auto amplitude = pick (gains, input.next());

                // Each channel runs a quarter cycle ahead of the one before. At half the sample
                // rate, channel 0 therefore sits at its zero crossings while channel 1 swings
                // between plus and minus the amplitude.
                for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                    for (int n = 0; n < numSamples; ++n)
                        buffer.setSample (channel, n, amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * (cyclesPerSample * n + 0.25 * channel))));

                break;
            }

            // The modulo above cannot produce this; the case completes the switch over the
            // enumeration.
            case SignalKind::numKinds:
                break;
        }
    }

    //==============================================================================
    /** Tracks where the processor's analysis window stands, from what the host did. */
    struct WindowModel
    {
        int samplesInWindow = 0;
        // Survives restart, because values published once are expected to stay published when the
        // processor is prepared again.
        bool anyWindowClosed = false;

        void restart() noexcept { samplesInWindow = 0; }

        // Adds the block, notes whether it completed a window, and keeps the remainder. If a
        // window were 1024 samples, blocks of 1000 and 100 would close one and leave 76. The test
        // must come before the modulo, which would hide the crossing.
        void analysed (int numSamples) noexcept
        {
            samplesInWindow += numSamples;
            anyWindowClosed = anyWindowClosed || samplesInWindow >= windowLength;
            samplesInWindow %= windowLength;
        }
    };

    juce::String checkPublishedValues (const TolvaringProcessor& processor, const WindowModel& window)
    {
        // Read once each, so that the checks and the message speak of the same numbers.
        const float peak = processor.peakLevel, low = processor.lowShare, mid = processor.midShare, high = processor.highShare;
        const auto values = juce::String ("peak ") + juce::String (peak) + ", shares " + juce::String (low) + ", "
            + juce::String (mid) + ", " + juce::String (high);

        // Has to return before the sum check: the initial shares add up to 0.99, outside the
        // tolerance.
        if (! window.anyWindowClosed)
        {
            // Untouched since construction: the very values stored then, bit for bit.
            const auto isStored = [] (float value, float stored) { return std::memcmp (&value, &stored, sizeof (float)) == 0; };
            const auto isInitial = isStored (peak, initialPeak) && isStored (low, initialShare) && isStored (mid, initialShare)
                && isStored (high, initialShare);
            return isInitial ? juce::String() : "published before any window closed: " + values;
        }

        // NaN fails neither range comparison, so it needs the isfinite test.
        for (auto value : { peak, low, mid, high })
            if (! std::isfinite (value) || value < 0.0f || value > 1.0f)
                return "published a value outside 0..1: " + values;

        const auto sum = (low + mid) + high;

        if (std::abs (sum - 1.0f) > shareSumTolerance && sum >= silentWindowTotal)
            return "published shares that add up to " + juce::String (sum, 9) + ": " + values;

        return {};
    }

    // Compares bytes because NaN never equals itself and 0.0 equals -0.0, so a float comparison
    // would reject untouched NaNs and miss a flipped sign of zero.
    juce::String checkOutputIsInput (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input)
    {
        const auto numBytes = sizeof (float) * static_cast<std::size_t> (input.getNumSamples());

        for (int channel = 0; channel < input.getNumChannels(); ++channel)
            if (std::memcmp (output.getReadPointer (channel), input.getReadPointer (channel), numBytes) != 0)
                return "changed the audio of channel " + juce::String (channel);

        return {};
    }

    juce::AudioChannelSet channelSetFor (int numChannels)
    {
        return numChannels == 0 ? juce::AudioChannelSet::disabled()
                                : juce::AudioChannelSet::canonicalChannelSet (numChannels);
    }

    //==============================================================================
    /** The processor and what a host keeps beside it. */
    class Session
    {
    public:
        // The order of these reads is the header of the input format. The buses must be set before
        // prepare, so that the processor is prepared for them.
        explicit Session (ByteReader& bytes) : input (bytes)
        {
            sampleRate = readSampleRate (input);
            maximumBlockLength = readBlockLength (input);
            readBuses();
            numBufferChannels = readChannelCount (input);
            prepare();
        }

        juce::String run()
        {
            // Checked between commands, so the last block may run past the frame limit by up to
            // 8191 frames. An empty input stops here at once, having only prepared the processor.
            for (int command = 0; command < maxCommands && ! input.isExhausted() && framesPlayed < maxFramesPerInput; ++command)
            {
                // Five of the eight choices play a block, so sessions consist mostly of audio when
                // the command bytes are evenly spread.
                const auto choice = input.next() % 8;

                if (choice < 5)
                {
                    // The length is not held to maximumBlockLength, so a block may be longer than
                    // the host announced.
                    const auto failure = playBlock (readBlockLength (input));

                    if (failure.isNotEmpty())
                        return failure;
                }
                else if (choice == 5)
                {
                    sampleRate = readSampleRate (input);
                    maximumBlockLength = readBlockLength (input);
                    prepare();
                }
                else if (choice == 6)
                {
                    processor.releaseResources();
                    readBuses();
                    prepare();
                }
                else
                {
                    // Changes the buffer alone, without a prepare, so it may have fewer or more
                    // channels than the buses.
                    numBufferChannels = readChannelCount (input);
                }
            }

            return {};
        }

    private:
        void readBuses()
        {
            auto layout = processor.getBusesLayout();
            layout.getChannelSet (true, 0) = channelSetFor (readChannelCount (input));
            layout.getChannelSet (false, 0) = channelSetFor (readChannelCount (input));
            // The result is ignored on purpose of the session: a refused layout leaves the former
            // buses in place, and play goes on with those.
            processor.setBusesLayout (layout);
        }

        void prepare()
        {
            // Sets what getSampleRate and getBlockSize report, so that they agree with the
            // arguments of prepareToPlay.
            processor.setRateAndBufferSizeDetails (sampleRate, maximumBlockLength);
            processor.prepareToPlay (sampleRate, maximumBlockLength);
            window.restart();
        }

        juce::String playBlock (int numSamples)
        {
            juce::AudioBuffer<float> buffer (numBufferChannels, numSamples);
            fillBlock (input, buffer);
            // processBlock works in place, so the copy must be taken before it.
            const juce::AudioBuffer<float> original (buffer);

            processor.processBlock (buffer, midi);
            ++blocksPlayed;
            framesPlayed += numSamples;

            // The window advances only when the processor's inputs and the buffer share a channel.
            // Stereo input with an empty buffer leaves the model where it was.
            if (juce::jmin (processor.getTotalNumInputChannels(), numBufferChannels) > 0)
                window.analysed (numSamples);

            auto failure = checkOutputIsInput (buffer, original);

            if (failure.isEmpty())
                failure = checkPublishedValues (processor, window);

            if (failure.isEmpty())
                return {};

            // Names the layout the processor really has, which may differ from the one last
            // requested.
            return "Block " + juce::String (blocksPlayed) + " (" + juce::String (numSamples) + " samples, "
                + juce::String (numBufferChannels) + " buffer channels, buses "
                + processor.getBusesLayout().getMainInputChannelSet().getDescription() + " in, "
                + processor.getBusesLayout().getMainOutputChannelSet().getDescription() + " out, at "
                + juce::String (sampleRate) + " Hz): " + failure;
        }

        ByteReader& input;
        TolvaringProcessor processor;
        juce::MidiBuffer midi;
        WindowModel window;

        double sampleRate = 0.0;
        int maximumBlockLength = 0, numBufferChannels = 0;
        int blocksPlayed = 0, framesPlayed = 0;
    };
}

//==============================================================================
std::string playFuzzInput (const std::uint8_t* data, std::size_t size)
{
    // Declared before the session, which keeps a reference to it.
    ByteReader input (data, size);
    Session session (input);
    return session.run().toStdString();
}
