// START PROCESS: decides whether a named process is to be started, gathers
// its start attributes from the command and the configuration, defines its
// record (mode Starting) and has it created by the dispatcher or here.
// It acts in the current MIB, the one its target was looked up in, also in
// a process that has attached to several MIBs in turn (the node starter):
// the records, the dispatcher and the lock are those of that MIB.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/process_identity.h"
#include "base/qev_trace.h"
#include "base/status.h"
#include "commands/cmd_procedure.h"
#include "commands/command_routing.h"
#include "settings/config_lookup.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "oal/oal.h"
#include "platform/file_io.h"
#include "platform/process.h"
#include "process/process_slots.h"
#include "operator/tool_context.h"
#include "operator/tool_language.h"
#include "operator/tool_process.h"
#include "operator/tool_start_stop.h"

namespace {

using qetool::format_text;
using qetool::respond;

// Carries out START PROCESS in two passes that share flags in the tool context. With a current
// slot, start_with_record decides whether the process there is in control, is to be restarted, or
// should be handed to the pass without a record by setting no_record_pass_wanted.
// start_without_record gathers the start attributes into a StartValues from the command, the
// /QEV_START_OPTIONS text or a framework process's own defaults, and the configuration. start_loop
// then runs one pass per instance: it builds the command line, defines the record in mode Starting
// under the MIB lock, and has the process created by the dispatcher through remote_create_process
// or locally. It then settles the pid, the wait and an unmanaged record; a failed start leaves the
// record in Alarm unless a live process holds it.
void trace_commands(const std::string& text) { qetool::trace(qev_trace_commands, text); }

void log_line(char severity, const std::string& text) { qe_log(severity, 0, "%s", text.c_str()); }

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Only spaces and tabs are stripped, and only at both ends, so "  ab c\t" gives "ab c" and an
// all-blank text gives an empty string.
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first value of an attribute (at most size-1 characters), else that of
// the default attribute text. 0, -999002 when neither has one, -999010 when
// the command's value is longer than the field (refused, not cut).
int32_t attribute_value(const cmd_command_t* command, const char* keyword, size_t size, const char* defaults,
                        std::string* out, bool* from_defaults = nullptr) {
    // The buffer has one byte more than the field, so a value that fills size characters shows as
    // strlen >= size and is refused below instead of passing unnoticed.
    std::vector<char> buffer(size + 1, '\0');
    int32_t status = cmd_get_value(command, keyword, buffer.data(), static_cast<int32_t>(buffer.size()), 1);
    // Reset before any return, so a caller never reads a flag left over from an earlier call.
    if (from_defaults) *from_defaults = false;
    if (status == 0 && std::strlen(buffer.data()) >= size) status = kStatusAttributeValueCut;
    if (status == 0) {
        *out = buffer.data();
        return 0;
    }
    // Only a missing attribute falls back to the default text; any other error is returned as it
    // is. A default value gets the same length rule, so size 132 accepts at most 131 characters.
    if (status == kStatusAttributeMissing && defaults != nullptr && default_attribute_value(defaults, keyword, out)) {
        if (from_defaults) *from_defaults = true;
        return out->size() < size ? 0 : kStatusAttributeValueCut;
    }
    return status;
}

// attribute_value for a path: the command's value as it was typed, not
// upper-cased.
int32_t path_attribute_value(const cmd_command_t* command, const char* keyword, size_t size, const char* defaults,
                             std::string* out) {
    bool from_defaults = false;
    const int32_t status = attribute_value(command, keyword, size, defaults, out, &from_defaults);
    // Only a value taken from the command is replaced by its typed form; a value from the default
    // text is kept as found there.
    if (status == 0 && !from_defaults) cmd_value_as_typed(command, keyword, out);
    return status;
}

// A configuration value (at most size-1 characters); 0 or the lookup status.
int32_t config_value(const std::string& name, const char* default_value, size_t size, std::string* out) {
    // On a failed lookup the output is emptied, so a caller that ignores the status still sees an
    // empty text, never a stale one.
    std::vector<char> buffer(size, '\0');
    const int32_t status = qe_getconfig(name.c_str(), default_value, buffer.data(), static_cast<int32_t>(size));
    *out = status == 0 ? std::string(buffer.data()) : std::string();
    return status;
}

bool is_true(const std::string& text) { return str_is_true(text.c_str()) != 0; }

// Requiring more than four characters keeps ".exe" alone from passing as a suffix on an empty
// name; only the all-lower and all-upper forms match, not ".Exe".
bool has_exe_suffix(const std::string& name) {
    return name.size() > 4 &&
           (name.compare(name.size() - 4, 4, ".exe") == 0 || name.compare(name.size() - 4, 4, ".EXE") == 0);
}

// A candidate the file system refuses to test for another reason than its
// absence is taken as found.
bool image_file(const std::string& path) {
    // Only absence and a directory count as not found.
    const platform::PathKind kind = platform::path_kind(path);
    return kind != platform::PathKind::kNone && kind != platform::PathKind::kDirectory;
}

// Programs carry no ".exe" here: an image named "x.exe" is also found as "x".
// Unquoted command values arrive upper-cased while program files are mostly
// lower case: a file not found as given is also tried with its name, then
// its whole path, in lower case.
bool image_exists(const std::string& path, std::string* found) {
    // base is the index just past the last slash, so the second candidate lowers only the file
    // name: "/OPT/BIN/TOOL" gives "/OPT/BIN/tool" and then the all-lower "/opt/bin/tool".
    const size_t slash = path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::string lower = path;
    for (size_t i = base; i < lower.size(); ++i) {
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower[i])));
    }
    std::string all_lower = path;
    for (char& c : all_lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Candidates are tried in order, each first as it stands and then without its ".exe". The
    // first hit is written to found, and found is left untouched when nothing matches.
    for (const std::string& candidate : {path, lower, all_lower}) {
        if (image_file(candidate)) {
            *found = candidate;
            return true;
        }
        if (has_exe_suffix(candidate) && image_file(candidate.substr(0, candidate.size() - 4))) {
            *found = candidate.substr(0, candidate.size() - 4);
            return true;
        }
    }
    return false;
}

