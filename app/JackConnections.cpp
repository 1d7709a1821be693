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

std::vector<JackConnections::Failure> JackConnections::connectSources (const std::vector<std::string>& sourcePorts, bool replaceExisting)
{
    std::vector<Failure> failures;
    const auto fail = [&failures] (const std::string& port, const std::string& reason) { failures.push_back ({ port, reason }); };

    std::unique_ptr<jack_client_t, ClientCloser> client (jack_client_open ("tolvaring-connect", JackNoStartServer, nullptr));

    if (client == nullptr)
    {
        for (const auto& source : sourcePorts)
            fail (source, "cannot be connected: no JACK server answers");

        return failures;
    }

    const auto inputs = PortNames (jack_get_ports (client.get(), ownInputPorts, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput)).toVector();

    if (inputs.empty())
    {
        for (const auto& source : sourcePorts)
            fail (source, "cannot be connected: Tolvaring has no JACK inputs");

        return failures;
    }

    for (const auto& input : replaceExisting ? inputs : std::vector<std::string>())
        if (auto* port = jack_port_by_name (client.get(), input.c_str()))
            for (const auto& source : PortNames (jack_port_get_all_connections (client.get(), port)).toVector())
                jack_disconnect (client.get(), source.c_str(), input.c_str());

    for (size_t i = 0; i < sourcePorts.size(); ++i)
    {
        const auto& source = sourcePorts[i];

        if (jack_port_by_name (client.get(), source.c_str()) == nullptr)
        {
            fail (source, "no such JACK port");
            continue;
        }

        for (size_t j = 0; j < inputs.size(); ++j)
        {
            const auto feedsThisInput = sourcePorts.size() == 1 || j == i % inputs.size();

            if (! feedsThisInput)
                continue;

            const auto result = jack_connect (client.get(), source.c_str(), inputs[j].c_str());

            if (result != 0 && result != EEXIST)
                fail (source, "cannot be connected to " + inputs[j]);
        }
    }

    return failures;
}
