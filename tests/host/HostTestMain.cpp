#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
    /** The test host runs as a standalone JUCE application, as a DAW does: its
        main thread is the message thread that creates, edits and deletes
        plug-ins, and JUCE sets up the X connection the way an application needs
        it (thread support, and X errors reported rather than fatal). */
    class HostTestApplication final : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return "Tolvaring test host"; }
        const juce::String getApplicationVersion() override { return "1.0.0"; }

        void initialise (const juce::String&) override
        {
            setApplicationReturnValue (RUN_ALL_TESTS());
            quit();
        }

        void shutdown() override {}
    };

    juce::JUCEApplicationBase* createHostTestApplication()
    {
        return new HostTestApplication();
    }
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    juce::JUCEApplicationBase::createInstance = &createHostTestApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
