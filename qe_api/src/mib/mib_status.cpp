// Status codes and message-definition lookups (see mib_status.h).
#include "mib/mib_status.h"

#include <cstdio>
#include <cstring>

#include "drumvelle_common/str_util.h"
#include "mib/mib_manager.h"
#include "gen_op_api.h"
#include "qe_api.h"

namespace mib {

// Binary search over definition slots 1 to the definition count, so a code is found only when the
// definitions are sorted by ascending code with any empty records after them. The loop narrows
// while the bounds are at least two apart; with a single definition the loop is skipped and only
// slot 1 is checked.
CMibMessageDefinition* find_definition(const MibView& view, int32_t code) {
    if (!view.valid()) return nullptr;
    int32_t lower = 1;
    int32_t upper = view.counts().definitions;
    if (upper < 1) return nullptr;
    auto matches = [&](int32_t slot) {
        CMibMessageDefinition* d = view.definition(slot);
        return d != nullptr && d->code_ == code && d->IsDefinition() ? d : nullptr;
    };
    while (upper - lower >= 2) {
        int32_t middle = lower + (upper - lower) / 2;
        CMibMessageDefinition* d = view.definition(middle);
        if (d->code_ == code && d->IsDefinition()) return d;
        // A record that is not a definition counts as above every code, so empty records at the
        // end push the search down.
        if (d->code_ >= code || !d->IsDefinition())
            upper = middle;
        else
            lower = middle;
    }
    // The loop leaves the bounds adjacent or equal, and either one may hold the code, so both are
    // checked.
    if (CMibMessageDefinition* d = matches(upper)) return d;
    return matches(lower);
}

// Linear scan that returns the code of the first definition whose symbol equals the text exactly;
// -1 when there is none, no MIB, or a null symbol.
int32_t find_code(const MibView& view, const char* symbol) {
    if (symbol == nullptr || !view.valid()) return -1;
    for (int32_t i = 1; i <= view.counts().definitions; ++i) {
        CMibMessageDefinition* d = view.definition(i);
        if (d->Symbol() == symbol) return d->code_;
    }
    return -1;
}

// Empty for code 0 or a code with no definition. Otherwise the first non-empty subsystem whose
// low..high range holds the code's magnitude wins, and failing that the symbol's text before its
// first underscore, so "ABC_XYZ" gives "ABC" and a symbol with no underscore gives nothing.
std::string subsystem_of(const MibView& view, int32_t code) {
    if (code == 0) return std::string();
    CMibMessageDefinition* d = find_definition(view, code);
    if (d == nullptr) return std::string();
    // The magnitude is taken in 64 bits, so negating the lowest int32_t cannot overflow.
    const int64_t magnitude = code < 0 ? -int64_t{code} : int64_t{code};
    for (int32_t i = 1; i <= view.counts().subsystems; ++i) {
        CMibSubsystem* s = view.subsystem(i);
        if (s->low_ <= magnitude && magnitude <= s->high_ && !s->IsEmpty()) return s->Name();
    }
    std::string symbol = d->Symbol();
    size_t underscore = symbol.find('_');
    if (underscore == std::string::npos) return std::string();
    return symbol.substr(0, underscore);
}

// Resumable scan: *index is the 1-based slot to start from. A match sets it past that slot and
// returns the code. Running off the end sets it to -1 and returns 0, so a further call stops at
// once. An index out of range returns 0 and leaves *index unchanged.
int32_t find_next_symbol(const MibView& view, const char* pattern, int32_t* index) {
    if (index == nullptr || pattern == nullptr || !view.valid()) return 0;
    const int32_t count = view.counts().definitions;
    if (*index < 1 || *index > count) return 0;
    for (int32_t i = *index; i <= count; ++i) {
        CMibMessageDefinition* d = view.definition(i);
        std::string symbol = d->Symbol();
        if (str_match_wildcard(symbol.c_str(), static_cast<int>(symbol.size()), pattern,
                               static_cast<int>(std::strlen(pattern)))) {
            *index = i + 1;
            return d->code_;
        }
    }
    *index = -1;
    return 0;
}

}  // namespace mib

