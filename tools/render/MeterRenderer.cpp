#include "MeterRenderer.h"

#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "RenderError.h"

namespace
{
    constexpr double tickSeconds = TolvaringEditor::snapshotPeriodMs / 1000.0;
    constexpr auto noEnd = std::numeric_limits<std::int64_t>::max();

    /** The frame a moment falls in. */
    std::int64_t frameAt (double seconds, double sampleRate)
    {
        // Checked as a double first: a moment beyond any audio's length must not
        // reach an integer conversion that cannot hold it.
        const auto frame = seconds * sampleRate;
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

    TolvaringProcessor processor;
    TolvaringEditor editor (processor);
    setUp (processor, editor, sampleRate);

    // Without a moment the audio plays to its end, and the picture is taken there.
    std::optional<juce::Image> picture;
    Moments moments;
    moments.frameOf = [] (std::int64_t) { return noEnd; };

    if (settings.atSeconds.has_value())
    {
        const auto moment = frameAt (*settings.atSeconds, sampleRate);
        moments.frameOf = [moment] (std::int64_t index) { return index == 0 ? moment : noEnd; };
        moments.reached = [this, &picture] (TolvaringEditor& e) { picture = pictureOf (e); };
        moments.stopAt = moment;
    }

    const auto numFramesPlayed = play (source, processor, editor, moments, progress);

    if (settings.atSeconds.has_value() && ! picture.has_value())
        throw RenderError ("--at " + juce::String (*settings.atSeconds).toStdString() + " is past the end of the audio, which is "
                           + lengthText (numFramesPlayed, sampleRate) + " long");

    return { picture.has_value() ? *picture : pictureOf (editor), numFramesPlayed };
}

std::int64_t MeterRenderer::renderVideo (AudioStream& source, int framesPerSecond, VideoSink& sink,
                                         const ProgressCallback& progress) const
{
    const auto sampleRate = source.getSampleRate();

    TolvaringProcessor processor;
    TolvaringEditor editor (processor);
    setUp (processor, editor, sampleRate);

    Moments moments;
    moments.frameOf = [&] (std::int64_t frame) { return frameAt (static_cast<double> (frame) / framesPerSecond, sampleRate); };
    moments.reached = [this, &sink] (TolvaringEditor& e) { sink.addFrame (pictureOf (e)); };
    moments.played = [&sink] (const float* left, const float* right, int numFrames) { sink.addAudio (left, right, numFrames); };

    return play (source, processor, editor, moments, progress);
}

std::int64_t MeterRenderer::renderSnapshots (AudioStream& source, const SnapshotCallback& snapshotTaken,
                                             const ProgressCallback& progress) const
{
    TolvaringProcessor processor;
    TolvaringEditor editor (processor);
    setUp (processor, editor, source.getSampleRate());

    Moments moments;
    moments.frameOf = [] (std::int64_t) { return noEnd; };
    moments.snapshotTaken = snapshotTaken;

    return play (source, processor, editor, moments, progress);
}

juce::Image MeterRenderer::pictureOf (TolvaringEditor& editor) const
{
    // The graph spans the window between the two panels; at a whole scale its
    // physical pixels are exactly those of the window's picture.
    const auto area = settings.graphOnly ? editor.getLocalBounds()
                                               .withTrimmedLeft (TolvaringEditor::leftPanelWidth)
                                               .withTrimmedRight (TolvaringEditor::controlStripWidth)
                                         : editor.getLocalBounds();

    return editor.createComponentSnapshot (area, true, static_cast<float> (settings.scale));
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
std::int64_t MeterRenderer::play (AudioStream& source, TolvaringProcessor& processor, TolvaringEditor& editor,
                                  const Moments& moments, const ProgressCallback& progress) const
{
    const auto sampleRate = source.getSampleRate();

    // The audio goes in blocks of the block size from the start, as a host
    // plays it. The editor's timer samples whatever the audio thread published
    // last, so every tick that falls within a block sees the block's result.
    // A moment within a block is reached as if the block ended there: the
    // block is played up to it and the ticks up to it are taken; once it has
    // been seen, those ticks are taken back and the whole block goes on, so
    // that what a moment shows never depends on the moments before it.
    juce::AudioBuffer<float> block (2, settings.blockSize);
    juce::MidiBuffer noMidi;
    std::int64_t position = 0, ticksTaken = 0, nextMoment = 0;
    bool sourceEnded = false;

    const auto numTicksDue = [&] (std::int64_t reached) {
        std::int64_t ticks = ticksTaken;

        while (static_cast<double> (ticks + 1) * tickSeconds <= static_cast<double> (reached) / sampleRate)
            ++ticks;

        return ticks - ticksTaken;
    };

    const auto playPart = [&] (int start, int end) {
        if (end > start)
        {
            juce::AudioBuffer<float> part (block.getArrayOfWritePointers(), 2, start, end - start);
            processor.processBlock (part, noMidi);
        }
    };

    const auto reachMomentsUpTo = [&] (std::int64_t frame) {
        for (; moments.frameOf (nextMoment) <= frame; ++nextMoment)
            moments.reached (editor);
    };

    while (position < moments.stopAt && ! sourceEnded)
    {
        const auto wanted = static_cast<int> (std::min<std::int64_t> (settings.blockSize, moments.stopAt - position));
        const auto numRead = source.read (block.getWritePointer (0), block.getWritePointer (1), wanted);
        sourceEnded = numRead < wanted;

        if (numRead == 0)
            break;

        // A moment at the end of the last block waits until more audio comes: a
        // frame at the very end of the audio would show what is no longer heard.
        reachMomentsUpTo (position);

        if (moments.played)
            moments.played (block.getReadPointer (0), block.getReadPointer (1), numRead);

        const auto blockEnd = position + numRead;
        int numPlayed = 0;

        for (auto frame = moments.frameOf (nextMoment); frame < blockEnd; frame = moments.frameOf (nextMoment))
        {
            const auto moment = static_cast<int> (frame - position);
            playPart (numPlayed, moment);
            numPlayed = moment;

            // The ticks up to the moment, taken back once it is painted: the
            // block's ticks are taken when the whole block has played.
            const auto historyBefore = editor.getHistory();

            for (auto ticks = numTicksDue (frame); ticks > 0; --ticks)
                editor.takeSnapshot();

            moments.reached (editor);
            ++nextMoment;
            editor.restoreHistory (historyBefore);
        }

        playPart (numPlayed, numRead);
        position = blockEnd;

        for (auto ticks = numTicksDue (position); ticks > 0; --ticks, ++ticksTaken)
        {
            editor.takeSnapshot();

            if (moments.snapshotTaken)
                moments.snapshotTaken (editor.getHistory().getNewest());
        }

        if (progress)
            progress (position);
    }

    if (position == 0 && sourceEnded)
        throw RenderError ("contains no audio");

    // Stopped where it was asked to rather than by the audio's end: a moment
    // there is reached without waiting for more.
    if (position == moments.stopAt)
        reachMomentsUpTo (position);

    return position;
}
