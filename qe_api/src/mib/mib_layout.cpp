// Header, subsystem, definition and slot records, and the group table.
#include "mib/mib_layout.h"

#include <cstring>
#include <ctime>

#include "drumvelle_common/status_codes.h"

namespace mib {

// Returns -1 when any count is negative. The sum is taken in 64 bits, so the result can exceed the
// 32-bit range.
int64_t total_size(const MibCounts& c) {
    if (c.subsystems < 0 || c.processes < 0 || c.parameters < 0 || c.messages < 0 || c.definitions < 0 ||
        c.registers < 0 || c.config_size < 0)
        return -1;
    return int64_t{kMibGroupTableSize} + kMibHeaderSize + int64_t{kMibParameterSize} * c.parameters +
           int64_t{kMibProcessSize} * c.processes + int64_t{kMibSubsystemSize} * c.subsystems +
           int64_t{kMibRegisterSize} * c.registers + int64_t{kMibMessageSlotSize} * c.messages +
           int64_t{kMibMessageDefinitionSize} * c.definitions + c.config_size;
}

// The groups follow a fixed order: header, parameters, processes, subsystems, registers, messages,
// definitions and config. The header and config groups each have a count of 1, and config's record
// size is config_size.
MibGroupTable build_group_table(const MibCounts& c) {
    // Start of each area from the start of the MIB, then made relative to the
    // address of its own group entry.
    const int64_t counts[kMibGroupCount] = {1,           c.parameters, c.processes,   c.subsystems,
                                            c.registers, c.messages,   c.definitions, 1};
    const int64_t sizes[kMibGroupCount] = {
        kMibHeaderSize,   kMibParameterSize,   kMibProcessSize,           kMibSubsystemSize,
        kMibRegisterSize, kMibMessageSlotSize, kMibMessageDefinitionSize, c.config_size};
    MibGroupTable table{};
    int64_t start = kMibGroupTableSize;
    for (int i = 0; i < kMibGroupCount; ++i) {
        // Each group entry is taken as 8 bytes, so entry i stores its area's start minus 8*i. For
        // example, the parameters area begins at kMibGroupTableSize + kMibHeaderSize and is stored
        // as that value minus 8.
        table.groups[i].offset = static_cast<int32_t>(start - 8 * i);
        table.groups[i].count = static_cast<int32_t>(counts[i]);
        start += counts[i] * sizes[i];
    }
    return table;
}

}  // namespace mib

void CMibHeader::Reset() {
    magic_ = 0;
    created_ = 0;
    subsystem_count_ = process_count_ = parameter_count_ = 0;
    message_count_ = definition_count_ = register_count_ = 0;
    register_size_ = header_size_ = subsystem_size_ = process_size_ = 0;
    parameter_size_ = definition_size_ = message_slot_size_ = 0;
    config_size_ = 0;
    total_size_ = 0;
    // Both gates start at -1, meaning no events of that kind are admitted until EnableEvents.
    event_gate_ = -1;
    start_gate_ = -1;
    reserved20_.Assign(nullptr);
    reserved16_.Assign(nullptr);
    reserved8_.Assign(nullptr);
    reserved4_.Assign(nullptr);
    reserved2_.Assign(nullptr);
    reserved1a_.Assign(nullptr);
    reserved1b_.Assign(nullptr);
    mm_suffix_.Assign(nullptr);
    domain_prefix_.Assign(nullptr);
}

// Gates, mm suffix and domain prefix are not touched here. created_ is the current time cut to 32
// bits, and magic_ is written after every other field.
void CMibHeader::Init(const MibCounts& c, int32_t total_size) {
    subsystem_count_ = c.subsystems;
    process_count_ = c.processes;
    parameter_count_ = c.parameters;
    message_count_ = c.messages;
    definition_count_ = c.definitions;
    register_count_ = c.registers;
    register_size_ = kMibRegisterSize;
    header_size_ = kMibHeaderSize;
    subsystem_size_ = kMibSubsystemSize;
    process_size_ = kMibProcessSize;
    parameter_size_ = kMibParameterSize;
    definition_size_ = kMibMessageDefinitionSize;
    message_slot_size_ = kMibMessageSlotSize;
    config_size_ = c.config_size;
    total_size_ = total_size;
    created_ = static_cast<int32_t>(std::time(nullptr));
    magic_ = kMibMagic;
}

MibCounts CMibHeader::GetSizes() const {
    MibCounts c;
    c.subsystems = subsystem_count_;
    c.processes = process_count_;
    c.parameters = parameter_count_;
    c.messages = message_count_;
    c.definitions = definition_count_;
    c.registers = register_count_;
    c.config_size = config_size_;
    return c;
}

void CMibHeader::SetMmSuffix(const char* text) { mm_suffix_.Assign(text); }
void CMibHeader::SetDomainPrefix(const char* text) { domain_prefix_.Assign(text); }
std::string CMibHeader::GetMmSuffix() const { return mib::field_text(mm_suffix_); }
std::string CMibHeader::GetDomainPrefix() const { return mib::field_text(domain_prefix_); }

int32_t* CMibHeader::Gate(int32_t type) {
    // Waiting messages share the gate of event messages.
    if (type == op_eventmsg || type == op_waitingmsg) return &event_gate_;
    if (type == op_startmsg) return &start_gate_;
    return nullptr;
}

