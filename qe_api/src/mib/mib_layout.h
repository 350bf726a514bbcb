// Byte layout of a MIB in shared memory.
//
// A MIB is one shared section: a table of eight groups {offset, count}, the
// header, and the record areas (parameters, processes, subsystems, register,
// message slots, message definitions, configuration) one after the other.
// Every record is a fixed little-endian layout of 32-bit integers and
// blank-padded text fields; sizes and offsets are pinned below so that
// processes of any build agree on them. Nothing in the MIB is a pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "drumvelle_common/fixed_string.h"
#include "drumvelle_common/message_types.h"

// Record sizes of the groups.
inline constexpr int32_t kMibHeaderSize = 192;
inline constexpr int32_t kMibParameterSize = 112;
inline constexpr int32_t kMibProcessSize = 520;
inline constexpr int32_t kMibSubsystemSize = 40;
inline constexpr int32_t kMibRegisterSize = 160;
inline constexpr int32_t kMibMessageSlotSize = 104;
inline constexpr int32_t kMibMessageDefinitionSize = 296;
inline constexpr int32_t kMibGroupTableSize = 64;
inline constexpr int32_t kMibMagic = 19901871;  // 0x012FADAF
// Largest MIB this build creates or accepts.
inline constexpr int64_t kMibMaxSize = int64_t{1} << 30;

// Group numbers of the group table, in layout order.
enum MibGroupIndex : int {
    kMibGroupHeader = 0,
    kMibGroupParameters = 1,
    kMibGroupProcesses = 2,
    kMibGroupSubsystems = 3,
    kMibGroupRegister = 4,
    kMibGroupMessages = 5,
    kMibGroupDefinitions = 6,
    kMibGroupConfiguration = 7,
    kMibGroupCount = 8
};

namespace mib {

// A text field of the MIB as a trimmed text.
template <size_t N>
std::string field_text(const FixedString<N>& field) {
    std::unique_ptr<char[]> text = field.ToCString(kFixedTrim);
    return text ? std::string(text.get()) : std::string();
}

}  // namespace mib

// One entry of the group table. The offset counts from the entry's own
// address to the first record of its area.
struct MibGroup {
    int32_t offset;
    int32_t count;
    bool IsValidSlot(int32_t slot) const { return slot >= 1 && slot <= count; }
};
static_assert(sizeof(MibGroup) == 8);

struct MibGroupTable {
    MibGroup groups[kMibGroupCount];
};
static_assert(sizeof(MibGroupTable) == kMibGroupTableSize);

// The counts and the configuration size a MIB is built from.
struct MibCounts {
    int32_t subsystems = 0;   // S
    int32_t processes = 0;    // N
    int32_t parameters = 0;   // P
    int32_t messages = 0;     // M
    int32_t definitions = 0;  // D
    int32_t registers = 0;    // R
    int32_t config_size = 0;  // C, bytes
};

// Process slots at the end of the table beyond the configured count that
// only the command tool takes, so that an operator can always attach to give
// commands, even when application processes fill every configured slot.
constexpr int32_t kMibToolSlots = 2;

namespace mib {
// The slots (1 to this) that application processes and class instances take.
inline int32_t application_slots(const MibCounts& counts) {
    return counts.processes > kMibToolSlots ? counts.processes - kMibToolSlots : counts.processes;
}
// Total size in bytes, computed in 64 bits; -1 when a count is negative.
int64_t total_size(const MibCounts& counts);
// The group table a MIB of these counts has.
MibGroupTable build_group_table(const MibCounts& counts);
}  // namespace mib

// The MIB header (192 bytes at byte 64).
class CMibHeader {
  public:
    int32_t magic_;
    int32_t created_;
    int32_t subsystem_count_;
    int32_t process_count_;
    int32_t parameter_count_;
    int32_t message_count_;
    int32_t definition_count_;
    int32_t register_count_;
    int32_t register_size_;
    int32_t header_size_;
    int32_t subsystem_size_;
    int32_t process_size_;
    int32_t parameter_size_;
    int32_t definition_size_;
    int32_t message_slot_size_;
    int32_t config_size_;
    int32_t total_size_;
    int32_t event_gate_;
    int32_t start_gate_;
    FixedString<20> reserved20_;
    FixedString<16> reserved16_;
    FixedString<8> reserved8_;
    FixedString<4> reserved4_;
    FixedString<2> reserved2_;
    FixedString<1> reserved1a_;
    FixedString<1> reserved1b_;
    FixedString<32> mm_suffix_;
    FixedString<32> domain_prefix_;

    // Counts, gates and times 0 / closed, texts blank, no magic.
    void Reset();
    // Writes counts, record sizes, sizes, the magic and the creation time.
    void Init(const MibCounts& counts, int32_t total_size);
    bool HasMagic() const { return magic_ == kMibMagic; }
    MibCounts GetSizes() const;
    void SetMmSuffix(const char* text);
    void SetDomainPrefix(const char* text);
    std::string GetMmSuffix() const;
    std::string GetDomainPrefix() const;

    // Gates: type 3 and 4 use the event gate, 9 the start gate.
    int32_t AdmitEvent(int32_t type, int32_t limit);
    void ResetEventCount(int32_t type);
    // Gives back the count of `removed` messages of the type that were taken
    // out of the table unread, so that events no longer there do not hold the
    // gate shut; the count never goes below 0.
    void ForgetEvents(int32_t type, int32_t removed);
    bool EventsEnabled(int32_t type) const;
    void EnableEvents(int32_t type);
    void DisableEvents(int32_t type);

    // Highest message slot that may be in use (every slot above it is free),
    // kept with its complement in the first eight bytes of reserved16_ by
    // whoever stores a message, under the MIB's mutex. -1 when the pair does
    // not match or lies outside 0..slots: the caller then scans the table.
    int32_t MessageTop(int32_t slots) const;
    void SetMessageTop(int32_t top);