// The image path of an image name: as given when it holds a directory, else
// the first directory of PATH that has it, else the default directory.
std::string resolve_image(const std::string& name, const std::string& default_directory) {
    // A slash anywhere counts as a given directory; no existence test happens here, since
    // gather_image tests the result through image_exists.
    if (name.find('/') != std::string::npos) {
        trace_commands("Directory given, using " + name);
        return name;
    }
    // Each PATH entry is joined to the name without adding a separator. The result is the variant
    // actually found, which may be lower-cased or stripped of ".exe".
    for (const std::string& dir : platform::path_directories()) {
        std::string found;
        if (image_exists(dir + name, &found)) return found;
    }
    // gather_image has already given the default directory a trailing slash. This path is not
    // tested here; an absent file is refused by the caller.
    if (!default_directory.empty()) {
        trace_commands("Directory added, using " + default_directory + name);
        return default_directory + name;
    }
    // The bare name is returned, and the existence test in gather_image then sees it relative to
    // the current directory.
    trace_commands("No directory added to " + name);
    return name;
}

// A text that goes into the dispatcher's request between single quotes.
bool holds_quote(const std::string& text) { return text.find('\'') != std::string::npos; }

// Everything one START PROCESS needs, filled by gather and read and advanced by start_loop, one
// instance at a time.
struct StartValues {
    std::string name;  // target name, trimmed, upper case
    // The part of the name before its first underscore, or the whole name when it has none.
    std::string subsystem;
    // The default attribute text: /QEV_START_OPTIONS, or a framework process's own options, which
    // replace it completely.
    std::string defaults;
    std::string command_text;
    std::string arguments;
    // The resolved program file, or the SERVICE value when one was given.
    std::string image_path;
    std::string directory;
    std::string service;
    // From /QEV_LOG_CAPTURE_STDOUT; false when the lookup fails.
    bool capture = false;
    // Set by /QEV_START_INSTANCE UNMANAGED: an explicit COMMAND is then used without the name in
    // front, and the record is freed after creation.
    bool unmanaged = false;
    // 0 means no instance. It is adjusted by the instance setting and raised by one for each
    // further instance started.
    int32_t instance = 0;
    // Instances still to start: 1 unless INSTANCES was given, and it may be 0, which starts
    // nothing.
    int32_t count = 1;
    // Set once INSTANCES has been accepted; start_loop then counts instances that already run in
    // their slots as done.
    bool several = false;
    int32_t timeout = 0;
    // 0 means no wait after creation.
    int32_t wait_mode = 0;
    bool wait_equal = true;
    // Bits from the OPTION attribute; kOptionEnforce makes the creation local.
    int32_t options = 0;
    FrameworkStartDefaults framework;  // a framework process's own image and options
};

// The highest instance among the records of the name (0 when none has one).
int32_t highest_instance(const std::string& name) {
    // A slot of 0 or below, a missing record, or a record without a positive instance all give 0;
    // DYNAMIC adds one to the result.
    const int32_t slot = qe::op_find_process(kCurrentMibIndex, name, -2);
    const CMibProcess* record = slot > 0 ? qetool::record_of(kCurrentMibIndex, slot) : nullptr;
    return record != nullptr && record->instance_ > 0 ? record->instance_ : 0;
}

std::string mode_name(int32_t mode) { return op_xlate_mode(mode); }

// Waits on the slot for the WAIT mode within TIMEOUT; the command status it reports is dropped and
// only its return counts.
int32_t wait_for_mode(int32_t slot, const StartValues& v) {
    int32_t command_status = 0;
    return process_wait(slot, false, &command_status, true, v.wait_mode, v.wait_equal, v.timeout, 0);
}

// COMMAND and ARGUMENTS, from the command or the default attributes; both
// may be absent.
int32_t gather_command_texts(cmd_command_t* command, StartValues& v) {
    // The pointer stays valid through the loop, because nothing here changes v.defaults.
    const char* defaults = v.defaults.c_str();
    struct TextAttribute {
        const char* keyword;
        std::string* out;
    };
    // Both texts follow the same rules, at most 255 characters each. An absent one is left empty
    // and is not an error, while any other failure stops the gathering.
    for (const TextAttribute& a :
         {TextAttribute{"COMMAND", &v.command_text}, TextAttribute{"ARGUMENTS", &v.arguments}}) {
        trace_commands(format_text("Entering parse of %s attribute", a.keyword));
        bool from_defaults = false;
        const int32_t status = attribute_value(command, a.keyword, 256, defaults, a.out, &from_defaults);
        if (status == kStatusAttributeMissing) {
            trace_commands(format_text("No %s found, config=(%s)", a.keyword, ""));
        } else if (status != 0) {
            respond(format_text("Error:(%i) occured during parse of %s", status, a.keyword));
            return status;
        } else {
            trace_commands(
                format_text(from_defaults ? "No %s found, config=(%s)" : "%s= %s", a.keyword, a.out->c_str()));
        }
    }
    return 0;
}

