// SHOW PARAMETERS and REPORT PARAMETERS of the command tool. Their line
// layouts are parsed by other programs and are kept exactly.
#include <cstdlib>
#include <cstring>
#include <string>

#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"
#include "mib/mib_manager.h"
#include "mib/mib_parameter.h"
#include "mib/mib_records.h"
#include "operator/tool_context.h"
#include "operator/tool_executors.h"
#include "operator/tool_process.h"

using qetool::format_text;
using qetool::respond;

namespace {

// Each name is nine characters wide, padded with a trailing space where needed, so the type column
// of the fixed-width layout stays aligned; any unlisted type shows as "Undefined".
const char* parameter_type_name(int32_t type) {
    switch (type) {
        case kParamMeanValue:
            return "MeanValue";
        case kParamNumberOf:
            return "NumberOf ";
        case kParamQuantity:
            return "Quantity ";
        default:
            return "Undefined";
    }
}

// The first value of the keyword, read with the given width limit; when first_value reports a
// non-zero status the fallback text is returned instead.
std::string attribute_or(const cmd_command_t* command, const char* keyword, size_t width, const char* fallback) {
    std::string value;
    if (qetool::first_value(command, keyword, width, &value) != 0) return fallback;
    return value;
}

// Name, and " " and the instance when above 0, of a record in use; else
// "Unknown process".
std::string process_text(const CMibProcess* record) {
    if (record == nullptr || record->IsFree()) return "Unknown process";
    std::string text = record->GetName();
    if (record->instance_ > 0) text += " " + std::to_string(record->instance_);
    return text;
}

// Parameter indices run from 1 to the view's parameter count, as the loops in this file use them.
CMibParameter* parameter_at(const mib::MibView& view, int32_t i) {
    return static_cast<CMibParameter*>(view.parameter(i));
}

// An invalid view counts as having no parameters, so every loop over it runs zero times.
int32_t parameter_count(const mib::MibView& view) { return view.valid() ? view.counts().parameters : 0; }

}  // namespace

int32_t show_parameters(cmd_command_t* command) {
    // HEADER and VERBOSE default to YES, DELIMITER to a single space and FORMAT to ROW; a FORMAT
    // beginning with "COL" in any case, such as "columns", switches to the column layout.
    const bool header = str_is_true(attribute_or(command, "HEADER", 31, "YES").c_str()) != 0;
    const bool verbose = str_is_true(attribute_or(command, "VERBOSE", 31, "YES").c_str()) != 0;
    const std::string delimiter = attribute_or(command, "DELIMITER", 9, " ");
    const std::string format = attribute_or(command, "FORMAT", 31, "ROW");
    if (format.size() >= 3 && strncasecmp(format.c_str(), "COL", 3) == 0)
        return show_parameters_columns(command, header, verbose, delimiter.c_str());

    // Slot 0 lists the parameters of all processes; any other slot keeps only parameters whose
    // owner, taken with or without its sign, is that slot.
    const int32_t current = tool_context().current_slot;
    // The fixed-width layout, with the dynamic-parameter text on its own line, is used only when
    // the delimiter is exactly one space; any other delimiter is placed between the fields
    // instead.
    const bool blank = delimiter == " ";
    const char* d = delimiter.c_str();
    if (header) {
        respond("process              | parameter");
        respond("slot name            | slot type      name                      value    ");
        respond("---- --------------- | ---- --------- ------------------------- ---------");
    }
    const mib::MibView& view = mib::current_view();
    const int32_t count = parameter_count(view);
    for (int32_t i = 1; i <= count; ++i) {
        const CMibParameter p = parameter_at(view, i)->Snapshot();
        if (p.type == kParamTypeFree) continue;
        // Owners may be negative; the absolute value is used both for the record lookup and for
        // the printed slot, so an owner of -5 passes the filter when the current slot is 5.
        const int32_t owner = std::abs(p.owner);
        if (current != 0 && p.owner != current && owner != current) continue;
        const CMibProcess* record = qetool::record_of(kCurrentMibIndex, owner);
        const std::string process = process_text(record);
        std::string dynamic;
        // Only class-instance records get the extra dynamic text, which holds the two texts and
        // the owner slot.
        if (record != nullptr && !record->IsFree() && record->IsClassInstance()) {
            const std::string text80 = record->GetText80();
            const std::string text256 = record->GetText256();
            if (blank)
                dynamic = format_text("%s (%s) - %d", text80.c_str(), text256.c_str(), record->GetOwnerSlot());
            else
                dynamic = format_text("%s%s%s%s%s%d", d, text256.c_str(), d, text80.c_str(), d, record->GetOwnerSlot());
        }
        const std::string name = p.GetName();
        if (!verbose) {
            // The short form is one line of name, delimiter and value, for example "LOAD 42".
            respond(name + delimiter + std::to_string(p.value));
        } else if (blank) {
            respond(format_text("%4i %-15s   %4i %-9s %-26s %8i", owner, process.c_str(), i,
                                parameter_type_name(p.type), name.c_str(), p.value));
            if (!dynamic.empty()) respond("      Dynamic par: " + dynamic);
        } else {
            // The dynamic text already begins with the delimiter, so it is appended straight after
            // the value.
            respond(format_text("%4i%s%-15s  %s%4i%s%-9s%s%-26s%s%8i%s", owner, d, process.c_str(), d, i, d,
                                parameter_type_name(p.type), d, name.c_str(), d, p.value, dynamic.c_str()));
        }
    }
    return 0;
}

