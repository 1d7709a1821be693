#include "PluginProcessor.h"

#include "PluginEditor.h"

#include <cmath>

//==============================================================================
TolvaringProcessor::TolvaringProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

TolvaringProcessor::~TolvaringProcessor() = default;

//==============================================================================
void TolvaringProcessor::prepareToPlay (double sampleRate, int)
{
    lowPass = designLowPass (lowBandCornerHz, sampleRate);
    highPass = designHighPass (highBandCornerHz, sampleRate);

    peakAccumulator = 0.0f;
    lowSum = midSum = highSum = 0.0f;
    windowCounter = 0;
}

void TolvaringProcessor::releaseResources()
{
}

void TolvaringProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Before this block publishes anything: the ticks that fell since the last
    // block saw what that one left.
    snapshotLog.recordUpTo (SnapshotLog::currentTick(), readPublished());

    const auto numSamples = buffer.getNumSamples();

    // The buffer can hold more channels than the input bus: with a mono input and
    // a stereo output the second channel is an output-only one full of zeros, so
    // the channels to measure are chosen by the input's own channel count.
    const auto numInputChannels = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());

    if (numSamples < 1 || numInputChannels < 1)
        return;

    const auto* left = buffer.getReadPointer (0);
    const auto* right = buffer.getReadPointer (numInputChannels > 1 ? 1 : 0);
    analyse (left, right, numSamples);
}

void TolvaringProcessor::analyse (const float* left, const float* right, int numSamples) noexcept
{
    while (numSamples > 0)
    {
        const auto count = juce::jmin (numSamples, windowLength - windowCounter);
        accumulate (left, right, count);

        left += count;
        right += count;
        numSamples -= count;
        windowCounter += count;

        if (windowCounter >= windowLength)
            publishWindow();
    }
}

void TolvaringProcessor::accumulate (const float* left, const float* right, int numSamples) noexcept
{
    // The loop runs on local copies. Kept in members, every filter state and sum
    // would go through memory on each sample, because as far as the compiler
    // knows the channel pointers could point at them; that doubles the cost.
    auto low = lowPass;
    auto high = highPass;
    auto peak = peakAccumulator;
    auto lowTotal = lowSum, midTotal = midSum, highTotal = highSum;

    for (int n = 0; n < numSamples; ++n)
    {
        const auto x = (left[n] + right[n]) * 0.5f;
        const auto lo = static_cast<float> (low.process (x));
        const auto hi = static_cast<float> (high.process (x));

        if (std::abs (x) > peak)
            peak = std::abs (x);

        lowTotal += std::abs (lo);
        midTotal += std::abs ((x - lo) - hi);
        highTotal += std::abs (hi);
    }

    lowPass = low;
    highPass = high;
    peakAccumulator = peak;
    lowSum = lowTotal;
    midSum = midTotal;
    highSum = highTotal;
}

void TolvaringProcessor::publishSilence() noexcept
{
    peakLevel = 0.0f;
    lowShare = unheardShare;
    midShare = unheardShare;
    highShare = unheardShare;
}

void TolvaringProcessor::publishWindow() noexcept
{
    windowCounter = 0;

    auto total = (lowSum + midSum) + highSum;

    // A NaN or infinite sample reaches the sums through the filters. Publishing
    // its shares would leave the meter showing nothing, so the window counts as
    // silent and the poisoned filter states start again from rest.
    if (! std::isfinite (total))
    {
        lowSum = midSum = highSum = 0.0f;
        total = 0.0f;
    }

    // Dividing a near-silent window by its own tiny total would blow rounding
    // noise up into full-scale shares; divided by one, its shares stay as small
    // as the energy really is.
    if (total < silentWindowTotal)
        total = 1.0f;

    peakLevel = juce::jmin (peakAccumulator, 1.0f);
    lowShare = lowSum / total;
    midShare = midSum / total;
    highShare = highSum / total;

    peakAccumulator = 0.0f;
    lowSum = midSum = highSum = 0.0f;

    for (auto* section : { &lowPass, &highPass })
    {
        if (section->isPoisoned())
            section->reset();

        section->flushTinyState();
    }
}

//==============================================================================
juce::AudioProcessorEditor* TolvaringProcessor::createEditor()
{
    return new TolvaringEditor (*this);
}

bool TolvaringProcessor::hasEditor() const
{
    return true;
}

//==============================================================================
const juce::String TolvaringProcessor::getName() const
{
    return "Tolvaring";
}

bool TolvaringProcessor::acceptsMidi() const
{
    return false;
}

bool TolvaringProcessor::producesMidi() const
{
    return false;
}

double TolvaringProcessor::getTailLengthSeconds() const
{
    return 0.0;
}

//==============================================================================
int TolvaringProcessor::getNumPrograms()
{
    return 1;
}

int TolvaringProcessor::getCurrentProgram()
{
    return 0;
}

void TolvaringProcessor::setCurrentProgram (int)
{
}

const juce::String TolvaringProcessor::getProgramName (int)
{
    return {};
}

void TolvaringProcessor::changeProgramName (int, const juce::String&)
{
}

//==============================================================================
// The meter keeps no settings, so there is nothing to save or restore.
void TolvaringProcessor::getStateInformation (juce::MemoryBlock&)
{
}

void TolvaringProcessor::setStateInformation (const void*, int)
{
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TolvaringProcessor();
}