// Presence means the lookup succeeds without a default; the value itself, even an empty one, is
// not looked at.
bool setting_present(const std::string& variable) {
    char value[1024] = "";
    return qe_getconfig(variable.c_str(), nullptr, value, sizeof value) == 0;
}

}  // namespace

// Only the three framework names, matched without regard to case, get defaults. A
// /QEV_START_IMAGE_<name> or /QEV_START_OPTIONS_<name> setting of any value suppresses the image
// or the options default, and every other name gets an empty FrameworkStartDefaults.
FrameworkStartDefaults framework_start_defaults(const std::string& name) {
    static const struct {
        const char* name;
        const char* options;
    } kFramework[] = {
        {"QEV_MONITOR", "command -monitor option enforce"},
        {"QEV_DISPATCHER", "command -dispatcher option enforce"},
        {"QEV_LOGGER", "command -execlogger option enforce"},
    };
    FrameworkStartDefaults d;
    for (const auto& f : kFramework) {
        if (strcasecmp(name.c_str(), f.name) != 0) continue;
        if (!setting_present("/QEV_START_IMAGE_" + std::string(f.name))) d.image = "qe";
        if (!setting_present("/QEV_START_OPTIONS_" + std::string(f.name))) d.options = f.options;
    }
    return d;
}

namespace {

// The program image: IMAGE, else /QEV_START_IMAGE, else the process name;
// found along PATH or in the subsystem's bin directory, and it must exist.
int32_t gather_image(cmd_command_t* command, StartValues& v) {
    trace_commands("Entering parse of program image and IMAGE attribute");
    std::string default_directory;
    // <subsystem>_BIN gives the fallback directory and its status is ignored. When it is missing
    // the directory stays empty, and resolve_image then keeps the bare name.
    config_value(v.subsystem + "_BIN", nullptr, 256, &default_directory);
    // A slash is added so that a plain join forms a path: "/opt/x/bin" and "TOOL" give
    // "/opt/x/bin/TOOL".
    if (!default_directory.empty() && default_directory.back() != '/') default_directory.push_back('/');
    trace_commands("Default directory is " + default_directory);
    std::string image;
    // IMAGE is taken without the default text, so /QEV_START_OPTIONS cannot supply it. The order
    // of sources is IMAGE, then the framework image, then /QEV_START_IMAGE, then the process name.
    int32_t status = path_attribute_value(command, "IMAGE", 132, nullptr, &image);
    if (status == kStatusAttributeMissing && !v.framework.image.empty()) {
        image = v.framework.image;
        trace_commands("No IMAGE found, using the framework's: " + image);
    } else if (status == kStatusAttributeMissing) {
        // A failing lookup stops the start; a missing or empty setting gives "" and falls through
        // to the name.
        status = config_value("/QEV_START_IMAGE", "", 132, &image);
        if (status != 0) {
            respond(format_text("Error:(%i) occured on get config QEV_START_IMAGE", status));
            return status;
        }
        // For example, target ABC_SERVER with no IMAGE and no setting looks for a program file
        // named ABC_SERVER.
        if (image.empty()) image = v.name;
        trace_commands("No IMAGE found, using: " + image);
    } else if (status != 0) {
        respond(format_text("Error:(%i) occured during parse of IMAGE", status));
        return status;
    }
    trace_commands("IMAGE= " + image);
    // The dispatcher's request carries the image between single quotes, so a quote in it is
    // refused here, before any record exists.
    if (holds_quote(image)) {
        respond("Error: quote not allowed in IMAGE <" + image + ">");
        return kStatusBadValue;
    }
    std::string path = resolve_image(image, default_directory);
    if (path.empty()) {
        respond("Error: creating path <" + default_directory + "> and file name to image");
        return kStatusBadValue;
    }
    // image_path receives the variant that was found, perhaps lower-cased or without ".exe", and
    // that variant is what gets started.
    if (!image_exists(path, &v.image_path)) {
        respond("Error: image <" + path + "> not found");
        log_line('W', ("Image " + path + " not found"));
        return kStatusBadValue;
    }
    return 0;
}

// The working directory: DIRECTORY (translated through the configuration),
// else the subsystem's temporary directory. A SERVICE replaces the image.
int32_t gather_directory_and_service(cmd_command_t* command, StartValues& v) {
    const char* defaults = v.defaults.c_str();
    std::string value;
    trace_commands("Entering parse of DIRECTORY attribute");
    // DIRECTORY may come from the default text and keeps its typed case when it comes from the
    // command.
    const int32_t status = path_attribute_value(command, "DIRECTORY", 132, defaults, &value);
    if (status == kStatusAttributeMissing) {
        // Both 0 and 1 from op_get_tmp_dir take the buffer; any other result leaves the directory
        // empty, which is not an error.
        std::vector<char> buffer(256, '\0');
        const int32_t found =
            op_get_tmp_dir(v.subsystem.c_str(), buffer.data(), static_cast<int32_t>(buffer.size()), 0);
        const std::string tmp = found == 0 || found == 1 ? std::string(buffer.data()) : std::string();
        v.directory = tmp;
        trace_commands("Temporary directory is " + v.directory);
    } else if (status != 0) {
        respond(format_text("Error:(%i) occured during parse of DIRECTORY", status));
        return status;
    } else {
        trace_commands("DIRECTORY= " + value + ", translating it...");
        // The value is looked up as a configuration name, with itself as the default and the
        // status ignored; a failed lookup leaves the directory empty, because config_value empties
        // its output.
        config_value(value, value.c_str(), 256, &v.directory);
        trace_commands("Use DIRECTORY= " + v.directory);
    }

    trace_commands("Entering parse of SERVICE attribute");
    // A failure or an empty value simply means no service and is not reported; a service replaces
    // the image path found above.
    if (attribute_value(command, "SERVICE", 132, defaults, &value) == 0 && !value.empty()) {
        v.service = value;
        v.image_path = value;
    }
    return 0;
}

// /QEV_START_INSTANCE: UNMANAGED, SINGLE (instance 0) or DYNAMIC (the next
// free instance when none was given).
int32_t apply_instance_setting(StartValues& v) {
    std::string value;
    const int32_t status = config_value("/QEV_START_INSTANCE", "", 16, &value);
    if (status != 0) {
        respond(format_text("Error:(%i) occured on get config QEV_START_INSTANCE", status));
        return status;
    }
    // The setting is trimmed and upper-cased, so " dynamic " and "DYNAMIC" act alike; an empty
    // setting changes nothing.
    value = upper(trimmed(value));
    if (value.empty()) return 0;
    // The setting needs only to be a prefix of a keyword, and the keywords are tried in this
    // order: "U" selects UNMANAGED, "S" SINGLE and "DYN" DYNAMIC. A value that is a prefix of none
    // changes nothing.
    auto leading = [&value](const char* keyword) { return std::strncmp(keyword, value.c_str(), value.size()) == 0; };
    if (leading("UNMANAGED")) {
        v.unmanaged = true;
    } else if (leading("SINGLE")) {
        // SINGLE overrides a given instance and forces it to 0.
        if (v.instance != 0) {
            v.instance = 0;
            respond("Instance set to 0 since configured as single");
        }
    } else if (leading("DYNAMIC")) {
        if (v.instance != 0) {
            respond(format_text("Use given instance %i when configured as dynamic", v.instance));
        } else {
            // With records up to instance 3 the new one is 4; with none it is 1. Reaching
            // kMaxInstance refuses the start.
            const int32_t highest = highest_instance(v.name);
            if (highest >= qe::kMaxInstance) {
                respond(format_text("Error: no dynamic instance left above <%i>", highest));
                return kStatusBadValue;
            }
            v.instance = highest > 0 ? highest + 1 : 1;
            respond(format_text("Use dynamic instance %i", v.instance));
        }
    }
    return 0;
}

// INSTANCES: a number, or a configuration variable holding one; at most
// /QEV_MAX_INSTANCES, from a declared first instance on, without a command
// line unless unmanaged.
int32_t gather_instance_count(cmd_command_t* command, StartValues& v) {
    std::string value;
    trace_commands("Entering parse of INSTANCES attribute");
    // Without INSTANCES, count stays 1 and several stays false, so a single start follows.
    int32_t status = attribute_value(command, "INSTANCES", 80, v.defaults.c_str(), &value);
    if (status == kStatusAttributeMissing) {
        trace_commands("No INSTANCES found");
        return 0;
    }
    if (status != 0) {
        respond(format_text("Error:(%i) occured during parse of INSTANCES", status));
        return status;
    }
    trace_commands("Found INSTANCES= " + value);
    std::string max_text;
    // The limit defaults to 20; a failed lookup ends the gathering with its status and no message.
    if ((status = config_value("/QEV_MAX_INSTANCES", "20", 16, &max_text)) != 0) return status;
    trace_commands("Max INSTANCES= " + max_text);
    const int32_t maximum = qetool::number_of(max_text.c_str());
    // All digits give a number. A value that starts with a digit and has anything else is refused.
    // Any other value is taken as a configuration name whose value is read as the number.
    const bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
        v.count = qetool::number_of(value.c_str());
    } else if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
        respond("Error: variable can not begin with digit <" + value + ">");
        return kStatusBadValue;
    } else {
        std::string resolved;
        status = config_value(value, nullptr, 80, &resolved);
        if (status != 0) {
            respond(format_text("Error:(%i) when retrieving variable <%s>", status, value.c_str()));
            return status;
        }
        v.count = qetool::number_of(resolved.c_str());
        trace_commands(format_text("Resolved INSTANCES= %d", v.count));
    }
    trace_commands(format_text("Use INSTANCES= %d", v.count));
    // For example, INSTANCES 25 with the default limit of 20 is refused before anything starts.
    if (v.count > maximum) {
        respond(
            format_text("Error: the specified number of instances <%i> must not exceed /QEV_MAX_INSTANCES "
                        "<%i>, default 20",
                        v.count, maximum));
        return kStatusBadValue;
    }
    // Several instances need a first one: INSTANCES 3 on a target without an instance is refused,
    // while 0 or 1 is allowed.
    if (v.instance == 0 && v.count > 1) {
        respond("Error: the first instance must be declared when creating multiple instances");
        return kStatusBadValue;
    }
    // An explicit COMMAND is refused with any accepted INSTANCES, even 1, unless the process is
    // unmanaged.
    if (!v.command_text.empty() && !v.unmanaged) {
        respond("Error: command line must not be used when creating multiple instances");
        return kStatusBadValue;
    }
    // The sum is taken in 64 bits. Instance 5 with count 3 ends at 7, which must not pass
    // kMaxInstance.
    if (v.count > 1 && int64_t{v.instance} + v.count - 1 > qe::kMaxInstance) {
        respond(format_text("Error: the last of <%i> instances from <%i> on would exceed %i", v.count, v.instance,
                            qe::kMaxInstance));
        return kStatusBadValue;
    }
    v.several = true;
    if (v.count == 0) respond("No process started because number of instances is zero");
    return 0;
}

