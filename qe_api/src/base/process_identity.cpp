// Process identity, node record and name rules (see process_identity.h).
#include "base/process_identity.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "drumvelle_common/str_util.h"
#include "gen_op_api.h"

namespace qe {
namespace {

// Null or empty text clears both strings. Otherwise the value is cut to `max` characters and the
// upper form is taken from the cut value, so the two stay in step: max 4 and "abcdef" give "abcd"
// and "ABCD".
void assign_pair(const char* text, size_t max, std::string* value, std::string* upper_value) {
    if (text == nullptr || *text == '\0') {
        value->clear();
        upper_value->clear();
        return;
    }
    *value = std::string(text).substr(0, max);
    *upper_value = str_upper(*value);
}

// Bytes with the high bit set are refused even if the locale classes them as letters, so only
// ASCII letters and digits pass.
bool is_alnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 && (c & 0x80) == 0; }

}  // namespace

// Leaves command_thread_name and registration_attach as they are; every other field goes back to
// its starting value.
void CProcessIdentity::Reset() {
    current_slot = 0;
    response_id = 0;
    instance = 0;
    has_command_thread = false;
    subsystem.clear();
    subsystem_upper.clear();
    image_version.clear();
    given_name.clear();
    given_name_upper.clear();
    process_name.clear();
    process_name_upper.clear();
    instance_text.clear();
    copy_image = false;
}

void CProcessIdentity::SetGivenName(const char* text) { assign_pair(text, 15, &given_name, &given_name_upper); }

void CProcessIdentity::SetProcessName(const char* text) { assign_pair(text, 15, &process_name, &process_name_upper); }

void CProcessIdentity::SetSubsystem(const char* text) { assign_pair(text, 4, &subsystem, &subsystem_upper); }

// instance_text holds the decimal form of the number, e.g. 7 gives "7".
void CProcessIdentity::SetInstance(int32_t n) {
    instance = n;
    instance_text = std::to_string(n);
}

// Null counts as an empty name. A name over 32 characters is refused with -1, and the previous
// name is kept.
int32_t CProcessIdentity::SetCommandThreadName(const char* text) {
    std::string name = text != nullptr ? text : "";
    if (name.size() > 32) return -1;
    command_thread_name = name;
    return 0;
}

CProcessIdentity& process_identity() {
    static CProcessIdentity* identity = new CProcessIdentity();  // lives until the process ends
    return *identity;
}

// Heap-allocated and never deleted, the same pattern as process_identity(), so the record stays
// reachable for the whole life of the process.
NodeRecord& node_record() {
    static NodeRecord* node = new NodeRecord();
    return *node;
}

// The case is left unchanged. "nodeA.lan" gives "nodeA" and "host:2" gives "host". When there is
// no ':', find returns npos and the min keeps the full size.
std::string node_name_from_host(const std::string& host) {
    std::string name = host.substr(0, host.find('.'));
    name.resize(std::min(name.find(':'), name.size()));
    if (name.size() > 20) name.resize(20);
    return name;
}

// For example, application "APP", instance "1" and slot 3 give "APP_1_3".
std::string command_event_name(const std::string& application, const std::string& appl_instance, int32_t slot) {
    return application + "_" + appl_instance + "_" + std::to_string(slot);
}

// Cuts come first, then character stripping, so the stripped names can end up shorter than the
// limits. Without a subsystem, "ABC_REPORT" splits at its '_' into "ABC" and "REPORT". With
// subsystem "ABCD", a program "abcd_x" loses its matching prefix (any case) and leaves "x".
CheckedNames op_check_names(const char* program, const char* subsystem, bool log) {
    CheckedNames out;
    std::string p = program != nullptr ? program : "";
    std::string s = subsystem != nullptr ? subsystem : "";
    if (log) {
        if (s.size() > 4) op_log('W', 0, "QEV_INFOTRUNCATED - Subsystem name too long (max %i): %s", 4, s.c_str());
        if (p.size() > 15) op_log('W', 0, "QEV_INFOTRUNCATED - Program name too long (max %i): %s", 15, p.c_str());
    }

    std::string sub, part;
    if (!s.empty()) {
        sub = s.substr(0, 4);
        size_t underscore = sub.find('_');
        // A given subsystem is also cut at its own first '_', so "AB_C" becomes "AB".
        if (underscore != std::string::npos) sub.resize(underscore);
        if (p.size() > sub.size() && strncasecmp(p.c_str(), sub.c_str(), sub.size()) == 0 && p[sub.size()] == '_')
            part = p.substr(sub.size() + 1);
        else
            part = p;
        // 14 minus the subsystem length leaves room for the joining '_', which keeps the process
        // name at 15 characters or fewer.
        part = part.substr(0, 14 - sub.size());
    } else {
        size_t underscore = p.find('_');
        if (underscore != std::string::npos) {
            // A subsystem taken from the program name is at most 4 characters: "LONGER_X" gives
            // "LONG" and "X".
            size_t n = std::min<size_t>(underscore, 4);
            sub = p.substr(0, n);
            part = p.substr(underscore + 1).substr(0, 14 - n);
        } else {
            // Ten characters, because this path always ends with the 4-character "VOID" plus '_',
            // giving at most 15.
            part = p.substr(0, 10);
        }
    }
    // Also reached when the given subsystem starts with '_', since cutting at that underscore
    // empties it.
    if (sub.empty()) {
        sub = "VOID";
        part = part.substr(0, 14 - sub.size());
    }

    std::string stripped;
    for (char c : sub)
        if (is_alnum(c)) stripped += c;
    if (log && stripped != sub)
        op_log('W', 0, "Subsystem name %s stripped of characters; new name %s", sub.c_str(), stripped.c_str());
    sub = stripped;

    std::string program_part;
    for (char c : part) {
        if (c == ' ')
            program_part += '_';
        else if (is_alnum(c) || c == '_')
            program_part += c;
    }
    // Blanks turned into '_' do not count as stripped characters.
    if (log && program_part.size() != part.size())
        op_log('W', 0, "Program name %s stripped of characters; new name %s", part.c_str(), program_part.c_str());

    out.subsystem = sub;
    out.program_part = program_part;
    out.process_name = sub + "_" + program_part;
    // Only an empty program part makes the result fail. A subsystem emptied by stripping (e.g.
    // "##") still gives ok, with a process name that starts with '_'.
    out.ok = !program_part.empty();
    return out;
}

}  // namespace qe

extern "C" {

// These C entry points read the per-process singletons. The returned pointers come from c_str() of
// strings held there.
int32_t op_get_instance(void) { return qe::process_identity().instance; }

const char* op_get_program_name(void) { return qe::process_identity().process_name_upper.c_str(); }

const char* op_get_host_name(void) { return qe::node_record().node_name.c_str(); }

}  // extern "C"
