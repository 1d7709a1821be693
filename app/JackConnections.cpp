#include "JackConnections.h"

#include <jack/jack.h>

#include <cerrno>
#include <memory>

namespace
{
    constexpr auto ownInputPorts = "^Tolvaring:in_[0-9]+$";

    struct PortNames
    {
        explicit PortNames (const char** namesToOwn) : names (namesToOwn) {}
        ~PortNames() { jack_free (names); }

        std::vector<std::string> toVector() const
        {
            std::vector<std::string> result;

            for (auto** name = names; name != nullptr && *name != nullptr; ++name)
                result.emplace_back (*name);

            return result;
        }

        const char** names;
    };

    struct ClientCloser
    {
        void operator() (jack_client_t* client) const { jack_client_close (client); }
    };
}

void JackConnections::silenceLibraryMessages()
{
    jack_set_error_function ([] (const char*) {});
    jack_set_info_function ([] (const char*) {});
}

std::vector<std::string> JackConnections::connectSources (const std::vector<std::string>& sourcePorts)
{
    std::unique_ptr<jack_client_t, ClientCloser> client (jack_client_open ("tolvaring-connect", JackNoStartServer, nullptr));

    if (client == nullptr)
        return { "cannot connect the ports: no JACK server answers" };

    const auto inputs = PortNames (jack_get_ports (client.get(), ownInputPorts, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)).toVector();

    if (inputs.empty())
        return { "cannot connect the ports: Tolvaring has no JACK inputs" };

    for (const auto& input : inputs)
        if (auto* port = jack_port_by_name (client.get(), input.c_str()))
            for (const auto& source : PortNames (jack_port_get_all_connections (client.get(), port)).toVector())
                jack_disconnect (client.get(), source.c_str(), input.c_str());

    std::vector<std::string> failures;

    for (size_t i = 0; i < sourcePorts.size(); ++i)
    {
        const auto& source = sourcePorts[i];

        if (jack_port_by_name (client.get(), source.c_str()) == nullptr)
        {
            failures.push_back (source + ": no such JACK port");
            continue;
        }

        for (size_t j = 0; j < inputs.size(); ++j)
        {
            const auto feedsThisInput = sourcePorts.size() == 1 || j == i % inputs.size();

            if (! feedsThisInput)
                continue;

            const auto result = jack_connect (client.get(), source.c_str(), inputs[j].c_str());

            if (result != 0 && result != EEXIST)
                failures.push_back (source + ": cannot be connected to " + inputs[j]);
        }
    }

    return failures;
}
