// Configuration lookup and the installation root.
#include "settings/config_lookup.h"

#include "base/status.h"
#include "platform/environment.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "settings/config_cache.h"
#include "settings/config_hooks.h"
#include "settings/config_registry.h"
#include "settings/config_text.h"
#include "oal/oal.h"
#include "base/qev_trace.h"
#include "platform/never_destroyed.h"

namespace {

std::atomic<bool> g_cache_flag{true};
std::atomic<bool> g_root_flag{false};

// Registry path: looked up once per configuration change (a found path and
// a missing one alike) and kept until the cached answers are dropped. The
// "busy" state is per thread: while a thread looks the path up, its own
// probes skip the registry; other threads are not affected.
std::mutex g_registry_mutex;
bool g_registry_known = false;
uint64_t g_registry_generation = 0;  // the answers generation it was found in
platform::NeverDestroyed<std::string> g_registry_path_storage;
std::string& g_registry_path = *g_registry_path_storage;
thread_local bool t_registry_busy = false;

void ensure_reset() {
    if (config_hooks().ensure_reset != nullptr) config_hooks().ensure_reset();
}

// Copies text into a caller's buffer; 0, or -999021 when it had to be cut.
int32_t copy_out(const std::string& text, char* buffer, int32_t size) {
    if (buffer == nullptr || size <= 0) return 0;
    if (static_cast<size_t>(size) > text.size()) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return 0;
    }
    std::memcpy(buffer, text.data(), static_cast<size_t>(size) - 1);
    buffer[size - 1] = '\0';
    return kStatusValueCut;
}

// The registry path, or nullopt when the registry is not to be probed.
std::optional<std::string> registry_path() {
    if (t_registry_busy) return std::nullopt;
    const uint64_t generation = config_cache().answers_generation();
    {
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        if (g_registry_known && g_registry_generation == generation) {
            if (g_registry_path.empty()) return std::nullopt;
            return g_registry_path;
        }
    }
    t_registry_busy = true;
    char path[kConfigPathSize] = "";
    const int32_t status = qe_getconfig("/QEV_REGISTRY_PATH", nullptr, path, sizeof path);
    t_registry_busy = false;
    // Found or not found is an answer; any other failure is looked up again.
    if (status != 0 && status != kStatusConfigNotFound) return std::nullopt;
    if (status != 0) path[0] = '\0';
    std::lock_guard<std::mutex> guard(g_registry_mutex);
    g_registry_known = true;
    g_registry_generation = generation;
    g_registry_path = path;
    if (g_registry_path.empty()) return std::nullopt;
    return g_registry_path;
}

// The environment as the remembered misses saw it.
std::atomic<uint64_t> g_seen_environment{0};

// A reread of the files by any process of the application drops this
// process's cached answers before its next lookup. A change of the
// environment (which lookups read first) drops the remembered misses, so a
// variable set after a miss is found as it was before misses were kept;
// cached hits answer until the cache is cleared, as they always did.
void notice_configuration_change() {
    ConfigCache& cache = config_cache();
    const uint64_t environment = platform::env_fingerprint();
    const bool environment_changed = g_seen_environment.exchange(environment, std::memory_order_relaxed) != environment;
    if (cache.AreaChangedSinceSeen())
        cache.DropCachedAnswers();
    else if (environment_changed)
        cache.DropMisses();
}

// Qualifier bits of a candidate.
constexpr int kApplInstance = 1;
constexpr int kNode = 2;
constexpr int kProcessInstance = 4;
constexpr int kQualifierSets[] = {kApplInstance | kNode | kProcessInstance,
                                  kApplInstance | kNode,
                                  kApplInstance | kProcessInstance,
                                  kNode | kProcessInstance,
                                  kApplInstance,
                                  kNode,
                                  kProcessInstance,
                                  0};

struct CandidateHit {
    std::string value;
    std::string candidate;
    int qualifiers = 0;
};

// Reads one registry value; 0 hit, kStatusConfigNotFound no hit, other negative:
// a registry failure (the system error negated).
int32_t probe_registry(const std::string& key, const std::string& value_name, std::string* out) {
    const int32_t status = config_registry_read(key, value_name, out);
    if (status == 0) return 0;
    if (status == -1 || status == -2) return kStatusConfigNotFound;
    return status;
}

