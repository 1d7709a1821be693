#include "MeterRenderer.h"

#include "PluginEditor.h"
#include "PluginProcessor.h"

namespace
{
    constexpr int numProgressReports = 100;

    /** Sets the editor's colour mode, theme and credit line the way a user
        does: by clicking its buttons. */
    void clickControls (TolvaringEditor& editor, const RenderSettings& settings)
    {
        const auto centres = TolvaringEditor::controlCentresFor (editor.getWidth(), editor.getHeight());
        const auto clickAt = [&] (int y) { editor.clickAt ({ centres.x, y }); };

        if (editor.getDisplayMode() != settings.displayMode)
            clickAt (centres.modeButtons[settings.displayMode]);

        if (editor.isDarkTheme() != settings.darkTheme)
            clickAt (centres.themeButton);

        if (editor.isShowingCredits() != settings.showCredits)
            clickAt (centres.infoButton);
    }
}

//==============================================================================
MeterRenderer::MeterRenderer (const RenderSettings& s)
    : settings (s)
{
}

juce::Result MeterRenderer::render (juce::AudioFormatReader& source, juce::Image& picture,
                                   const ProgressCallback& progress) const
{
    const auto sampleRate = source.sampleRate;
    auto numSamples = source.lengthInSamples;

    if (settings.atSeconds.has_value())
        numSamples = juce::jlimit<juce::int64> (0, numSamples, static_cast<juce::int64> (*settings.atSeconds * sampleRate));

    TolvaringProcessor processor;
    processor.prepareToPlay (sampleRate, settings.blockSize);

    TolvaringEditor editor (processor);
    editor.setSize (settings.width, settings.height);
    clickControls (editor, settings);

    juce::AudioBuffer<float> block (2, settings.blockSize);
    juce::MidiBuffer noMidi;
    juce::int64 position = 0;
    juce::int64 ticksTaken = 0;
    const auto samplesPerReport = juce::jmax<juce::int64> (1, numSamples / numProgressReports);
    auto nextReport = samplesPerReport;

    while (position < numSamples)
    {
        const auto blockLength = static_cast<int> (juce::jmin<juce::int64> (settings.blockSize, numSamples - position));
        block.setSize (2, blockLength, false, false, true);

        if (! source.read (&block, 0, blockLength, position, true, true))
            return juce::Result::fail ("the audio could not be read");

        processor.processBlock (block, noMidi);
        position += blockLength;

        // The editor's timer samples whatever the audio thread published last,
        // so every tick that falls within this block sees the block's result.
        const auto audioSeconds = static_cast<double> (position) / sampleRate;

        while (static_cast<double> (ticksTaken + 1) * tickSeconds <= audioSeconds)
        {
            editor.takeSnapshot();
            ++ticksTaken;
        }

        if (progress && position >= nextReport)
        {
            progress (static_cast<double> (position) / static_cast<double> (numSamples));
            nextReport += samplesPerReport;
        }
    }

    picture = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    return juce::Result::ok();
}
