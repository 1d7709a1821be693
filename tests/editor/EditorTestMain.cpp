#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The editor is a JUCE component: it needs the message manager and the desktop
// (for mouse sources) alive for as long as the tests run, on this thread.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const juce::ScopedJuceInitialiser_GUI juceGui;
    return RUN_ALL_TESTS();
}