std::string join_key(const std::vector<std::string>& parts) {
    std::string key;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!key.empty()) key.push_back('\\');
        key += part;
    }
    return key;
}

// Runs the qualifier cascade for one base name. Returns 0 with the hit,
// kStatusConfigNotFound, or a registry failure.
int32_t run_cascade(const std::string& base, const std::string* registry_subsystem, const ConfigIdentity& id,
                    const std::optional<std::string>& reg_path, CandidateHit* hit) {
    // Every candidate starts with the upper-cased base: when neither the
    // environment nor the files hold a name that does, none is found (the
    // registry, probed per candidate, has no such test).
    if (!reg_path) {
        const std::string prefix = config_upper(base);
        if (!platform::env_has_name_starting_with(prefix.c_str()) &&
            !config_cache().MayFindNameStartingWith(prefix))
            return kStatusConfigNotFound;
    }
    const std::string process_instance = std::to_string(id.instance);
    for (int set : kQualifierSets) {
        if ((set & kApplInstance) && id.appl_instance.empty()) continue;
        if ((set & kNode) && id.node.empty()) continue;
        if ((set & kProcessInstance) && id.instance < 1) continue;
        std::string candidate;
        candidate.reserve(base.size() + id.appl_instance.size() + id.node.size() + process_instance.size() + 3);
        candidate = base;
        for (const auto& [bit, qualifier] : {std::pair{kApplInstance, &id.appl_instance}, std::pair{kNode, &id.node},
                                             std::pair{kProcessInstance, &process_instance}}) {
            if ((set & bit) == 0) continue;
            candidate += '_';
            candidate += *qualifier;
        }
        candidate = config_upper(std::move(candidate));

        std::optional<std::string> value = config_getenv(candidate);
        if (!value) value = config_cache().Find(candidate);
        if (!value && reg_path) {
            const std::string key =
                join_key({*reg_path, id.version, registry_subsystem != nullptr ? *registry_subsystem : "",
                          (set & kApplInstance) ? id.appl_instance : "", (set & kNode) ? id.node : "",
                          (set & kProcessInstance) ? process_instance : ""});
            std::string found;
            const int32_t status = probe_registry(key, base, &found);
            if (status == 0) {
                value = std::move(found);
            } else if (status != kStatusConfigNotFound) {
                return status;
            }
        }
        if (value) {
            hit->value = std::move(*value);
            hit->candidate = std::move(candidate);
            hit->qualifiers = set;
            return 0;
        }
    }
    return kStatusConfigNotFound;
}

std::string tag_list(const ConfigIdentity& id, bool program, bool subsystem, int qualifiers) {
    std::string tags = "version=" + id.version;
    if (program) tags += ", program=" + id.program;
    if (subsystem) tags += ", subsystem=" + id.subsystem;
    if (qualifiers & kApplInstance) tags += ", app_instance=" + id.appl_instance;
    if (qualifiers & kNode) tags += ", node=" + id.node;
    if (qualifiers & kProcessInstance) tags += ", instance=" + std::to_string(id.instance);
    return tags;
}

// The four steps of the candidate search. 0 with the hit, kStatusConfigNotFound,
// or a registry failure.
int32_t candidate_search(const std::string& name, const ConfigIdentity& id, CandidateHit* hit) {
    const std::optional<std::string> reg_path = registry_path();
    struct Step {
        const std::string* qualifier;
        bool with_subsystem;  // registry subsystem
        bool tag_program;
        bool tag_subsystem;
    };
    const Step steps[] = {{&id.program, true, true, true},
                          {&id.program, false, true, false},
                          {&id.subsystem, true, false, true},
                          {nullptr, false, false, false}};
    for (const Step& step : steps) {
        // A process without program or subsystem name has no such candidates.
        if (step.qualifier != nullptr && step.qualifier->empty()) continue;
        const std::string base = step.qualifier != nullptr ? name + "_" + *step.qualifier : name;
        const int32_t status = run_cascade(base, step.with_subsystem ? &id.subsystem : nullptr, id, reg_path, hit);
        if (status == kStatusConfigNotFound) continue;
        if (status == 0 && config_trace_enabled(qev_trace_configuration)) {
            config_trace(qev_trace_configuration, "Lookup used %s with %s, \ngot: %s", name.c_str(),
                         tag_list(id, step.tag_program, step.tag_subsystem, hit->qualifiers).c_str(),
                         hit->value.c_str());
        }
        return status;
    }
    return kStatusConfigNotFound;
}

