#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

// The test's main thread starts JUCE and so becomes the message thread, the
// editor's thread in a host.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceGui;
    return RUN_ALL_TESTS();
}