// A type with no gate returns 0, and a disabled gate returns its own negative value. Otherwise the
// count rises by one up to `limit`, and after that kStatusGateOverflow is returned. With limit 3,
// three admissions return 1, 2 and 3, and the fourth overflows.
int32_t CMibHeader::AdmitEvent(int32_t type, int32_t limit) {
    int32_t* gate = Gate(type);
    if (gate == nullptr) return 0;
    if (*gate < 0) return *gate;
    if (*gate >= limit) return kStatusGateOverflow;
    return ++*gate;
}

void CMibHeader::ResetEventCount(int32_t type) {
    int32_t* gate = Gate(type);
    // Only an enabled gate is reset; a disabled one stays disabled.
    if (gate != nullptr && *gate >= 0) *gate = 0;
}

void CMibHeader::ForgetEvents(int32_t type, int32_t removed) {
    int32_t* gate = Gate(type);
    // The count drops by `removed` and stops at 0: a count of 5 with 2 removed leaves 3, and with
    // 7 removed it leaves 0. Disabled or empty gates are left alone.
    if (gate == nullptr || *gate <= 0 || removed <= 0) return;
    *gate = removed >= *gate ? 0 : *gate - removed;
}

bool CMibHeader::EventsEnabled(int32_t type) const {
    if (type == op_eventmsg) return event_gate_ >= 0;
    if (type == op_startmsg) return start_gate_ >= 0;
    return false;
}

void CMibHeader::EnableEvents(int32_t type) {
    int32_t* gate = Gate(type);
    // Only the exact value -1 enables; any other negative value stays as it is.
    if (gate != nullptr && *gate == -1) *gate = 0;
}

void CMibHeader::DisableEvents(int32_t type) {
    int32_t* gate = Gate(type);
    if (gate != nullptr && *gate >= 0) *gate = -1;
}

void CMibSubsystem::Clear() {
    low_ = high_ = 0;
    name_.Assign(nullptr);
    reserved6_.Assign(nullptr);
    reserved3_.Assign(nullptr);
    reserved18_.Assign(nullptr);
    reserved_byte_ = ' ';
}

void CMibMessageDefinition::Clear() { Set("", 0, ""); }

void CMibMessageDefinition::Set(const char* symbol, int32_t code, const char* text) {
    // The whole record is zeroed first. strncpy then fills at most kMaxSymbol and kMaxText bytes,
    // so a text of full length has no terminating NUL inside its field; Symbol and Text read it
    // with strnlen for that reason.
    std::memset(this, 0, sizeof(*this));
    std::strncpy(symbol_, symbol ? symbol : "", kMaxSymbol);
    code_ = code;
    std::strncpy(text_, text ? text : "", kMaxText);
}

std::string CMibMessageDefinition::Symbol() const { return std::string(symbol_, strnlen(symbol_, kMaxSymbol)); }

std::string CMibMessageDefinition::Text() const { return std::string(text_, strnlen(text_, kMaxText)); }

// The outputs are filled even for a free slot; the return value reports whether the slot is in
// use.
bool CMibMessageSlot::Get(int32_t* segment, int32_t* id, int32_t* type) const {
    if (segment) *segment = segment_;
    if (id) *id = id_;
    if (type) *type = type_;
    return !IsFree();
}

int32_t CMibHeader::MessageTop(int32_t slots) const {
    int32_t pair[2];
    std::memcpy(pair, reserved16_.Data(), sizeof pair);
    // The top is stored together with its bitwise complement, so top 7 is kept as {7, ~7}. A pair
    // that fails this check, or a top outside 0..slots, reads as -1.
    if (pair[1] != ~pair[0] || pair[0] < 0 || pair[0] > slots) return -1;
    return pair[0];
}

void CMibHeader::SetMessageTop(int32_t top) {
    const int32_t pair[2] = {top, ~top};
    std::memcpy(reserved16_.Data(), pair, sizeof pair);
}

int32_t CMibHeader::EventReader() const {
    int32_t pair[2];
    std::memcpy(pair, reserved8_.Data(), sizeof pair);
    // It uses the same complement check as the message top. A failed check or a pid of 0 or below
    // gives 0, meaning no reader is registered.
    if (pair[1] != ~pair[0] || pair[0] <= 0) return 0;
    return pair[0];
}

void CMibHeader::SetEventReader(int32_t pid) {
    const int32_t pair[2] = {pid, ~pid};
    std::memcpy(reserved8_.Data(), pair, sizeof pair);
}

std::string CMibMessageSlot::GetText(bool clear) {
    // The full field width is returned, including the blank padding.
    std::string text(text_.Data(), kTextWidth);
    if (clear) Clear();
    return text;
}

size_t CMibMessageSlot::WriteSegment(int32_t segment, int32_t id, int32_t type, const char* text, size_t length,
                                     uint16_t command_tag) {
    // At most kTextWidth bytes are copied and the rest of the field is filled with blanks. The
    // returned count tells the caller how much of `text` this segment took, so it can continue
    // from there.
    size_t n = length < kTextWidth ? length : kTextWidth;
    segment_ = segment;
    id_ = id;
    // The type is stored in 16 bits.
    type_ = static_cast<int16_t>(type);
    command_tag_ = command_tag;
    std::memcpy(text_.Data(), text, n);
    std::memset(text_.Data() + n, ' ', kTextWidth - n);
    return n;
}

void CMibMessageSlot::Clear() {
    segment_ = id_ = 0;
    type_ = 0;
    command_tag_ = 0;
    text_.Assign(nullptr);
}
