#pragma once

#include "BiquadSection.h"
#include "SnapshotLog.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

//==============================================================================
/**
    Tolvaring's audio side: passes stereo audio through untouched and measures
    the mono sum of its input.

    Every 256 samples it publishes the window's peak level and how the signal's
    absolute values split between a low band (below 250 Hz), a high band (above
    4 kHz) and the middle band between them. The four published values are
    written on the audio thread and read by the editor on the message thread;
    each is its own atomic, so a reader may combine two neighbouring windows.
    Each block first records them in the snapshot log as every editor tick that
    fell since the last block saw them, so an editor that was not woken for
    those ticks still gets each one.
*/
class TolvaringProcessor final : public juce::AudioProcessor
{
public:
    TolvaringProcessor();
    ~TolvaringProcessor() override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    //==============================================================================
    const juce::String getName() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    double getTailLengthSeconds() const override;

    //==============================================================================
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    //==============================================================================
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The corners of the two filters: below the first is the low band, above the
        second the high band, and the middle band is what both leave. */
    static constexpr double lowBandCornerHz = 250.0, highBandCornerHz = 4000.0;

    /** Samples per analysis window, fixed in samples rather than time, so the
        window is shorter at higher rates. */
    static constexpr int windowLength = 256;

    /** A window whose band sums add up to less than this holds nothing but
        rounding, and is published with a silent window's shares. */
    static constexpr float silentWindowTotal = 0.000001f;

    /** Each band's share before the first window closes. */
    static constexpr float unheardShare = 0.33f;

    //==============================================================================
    /** Published meter values of the last closed window, always read in this order. */
    std::atomic<float> peakLevel { 0.0f };
    std::atomic<float> lowShare { unheardShare };
    std::atomic<float> midShare { unheardShare };
    std::atomic<float> highShare { unheardShare };

    /** The published values as each 11 ms tick of the clock saw them. */
    SnapshotLog snapshotLog;

    /** The four published values, read in their order: the audio thread may
        publish between the loads, which at worst mixes two neighbouring windows. */
    MeterSnapshot readPublished() const noexcept
    {
        return { peakLevel.load(), lowShare.load(), midShare.load(), highShare.load() };
    }

    /** Publishes the values of a meter that has heard nothing, in the order they
        are read: for a caller that has stopped feeding the processor, so the
        last window's values do not stay on the screen. Never while an audio
        thread may be in processBlock(). */
    void publishSilence() noexcept;

private:
    //==============================================================================
    void analyse (const float* left, const float* right, int numSamples) noexcept;
    /** Runs the filters and the window's sums over samples that all belong to the current window. */
    void accumulate (const float* left, const float* right, int numSamples) noexcept;
    void publishWindow() noexcept;

    //==============================================================================
    BiquadSection lowPass, highPass;

    float peakAccumulator = 0.0f;
    float lowSum = 0.0f, midSum = 0.0f, highSum = 0.0f;

    int windowCounter = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TolvaringProcessor)
};