// A process with instances and one without may not share a name.
int32_t check_instance_mix(const StartValues& v) {
    // A request for instance 0 is read as a process of the same name without an instance.
    if (v.instance > 0 && qe::op_find_process(kCurrentMibIndex, v.name, 0) > 0) {
        respond(
            "Error: can not start process with specific instance when process without instance is already "
            "running");
        return kStatusBadValue;
    }
    // Also holds for a negative instance: any record of the name with an instance blocks it.
    if (v.instance <= 0 && highest_instance(v.name) > 0) {
        respond("Error: can not start process without instance when process with instances are present");
        return kStatusBadValue;
    }
    return 0;
}

// Gathers the attributes of the pass without a record (run as the process
// to be started). 0 or the failure's status.
int32_t gather(cmd_command_t* command, StartValues& v) {
    qetool::ChildIdentity identity(v.subsystem, v.name, 0);
    char capture[16] = "";
    // The flag is set only when the lookup succeeds; otherwise it keeps its false default.
    if (qe_getconfig("/QEV_LOG_CAPTURE_STDOUT", "FALSE", capture, sizeof capture) == 0) v.capture = is_true(capture);

    int32_t status = config_value("/QEV_START_OPTIONS", "", 256, &v.defaults);
    if (status != 0) {
        respond(format_text("Error:(%i) occured on get config QEV_START_OPTIONS", status));
        return status;
    }
    v.framework = framework_start_defaults(v.name);
    // Framework options replace the configured default text; they are not merged with it.
    if (!v.framework.options.empty()) v.defaults = v.framework.options;
    const char* defaults = v.defaults.c_str();
    // The order matters. The instance setting must run before INSTANCES, which checks the instance
    // it may have chosen. COMMAND is read before INSTANCES, which refuses it, and
    // check_instance_mix sees the final instance.
    if ((status = parse_on_attribute(command, defaults)) != 0) return status;
    if ((status = parse_for_attribute(command, defaults)) != 0) return status;
    if ((status = parse_if_attribute(command, defaults)) != 0) return status;
    if ((status = parse_os_attribute(command, defaults)) != 0) return status;
    if ((status = gather_command_texts(command, v)) != 0) return status;
    if ((status = gather_image(command, v)) != 0) return status;
    if ((status = gather_directory_and_service(command, v)) != 0) return status;
    if ((status = apply_instance_setting(v)) != 0) return status;
    if ((status = gather_instance_count(command, v)) != 0) return status;
    if ((status = parse_timeout_attribute(command, &v.timeout, defaults)) != 0) return status;
    if ((status = parse_wait_attribute(command, &v.wait_mode, &v.wait_equal, defaults)) != 0) return status;
    return check_instance_mix(v);
}