// Replacement text of a function call; kStatusConfigExpansionFailed on failure.
int32_t call_function(const std::string& reference, const std::string& argument, const std::string& value,
                      const ConfigIdentity& id, std::string* out) {
    auto starts = [&reference](const char* prefix) { return reference.rfind(prefix, 0) == 0; };
    if (starts("DATE(")) {
        *out = argument.find("NEXT") != std::string::npos ? id.next_date : id.date;
        if (out->empty()) {
            config_log('L', kStatusConfigExpansionFailed, "%s", value.c_str());
            return kStatusConfigExpansionFailed;
        }
    } else if (starts("NODE(")) {
        *out = id.node;
    } else if (starts("PGM(")) {
        *out = id.process_name;
    } else if (starts("INST(")) {
        *out = std::to_string(id.instance);
    } else if (starts("PID(")) {
        *out = std::to_string(oal_get_pid(nullptr));
    } else if (starts("SUBS(")) {
        *out = id.subsystem;
    } else if (starts("EXCH(")) {
        if (id.appl_instance.empty()) {
            config_log('L', kStatusConfigExpansionFailed, "No exchange set: %s", value.c_str());
            return kStatusConfigExpansionFailed;
        }
        *out = id.appl_instance;
    } else {
        config_log('L', kStatusConfigExpansionFailed, "%s", reference.c_str());
        return kStatusConfigExpansionFailed;
    }
    return 0;
}

// Expands functions and references in value. 0, or the failure status.
int32_t expand(std::string* value, int32_t depth, const ConfigIdentity& id, bool* substituted) {
    // Each round removes one "<<...>>" pair; a value that keeps producing new
    // pairs is cut off here rather than looping for ever.
    constexpr int kMaxRounds = 256;
    for (int round = 0;; ++round) {
        const size_t open = value->find("<<");
        const size_t close = value->find(">>");
        if (open == std::string::npos || close == std::string::npos || close < open) return 0;
        if (round >= kMaxRounds) {
            config_log('L', kStatusConfigExpansionFailed, "%s", value->c_str());
            return kStatusConfigExpansionFailed;
        }
        const std::string head = value->substr(0, open);
        const std::string tail = value->substr(close + 2);
        const std::string reference = config_upper(value->substr(open + 2, close - open - 2));
        if (head.size() > kConfigMaxPiece || tail.size() > kConfigMaxPiece || reference.size() > kConfigMaxReference) {
            config_log('L', kStatusConfigExpansionFailed, "%s", value->c_str());
            return kStatusConfigExpansionFailed;
        }
        std::string replacement;
        const size_t paren = reference.find('(');
        const size_t paren_close = paren == std::string::npos ? std::string::npos : reference.find(')', paren + 1);
        if (paren_close != std::string::npos) {
            config_trace(qev_trace_configuration, "Lookup executes function: %s", reference.c_str());
            const std::string argument = reference.substr(paren + 1, paren_close - paren - 1);
            const int32_t status = call_function(reference, argument, *value, id, &replacement);
            if (status != 0) return status;
        } else {
            config_trace(qev_trace_configuration, "Lookup recursively for variable: %s", reference.c_str());
            if (depth >= kConfigMaxDepth) {
                config_log('L', kStatusConfigNestedTooDeep, "%s", reference.c_str());
                return kStatusConfigNestedTooDeep;
            }
            char scratch[kConfigMaxValue + 1] = "";
            const int32_t status = get_environment(reference.c_str(), nullptr, scratch, sizeof scratch, depth + 1);
            // Too deep a chain is reported as such at every level above it.
            if (status == kStatusConfigNestedTooDeep) return status;
            if (!status_success(status)) {
                config_log('L', kStatusConfigExpansionFailed, "%s", reference.c_str());
                return kStatusConfigExpansionFailed;
            }
            replacement = scratch;
        }
        std::string next = head + replacement + tail;
        if (next.size() > kConfigMaxValue) {
            config_log('L', kStatusConfigExpansionFailed, "%s", value->c_str());
            return kStatusConfigExpansionFailed;
        }
        *value = std::move(next);
        *substituted = true;
    }
}

}  // namespace

