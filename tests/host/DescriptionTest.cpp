#include "HostedTolvaring.h"

#include <gtest/gtest.h>

TEST (DescriptionTest, ScanFindsOneStereoAnalyserEffect)
{
    const auto descriptions = HostedTolvaring::scanBundle();
    ASSERT_EQ (descriptions.size(), 1);

    const auto& description = *descriptions.getFirst();
    EXPECT_EQ (description.name, "Tolvaring");
    EXPECT_EQ (description.manufacturerName, "quarnsdale");
    EXPECT_EQ (description.version, "1.0.0");
    EXPECT_EQ (description.category, "Fx|Analyzer");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST (DescriptionTest, InstanceAddsNoLatencyTailOrMidi)
{
    HostedTolvaring host;
    host.prepare();

    const auto& instance = host.getInstance();
    EXPECT_EQ (instance.getName(), "Tolvaring");
    EXPECT_EQ (instance.getLatencySamples(), 0);
    EXPECT_EQ (instance.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (instance.acceptsMidi());
    EXPECT_FALSE (instance.producesMidi());
    EXPECT_TRUE (instance.hasEditor());
}