// The command line of the new process; empty when it would be too long.
std::string command_line(const StartValues& v) {
    std::string line;
    if (!v.command_text.empty()) {
        // An unmanaged process gets its COMMAND verbatim; a managed one gets its name in front of
        // it.
        line = v.unmanaged ? v.command_text : v.name + " " + v.command_text;
        trace_commands("Explicit command line: " + line);
    } else {
        // Without COMMAND the line is the name twice, then the instance (0 when negative), then
        // ARGUMENTS: ABC_SRV, instance 2 and "-v" give "ABC_SRV ABC_SRV 2 -v".
        line = format_text("%s %s %d %s", v.name.c_str(), v.name.c_str(), v.instance < 0 ? 0 : v.instance,
                           v.arguments.c_str());
        trace_commands("Created command line: " + line);
    }
    return line;
}

// Defines the record of the name and instance in mode Starting; its slot or 0.
int32_t define_slot(const StartValues& v, bool* locked) {
    *locked = true;
    // locked false tells start_loop to stop without changing its status; a slot of 0 after a taken
    // lock means the record could not be defined.
    if (mib_lock(kCurrentMibIndex) != 0) {
        log_line('L', format_text(" on create slot, status=%i", kStatusMutexNotTaken));
        *locked = false;
        return 0;
    }
    // The record is defined and put into Starting within the same hold of the MIB lock.
    const int32_t slot = qetool::define_record(kCurrentMibIndex, v.name, v.instance, true);
    if (slot > 0) {
        if (CMibProcess* record = qetool::record_of(kCurrentMibIndex, slot)) record->SetMode(kModeStarting);
    }
    // A failed release is only logged, and the slot is still returned.
    if (mib_unlock(kCurrentMibIndex) != 0) {
        log_line('L', format_text(" on create slot, status=%i", kStatusMutexNotReleased));
    }
    return slot > 0 ? slot : 0;
}

// A start that failed leaves its record in Alarm, unless a process runs
// for it: the dispatcher may have created it before it ended, or before its
// answer came too late. Such a process keeps its record, whose pid it holds
// (or takes when it attaches), and stays in control.
void mark_not_started(CMibProcess* record) {
    // The lock is held while the pid is read and the mode set. Liveness is checked against the
    // record's start stamp as well as its pid.
    CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
    const int32_t pid = record->GetPid();
    const bool runs = pid > 0 && !record->IsDetached() && oal_process_alive_since(pid, record->GetStartStamp()) != 0;
    if (!runs) record->SetMode(kModeAlarm);
}

// One instance done: the next is one higher while any is left to start
// (gather has checked that the last one fits in 32 bits).
void next_instance(StartValues& v) {
    // Instance 3 with count 2 moves to 4 with count 1, then stays at 4 with count 0.
    --v.count;
    if (v.count > 0) ++v.instance;
}