int32_t config_expand(std::string* value) {
    bool substituted = false;
    return expand(value, 0, config_identity(), &substituted);
}

std::recursive_mutex& environment_mutex() { return platform::environment_mutex(); }

std::optional<std::string> config_getenv(const std::string& name) { return platform::env_get(name.c_str()); }

int32_t config_setenv(const std::string& name, const std::string& value) {
    std::lock_guard<std::recursive_mutex> guard(environment_mutex());
    const int32_t status = oal_putenv(name.c_str(), value.c_str());
    // Lookups read the environment first: what they cached may be stale now.
    config_cache().DropCachedAnswers();
    return status;
}

void config_set_cache_flag(bool on) { g_cache_flag = on; }
bool config_cache_flag() { return g_cache_flag; }

void config_lookup_reset() {
    {
        std::lock_guard<std::mutex> guard(g_registry_mutex);
        g_registry_known = false;
        g_registry_path.clear();
    }
    g_root_flag = false;
}

std::optional<std::string> config_registry_probe(const std::string& name) {
    const std::optional<std::string> path = registry_path();
    if (!path) return std::nullopt;
    std::string value;
    if (probe_registry(join_key({*path, config_identity().version}), name, &value) != 0) {
        return std::nullopt;
    }
    return value;
}

int32_t get_environment(const char* name, const char* default_value, char* buffer, int32_t size, int32_t depth) {
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    const std::string key = name != nullptr ? name : "";
    // The identity (a copy of many texts) is taken only when a search or an
    // expansion needs it, not for answers the cache gives as they stand.
    std::optional<ConfigIdentity> identity;
    auto id = [&identity]() -> const ConfigIdentity& {
        if (!identity) identity = config_identity();
        return *identity;
    };
    ConfigCache& cache = config_cache();
    notice_configuration_change();
    std::string value;
    std::string tag;
    if (std::optional<std::string> local = cache.FindLocal(key, &tag)) {
        value = std::move(*local);
        config_trace(qev_trace_configuration, "Lookup found %s in local storage (tag=%s) got: %s", key.c_str(),
                     tag.c_str(), value.c_str());
    } else {
        CandidateHit hit;
        // A miss is remembered like a hit, so a variable that is not set costs
        // one search per configuration change, not one per lookup. A search
        // that skipped the registry (while its path is looked up) is not a
        // full answer and is not remembered.
        const bool caching = config_cache_flag();
        const bool complete = !t_registry_busy;
        const uint64_t generation = cache.answers_generation();
        int32_t status = kStatusConfigNotFound;
        if (!(caching && complete && cache.IsKnownMiss(key))) {
            status = candidate_search(key, id(), &hit);
            if (status == kStatusConfigNotFound && caching && complete) cache.RememberMiss(key, generation);
        }
        if (status == 0) {
            value = std::move(hit.value);
            if (config_cache_flag()) {
                cache.SetLocal(key, value, hit.candidate);
                config_trace(qev_trace_configuration, "Found configuration variable %s, stored in local storage",
                             key.c_str());
            }
        } else if (status != kStatusConfigNotFound) {
            return status;
        } else {
            if (default_value == nullptr) return kStatusConfigNotFound;
            config_trace(qev_trace_configuration, "Lookup used default value: %s", default_value);
            if (std::strlen(default_value) > kConfigMaxDefault) return kStatusConfigDefaultTooLong;
            value = default_value;
        }
    }
    // Values are handled up to 511 characters; a longer one is cut, and the
    // cut is reported.
    bool cut = false;
    if (value.size() > kConfigMaxValue) {
        value.resize(kConfigMaxValue);
        cut = true;
    }
    bool substituted = false;
    const int32_t expanded = value.find("<<") == std::string::npos ? 0 : expand(&value, depth, id(), &substituted);
    if (expanded != 0) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return expanded;
    }
    if (value.empty()) return cut ? kStatusValueCut : 0;
    int32_t status = copy_out(value, buffer, size);
    if (cut) status = kStatusValueCut;
    if (substituted && buffer != nullptr) {
        config_trace(qev_trace_configuration, "Lookup substituted to: %s", buffer);
    }
    return status;
}

