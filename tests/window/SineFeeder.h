#pragma once

#include "HostedTolvaring.h"

//==============================================================================
/**
    Plays the part of a host's audio thread: feeds a steady sine through the
    hosted plug-in block after block, at the pace a sound card would ask for it.
*/
class SineFeeder final : private juce::Thread
{
public:
    SineFeeder (HostedTolvaring&, double frequencyHz, float amplitude);
    ~SineFeeder() override;

    void start();
    void stop();

private:
    void run() override;

    HostedTolvaring& host;
    const double phaseStep;
    const float amplitude;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SineFeeder)
};