// The status of a start whose creation did not succeed. A dispatcher that
// ended during the request is reported as any process that ends during a
// command, and a wait for the dispatcher that ran out as any wait that runs
// out (their texts were given by the wait): the process may have been
// created all the same. Every other failure is a failed creation.
int32_t failed_start_status(int32_t result, bool local_by_choice, CMibProcess* record, const StartValues& v,
                            const std::string& line) {
    // Only a local creation is logged here and has its status stored in the record.
    if (local_by_choice) {
        log_line('L', format_text("Error %i when creating process using %s %s", result, v.image_path.c_str(),
                                  line.c_str()));
    }
    if (record) {
        if (local_by_choice) record->SetCommandStatus(result);
        mark_not_started(record);
    }
    // For example, kStatusWaitTimeout is returned as it is, while kStatusNotInMib becomes
    // kStatusCreateFailed.
    return result == kStatusEndedDuringCommand || result == kStatusWaitTimeout ? result : kStatusCreateFailed;
}

// A process created for the record: its creation told, its pid in the
// record, the wait for its mode, and an unmanaged one's record freed. 0, or
// the status of a wait that did not end in the mode.
int32_t settle_created(CMibProcess* record, int32_t slot, int32_t pid, const StartValues& v) {
    // A service gets no creation message.
    if (v.service.empty()) {
        if (v.instance > 0) {
            respond(format_text("Process %s %i successfully created, pid = %i\n", v.name.c_str(), v.instance, pid));
        } else {
            respond(format_text("Process %s successfully created, pid = %i\n", v.name.c_str(), pid));
        }
    }
    // A local start without a slot has no record, so there is no pid to store and no wait.
    if (record == nullptr) return 0;
    // A non-service with pid 0 is only logged. For a service the code waits two seconds and reads
    // the pid the record may have gained meanwhile.
    if (pid == 0 && v.service.empty()) {
        log_line('L', format_text("Got process identity zero in command to update %i", slot));
    } else if (pid == 0) {
        qetool::pause(std::chrono::milliseconds(2000));
        if (record->GetPid() != 0) {
            respond(format_text("Service was created with pid = %d", record->GetPid()));
        } else {
            log_line('L', "Service has not yet been started or accessed the MIB");
        }
    } else if (record->GetPid() == 0) {
        record->SetPid(pid);
    } else if (record->GetPid() != pid) {
        respond(format_text("Spawned process pid %d replaced with actual pid %d", pid, record->GetPid()));
    }
    // A failed wait returns before the unmanaged step, so that record is not freed.
    if (v.wait_mode != 0) {
        const int32_t wait = wait_for_mode(slot, v);
        trace_commands("Mode after wait: " + mode_name(record->GetMode()));
        if (wait != 0) return wait;
    }
    if (v.unmanaged) {
        // Init runs under the lock and clears the record, so the MIB no longer tracks the process.
        CQEVMIBLock lock(kCurrentMibIndex, __FILE__, __LINE__);
        record->Init();
        respond("Process should be unmanaged, removed from MIB!");
    }
    return 0;
}

// The start loop: one pass per instance.
int32_t start_loop(StartValues& v) {
    int32_t status = 0;
    while (v.count > 0) {
        trace_commands(format_text("Starting process %d", v.count));
        if (v.several) {
            // Slots of this name and instance are walked. An ended one (Terminated, Alarm,
            // Timeout, Stopped or Lost) stops the walk so it is started again; a live one counts
            // as started after an optional wait.
            for (int32_t slot = qe::op_find_process(kCurrentMibIndex, v.name, v.instance); slot > 0 && v.count > 0;
                 slot = qe::op_find_process(kCurrentMibIndex, v.name, v.instance)) {
                CMibProcess* record = qetool::record_of(kCurrentMibIndex, slot);
                if (record == nullptr) break;
                const int32_t mode = record->GetMode();
                if (mode == kModeTerminated || mode == kModeAlarm || mode == kModeTimeout || mode == kModeStopped ||
                    mode == kModeLost) {
                    trace_commands(format_text("Restart process in slot %d", slot));
                    break;
                }
                if (v.wait_mode != 0) {
                    const int32_t wait = wait_for_mode(slot, v);
                    trace_commands("Mode after wait: " + mode_name(record->GetMode()));
                    if (wait != 0) return wait;
                }
                std::string text = "Process " + v.name;
                if (v.instance > 0) text += " " + std::to_string(v.instance);
                respond(text + " in slot " + std::to_string(slot) + " already executing in mode " +
                        mode_name(record->GetMode()) + " pid " + std::to_string(record->GetPid()));
                next_instance(v);
            }
            if (!v.unmanaged) v.command_text.clear();
        }
        // Every instance was either running already or has been started.
        if (v.count <= 0) {
            trace_commands("Break from start process loop");
            break;
        }
        // A refused text defines no record and runs nothing.
        const std::string line = command_line(v);
        // The refusal comes before define_slot, so a rejected line leaves no record behind.
        if (line.size() > qetool::kCommandLineMax) {
            respond(format_text("Error: command line of %s longer than %d characters, not started", v.name.c_str(),
                                static_cast<int>(qetool::kCommandLineMax)));
            status = kStatusBadValue;
            break;
        }
        // Both values go between single quotes in the dispatcher's request.
        if (holds_quote(line) || holds_quote(v.directory)) {
            respond("Error: quote not allowed in COMMAND, ARGUMENTS or DIRECTORY of " + v.name);
            status = kStatusBadValue;
            break;
        }
        bool locked = false;
        const int32_t slot = define_slot(v, &locked);
        // The loop ends with its current status, 0 if this is the first instance, and nothing is
        // started.
        if (!locked) break;
        int32_t pid = 0;
        int32_t result = 0;
        const bool enforce = (v.options & kOptionEnforce) != 0;
        bool local_by_choice = enforce;
        // Without a record the dispatcher cannot be told a slot, so this process creates it
        // itself.
        if (slot == 0) {
            respond("No free slot for process, process started by current process!");
            local_by_choice = true;
        }
        if (!local_by_choice) {
            result = remote_create_process(slot, v.subsystem.c_str(), v.image_path.c_str(), line.c_str(),
                                           v.directory.c_str(), &pid, !v.service.empty(), v.capture);
        }
        // When no dispatcher serves, or this process is the dispatcher, kStatusNotInMib falls back
        // to a local creation, except for a ZEP command, which must go through the dispatcher.
        if (local_by_choice || (result == kStatusNotInMib && !command_flags().zep_command)) {
            result =
                local_create_process(slot, v.subsystem.c_str(), v.image_path.c_str(), line.c_str(), v.directory.c_str(),
                                     v.name.c_str(), v.instance, &pid, !v.service.empty(), v.capture);
        }
        // The record is fetched again after creation; with slot 0 there is none.
        CMibProcess* record = slot > 0 ? qetool::record_of(kCurrentMibIndex, slot) : nullptr;
        if (result != 0) {
            status = failed_start_status(result, local_by_choice, record, v, line);
            break;
        }
        status = settle_created(record, slot, pid, v);
        if (status != 0) break;
        next_instance(v);
    }
    return status;
}