namespace {

// True (and logged) when a caller gave no variable name.
bool name_missing(const char* name) {
    if (name != nullptr && name[0] != '\0') return false;
    config_log('I', kStatusInvalidArgument, "Missing configuration variable name when calling QE function");
    return true;
}

int32_t getconfig_body(const char* name, const char* default_value, char* buffer, int32_t size) {
    ensure_reset();
    if (buffer != nullptr && size > 0) buffer[0] = '\0';
    if (name_missing(name)) return kStatusInvalidArgument;
    const std::string given = name;
    if (given.size() > kConfigMaxName) {
        config_log('I', kStatusInvalidArgument, "Configuration variable name longer than %d characters: %.63s...",
                   static_cast<int>(kConfigMaxName), name);
        return kStatusInvalidArgument;
    }
    std::optional<ConfigTraceSuppressor> quiet;
    if (given == "/QEV_REGISTRY_PATH") quiet.emplace();

    std::string looked_up;
    int32_t status;
    if (given.size() > 4 && given.rfind("/QEV_", 0) == 0) {
        looked_up = config_upper(given.substr(1));
        config_trace(qev_trace_configuration, "Lookup on configuration variable %s", looked_up.c_str());
        status = get_environment(looked_up.c_str(), nullptr, buffer, size, 0);
        if (status == kStatusConfigNotFound) {
            const std::string application = config_identity().application;
            if (!application.empty()) {
                looked_up = config_upper(application + given.substr(4));
                config_trace(qev_trace_configuration, "Lookup on configuration variable %s", looked_up.c_str());
                status = get_environment(looked_up.c_str(), default_value, buffer, size, 0);
            } else if (default_value != nullptr) {
                if (std::strlen(default_value) > kConfigMaxDefault) {
                    status = kStatusConfigDefaultTooLong;
                } else {
                    status = copy_out(default_value, buffer, size);
                }
            }
        }
    } else {
        looked_up = config_upper(given);
        config_trace(qev_trace_configuration, "Lookup on configuration variable %s", looked_up.c_str());
        status = get_environment(looked_up.c_str(), default_value, buffer, size, 0);
    }
    if (status < 0 && status != kStatusConfigNotFound) {
        char text[256] = "";
        if (config_hooks().msgtext != nullptr) config_hooks().msgtext(status, text, sizeof text);
        const char* shown = buffer != nullptr && size > 0 ? buffer : "";
        const char* format = nullptr;  // the message definition lays the line out
        config_log(0, kStatusConfigLookupFailed, format, looked_up.c_str(), shown, status, text);
    }
    return status;
}

// Runs `body`, which looks a value up into the buffer. Out of memory gives
// no value and its own status (never "not found", which would let a caller
// take its default) rather than an exception through the C API.
template <typename Body>
int32_t value_or_not_found(char* buffer, int32_t size, Body body) {
    try {
        return body();
    } catch (const std::exception&) {
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return kStatusNoMemory;
    }
}

}  // namespace

extern "C" int32_t qe_getconfig(const char* name, const char* default_value, char* buffer, int32_t size) {
    return value_or_not_found(buffer, size, [&] { return getconfig_body(name, default_value, buffer, size); });
}

extern "C" int32_t op_get_environment(const char* name, const char* default_value, char* buffer, int32_t size) {
    return qe_getconfig(name, default_value, buffer, size);
}

namespace {

int32_t setconfig_body(const char* name, const char* value) {
    ensure_reset();
    if (name_missing(name)) return kStatusInvalidArgument;
    const std::string given = name;
    std::string stored;
    if (given.size() > 4 && given.rfind("/QEV_", 0) == 0) {
        const std::string application = config_identity().application;
        stored = application.empty() ? given.substr(1) : application + given.substr(4);
    } else {
        stored = given;
    }
    stored = config_upper(stored);
    // A set changes the configuration: every answer cached so far is dropped.
    config_cache().DropCachedAnswers();
    config_cache().SetLocal(stored, value != nullptr ? value : "", "");
    config_trace(qev_trace_configuration, "Set configuration variable %s in local storage", stored.c_str());
    return 0;
}

}  // namespace

