/*
 * Renders one input to one destination and reports to another process in lines of text over a
 * pipe. run() turns a std::exception into an error line and a status of 1. render() opens the demo
 * or the file, then passes it with a progress callback to the writer for the output format. Each
 * writer returns the number of frames played, which render() compares with the announced length to
 * tell whether the audio ended early.
 */
#include "FileRender.h"

#include "DecodedAudioFile.h"
#include "DemoSignal.h"
#include "MeterData.h"
#include "PluginEditor.h"
#include "Posix.h"
#include "RenderError.h"
#include "RenderSandbox.h"
#include "VideoEncoder.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>

//==============================================================================
/** This process's side of the pipe: each message one line, written whole. */
class FileRender::MessagePipe
{
public:
    explicit MessagePipe (int descriptorToUse) : descriptor (descriptorToUse) {}

    /** Sends the text as one line; a pipe the other side has closed takes nothing. */
    void send (const std::string& kind, const std::string& text) const
    {
        const auto line = kind + " " + oneLine (text) + "\n";
        Posix::writeAll (descriptor, line.data(), line.size());
    }

private:
    const int descriptor;

    JUCE_DECLARE_NON_COPYABLE (MessagePipe)
};

//==============================================================================
FileRender::FileRender (std::string inputToRender, const OutputDestination& destinationToUse,
                        const RenderSettings& settingsToUse, const OutputSettings& outputSettingsToUse,
                        bool shouldReportProgress)
    : input (std::move (inputToRender)),
      destination (destinationToUse),
      settings (settingsToUse),
      outputSettings (outputSettingsToUse),
      reportsProgress (shouldReportProgress)
{
}

int FileRender::run (int messagePipe) const
{
    const MessagePipe messages (messagePipe);

    try
    {
        render (messages);
        return 0;
    }
    catch (const std::exception& error)
    {
        messages.send ("error", error.what());
        return 1;
    }
}

void FileRender::render (const MessagePipe& messages) const
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    // Entered before the source is made, so the input's headers are parsed and its audio decoded
    // inside the sandbox.
    RenderSandbox::enter();

    std::unique_ptr<AudioStream> source;

    if (input.empty())
        source = std::make_unique<DemoSignal>();
    else
        source = std::make_unique<DecodedAudioFile> (input);

    const auto sampleRate = source->getSampleRate();
    const auto announced = source->getAnnouncedLength();
    // Zero means no progress is sent, either because none was asked for or because the length is
    // unknown. With atSeconds at 10 and a rate of 48000, the render counts towards 480000 frames
    // whatever the file's length.
    const auto expectedFrames = ! reportsProgress ? 0.0
        : settings.atSeconds.has_value()          ? *settings.atSeconds * sampleRate
                                                  : static_cast<double> (announced.value_or (0));
    int progressSent = -1;

    const auto progress = [&] (std::int64_t numFramesPlayed) {
        if (expectedFrames <= 0.0)
            return;

        // Capped at 1.0, since a file can play more frames than it announces. With 480000
        // expected, 120000 played gives a quarter of progressSteps.
        const auto share = static_cast<int> (std::min (1.0, static_cast<double> (numFramesPlayed) / expectedFrames) * progressSteps);

        // Sends a line only when the step changes; starting from -1 lets step 0 through as well.
        if (share != progressSent)
            messages.send ("progress", std::to_string (share));

        progressSent = share;
    };

    const auto numFramesPlayed = isVideo (outputSettings.format) ? writeVideo (*source, progress)
        : isMeterData (outputSettings.format)                    ? writeMeterData (*source, progress)
                                                                 : writePicture (*source, progress);

    // A render up to atSeconds may stop before the end on purpose, so it gets no note. For
    // compressed audio with a tolerance of 8192 frames and 480000 announced, the note is sent only
    // when fewer than 471808 were played; PCM has no tolerance.
    if (! settings.atSeconds.has_value() && announced.has_value()
        && numFramesPlayed + source->getLengthTolerance() < *announced)
    {
        messages.send ("note", "the audio ends at " + lengthText (numFramesPlayed, sampleRate) + " but the file announces " + lengthText (*announced, sampleRate) + "; pictured up to where it ends");
    }
}

std::int64_t FileRender::writePicture (AudioStream& source, const MeterRenderer::ProgressCallback& progress) const
{
    const auto rendered = MeterRenderer (settings).render (source, progress);
    // The PNG is built whole in memory, so a failed encoding throws before anything is written to
    // the destination.
    juce::MemoryOutputStream png;

    if (! juce::PNGImageFormat().writeImageToStream (rendered.picture, png))
        throw RenderError ("cannot encode the picture as PNG");

    destination.write (png.getData(), png.getDataSize());
    return rendered.numFramesPlayed;
}

std::int64_t FileRender::writeMeterData (AudioStream& source, const MeterRenderer::ProgressCallback& progress) const
{
    MeterData data;
    data.sampleRate = source.getSampleRate();
    data.tickMicroseconds = TolvaringEditor::snapshotPeriodMs * 1000;

    // Room for one snapshot per tick and one more: 480000 frames at 48000 Hz with a 20 ms tick
    // would give 501. It only saves reallocations, as the vector still grows when the length is
    // unknown or too short.
    if (const auto announced = source.getAnnouncedLength())
        data.snapshots.reserve (static_cast<size_t> (static_cast<double> (*announced) / data.sampleRate * 1.0e6 / data.tickMicroseconds) + 1);

    // The frame count is known only once the render returns, so the data is turned into bytes
    // after this.
    data.numFrames = MeterRenderer (settings).renderSnapshots (
        source, [&data] (const MeterSnapshot& snapshot) { data.snapshots.push_back (snapshot); }, progress);

    const auto bytes = outputSettings.format == OutputFormat::json ? data.toJson() : data.toBinary();
    destination.write (bytes.data(), bytes.size());
    return data.numFrames;
}

std::int64_t FileRender::writeVideo (AudioStream& source, const MeterRenderer::ProgressCallback& progress) const
{
    // The video is written as it is rendered; an unfinished one is removed.
    const auto output = destination.openStreamed();
    // Declared after the output it writes to, so it is destroyed first when an exception unwinds.
    VideoEncoder encoder (*output, outputSettings, settings.width, settings.height, source.getSampleRate());

    const auto numFramesPlayed = MeterRenderer (settings).renderVideo (source, outputSettings.video.framesPerSecond, encoder, progress);
    // The encoder finishes while the output is still open, and the output last. An exception
    // before then leaves the output unfinished.
    encoder.finish();
    output->finish();
    return numFramesPlayed;
}