CMibMessageDefinition* msg_find_definition(int32_t code) { return mib::find_definition(mib::current_view(), code); }

int32_t msg_find_next_symbol(const char* pattern, int32_t* index) {
    return mib::find_next_symbol(mib::current_view(), pattern, index);
}

namespace {

// Copies at most size - 1 characters and terminates (nothing for size 0).
void copy_bounded(char* buffer, int32_t size, const std::string& text) {
    // snprintf cuts longer text at size - 1 characters.
    if (buffer == nullptr || size <= 0) return;
    std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
}

// Not per thread like the symbol buffer: each call of the matching function overwrites its buffer.
char g_msgsubsys_buffer[1024];
char g_gen_subsys_buffer[1024];
thread_local char t_symbol_buffer[CMibMessageDefinition::kMaxSymbol + 1];

}  // namespace

extern "C" {

// Code 0 is I. A negative code is W when odd and E when even. A positive odd code is I. A positive
// even code is W when divisible by 8, E when 2 above a multiple of 8, and F otherwise. For
// example, 16 gives W, 10 gives E, 4 gives F and -3 gives W.
int qe_msgsev(int32_t code) {
    if (code == 0) return 'I';
    if (code < 0) return (code & 1) ? 'W' : 'E';
    if (code & 1) return 'I';
    if (code % 8 == 0) return 'W';
    if (code % 8 == 2) return 'E';
    return 'F';
}

int gen_msg_severity(int32_t code) { return qe_msgsev(code); }

// The buffer is cleared first, so every path leaves it terminated. Codes 0 and -2 give empty text
// and 0. Without a buffer, the result only tells whether a definition exists. An unknown code
// writes a fallback sentence and returns -1.
int32_t qe_msgtext(int32_t code, char* buffer, int32_t size) {
    const bool has_buffer = buffer != nullptr && size > 0;
    if (has_buffer) buffer[0] = '\0';
    if (code == 0 || code == -2) return 0;
    CMibMessageDefinition* d = msg_find_definition(code);
    if (!has_buffer) return d != nullptr ? 0 : -1;
    if (d != nullptr) {
        copy_bounded(buffer, size, d->Text());
        return 0;
    }
    char text[64];
    std::snprintf(text, sizeof(text), "No message found for status code %d", code);
    copy_bounded(buffer, size, text);
    return -1;
}

int32_t gen_getmsg(int32_t code, char* buffer, int32_t size) { return qe_msgtext(code, buffer, size); }

// The symbol is copied out of the MIB (with its field's bound) into a
// per-thread buffer, valid until the thread's next call.
const char* qe_msgid(int32_t code) {
    if (code == 0) return nullptr;
    CMibMessageDefinition* d = msg_find_definition(code);
    if (d == nullptr) return nullptr;
    copy_bounded(t_symbol_buffer, sizeof(t_symbol_buffer), d->Symbol());
    return t_symbol_buffer;
}

const char* gen_msg_symbol(int32_t code) { return qe_msgid(code); }

int32_t qe_msgcode(const char* symbol) { return mib::find_code(mib::current_view(), symbol); }

// Always 0, even when the subsystem text is empty.
int32_t qe_msgsubsys2(int32_t code, char* buffer, int32_t size) {
    copy_bounded(buffer, size, mib::subsystem_of(mib::current_view(), code));
    return 0;
}

char* qe_msgsubsys(int32_t code) {
    qe_msgsubsys2(code, g_msgsubsys_buffer, sizeof(g_msgsubsys_buffer));
    return g_msgsubsys_buffer;
}

char* gen_msg_subsys(int32_t code) {
    qe_msgsubsys2(code, g_gen_subsys_buffer, sizeof(g_gen_subsys_buffer));
    return g_gen_subsys_buffer;
}

const char* gen_msg_explanation(void) { return "Explanation not accessible!"; }
const char* gen_msg_action(void) { return "Action not accessible!"; }

}  // extern "C"
