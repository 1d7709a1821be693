/*
 * Looks at the JACK server and changes its connections through a helper client that lives only as
 * long as one call. findOpenedClient compares the matching clients before and after the caller
 * opens one, and identifies the newcomer by name and UUID. connectSources takes that identity,
 * checks that it still holds, finds the client's inputs and wires the sources to them. Its
 * failures are collected for the caller rather than ending the work at the first.
 */
#include "JackConnections.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace
{
    // The short client that looks at the server and makes the connections.
    constexpr auto helperClientName = "tolvaring-connect";

    // Owns an array of names returned by libjack, which must be released with jack_free. It is
    // meant for a single owner, as a copy would free the same array again. toVector() copies the
    // names, so they outlast the array.
    struct PortNames
    {
        explicit PortNames (const char** namesToOwn) : names (namesToOwn) {}
        ~PortNames() { jack_free (names); }

        std::vector<std::string> toVector() const
        {
            std::vector<std::string> result;

            // libjack returns null rather than an empty array when nothing matches, and otherwise
            // ends the array with a null entry.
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

    using HelperClient = std::unique_ptr<jack_client_t, ClientCloser>;

    HelperClient openHelperClient()
    {
        // JackNoStartServer keeps a mere look from launching a server; the result is null when
        // none answers.
        return HelperClient (jack_client_open (helperClientName, JackNoStartServer, nullptr));
    }

    /** The client a port belongs to, from the port's full name less its short
        one, since a client's name may itself hold a colon. */
    std::string clientOfPort (jack_client_t* client, const std::string& portName)
    {
        if (auto* port = jack_port_by_name (client, portName.c_str()))
        {
            if (const auto* shortName = jack_port_short_name (port))
            {
                const auto shortLength = std::strlen (shortName);

                // For "a:b:in_1" with the short name "in_1", 8 - 4 - 1 leaves 3 characters, "a:b";
                // the extra 1 is the colon. The test keeps the unsigned subtraction from wrapping
                // round.
                if (portName.size() > shortLength)
                    return portName.substr (0, portName.size() - shortLength - 1);
            }
        }

        return {};
    }

    std::string uuidOfClient (jack_client_t* client, const std::string& name)
    {
        std::string result;

        // The result stays empty when no client has this name, which callers use to notice one
        // that has closed. The string belongs to the caller and is freed once copied.
        if (auto* uuid = jack_get_uuid_for_client_name (client, name.c_str()))
        {
            result = uuid;
            jack_free (uuid);
        }

        return result;
    }

    /** The clients with ports whose names begin with the given one; a client
        without ports is not seen. */
    std::vector<JackConnections::Client> findClientsNamedAfter (jack_client_t* client, const std::string& requestedName)
    {
        std::vector<JackConnections::Client> clients;

        for (const auto& port : PortNames (jack_get_ports (client, nullptr, nullptr, 0)).toVector())
        {
            const auto name = clientOfPort (client, port);
            const auto isKnown = std::any_of (clients.begin(), clients.end(), [&name] (const auto& known) { return known.name == name; });

            // rfind from position 0 can match only at the start, so "Tolvaring-01" passes for
            // "Tolvaring". A client turns up once for each of its ports, hence the test for known
            // ones.
            if (name.rfind (requestedName, 0) != 0 || isKnown)
                continue;

            // A client may close between the listing and this lookup; without a UUID it is left
            // out.
            if (auto uuid = uuidOfClient (client, name); ! uuid.empty())
                clients.push_back ({ name, uuid });
        }

        return clients;
    }

    /** The ports of the given kind that belong to this very client: none once
        it has closed, even when another client has taken its name since. */
    std::vector<std::string> findPortsOf (jack_client_t* client, const JackConnections::Client& owner, unsigned long flags)
    {
        std::vector<std::string> ports;

        if (uuidOfClient (client, owner.name) != owner.uuid)
            return ports;

        const auto prefix = owner.name + ":";

        // The prefix alone is not enough: "a:" also begins the ports of a client named "a:b".
        // Comparing the port's actual client settles it.
        for (const auto& port : PortNames (jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags)).toVector())
            if (port.rfind (prefix, 0) == 0 && clientOfPort (client, port) == owner.name)
                ports.push_back (port);

        return ports;
    }
}

void JackConnections::silenceLibraryMessages()
{
    // These handlers are set for the whole process, so they silence the messages of every JACK
    // client in it.
    jack_set_error_function ([] (const char*) {});
    jack_set_info_function ([] (const char*) {});
}

JackConnections::Opening JackConnections::findOpenedClient (const std::string& requestedName, const std::function<int()>& openClient)
{
    const auto helper = openHelperClient();

    if (helper == nullptr)
    {
        // The caller still needs its device opened, even when nothing can be learnt about the
        // client.
        openClient();
        return {};
    }

    // This has to be taken before openClient runs, or the new client would count as an old one.
    const auto before = findClientsNamedAfter (helper.get(), requestedName);

    // A client without ports cannot be seen, and then another one seen
    // appearing meanwhile would be taken for it.
    if (openClient() <= 0)
        return {};

    std::vector<Client> appeared;

    for (const auto& client : findClientsNamedAfter (helper.get(), requestedName))
        if (std::find (before.begin(), before.end(), client) == before.end())
            appeared.push_back (client);

    // If "Tolvaring" was there before and "Tolvaring-01" is there too afterwards, the latter is
    // the answer. Two newcomers count as a clash; none gives no client and no clash.
    if (appeared.size() == 1)
        return { appeared.front(), false };

    return { std::nullopt, appeared.size() > 1 };
}

std::vector<JackConnections::Failure> JackConnections::connectSources (const std::optional<Client>& ownClient, const std::vector<std::string>& sourcePorts, bool replaceExisting)
{
    std::vector<Failure> failures;
    const auto fail = [&failures] (const std::string& port, const std::string& reason) { failures.push_back ({ port, reason }); };

    const auto client = openHelperClient();

    if (client == nullptr)
    {
        for (const auto& source : sourcePorts)
            fail (source, "cannot be connected: no JACK server answers");

        return failures;
    }

    // An unknown own client and one that has closed both give an empty list, and so the same
    // failure below.
    const auto inputs = ownClient.has_value() ? findPortsOf (client.get(), *ownClient, JackPortIsInput) : std::vector<std::string>();

    if (inputs.empty())
    {
        for (const auto& source : sourcePorts)
            fail (source, "cannot be connected: Tolvaring has no JACK inputs");

        return failures;
    }

    // Old connections go before new ones are made, since this loop would otherwise remove those as
    // well. Without replaceExisting it runs over an empty list.
    for (const auto& input : replaceExisting ? inputs : std::vector<std::string>())
        if (auto* port = jack_port_by_name (client.get(), input.c_str()))
            for (const auto& source : PortNames (jack_port_get_all_connections (client.get(), port)).toVector())
                jack_disconnect (client.get(), source.c_str(), input.c_str());

    for (size_t i = 0; i < sourcePorts.size(); ++i)
    {
        const auto& source = sourcePorts[i];

        // A missing source still uses up its turn: if the first of two is absent, the second goes
        // to the second input all the same.
        if (jack_port_by_name (client.get(), source.c_str()) == nullptr)
        {
            fail (source, "no such JACK port");
            continue;
        }

        for (size_t j = 0; j < inputs.size(); ++j)
        {
            // With two inputs, sources 0, 1 and 2 go to inputs 0, 1 and 0. The inputs are known
            // not to be empty here, so the remainder is defined.
            const auto feedsThisInput = sourcePorts.size() == 1 || j == i % inputs.size();

            if (! feedsThisInput)
                continue;

            const auto result = jack_connect (client.get(), source.c_str(), inputs[j].c_str());

            // EEXIST means the two ports were connected already, which is the state asked for.
            if (result != 0 && result != EEXIST)
                fail (source, "cannot be connected to " + inputs[j]);
        }
    }

    return failures;
}