// The pass with a record: is the process in control, to be restarted or to
// be started anew?
int32_t start_with_record(cmd_command_t* command) {
    // Flags set on ctx are read by the command routing after this returns.
    ToolCommandContext& ctx = tool_context();
    const int32_t slot = ctx.current_slot;
    trace_commands(format_text("Entering START PROCESS command on slot=%d", slot));
    int32_t options = 0;
    // During a restart OPTION is not parsed, so options stay 0 and no second restart can be
    // requested.
    if (!ctx.restart_in_progress) {
        const int32_t status = parse_option_attribute(command, &options, nullptr);
        if (status != 0) return status;
    }
    CMibProcess* record = qetool::record_of(kCurrentMibIndex, slot);
    // A record missing at this slot hands the start to the pass without a record.
    if (record == nullptr) {
        ctx.no_record_pass_wanted = true;
        return 0;
    }
    // Dead means no pid, a detached record, or no live process found for the slot.
    const bool dead = record->GetPid() == 0 || record->IsDetached() || !qetool::slot_process_alive(slot);
    int32_t mode = record->GetMode();
    trace_commands(format_text("START PROCESS IsDead=%d, mode=%s", dead ? 1 : 0, mode_name(mode).c_str()));
    auto ask_restart = [&] {
        ctx.no_record_pass_wanted = true;
        ctx.restart_requested = true;
        ctx.restart_slot = slot;
        return 0;
    };
    // A dead or ended process is not in control; the pass without a record starts it again.
    if (dead || mode == kModeTerminated || mode == kModeAlarm) {
        trace_commands("START PROCESS not in control, leaving...");
        ctx.no_record_pass_wanted = true;
        return 0;
    }
    const std::string name = qetool::record_name(record);
    // Timeout and Lost may be replaced only with OPTION RESTART; otherwise the slot must be freed
    // first.
    if (mode == kModeTimeout || mode == kModeLost) {
        if (options & kOptionRestart) return ask_restart();
        respond(format_text("Process %s in slot %d is alive (but in mode %s) - pid = %s.", name.c_str(), slot,
                            mode_name(mode).c_str(), std::to_string(record->GetPid()).c_str()));
        respond("The slot has to be freed before re-use.");
        trace_commands(
            format_text("START PROCESS returning, process in slot %d is in mode %s", slot, mode_name(mode).c_str()));
        return kStatusNotControlled;
    }
    std::string value;
    // With INSTANCES the pass without a record always takes over, and it skips instances that
    // already run.
    int32_t status = attribute_value(command, "INSTANCES", 80, nullptr, &value);
    if (status == 0) {
        trace_commands("START PROCESS with instances, leaving...");
        ctx.no_record_pass_wanted = true;
        return 0;
    }
    // A failure other than absence is reported and kept as the status; when negative it skips
    // TIMEOUT and WAIT and stops the command below.
    if (status != kStatusAttributeMissing) {
        respond(format_text("Error:(%i)     during parse of INSTANCES", status));
    } else {
        status = 0;
    }
    if (status >= 0) {
        int32_t timeout = 0, wait_mode = 0;
        bool equal = true;
        status = parse_timeout_attribute(command, &timeout, nullptr);
        if (status == 0) status = parse_wait_attribute(command, &wait_mode, &equal, nullptr);
        if (status == 0 && wait_mode != 0) {
            int32_t command_status = 0;
            // The wait runs on this slot, and the mode is read again for the message.
            status = process_wait(slot, false, &command_status, true, wait_mode, equal, timeout, 0);
            mode = record->GetMode();
        }
    }
    // A wait that ran out does not stop the command: restart or the slot-taken answer follow.
    if (status < 0 && status != kStatusWaitTimeout) {
        ctx.no_record_pass_wanted = true;
        ctx.stop = true;
        return status;
    }
    if (options & kOptionRestart) return ask_restart();
    std::string shown = trimmed(name);
    if (ctx.target_instance > 0) shown += " " + std::to_string(ctx.target_instance);
    respond(format_text("Process %s in slot %i already executing in mode %s, pid = %i\n", shown.c_str(), slot,
                        mode_name(mode).c_str(), record->GetPid()));
    return kStatusSlotTaken;
}

