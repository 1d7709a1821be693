#pragma once

//==============================================================================
/**
    What shuts a render off from everything but its own file and picture.

    The picture is drawn in memory from one file: a render needs no display,
    no network and no other process. Left to itself the framework would
    connect to the user's X server, and start dconf and gsettings to learn the
    desktop's scale and theme, whatever their complaints about the user's
    set-up; and a file that got past the audio formats' checks could still
    lead FFmpeg's code to an address.
*/
class RenderSandbox
{
public:
    RenderSandbox() = delete;

    /** Keeps this process, for the rest of its life, from reaching a display
        and from starting programs or processes and making, binding or
        connecting sockets; threads, which share its memory, are all it may
        still start.

        The framework's message queue is a pair of sockets made as it starts,
        so call this once the framework is initialised.

        Throws RenderError when the kernel's filter cannot be set up: a render
        left unprotected is refused rather than run.
    */
    static void enter();
};
