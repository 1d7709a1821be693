#include "MeterRenderer.h"

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RenderError.h"

#include <limits>

namespace
{
    constexpr double tickSeconds = TolvaringEditor::snapshotPeriodMs / 1000.0;

    /** The frame at which to stop: the one the chosen moment falls in, or none. */
    std::int64_t lastFrameToPlay (const std::optional<double>& atSeconds, double sampleRate)
    {
        constexpr auto noEnd = std::numeric_limits<std::int64_t>::max();

        if (! atSeconds.has_value())
            return noEnd;

        // Checked as a double first: a moment beyond any audio's length must not
        // reach an integer conversion that cannot hold it.
        const auto frame = *atSeconds * sampleRate;
        return frame < 0x1p62 ? static_cast<std::int64_t> (frame) : noEnd;
    }
}

//==============================================================================
MeterRenderer::MeterRenderer (const RenderSettings& s)
    : settings (s)
{
}

RenderedPicture MeterRenderer::render (AudioStream& source, const ProgressCallback& progress) const
{
    const auto sampleRate = source.getSampleRate();
    const auto endFrame = lastFrameToPlay (settings.atSeconds, sampleRate);

    TolvaringProcessor processor;
    processor.prepareToPlay (sampleRate, settings.blockSize);

    TolvaringEditor editor (processor);
    editor.setSize (settings.width, settings.height);
    editor.setDisplayMode (settings.displayMode);
    editor.setDarkTheme (settings.darkTheme);
    editor.setShowingCredits (settings.showCredits);

    juce::AudioBuffer<float> block (2, settings.blockSize);
    juce::MidiBuffer noMidi;
    std::int64_t position = 0;
    std::int64_t ticksTaken = 0;
    bool sourceEnded = false;

    while (position < endFrame && ! sourceEnded)
    {
        const auto wanted = static_cast<int> (std::min<std::int64_t> (settings.blockSize, endFrame - position));
        block.setSize (2, wanted, false, false, true);

        const auto numRead = source.read (block.getWritePointer (0), block.getWritePointer (1), wanted);
        sourceEnded = numRead < wanted;

        if (numRead == 0)
            break;

        block.setSize (2, numRead, true, false, true);
        processor.processBlock (block, noMidi);
        position += numRead;

        // The editor's timer samples whatever the audio thread published last,
        // so every tick that falls within this block sees the block's result.
        const auto audioSeconds = static_cast<double> (position) / sampleRate;

        while (static_cast<double> (ticksTaken + 1) * tickSeconds <= audioSeconds)
        {
            editor.takeSnapshot();
            ++ticksTaken;
        }

        if (progress)
            progress (position);
    }

    if (position == 0 && sourceEnded)
        throw RenderError ("contains no audio");

    if (settings.atSeconds.has_value() && position < endFrame)
        throw RenderError ("--at " + juce::String (*settings.atSeconds).toStdString() + " is past the end of the audio, which is "
                           + lengthText (position, sampleRate) + " long");

    return { editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f), position };
}
