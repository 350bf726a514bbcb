// The library's exported entry points: each builds a CQEVConfig for the
// call, runs one operation and returns 1 or 0. Nothing here throws.
#include "qev_config/qev_config.h"
#include "qev_config/qev_config_api.h"

#include "drumvelle_common/str_util.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <string>

namespace {

// Minimum buffer sizes for caller texts: failure texts need 64 characters, while the
// server-installation refusal and qev_check_install need 128. A 64-byte buffer gets "Failed to
// configure as Agent" but never the server text.
constexpr int kShortTextLimit = 64;
constexpr int kLongTextLimit = 128;

// Copies a fixed text into the caller's buffer only when the buffer is
// given and holds at least `limit` characters.
void put_text(char* buffer, int size, int limit, const char* text) {
    // A buffer that is too small is not cut down to fit. It is left exactly as the caller passed
    // it, so the caller sees no text at all.
    if (buffer == nullptr || size < limit) return;
    str_copy_cut(buffer, text, static_cast<size_t>(size));
}

// The EMS type of a text: null or empty is none; else the first character.
bool parse_ems_type(const char* text, int& type) {
    // The type is set first, so even a refused text leaves a defined value. Only the first
    // character counts: "ovo" and "OVO" both give kEmsOvo, "N…" gives none and is accepted, and
    // "X" returns false.
    type = kEmsNone;
    if (text == nullptr || *text == '\0') return true;
    switch (std::toupper(static_cast<unsigned char>(*text))) {
        case 'T':
            type = kEmsTivoli;
            return true;
        case 'P':
            type = kEmsPatrol;
            return true;
        case 'O':
            type = kEmsOvo;
            return true;
        case 'N':
            return true;
        default:
            return false;
    }
}

// The index is type minus one. kEmsOvo (4) reads kNames[3], "OVO", and kEmsCorvane (6) reads
// "Corvane". kEmsNone (-1) and anything outside 1..6 give "none".
const char* ems_name(int type) {
    static const char* const kNames[] = {"all", "PATROL", "Tivoli", "OVO", "MOM", "Corvane"};
    return type >= 1 && type <= 6 ? kNames[type - 1] : "none";
}

// Runs an export's body; an exception (out of memory) becomes a result of 0.
template <typename Body>
int guarded(Body body) {
    // Standard output is flushed on both paths, so everything the operation printed reaches a
    // redirected stdout before the export returns. Only std::exception is turned into 0.
    try {
        int result = body();
        std::fflush(stdout);
        return result;
    } catch (const std::exception&) {
        std::fflush(stdout);
        return 0;
    }
}

}  // namespace

extern "C" int qev_shutdown(void) {
    return guarded([] {
        // The configurator is built inside the guarded body, so a failure while its constructor
        // runs also ends as 0.
        CQEVConfig config;
        return config.Shutdown() ? 1 : 0;
    });
}

extern "C" int qev_verify_console(const char* ems_type) {
    return guarded([&] {
        int type = kEmsNone;
        // An unparseable type returns 0 before any configurator is built or anything is probed.
        if (!parse_ems_type(ems_type, type)) return 0;
        CQEVConfig config;
        return config.IsEmsServerInstalled(type) ? 1 : 0;
    });
}

extern "C" int qev_install_console(const char* ems_type) {
    return guarded([&] {
        int type = kEmsNone;
        if (!parse_ems_type(ems_type, type)) return 0;
        CQEVConfig config;
        return config.InstallConsole(type) ? 1 : 0;
    });
}

extern "C" int qev_config_as_agent(const char* proxy_list, char* buffer, int size) {
    return guarded([&] {
        CQEVConfig config;
        // The registry check comes before SetConfig, so a server installation is never rewritten
        // as an agent. Its explanation needs a buffer of at least 128.
        if (CQEVConfig::IsServerInstallation()) {
            put_text(buffer, size, kLongTextLimit, "This is a server installation, it can not be configures as Agent");
            return 0;
        }
        // A null proxy list becomes empty. An agent is configured with no EMS, no port, no host
        // and no credentials.
        if (!config.SetConfig(false, true, proxy_list ? proxy_list : "", kEmsNone, 0, "", "", "")) {
            put_text(buffer, size, kShortTextLimit, "Failed to configure as Agent");
            return 0;
        }
        return 1;
    });
}

extern "C" int qev_config_nointegration(void) {
    return guarded([] {
        CQEVConfig config;
        // The proxy flag follows the registry's SP value: a server stays a proxy and any other
        // node becomes standalone.
        return config.SetConfig(CQEVConfig::IsServerInstallation(), false, "", kEmsNone, 0, "", "", "") ? 1 : 0;
    });
}