extern "C" int32_t qe_setconfig(const char* name, const char* value) {
    try {
        return setconfig_body(name, value);
    } catch (const std::exception&) {
        config_log('E', 0, "Set configuration(%s) not done due to no dynamic memory", name != nullptr ? name : "");
        return -1;
    }
}

int32_t op_get_qualified_config(const char* object_name, const char* variable, const char* default_value, char* buffer,
                                int32_t size) {
    try {
        const std::string object = object_name != nullptr ? object_name : "";
        const std::string var = variable != nullptr ? variable : "";
        if (!object.empty() && !var.empty()) {
            if (qe_getconfig((var + "_" + object).c_str(), nullptr, buffer, size) == 0) return 0;
            const std::string prefix = object.substr(0, object.find('_'));
            if (qe_getconfig((var + "_" + prefix).c_str(), nullptr, buffer, size) == 0) return 0;
        }
    } catch (const std::exception&) {
        // Out of memory: the plain variable is still tried.
    }
    return qe_getconfig(variable, default_value, buffer, size);
}

namespace {

bool ends_with_separator(const std::string& path) {
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
}

void remember_root(const std::string& root) {
    qe_setconfig("QEV_ROOT", root.c_str());
    g_root_flag = true;
}

}  // namespace

void config_detect_root() {
    if (g_root_flag) return;
    char root[kConfigPathSize] = "";
    if (config_root_from_system(root, sizeof root) == 0) remember_root(root);
}

static int32_t root_dir_body(const char* subdirectory, char* buffer, int32_t size) {
    config_detect_root();
    if (buffer == nullptr || size < 1) return kStatusInvalidArgument;
    const int32_t status = qe_getconfig("QEV_ROOT", nullptr, buffer, size);
    if (status != 0) {
        config_log('L', status, "Error %d when retrieving value of %s", status, "QEV_ROOT");
        if (buffer[0] != '\0') buffer[0] = '\0';
        return status;
    }
    std::string path = buffer;
    if (!ends_with_separator(path)) path.push_back('/');
    if (!g_root_flag) remember_root(buffer);
    const std::string sub = subdirectory != nullptr ? subdirectory : "";
    if (!sub.empty()) path += sub + "/";
    // A path that does not fit is cut to the buffer and reported as cut.
    return copy_out(path, buffer, size);
}

static int32_t tmp_dir_body(const char* name, char* buffer, int32_t size, int32_t add_separator) {
    if (buffer == nullptr || size < 1) return kStatusInvalidArgument;
    buffer[0] = '\0';
    const std::string given = name != nullptr ? name : "";
    const std::string variable = given + "_TMP";
    char directory[1024] = "";
    int32_t status = kStatusConfigNotFound;
    if (config_upper(given) != "QEV") {
        status = qe_getconfig(variable.c_str(), nullptr, directory, sizeof directory);
    }
    if (status != 0 && status != kStatusConfigNotFound) {
        config_log('E', status, "Error %d when retrieving value of %s", status, variable.c_str());
        return status;
    }
    int32_t result = 0;
    if (status == kStatusConfigNotFound) {
        const int32_t root = op_get_root_dir("tmp", directory, sizeof directory);
        if (root != 0) return root;
        result = 1;
    }
    std::string path = directory;
    if (add_separator != 0 && !ends_with_separator(path)) path.push_back('/');
    if (static_cast<size_t>(size) > path.size()) {
        std::memcpy(buffer, path.c_str(), path.size() + 1);
        return result;
    }
    // Without room for the separator the directory alone may still fit.
    if (add_separator != 0 && static_cast<size_t>(size) > std::strlen(directory)) {
        std::memcpy(buffer, directory, std::strlen(directory) + 1);
        return result;
    }
    copy_out(path, buffer, size);
    return kStatusValueCut;
}

int32_t op_get_root_dir(const char* subdirectory, char* buffer, int32_t size) {
    return value_or_not_found(buffer, size, [&] { return root_dir_body(subdirectory, buffer, size); });
}

int32_t op_get_tmp_dir(const char* name, char* buffer, int32_t size, int32_t add_separator) {
    return value_or_not_found(buffer, size, [&] { return tmp_dir_body(name, buffer, size, add_separator); });
}
