#pragma once

#include <pipewire/pipewire.h>

#include <mutex>

//==============================================================================
/** libpipewire wants pw_init once in a process before any other call. */
struct PipeWireLibrary
{
    static void initialise()
    {
        static std::once_flag once;
        std::call_once (once, [] { pw_init (nullptr, nullptr); });
    }
};
