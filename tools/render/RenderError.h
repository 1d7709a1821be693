#pragma once

#include <stdexcept>

//==============================================================================
/** Why a picture could not be made, as the one line the user is shown. */
struct RenderError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};
