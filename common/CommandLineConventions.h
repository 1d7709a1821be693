#pragma once

#include <CLI/CLI.hpp>

#include <string>

//==============================================================================
/**
    How Tolvaring's programs read their command lines: the help and the version
    printed when asked for, a mistake told as one line that points to --help,
    and exit status 2 for it, as for GNU tools.
*/
namespace CommandLineConventions
{
    constexpr int mistakeStatus = 2;

    /** Parses the arguments. Returns false once the help or the version has
        been printed; throws Mistake, constructed from one line of text, for
        anything the parser refuses. */
    template <typename Mistake>
    bool parse (CLI::App& app, int argc, const char* const* argv)
    {
        try
        {
            app.parse (argc, argv);
            return true;
        }
        catch (const CLI::CallForHelp& help)
        {
            app.exit (help);
        }
        catch (const CLI::CallForVersion& version)
        {
            app.exit (version);
        }
        catch (const CLI::ParseError& error)
        {
            std::string reason (error.what());

            for (auto& c : reason)
                if (c == '\n' || c == '\r')
                    c = ' ';

            while (! reason.empty() && reason.back() == ' ')
                reason.pop_back();

            throw Mistake (reason + " (see --help)");
        }

        return false;
    }
}