int32_t show_parameters_columns(cmd_command_t*, bool header, bool verbose, const char* delimiter) {
    ToolCommandContext& ctx = tool_context();
    // At tool level the command has no process to act on, so it is refused and further processing
    // is stopped.
    if (ctx.tool_level_dispatch) {
        respond("Error: this command affects a process, prefix it with process to affect");
        ctx.stop = true;
        return kStatusNoTarget;
    }
    const std::string d = delimiter != nullptr ? delimiter : " ";
    std::string names;
    std::string values;
    const CMibProcess* record = qetool::record_of(kCurrentMibIndex, ctx.current_slot);
    const mib::MibView& view = mib::current_view();
    // A missing or free record for the current slot makes the count 0, so nothing is printed and
    // the result is still 0.
    const int32_t count = record != nullptr && !record->IsFree() ? parameter_count(view) : 0;
    bool first = true;
    for (int32_t i = 1; i <= count; ++i) {
        const CMibParameter p = parameter_at(view, i)->Snapshot();
        // Unlike the row layout, only parameters whose owner equals the current slot exactly are
        // shown; negative owners are left out.
        if (p.type == kParamTypeFree || p.owner != ctx.current_slot) continue;
        // With VERBOSE, a leading PROCESS column holding the process text is added once, before
        // the first parameter is appended.
        if (first && verbose) {
            values = process_text(record);
            names = "PROCESS";
        }
        first = false;
        if (!names.empty()) names += d;
        names += p.GetName();
        if (!values.empty()) values += d;
        values += std::to_string(p.value);
    }
    if (header && !names.empty()) respond(names);
    if (!values.empty()) respond(values);
    return 0;
}

namespace {

// Carries the NODE value through the void pointer to the report callback.
struct ReportContext {
    std::string node;
};

// Called once for each value a parameter reports; a missing, free or unnamed owner record is
// logged and skipped, and so is a record for which no object path is found.
void report_parameter_line(int64_t value, const char* name, int32_t owner_slot, void* context) {
    const ReportContext* report = static_cast<const ReportContext*>(context);
    const int32_t slot = std::abs(owner_slot);
    const CMibProcess* record = qetool::record_of(kCurrentMibIndex, slot);
    if (record == nullptr || record->IsFree() || record->GetName().empty()) {
        op_log('L', 0, "prm_cb(): Null process name returned for process in slot %i", slot);
        return;
    }
    std::string path;
    if (!qetool::object_path(record, report->node, true, &path)) return;
    respond(path + "/" + (name != nullptr ? name : "") + "/value   " + std::to_string(value));
}

}  // namespace

int32_t report_parameters(cmd_command_t* command) {
    const std::string include = attribute_or(command, "INCLUDE", 31, "CHANGES");
    // INCLUDE=ALL in any case sets force for every parameter; any other value, CHANGES by default,
    // passes force as false to ReportValues.
    const bool force = strcasecmp(include.c_str(), "ALL") == 0;
    ReportContext context;
    qetool::first_value(command, "NODE", 63, &context.node);
    const mib::MibView& view = mib::current_view();
    const int32_t count = parameter_count(view);
    for (int32_t i = 1; i <= count; ++i) {
        CMibParameter* p = parameter_at(view, i);
        if (p->GetType() == kParamTypeFree) continue;
        p->ReportValues(report_parameter_line, &context, force);
    }
    return 0;
}
