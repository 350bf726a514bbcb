// SHOW PROCESSES / CLASSES / MO, SHOW OBJECTS, SHOW MESSAGES, SHOW
// CONFIGURATION and the REFRESH commands of the command tool.
#include <cctype>
#include <cstdio>
#include <optional>
#include <cstring>
#include <string>
#include <vector>

#include "base/qev_trace.h"
#include "commands/cmd_procedure.h"
#include "commands/command_env.h"
#include "commands/command_routing.h"
#include "commands/command_send.h"
#include "settings/config_cache.h"
#include "drumvelle_common/file_util.h"
#include "drumvelle_common/message_types.h"
#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_records.h"
#include "mib/mib_status.h"
#include "oal/oal.h"
#include "process/process_slots.h"
#include "operator/tool_context.h"
#include "operator/tool_executors.h"
#include "operator/tool_language.h"
#include "operator/tool_process.h"

using qetool::format_text;
using qetool::respond;

namespace {

// The refreshes work on the process's own MIB, whose configuration area the
// configuration cache reads; the other executors on the current MIB.
constexpr int32_t kOwnMib = 0;
// Returned by show_messages after it has shown the one definition a numeric IDENTITY names,
// instead of 0.
constexpr int32_t kIdentityNumberShown = -1;
// The low four bits of a record's flags hold its facility; this value marks a class-instance
// record, whose object path uses its text256_ field and whose patrol name comes from text80_.
constexpr int32_t kFacilityClassInstance = 5;

// Strips trailing characters of set: "AB  " becomes "AB", and a text made only of such characters
// becomes empty.
std::string trim_right(std::string text, const char* set = " ") {
    const size_t end = text.find_last_not_of(set);
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// "SRV_MAIN" gives "SRV"; a name without an underscore is returned whole.
std::string upto_underscore(const std::string& name) { return name.substr(0, name.find('_')); }

// The MIB whose records the executors show: the current one (the tool's own,
// or the one the agent's interface made current for a command).
CMibDescriptor* current_descriptor() {
    CMibDescriptor* d = mib_get_descriptor(kCurrentMibIndex);
    return d != nullptr && d->IsConnected() ? d : nullptr;
}

// With no connected MIB the application and instance print as empty parentheses.
void respond_connected_header() {
    CMibDescriptor* d = current_descriptor();
    const std::string app = d != nullptr ? d->application_ : std::string();
    const std::string inst = d != nullptr ? d->instance_ : std::string();
    respond(format_text("%s connected to MIB for application (%s), instance (%s)", "QEV", app.c_str(), inst.c_str()));
}

// Alive when the record has a pid, is not detached and the process runs; a
// pid found dead marks the record detached.
bool record_alive(CMibProcess* record) {
    // Unlike SHOW PROCESSES, which asks oal_listed_process_alive, this asks qe::process_alive. A
    // record already detached counts as not alive even when its pid runs.
    const int32_t pid = record->GetPid();
    if (pid == 0) return false;
    const bool alive = qe::process_alive(pid);
    if (!alive) record->MarkDetached();
    return alive && !record->IsDetached();
}

// An unknown code still prints a line, with - for symbol and subsystem and empty text; the text is
// cut to 127 characters and a zero severity prints as a blank.
void respond_definition(int32_t code) {
    const mib::MibView& view = mib::current_view();
    CMibMessageDefinition* definition = view.valid() ? mib::find_definition(view, code) : nullptr;
    std::string symbol = definition != nullptr ? definition->Symbol() : std::string();
    std::string text = definition != nullptr ? definition->Text() : std::string();
    if (text.size() > 127) text.resize(127);
    std::string subsystem = view.valid() ? mib::subsystem_of(view, code) : std::string();
    if (symbol.empty()) symbol = "-";
    if (subsystem.empty()) subsystem = "-";
    const int severity = qe_msgsev(code);
    respond(format_text("Message id=%s, number=%i, severity=%c, subsystem=%s", symbol.c_str(), code,
                        severity != 0 ? static_cast<char>(severity) : ' ', subsystem.c_str()) +
            "\n\"" + text + "\"");
}

// Names the type codes read from message slots for the SHOW MESSAGES listing; codes outside 1 to 7
// print as undefined.
const char* message_type_name(int32_t type) {
    switch (type) {
        case 1:
            return "command";
        case 2:
            return "response";
        case 3:
            return "event";
        case 4:
            return "wait";
        case 5:
            return "restart";
        case 6:
            return "logname";
        case 7:
            return "temporary";
        default:
            return "undefined";
    }
}

// Zero when no process is selected, which lets the refreshes go on past their if-initialiser; with
// a selected slot the command is refused.
int32_t refused_with_record(const ToolCommandContext& ctx) {
    if (ctx.current_slot == 0) return 0;
    respond("Error: this command does not affects a process. Reenter command without specifiying a process");
    return kStatusNoTarget;
}

}  // namespace

namespace qetool {

// The buffer is zero-filled and one byte wider than width; out is assigned only on status 0, so
// after a failure the caller's string keeps its earlier value, as show_process_patrol relies on
// for an absent NODE.
int32_t first_value(const cmd_command_t* command, const char* keyword, size_t width, std::string* out) {
    std::vector<char> buffer(width + 1, '\0');
    const int32_t status = cmd_get_value(command, keyword, buffer.data(), static_cast<int32_t>(buffer.size()), 1);
    if (status == 0) out->assign(buffer.data());
    return status;
}

// Builds /<facility part>[mm suffix]/<app>.[instance.][node.][class.]<name>[_<instance>]. Example:
// app ABC, MIB instance 1, no node, record XY_SERV of facility 0, not a class, record instance 2,
// no mm bit: "/ABC_XY/ABC.1.XY_SERV_2". With report_variant the part before the underscore is cut
// to four characters and a class of facility 0 is treated as facility 4.
bool object_path(const CMibProcess* record, const std::string& node, bool report_variant, std::string* out) {
    CMibDescriptor* d = current_descriptor();
    const std::string app = d != nullptr ? d->application_ : std::string();
    const std::string instance = d != nullptr ? d->instance_ : std::string();
    const std::string name = record->GetName();
    const int32_t flags = record->GetFlags();
    int32_t facility = flags & 15;
    if (report_variant && record->IsClass() && facility == 0) facility = 4;
    std::string path;
    switch (facility) {
        case 0:
            if (!report_variant && record->IsClass()) {
                path = "/YOT_OBJECT";
            } else {
                std::string part = upto_underscore(name);
                if (report_variant && part.size() > 4) part.resize(4);
                path = "/" + app + "_" + part;
            }
            break;
        case 1:
            path = "/" + app + "_" + name;
            break;
        case 2:
            path = "/QEV_BATCH";
            break;
        case 3:
            path = "/" + name;
            break;
        case 4:
            // Outside the report variant facility 4 has no leading part, so the path starts with
            // the mm suffix, if any, then /<app>.
            path = report_variant ? "/YOT_OBJECT" : "";
            break;
        case kFacilityClassInstance:
            path = "/" + mib::field_text(record->text256_);
            break;
        default:
            // Facilities 6 to 15 are logged and refused, leaving out untouched.
            op_log('L', 0, "Unknown facility (%i)", flags);
            return false;
    }
    if ((flags & CMibProcess::kMmBit) != 0 && d != nullptr) path += d->mm_suffix_;
    path += "/" + app + ".";
    if (!instance.empty()) path += instance + ".";
    if (!node.empty()) path += node + ".";
    if (facility == kFacilityClassInstance) path += upto_underscore(name) + ".";
    path += name;
    if (record->instance_ > 0) path += "_" + std::to_string(record->instance_);
    *out = path;
    return true;
}

}  // namespace qetool

// ---- SHOW PROCESSES ------------------------------------------------------------

namespace {

// Patrol output is one tab-separated line per record, with no header: path, name, instance, mode
// text, ! for a running process or ? otherwise, pid, and for a class instance its owner's name
// with .instance when non-zero. A record in Timeout shows its previous mode; unmanaged records, a
// missing record or an unknown facility give no line and 0.
int32_t show_process_patrol(cmd_command_t* command, ToolCommandContext& ctx) {
    ctx.header_pending = false;
    if (ctx.current_slot == 0) return 0;
    CMibProcess* record = qetool::record_of(kCurrentMibIndex, ctx.current_slot);
    if (record == nullptr) return 0;
    int32_t mode = record->GetMode();
    if (mode == kModeTimeout) mode = record->GetPreviousMode();
    if (mode == kModeUnmanaged) return 0;
    std::string node;
    // A missing or unreadable NODE leaves node empty, so the path omits it.
    qetool::first_value(command, "NODE", 63, &node);
    std::string path;
    if (!qetool::object_path(record, node, false, &path)) return 0;
    const bool instance_record = (record->GetFlags() & 15) == kFacilityClassInstance;
    const std::string name = instance_record ? trim_right(mib::field_text(record->text80_)) : record->GetName();
    const char* mode_text = instance_record ? "ClassInst" : op_xlate_mode(mode);
    std::string line = path + "\t" + name + "\t" + std::to_string(record->instance_) + "\t" +
                       (mode_text != nullptr ? mode_text : "") + "\t" + (record_alive(record) ? "!" : "?") + "\t" +
                       std::to_string(record->GetPid());
    if (instance_record) {
        int32_t owner_slot = 0;
        // A class instance whose owner can't be found is only logged, and no line is printed for
        // it.
        const int32_t found = qe::classinst_get_owning_proc(kCurrentMibIndex, ctx.current_slot, &owner_slot);
        CMibProcess* owner = found == 0 ? qetool::record_of(kCurrentMibIndex, owner_slot) : nullptr;
        if (owner == nullptr) {
            op_log('D', 0,
                   "Invalid information for Class Instance - classinst_get_owning_procreturned %d for slot %d "
                   "(class deleted?). No output.",
                   found, ctx.current_slot);
            return 0;
        }
        line += "\t" + owner->GetName();
        if (owner->instance_ != 0) line += "." + std::to_string(owner->instance_);
    }
    respond(line);
    return 0;
}

}  // namespace

// Options are parsed while the header is pending and kept in the context for the records that
// follow. ENFORCE also lists unmanaged records and marks those whose flags are zero with a dash
// after the slot; CLASSINST also lists registered class-instance records, which are otherwise
// hidden.
int32_t show_processes(cmd_command_t* command) {
    ToolCommandContext& ctx = tool_context();
    if (ctx.header_pending) {
        int32_t bits = ctx.options;
        const int32_t parsed = parse_option_attribute(command, &bits, nullptr);
        if (parsed != 0 && parsed != kStatusAttributeMissing)
            op_log('L', parsed, "Error when parsing options: %i", parsed);
        ctx.options = bits;
    }
    // At tool level there is no record to list; the context's stop flag is set along with the
    // error.
    if (ctx.tool_level_dispatch) {
        respond("Error: this command affects a process, prefix it with process to affect");
        ctx.stop = true;
        return kStatusNoTarget;
    }
    if (qetool::patrol_mode()) return show_process_patrol(command, ctx);
    CMibProcess* record = ctx.current_slot != 0 ? qetool::record_of(kCurrentMibIndex, ctx.current_slot) : nullptr;
    if (record == nullptr) {
        respond("Error: specified process(es) not found in MIB");
        return kStatusNotInMib;
    }
    if (ctx.header_pending) {
        oal_listing_starts(nullptr, 0);
        respond_connected_header();
        respond(format_text("%4s %-15s %-10s   %-10s %3s %3s %-19s", "Slot", "Process name", "id", "mode", "Log", "Evt",
                            "Startup time"));
        respond(format_text("%4s %15s %10s   %10s %3s %3s %19s", "----", "---------------", "----------", "----------",
                            "---", "---", "-------------------"));
        ctx.header_pending = false;
    }
    const bool enforce = (ctx.options & kOptionEnforce) != 0;
    if (!enforce && record->GetMode() == kModeUnmanaged) return 0;
    if ((ctx.options & kOptionClassInst) == 0 && record->GetMode() == kModeRegistered &&
        (record->GetFlags() & 15) == kFacilityClassInstance) {
        return 0;
    }
    // marker is 1 only when the pid is non-zero and listed alive; a dead pid marks the record
    // detached as it is shown.
    int marker = 0;
    const int32_t pid = record->GetPid();
    if (pid != 0) {
        const bool alive = oal_listed_process_alive(pid) != 0;
        if (!alive) record->MarkDetached();
        marker = alive ? 1 : 0;
    }
    const std::string line = record->FormatShowLine(marker, op_xlate_mode);
    const bool dash = record->GetFlags() == 0 && enforce;
    respond(format_text(dash ? "%4i-%s" : "%4i %s", ctx.current_slot, line.c_str()));
    return 0;
}

// ---- SHOW OBJECTS --------------------------------------------------------------

int32_t show_objects(cmd_command_t* command) {
    // Lists register entries whose key has the form parent|id, for the selected class or, at tool
    // level, for every owner. Example: key "[*root*]|OBJ1" prints OBJ1 and no parent line; key
    // "P1|OBJ2" prints OBJ2, then P1 on an indented line. Entries without an owner or without a
    // bar are skipped and not counted.
    ToolCommandContext& ctx = tool_context();
    std::string include;
    const bool context =
        qetool::first_value(command, "INCLUDE", 31, &include) == 0 && include.find("CONTEXT") != std::string::npos;
    const bool patrol = qetool::patrol_mode();
    if ((ctx.header_pending || ctx.tool_level_dispatch) && !patrol) {
        respond_connected_header();
        if (context)
            respond(format_text("%4s %-15s %-40s", "Slot", "Object name", "Register Id [/ Parent Id] / Context"));
        else
            respond(format_text("%4s %-15s %-24s", "Slot", "Object name", "Register Id [/ Parent Id]"));
        respond(format_text("%4s %15s %50s", "----", "---------------",
                            "--------------------------------------------------"));
        ctx.header_pending = false;
    }
    CMibProcess* current = ctx.current_slot != 0 ? qetool::record_of(kCurrentMibIndex, ctx.current_slot) : nullptr;
    // Outside tool level a class must be selected, which keeps current non-null for the patrol
    // summary after the loop.
    if (!ctx.tool_level_dispatch && current == nullptr) {
        if (patrol) return 0;
        respond("Error: specified class(es) not found in MIB");
        return kStatusNoTarget;
    }
    const mib::MibView& view = mib::current_view();
    const int32_t entries = view.valid() ? view.counts().registers : 0;
    int32_t count = 0;
    for (int32_t i = 1; i <= entries; ++i) {
        CMibRegisterEntry* entry = view.register_entry(i);
        const int32_t owner_slot = entry->GetOwnerSlot();
        if (owner_slot == 0) continue;
        if (!ctx.tool_level_dispatch && owner_slot != ctx.current_slot) continue;
        const std::string key = entry->GetKey();
        const size_t bar = key.find('|');
        if (bar == std::string::npos) continue;
        ++count;
        // In patrol mode for one class only the count is kept; the summary line with
        // /YOT_OBJECT/<app>.<class>, a tab and the count follows the loop.
        if (patrol && !ctx.tool_level_dispatch) continue;
        CMibProcess* owner = qetool::record_of(kCurrentMibIndex, owner_slot);
        const std::string owner_name = owner != nullptr ? owner->GetName() : std::string();
        const std::string parent = key.substr(0, bar);
        respond(format_text("%4i %-15s %-50s", i, owner_name.c_str(), key.substr(bar + 1).c_str()));
        if (parent != "[*root*]") respond(format_text("%25s %-50s", "", parent.c_str()));
        if (context) respond(format_text("%25s context: %-50s", "", entry->GetText().c_str()));
    }
    if (!ctx.tool_level_dispatch && patrol) {
        CMibDescriptor* d = current_descriptor();
        respond(format_text("/YOT_OBJECT/%s.%s\t%i", d != nullptr ? d->application_.c_str() : "",
                            current->GetName().c_str(), count));
    }
    return 0;
}

// ---- SHOW MESSAGES -------------------------------------------------------------

int32_t find_process_message(int32_t kind, int32_t version, bool respond_flag, std::string* out) {
    // give either responds the text or stores it in out, never both. RESTART gives the text of
    // every restart-type message slot whose id is the selected slot, returning 0 even when none
    // match. LOG looks for the file version steps back from the newest among the log file and its
    // copies; any other kind returns 0 with nothing given.
    ToolCommandContext& ctx = tool_context();
    auto give = [&](const std::string& text) {
        if (respond_flag)
            respond(text);
        else if (out != nullptr)
            *out = text;
    };
    if (kind == kMessageKindRestart) {
        const mib::MibView& view = mib::current_view();
        const int32_t slots = view.valid() ? view.counts().messages : 0;
        for (int32_t i = 1; i <= slots; ++i) {
            CMibMessageSlot* slot = view.message_slot(i);
            int32_t segment = 0, id = 0, type = 0;
            if (!slot->Get(&segment, &id, &type) || type != op_restartmsg || id != ctx.current_slot) continue;
            give("Message=" + trim_right(slot->GetText(false)));
        }
        return 0;
    }
    if (kind != kMessageKindLog) return 0;
    std::string logfile;
    op_get_logfile_name(kCurrentMibIndex, ctx.current_slot, false, &logfile);
    // Splits at the last separator of any of the listed path syntaxes: "logs/app.log" gives
    // directory "logs/" and file "app.log", so the pattern below becomes "app*.log".
    const size_t cut = logfile.find_last_of(">]:/\\");
    const std::string directory = cut == std::string::npos ? std::string() : logfile.substr(0, cut + 1);
    const std::string file = cut == std::string::npos ? logfile : logfile.substr(cut + 1);
    char found[1024] = "";
    // The file functions count back from the newest: 0, -1, -2, ...
    const int position = version;
    // The log file and its numbered copies ("<name>_00.log", ...): the
    // name with any text before its extension.
    std::string pattern = file;
    const size_t dot = file.rfind('.');
    // With no dot, or only a leading one, the star goes at the end: ".log" gives ".log*" and "app"
    // gives "app*". An empty file name skips the search and reaches the error below.
    if (!file.empty()) pattern.insert(dot == std::string::npos || dot == 0 ? file.size() : dot, "*");
    // A name without a directory is searched in the working directory ".".
    if (!file.empty() &&
        oal_find_files_by_time(directory.empty() ? "." : directory.c_str(), pattern.c_str(), position, found,
                               sizeof found) == 0 &&
        found[0] != '\0') {
        give(std::string("Message=") + found);
        return 0;
    }
    give("Error: no file named " + directory + file + " was found");
    return kStatusLogFileNotFound;
}

// With a selected process, TYPE must be exactly RESTART or LOG (case matters); VERSION n above 0
// becomes position -n, so VERSION 2 asks for the file two steps back from the newest. Without a
// process the command runs only at tool level and refuses TYPE.
int32_t show_messages(cmd_command_t* command) {
    ToolCommandContext& ctx = tool_context();
    std::string type;
    if (ctx.current_slot != 0) {
        const int32_t status = qetool::first_value(command, "TYPE", 31, &type);
        if (status == kStatusAttributeMissing) {
            respond("Error: this command doesn't affect a process. Reenter command without specifiying a process");
            return kStatusNoTarget;
        }
        if (status != 0) {
            respond(format_text("Error:(%i) occured during parse of TYPE", status));
            return status;
        }
        if (std::string("RESTART") == type) return find_process_message(kMessageKindRestart, 0, true, nullptr);
        if (std::string("LOG") == type) {
            std::string version_text;
            int32_t version = 0;
            if (qetool::first_value(command, "VERSION", 31, &version_text) == 0) {
                const int32_t n = qetool::number_of(version_text.c_str());
                if (n > 0) version = -n;
            }
            return find_process_message(kMessageKindLog, version, true, nullptr);
        }
        // An unknown TYPE is an error, not a success.
        respond("Error: bad TYPE value. Syntax: SHOW MESSAGE TYPE <RESTART/LOG>");
        return kStatusBadValue;
    }
    if (!ctx.tool_level_dispatch) {
        respond("Error: specified process(es) not found in MIB");
        return kStatusNotInMib;
    }
    if (qetool::first_value(command, "TYPE", 31, &type) != kStatusAttributeMissing) {
        respond("Error: this command affects a process. Reenter command specifiying a process");
        return kStatusNoTarget;
    }
    bool with_text = false;
    std::string include;
    const int32_t include_status = qetool::first_value(command, "INCLUDE", 31, &include);
    if (include_status == 0) {
        // INCLUDE must be a non-empty leading part of TEXT: "T" and "TEX" pass, "TEXTS" fails.
        if (!include.empty() && std::string("TEXT").compare(0, include.size(), include) == 0) {
            with_text = true;
        } else {
            respond("Error: bad INCLUDE value. Syntax: SHOW MESSAGES [INCLUDE TEXT]");
            return kStatusInvalidArgument;
        }
    } else if (include_status != kStatusAttributeMissing) {
        respond(format_text("Error:(%i) occured during parse of INCLUDE", include_status));
        return include_status;
    }
    std::string identity;
    const int32_t identity_status = qetool::first_value(command, "IDENTITY", 31, &identity);
    // A value starting with a digit or sign is a message number: its one definition is shown and
    // -1 returned. Otherwise every definition msg_find_next_symbol matches is shown in turn, index
    // carrying the search position from call to call until a code of 0 ends it.
    if (identity_status == 0) {
        respond("");
        if (!identity.empty() &&
            (std::isdigit(static_cast<unsigned char>(identity[0])) || identity[0] == '-' || identity[0] == '+')) {
            respond_definition(qetool::number_of(identity.c_str()));
            return kIdentityNumberShown;
        }
        int32_t index = 1;
        bool any = false;
        for (;;) {
            const int32_t code = msg_find_next_symbol(identity.c_str(), &index);
            if (code == 0) break;
            respond_definition(code);
            any = true;
        }
        if (!any) respond("Couldn't translate message identity " + identity);
        return kStatusBadValue;
    }
    if (identity_status != kStatusAttributeMissing) {
        respond(format_text("Error:(%i) occured during parse of IDENTITY", identity_status));
        return identity_status;
    }
    // Patrol mode omits the column headers; every occupied message slot is listed with its owner,
    // slot number, type name and segment, and with INCLUDE TEXT its trimmed text or - when empty.
    if (!qetool::patrol_mode()) {
        respond("process              | message");
        respond("slot name            | slot type     segment");
        respond("---- --------------- | ---- -------- -------");
    }
    const mib::MibView& view = mib::current_view();
    const int32_t slots = view.valid() ? view.counts().messages : 0;
    const bool zep = command_flags().zep_command;
    for (int32_t i = 1; i <= slots; ++i) {
        CMibMessageSlot* slot = view.message_slot(i);
        int32_t segment = 0, id = 0, type_code = 0;
        if (!slot->Get(&segment, &id, &type_code)) continue;
        // Serving the agent program, this listing's own lines are stored as
        // responses to its command: they are not listed.
        if (zep && type_code == op_responsemsg && id == cmdenv::response_id()) continue;
        std::string process = "Unknown process";
        // Owner ids of zero or below, slots without a record and free records all show as Unknown
        // process; a positive record instance is appended after a blank.
        CMibProcess* owner = id > 0 ? qetool::record_of(kCurrentMibIndex, id) : nullptr;
        if (owner != nullptr && !owner->IsFree()) {
            process = owner->GetName();
            if (owner->instance_ > 0) process += " " + std::to_string(owner->instance_);
        }
        std::string line =
            format_text("%4i %-15s   %4i %-8s %7i", id, process.c_str(), i, message_type_name(type_code), segment);
        if (with_text) {
            std::string text = trim_right(slot->GetText(false), " \t\n\v\r");
            line += " " + (text.empty() ? std::string("-") : text);
        }
        respond(line);
    }
    return 0;
}

// ---- SHOW CONFIGURATION and REFRESH ----------------------------------------------

int32_t show_configuration(cmd_command_t* command) {
    // IDENTITY is required. For a selected process the request is sent once without retry, a busy
    // process is reported, and the tool then waits up to the command wait time for the command's
    // end. Without a process, every MIB variable the configuration cache matches is listed, index
    // starting at -1 and advanced by each call; when none match, the environment is tried through
    // qe_getconfig and its failure status is returned.
    ToolCommandContext& ctx = tool_context();
    std::string identity;
    const int32_t status = qetool::first_value(command, "IDENTITY", 63, &identity);
    if (status == kStatusAttributeMissing) {
        respond("IDENTITY attribute missing in command");
        return kStatusAttributeMissing;
    }
    if (status != 0) {
        respond(format_text("Error:(%i) occured during parse of IDENTITY", status));
        return status;
    }
    if (ctx.current_slot != 0) {
        const std::string text = "-module qev_config SHOW " + identity;
        const int32_t sent = send_to_process(kCurrentMibIndex, ctx.current_slot, text.c_str(), false, false);
        if (sent == kStatusBusy) {
            respond("Error: couldn't send command to process, due to busy!");
            return kStatusBusy;
        }
        int32_t command_status = 0;
        return process_wait(ctx.current_slot, true, &command_status, false, 0, true, ctx.command_wait_seconds, 0);
    }
    int32_t index = -1;
    bool any = false;
    for (;;) {
        std::string name;
        const std::optional<std::string> value = config_cache().FindNextMibVariable(identity, &name, &index);
        if (!value) break;
        respond(name + "=" + *value);
        any = true;
    }
    if (any) return 0;
    char value[512] = "";
    const int32_t looked_up = qe_getconfig(identity.c_str(), nullptr, value, sizeof value);
    if (looked_up == 0) {
        respond(identity + "=" + value + "[environment variable]");
        return 0;
    }
    respond("Error: variable [" + identity + "] does not exist even as environment variable");
    return looked_up;
}

int32_t refresh_messages(cmd_command_t*) {
    if (const int32_t refused = refused_with_record(tool_context())) return refused;
    // Reloads message definitions into the process's own MIB from the directories
    // mib_message_directories names, returning the reload status.
    const std::string files = mib_message_directories();
    qetool::trace(qev_trace_commands, "Try to read message files from " + files);
    return mib_reload_message_definitions(kOwnMib, files.c_str());
}

int32_t refresh_configuration(cmd_command_t*) {
    if (const int32_t refused = refused_with_record(tool_context())) return refused;
    // The own MIB stays locked while the configuration files are read and is released when lock
    // goes out of scope at return.
    CQEVMIBLock lock(kOwnMib, __FILE__, __LINE__);
    return op_read_config_files(kOwnMib);
}