    // The pid of the process that reads this MIB's events and wants a wake
    // when the first event after its last read is stored, kept with its
    // complement in reserved8_ under the MIB's mutex; 0 when none is
    // registered or the pair does not match.
    int32_t EventReader() const;
    void SetEventReader(int32_t pid);

  private:
    int32_t* Gate(int32_t type);
};
static_assert(sizeof(CMibHeader) == kMibHeaderSize);
static_assert(offsetof(CMibHeader, magic_) == 0);
static_assert(offsetof(CMibHeader, created_) == 4);
static_assert(offsetof(CMibHeader, subsystem_count_) == 8);
static_assert(offsetof(CMibHeader, process_count_) == 12);
static_assert(offsetof(CMibHeader, parameter_count_) == 16);
static_assert(offsetof(CMibHeader, message_count_) == 20);
static_assert(offsetof(CMibHeader, definition_count_) == 24);
static_assert(offsetof(CMibHeader, register_count_) == 28);
static_assert(offsetof(CMibHeader, register_size_) == 32);
static_assert(offsetof(CMibHeader, header_size_) == 36);
static_assert(offsetof(CMibHeader, subsystem_size_) == 40);
static_assert(offsetof(CMibHeader, process_size_) == 44);
static_assert(offsetof(CMibHeader, parameter_size_) == 48);
static_assert(offsetof(CMibHeader, definition_size_) == 52);
static_assert(offsetof(CMibHeader, message_slot_size_) == 56);
static_assert(offsetof(CMibHeader, config_size_) == 60);
static_assert(offsetof(CMibHeader, total_size_) == 64);
static_assert(offsetof(CMibHeader, event_gate_) == 68);
static_assert(offsetof(CMibHeader, start_gate_) == 72);
static_assert(offsetof(CMibHeader, reserved20_) == 76);
static_assert(offsetof(CMibHeader, reserved16_) == 96);
static_assert(offsetof(CMibHeader, reserved8_) == 112);
static_assert(offsetof(CMibHeader, reserved4_) == 120);
static_assert(offsetof(CMibHeader, reserved2_) == 124);
static_assert(offsetof(CMibHeader, reserved1a_) == 126);
static_assert(offsetof(CMibHeader, reserved1b_) == 127);
static_assert(offsetof(CMibHeader, mm_suffix_) == 128);
static_assert(offsetof(CMibHeader, domain_prefix_) == 160);

// A subsystem definition: a name and a range of status-code magnitudes.
struct CMibSubsystem {
    int32_t low_;
    int32_t high_;
    FixedString<4> name_;
    FixedString<6> reserved6_;
    FixedString<3> reserved3_;
    FixedString<18> reserved18_;
    char reserved_byte_;

    void Clear();  // bounds 0, blank name and texts
    bool IsEmpty() const { return low_ == 0 && high_ == 0; }
    std::string Name() const { return mib::field_text(name_); }
};
static_assert(sizeof(CMibSubsystem) == kMibSubsystemSize);
static_assert(offsetof(CMibSubsystem, high_) == 4);
static_assert(offsetof(CMibSubsystem, name_) == 8);
static_assert(offsetof(CMibSubsystem, reserved6_) == 12);
static_assert(offsetof(CMibSubsystem, reserved3_) == 18);
static_assert(offsetof(CMibSubsystem, reserved18_) == 21);
static_assert(offsetof(CMibSubsystem, reserved_byte_) == 39);

// A message definition: symbol, status code, text (NUL-terminated within
// their fields).
struct CMibMessageDefinition {
    char symbol_[32];
    int32_t code_;
    char text_[260];

    static constexpr size_t kMaxSymbol = 30;
    static constexpr size_t kMaxText = 256;

    void Clear();
    void Set(const char* symbol, int32_t code, const char* text);
    bool IsDefinition() const { return symbol_[0] != '\0'; }
    // The texts, read with the field's bound.
    std::string Symbol() const;
    std::string Text() const;
};
static_assert(sizeof(CMibMessageDefinition) == kMibMessageDefinitionSize);
static_assert(offsetof(CMibMessageDefinition, code_) == 32);
static_assert(offsetof(CMibMessageDefinition, text_) == 36);

// One slot of the message table: one 92-character segment of a message.
// The type takes the low half of its little-endian word; the high half
// carries the tag of the command a response answers (0: none, and in
// every other message), so that a slot without a tag reads as the plain
// 32-bit type.
struct CMibMessageSlot {
    int32_t segment_;
    int32_t id_;
    int16_t type_;
    uint16_t command_tag_;
    FixedString<92> text_;

    static constexpr size_t kTextWidth = 92;

    bool IsFree() const { return type_ == op_nomessage; }
    bool Get(int32_t* segment, int32_t* id, int32_t* type) const;
    // The 92 characters as they stand; with clear, the slot is cleared.
    std::string GetText(bool clear);
    // Stores at most 92 characters of text (stopping at its end), blank
    // padded; returns how many characters were taken.
    size_t WriteSegment(int32_t segment, int32_t id, int32_t type, const char* text, size_t length,
                        uint16_t command_tag = 0);
    uint16_t CommandTag() const { return command_tag_; }
    void NegateSegment() { segment_ = -segment_; }
    void Clear();
};
static_assert(sizeof(CMibMessageSlot) == kMibMessageSlotSize);
static_assert(offsetof(CMibMessageSlot, id_) == 4);
static_assert(offsetof(CMibMessageSlot, type_) == 8);
static_assert(offsetof(CMibMessageSlot, command_tag_) == 10);
static_assert(offsetof(CMibMessageSlot, text_) == 12);
