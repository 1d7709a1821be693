#pragma once

#include <signal.h>

#include <cstddef>
#include <string>

//==============================================================================
/**
    The signals that end the tool at a user's or the system's word (an
    interrupt from the terminal, a hang-up, a polite kill, a quit), and what
    the process does when one comes, kept in one place for the whole process.

    A render marks the file it has left unfinished; the handler a render's
    process installs removes that file and then lets the signal end the process
    as it would have.
*/
class EndingSignals
{
public:
    /** Has every ending signal call the handler, or SIG_DFL to end the process. */
    static void handleWith (void (*handler) (int));

    /** Has every ending signal remove the file marked unfinished, if any, and
        then end the process. */
    static void removeUnfinishedFileOnEnding();

    /** Marks the file an ending signal removes first; an empty path marks none.
        Call it with the signals held back, so that none can come between the
        file's making and its marking. */
    static void markUnfinishedFile (const std::string& path);

    /** The longest path that can be marked. */
    static constexpr std::size_t longestMarkablePath = 4096;

    //==============================================================================
    /** Holds the ending signals back while it lives; they arrive once it is gone. */
    class Hold
    {
    public:
        Hold();
        ~Hold();

    private:
        sigset_t previous;

        Hold (const Hold&) = delete;
        Hold& operator= (const Hold&) = delete;
    };

private:
    EndingSignals() = delete;
};
