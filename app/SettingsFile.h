#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <string>

//==============================================================================
/**
    The place on disk the settings are kept, read and written without harm to
    whatever is there instead:

    - only a regular file is read, and only up to maximumSize: a device such
      as /dev/zero, a FIFO, a folder or a larger file is never read (a FIFO
      with no writer does not hold up the start);
    - a symbolic link stays a link: the file it points to is read and written,
      as dotfile managers expect;
    - the file is written whole or not at all: a temporary file in the same
      folder as the file is renamed over it, keeping its permissions.
*/
class SettingsFile
{
public:
    explicit SettingsFile (std::string path);

    /** What read() found there. */
    struct Contents
    {
        enum class Kind
        {
            missing,    // nothing there yet: a first run
            read,       // the file's bytes are in text
            tooLarge,   // a regular file larger than maximumSize
            notAFile,   // a folder, a device, a FIFO, a socket: described in problem
            unreadable, // it could not be opened or read, for the reason in problem
        };

        Kind kind = Kind::missing;
        std::string text, problem;
    };

    Contents read() const;

    /** Replaces the file with the given text, making the folder it goes in when
        the path is no link. Returns an empty string, or why it could not. */
    std::string write (const std::string& text) const;

    const std::string& getPath() const noexcept { return path; }

    // A settings file holds a few hundred bytes.
    static constexpr std::size_t maximumSize = 1 << 20;

private:
    std::string path;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFile)
};
