#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace
{
    /** The tests run inside a JUCE application, as a plug-in's editor runs inside
        a DAW: the framework then sets up the X connection as a host has it
        (thread support, and X errors reported rather than fatal). Each test runs
        the message loop itself, for as long as it needs. */
    class EditorWindowTestApplication final : public juce::JUCEApplication
    {
    public:
        const juce::String getApplicationName() override { return "Tolvaring editor window tests"; }
        const juce::String getApplicationVersion() override { return "1.0.0"; }

        void initialise (const juce::String&) override
        {
            setApplicationReturnValue (RUN_ALL_TESTS());
            quit();
        }

        void shutdown() override {}
    };

    juce::JUCEApplicationBase* createEditorWindowTestApplication()
    {
        return new EditorWindowTestApplication();
    }
}

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);

    juce::JUCEApplicationBase::createInstance = &createEditorWindowTestApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