extern "C" int qev_config_for_ovoagent(char* buffer, int size) {
    return guarded([&] {
        CQEVConfig config;
        // The OVO agent is checked before SetConfig, so a refusal here writes and runs nothing.
        if (!config.IsEmsAgentInstalled(kEmsOvo)) {
            put_text(buffer, size, kShortTextLimit, "OVO agent not detected on this machine");
            return 0;
        }
        if (!config.SetConfig(CQEVConfig::IsServerInstallation(), false, "", kEmsOvo, 0, "", "", "")) {
            put_text(buffer, size, kShortTextLimit, "Failed to configure as connected to HP OVO");
            return 0;
        }
        return 1;
    });
}

extern "C" int qev_config_ovoserver(char* buffer, int size) {
    return guarded([&] {
        CQEVConfig config;
        // The console is installed only when the OVO management server is detected.
        if (!config.IsEmsServerInstalled(kEmsOvo)) {
            put_text(buffer, size, kShortTextLimit, "HP OVO Server is not detected on this machine");
            return 0;
        }
        if (!config.InstallConsole(kEmsOvo)) {
            put_text(buffer, size, kShortTextLimit, "Failed to configure HP OVO Server");
            return 0;
        }
        return 1;
    });
}

extern "C" int qev_cofig_test(void) {
    struct Sample {
        const char* title;
        bool proxy;
        bool agent;
        const char* list;
        int ems;
        int port;
        const char* host;
        const char* user;
    };
    // Each sample passes its user as both user name and password, so the dry run shows how
    // credentials are handled.
    static const Sample kSamples[] = {
        {"Standalone MP", false, false, "", kEmsNone, 0, "", ""},
        {"MP connected to SP", false, true, "proxyhost1,proxyhost2", kEmsNone, 0, "", ""},
        {"SP without EMS", true, false, "", kEmsNone, 0, "", ""},
        {"Local Patrol", false, false, "", kEmsPatrol, 3581, "", "patrol"},
        {"Proxy Patrol", true, false, "", kEmsPatrol, 3581, "", "patrol"},
        {"Local OVO", false, false, "", kEmsOvo, 0, "", ""},
        {"Proxy OVO", true, false, "", kEmsOvo, 0, "", ""},
        {"Local Tivoli", false, false, "", kEmsTivoli, 1234, "tecserver", ""},
        {"Proxy Tivoli", true, false, "", kEmsTivoli, 1234, "tecserver", ""},
    };
    // A rule of 70 '=' characters is printed above and below each sample title.
    const std::string rule(70, '=');
    return guarded([&] {
        CQEVConfig config;
        // Dry run means every write and command below is only printed. The result of each
        // SetConfig is ignored, and the export returns 1.
        config.SetDryRun(true);
        for (const Sample& s : kSamples) {
            std::printf("\n%s\n%s\n%s\n\n", rule.c_str(), s.title, rule.c_str());
            config.SetConfig(s.proxy, s.agent, s.list, s.ems, s.port, s.host, s.user, s.user);
        }
        return 1;
    });
}

extern "C" int qev_check_install(char* buffer, int size) {
    // This check runs before guarded and before any configurator is built. A buffer under 128
    // characters returns 0, untouched.
    if (buffer == nullptr || size < kLongTextLimit) return 0;
    return guarded([&] {
        CQEVConfig config;
        bool is_proxy = false, is_agent = false;
        std::string list;
        int ems = kEmsNone;
        // If the configuration cannot be read, the result is 0 and the buffer stays as given.
        if (!config.GetConfig(is_proxy, is_agent, list, ems)) return 0;
        std::string text;
        // The agent case wins over any EMS. The proxy list is appended as GetConfig returns it,
        // e.g. "gamma:7001".
        if (is_agent) {
            text = "This is an Agent connected to Corvane Server: " + list;
        } else if (ems == kEmsNone) {
            text = is_proxy ? "This is an Corvane Server connected to the Corvane Console"
                            : "This is a standalone node connected to the Corvane Console";
        } else {
            // For example, a proxy with kEmsOvo gives "This is an Corvane Server integrated with
            // OVO". A node with kEmsPatrol gives "This is a local integration with PATROL".
            text = std::string(is_proxy ? "This is an Corvane Server integrated with "
                                        : "This is a local integration with ") +
                   ems_name(ems);
        }
        // A long proxy list is cut at the buffer's end.
        str_copy_cut(buffer, text.c_str(), static_cast<size_t>(size));
        return 1;
    });
}
