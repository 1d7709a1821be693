#include "MeterRenderer.h"

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RenderError.h"

#include <limits>

namespace
{
    constexpr double tickSeconds = TolvaringEditor::snapshotPeriodMs / 1000.0;

    /** The frame at which to stop: the one the chosen moment falls in, or none. */
    juce::Image pictureOf (TolvaringEditor& editor)
    {
        return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    }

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
    TolvaringEditor editor (processor);
    setUp (processor, editor, sampleRate);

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

    return { pictureOf (editor), position };
}

void MeterRenderer::setUp (TolvaringProcessor& processor, TolvaringEditor& editor, double sampleRate) const
{
    processor.prepareToPlay (sampleRate, settings.blockSize);
    editor.setSize (settings.width, settings.height);
    editor.setDisplayMode (settings.displayMode);
    editor.setDarkTheme (settings.darkTheme);
    editor.setShowingCredits (settings.showCredits);
}

//==============================================================================
std::int64_t MeterRenderer::renderVideo (AudioStream& source, int framesPerSecond, VideoSink& sink,
                                         const ProgressCallback& progress) const
{
    const auto sampleRate = source.getSampleRate();

    TolvaringProcessor processor;
    TolvaringEditor editor (processor);
    setUp (processor, editor, sampleRate);

    // The audio goes in blocks of the block size from the start, as for a
    // picture. A picture of a moment within a block plays the block only up to
    // the moment, and the ticks up to it see what that part published; so a
    // frame there is painted from the block's first part, its ticks are taken
    // back, and the whole block goes on as the next frames' pictures play it.
    juce::AudioBuffer<float> block (2, settings.blockSize);
    juce::MidiBuffer noMidi;
    std::int64_t position = 0, ticksTaken = 0, nextFrame = 0;

    const auto frameEnd = [&] (std::int64_t frame) {
        return lastFrameToPlay (static_cast<double> (frame) / framesPerSecond, sampleRate);
    };

    const auto numTicksDue = [&] (std::int64_t reached) {
        std::int64_t ticks = ticksTaken;

        while (static_cast<double> (ticks + 1) * tickSeconds <= static_cast<double> (reached) / sampleRate)
            ++ticks;

        return ticks - ticksTaken;
    };

    const auto play = [&] (int start, int end) {
        if (end > start)
        {
            juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, start, end - start);
            processor.processBlock (part, noMidi);
        }
    };

    for (;;)
    {
        const auto numRead = source.read (block.getWritePointer (0), block.getWritePointer (1), settings.blockSize);

        if (numRead == 0)
            break;

        // Frames at the end of the last block wait until more audio comes: a
        // frame at the very end of the audio would show what is no longer heard.
        for (; frameEnd (nextFrame) <= position; ++nextFrame)
            sink.addFrame (pictureOf (editor));

        sink.addAudio (block.getReadPointer (0), block.getReadPointer (1), numRead);
        const auto blockEnd = position + numRead;
        int played = 0;

        for (; frameEnd (nextFrame) < blockEnd; ++nextFrame)
        {
            const auto moment = static_cast<int> (frameEnd (nextFrame) - position);
            play (played, moment);
            played = moment;

            const auto numEarlyTicks = static_cast<int> (numTicksDue (position + moment));

            for (int i = 0; i < numEarlyTicks; ++i)
                editor.takeSnapshot();

            sink.addFrame (pictureOf (editor));
            editor.withdrawSnapshots (numEarlyTicks);
        }

        play (played, numRead);
        position = blockEnd;

        for (auto ticks = numTicksDue (position); ticks > 0; --ticks, ++ticksTaken)
            editor.takeSnapshot();

        if (progress)
            progress (position);
    }

    if (position == 0)
        throw RenderError ("contains no audio");

    return position;
}
