#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

//==============================================================================
/**
    Counts what the calling thread does inside a stretch of code: heap
    allocations and releases, and mutex locks. Each is told apart by who asked
    for it, from the call stack at that moment: the project's own code inside
    the plug-in, the framework code around it in the plug-in's binary, or code
    outside the plug-in (the host).

    Linking this into a program replaces its allocation functions and
    pthread_mutex_lock with counting versions that pass every call on. Other
    threads, and this thread outside a probe, are never counted.
*/
namespace AudioThreadProbe
{
    /** The plug-in's code as loaded, in its own binary or linked straight into
        this program: where that binary's code lies, and which of it is the
        project's own (its functions by name, from the binary's symbol table). */
    struct Plugin
    {
        std::uintptr_t codeStart = 0, codeEnd = 0;
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> projectCode;

        /** The project's functions that only hand audio on to the framework
            (a device of the project's own, say): what they call themselves is
            the project's, what the framework does when they call it is the
            framework's. */
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> forwardingCode;

        /** The framework's own functions (juce::), which such code calls. */
        std::vector<std::pair<std::uintptr_t, std::uintptr_t>> frameworkFunctions;

        bool isLoaded() const noexcept { return codeEnd > codeStart; }
    };

    /** The names Tolvaring's own code is compiled under (rather than the
        framework's), for the functions below. */
    inline const std::vector<std::string> tolvaringNamePrefixes {
        "TolvaringProcessor::", "TolvaringEditor::", "HistoryGraph::", "BiquadSection::",
        "designLowPass(", "designHighPass(", "createPluginFilter("
    };

    /** The loaded shared object whose file name ends with the given name, with
        the functions whose names start with one of the given prefixes as the
        project's code. */
    Plugin findLoadedPlugin (const char* fileNameEnding, const std::vector<std::string>& projectNamePrefixes);

    /** This program's own code, for a program the plug-in's code is linked
        into, with the project's functions found as for findLoadedPlugin, and
        those of them that hand audio on to the framework by their own. */
    Plugin findThisProgram (const std::vector<std::string>& projectNamePrefixes,
                            const std::vector<std::string>& forwardingNamePrefixes = {});

    struct Tally
    {
        int inProjectCode = 0, inFramework = 0, inHost = 0;

        int total() const noexcept { return inProjectCode + inFramework + inHost; }
    };

    static constexpr int maxMutexesRecorded = 8;

    struct Counts
    {
        Tally allocations, releases, locks;

        /** The distinct mutexes the framework locked inside the plug-in. */
        const void* frameworkMutexes[maxMutexesRecorded] {};
        int numFrameworkMutexes = 0;
    };

    /** Starts counting on this thread. The plug-in must outlive the probe. */
    void begin (const Plugin& plugin) noexcept;

    /** Stops counting on this thread and returns what was counted since begin. */
    Counts end() noexcept;
}
