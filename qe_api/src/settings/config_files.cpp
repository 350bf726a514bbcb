// Which configuration files a MIB's configuration is read from, and the
// direct key search in configuration files.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/status.h"
#include "settings/config_cache.h"
#include "settings/config_hooks.h"
#include "settings/config_lookup.h"
#include "settings/config_text.h"
#include "drumvelle_common/str_util.h"
#include "base/qev_trace.h"
#include "platform/file_io.h"

namespace {

// A variable from the environment, else from the file table read so far.
std::optional<std::string> env_or_files(const std::string& name) {
    if (std::optional<std::string> value = config_getenv(name)) return value;
    return config_cache().FindFile(name);
}

// The directory list of further configuration files, when one is set.
std::optional<std::string> further_directories(const ConfigMibInfo& mib) {
    if (std::optional<std::string> value = env_or_files("QEV_CONFIGFILES")) return value;
    const std::string application = config_upper(mib.application);
    if (!mib.appl_instance.empty()) {
        const std::string name = application + "_CONFIGFILES_" + config_upper(mib.appl_instance);
        if (std::optional<std::string> value = env_or_files(name)) return value;
    }
    return env_or_files(application + "_CONFIGFILES");
}

}  // namespace

int32_t op_read_config_files(int32_t mib_index) {
    ConfigCache& cache = config_cache();
    const ConfigIdentity id = config_identity();
    ConfigMibInfo mib;
    const ConfigHooks& hooks = config_hooks();
    if (hooks.mib_info == nullptr || !hooks.mib_info(mib_index, mib) || mib.application.empty()) {
        // No descriptor names the MIB yet: it is the process's own application.
        const bool exists = mib.exists;
        mib.application = id.application;
        mib.appl_instance = id.appl_instance;
        mib.exists = exists;
    }
    const bool existing = mib.exists && mib.area != nullptr && mib.area_size > 0;
    if (existing) cache.ClearFileTable();

    // The root's dat directory is held in a path-size buffer, so a long root
    // still reads its files.
    char dat[kConfigPathSize] = "";
    const int32_t root_status = op_get_root_dir("dat", dat, sizeof dat);
    if (root_status != 0) return root_status;

    const int32_t existing_size = existing ? static_cast<int32_t>(mib.area_size) : 0;
    const std::string application = config_upper(mib.application);
    std::vector<std::string> files = {
        "qev_config.ini", "corvane_private.ini", "corvane_public.ini",
        str_lower(application + "_" + (application == "QEV" ? "STARTUP" : "CONFIG") + ".INI")};
    if (!id.appl_instance.empty()) {
        files.push_back(str_lower(application + "_" + id.appl_instance + "_CONFIG.INI"));
    }
    int32_t size = 0;
    int32_t status = 0;
    for (const std::string& file : files) {
        config_trace(qev_trace_interaction, "Try to read config from %s%s", dat, file.c_str());
        status = cache.ReadFiles(dat, file, existing_size, &size);
        if (status != 0) return status;
    }

    if (std::optional<std::string> directories = further_directories(mib)) {
        config_trace(qev_trace_interaction, "Calling get_environment to expand recursive variables in config %s",
                     directories->c_str());
        std::string expanded = *directories;
        status = config_expand(&expanded);
        if (status != 0) return status;
        config_trace(qev_trace_interaction, "Try to read config from dir(s) %s", expanded.c_str());
        status = cache.ReadFiles(expanded, "*.ini", existing_size, &size);
    }

    if (existing) {
        if (!status_success(status)) return status;
        return cache.CopyToMib(mib.area, mib.area_size, true);
    }
    if (status < 0) return status;

    std::optional<std::string> minimum_text = config_getenv("QEV_CONFIG_MIN");
    if (!minimum_text) minimum_text = config_registry_probe("QEV_CONFIG_MIN");
    if (!minimum_text) minimum_text = cache.FindFile("QEV_CONFIG_MIN");
    const int32_t minimum = minimum_text ? std::atoi(minimum_text->c_str()) : 0;
    const int32_t extra = cache.ReserveSlots(minimum, 40);
    if (extra > 0) {
        config_log('L', 0,
                   "Adding slots to meet minimum %d slots (%d extra bytes) for config as configured "
                   "by QEV_CONFIG_MIN",
                   minimum, extra);
    }
    return size + extra;
}

int32_t op_find_key_in_files(const char* directories, const char* pattern, const char* key, char* buffer,
                             int32_t buffer_size) {
    constexpr size_t kMaxKey = 127;
    if (buffer == nullptr || buffer_size < 512) return kStatusInvalidArgument;
    buffer[0] = '\0';
    if (directories == nullptr || pattern == nullptr || key == nullptr) return 0;
    const std::string wanted = key;
    // A longer key cannot be a name of ours: refused rather than cut.
    if (wanted.size() > kMaxKey) return kStatusInvalidArgument;
    const std::string wanted_upper = config_upper(wanted);
    bool found = false;
    config_for_each_file(directories, pattern, [&](const std::string& path) {
        if (found) return;
        ConfigFileHandle file(platform::fopen_regular_for_reading(path));
        if (!file) return;
        std::string line;
        for (int line_number = 1; !found; ++line_number) {
            const ConfigLineRead got = read_config_line(file.get(), &line, line_number == 1);
            if (got == ConfigLineRead::kEnd || got == ConfigLineRead::kError) break;
            // A bad line was named when the store read the file.
            if (got != ConfigLineRead::kLine) continue;
            std::string_view name;
            std::string_view value;
            if (!parse_config_setting(line.data(), &name, &value) || name != wanted_upper) continue;
            // The line is at most 511 characters, so the value fits the buffer.
            std::memcpy(buffer, value.data(), value.size());
            buffer[value.size()] = '\0';
            found = true;
        }
    });
    return 0;
}