int32_t start_without_record(cmd_command_t* command) {
    ToolCommandContext& ctx = tool_context();
    trace_commands("Entering START PROCESS command without slot");
    StartValues v;
    // The name arrives trimmed and upper-cased, so the subsystem and the lookups use that form.
    const auto target = ctx.target_name.ToCString(kFixedTrim | kFixedUpper);
    v.name = target ? target.get() : "";
    v.instance = ctx.target_instance;
    int32_t status = 0;
    if (qe::name_has_wildcard(v.name)) {
        respond("Error: wildcards not allowed when starting processes");
        status = kStatusBadValue;
    } else if (v.instance > qe::kMaxInstance) {
        respond(format_text("Error: instance <%i> would exceed %i", v.instance, qe::kMaxInstance));
        status = kStatusBadValue;
    } else {
        const size_t underscore = v.name.find('_');
        // "ABC_SERVER_2" gives subsystem "ABC"; a name without an underscore is its own subsystem.
        v.subsystem = underscore == std::string::npos ? v.name : v.name.substr(0, underscore);
        trace_commands("START PROCESS " + v.name + ", subsystem " + v.subsystem);
        status = gather(command, v);
        // OPTION is parsed after gather because it uses the final default text, which may be a
        // framework's.
        if (status >= 0) status = parse_option_attribute(command, &v.options, v.defaults.c_str());
        if (status >= 0) status = start_loop(v);
    }
    // A negative status skips the other pass and stops the command.
    if (status < 0) {
        ctx.no_record_pass_wanted = true;
        ctx.stop = true;
    }
    trace_commands(format_text("Leaving START PROCESS command, status= %d", status));
    return status;
}

}  // namespace

int32_t do_start_process(cmd_command_t* command) {
    ToolCommandContext& ctx = tool_context();
    // A command at tool level names no process, so there is nothing to start.
    if (ctx.tool_level_dispatch) {
        respond("Error: this command affects a process, prefix it with process to affect");
        ctx.stop = true;
        return kStatusNoTarget;
    }
    // A current slot means the target was found in the MIB; otherwise no record exists yet.
    return ctx.current_slot > 0 ? start_with_record(command) : start_without_record(command);
}

// Creates the process through the dispatcher for the given slot. It returns kStatusNotInMib when
// no dispatcher serves or when the caller is the dispatcher itself, which the caller takes as a
// call for local creation.
int32_t remote_create_process(int32_t slot, const char* subsystem, const char* image, const char* command_line,
                              const char* directory, int32_t* pid, bool service, bool capture) {
    *pid = 0;
    const int32_t dispatcher = qe::op_find_process(kCurrentMibIndex, "QEV_DISPATCHER", 0);
    CMibProcess* record = dispatcher > 0 ? qetool::record_of(kCurrentMibIndex, dispatcher) : nullptr;
    if (record == nullptr || record->GetMode() != QE_MODE_SERVER) {
        respond(command_flags().zep_command ? "The dispatcher MUST be running to start processes through the ZEP"
                                            : "No Dispatcher found, process started by current process!");
        return kStatusNotInMib;
    }
    // The dispatcher sending to itself would wait on its own answer.
    if (dispatcher == qe::process_identity().current_slot) {
        qetool::trace(qev_trace_processes,
                      "remote_create_process() executed by dispatcher itself, returning "
                      "'ignoring' code");
        return kStatusNotInMib;
    }
    const std::string request = format_text(
        "CREATE PROCESS SUBSYSTEM %s IMAGE '%s' COMMAND '%s' DIRECTORY '%s' CAPTURE_STDOUT %s SLOT %i %s", subsystem,
        image, command_line, directory, capture ? "TRUE" : "FALSE", slot, service ? "SERVICE TRUE" : "");
    // Every value goes between single quotes, so a quote in any of them, or a request over the
    // limit, is refused before sending.
    if (request.size() > qetool::kRequestTextMax || holds_quote(image) || holds_quote(command_line) ||
        holds_quote(directory) || holds_quote(subsystem)) {
        respond(format_text("Error: request to the dispatcher for slot %i refused (quote or over %d characters)", slot,
                            static_cast<int>(qetool::kRequestTextMax)));
        return kStatusCreateFailed;
    }
    int32_t result = 0;
    int64_t waited = 0;  // seconds spent on a busy dispatcher
    // Each busy answer adds 3 seconds. With command_wait_seconds 10, the fourth busy answer brings
    // the total to 12 and gives kStatusNoResponse after three pauses.
    for (;;) {
        result = send_to_process(kCurrentMibIndex, dispatcher, request.c_str(), true, false);
        if (result != kStatusBusy) break;
        waited += 3;
        if (waited > tool_context().command_wait_seconds) {
            result = kStatusNoResponse;
            qetool::print_status_text(result, "(timeout)");
            break;
        }
        respond("Dispatcher occupied, please wait...");
        qetool::pause(std::chrono::milliseconds(3000));
    }
    // The wait is for the dispatcher's answer, and a negative command status from it becomes the
    // result.
    if (result == 0) {
        int32_t command_status = 0;
        result =
            process_wait(dispatcher, true, &command_status, false, 0, true, tool_context().command_wait_seconds, 0);
        if (result == 0 && command_status < 0) result = command_status;
    }
    qetool::pause(std::chrono::milliseconds(500));
    // The pid is taken from the slot's record, not from the answer; a service may still show 0,
    // which is accepted.
    if (CMibProcess* started = qetool::record_of(kCurrentMibIndex, slot)) *pid = started->GetPid();
    if (*pid == 0 && result == 0 && !service) result = kStatusCreateFailed;
    return result;
}
