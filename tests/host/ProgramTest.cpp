#include "GTestPrinters.h"
#include "HostedTolvaring.h"

#include <gtest/gtest.h>

TEST (ProgramTest, OneUnnamedFactoryProgramInTheRootUnit)
{
    const HostedTolvaring host;
    const auto lists = host.getProgramLists();

    ASSERT_EQ (lists.size(), 1u);
    EXPECT_EQ (lists.front().name, "Factory Presets");
    EXPECT_EQ (lists.front().unitName, "Root Unit");
    EXPECT_EQ (lists.front().programNames, juce::StringArray { "" });
}

// A single program needs no program-change parameter, so a host that switches
// programs through one (as JUCE's does) finds nothing to switch.
TEST (ProgramTest, HostFindsNoProgramToSwitchTo)
{
    const HostedTolvaring host;
    EXPECT_EQ (host.getInstance().getNumPrograms(), 0);
}
