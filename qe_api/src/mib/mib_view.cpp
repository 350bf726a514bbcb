// Checked view of a MIB (see mib_view.h).
#include "mib/mib_view.h"

#include <cstdint>
#include <cstring>

namespace mib {

namespace {

// The reason is stored only when the caller asked for one.
int32_t fail(const char** why, const char* reason, int32_t status) {
    if (why) *why = reason;
    return status;
}

// A negative count is refused before total_size uses it.
bool plausible_counts(const MibCounts& c) {
    return c.subsystems >= 0 && c.processes >= 0 && c.parameters >= 0 && c.messages >= 0 && c.definitions >= 0 &&
           c.registers >= 0 && c.config_size >= 0;
}

}  // namespace

// Checks run in order of cost and dependence: the mapping must cover the group table and header
// before anything is read. Both are read into local copies, so the values cannot change between
// checks.
int32_t MibView::Peek(const void* base, size_t mapped, MibCounts* counts, int32_t* total, int32_t* created,
                      const char** why) {
    if (base == nullptr || mapped < static_cast<size_t>(kMibGroupTableSize + kMibHeaderSize))
        return fail(why, "too small", kOpenCorrupt);
    // Parameter records hold 64-bit fields that move by atomic operations.
    if (reinterpret_cast<uintptr_t>(base) % alignof(int64_t) != 0)
        return fail(why, "incorrect alignment of MIB pointer", kOpenCorrupt);
    MibGroupTable table;
    std::memcpy(&table, base, sizeof(table));
    // The header group must follow the group table directly and hold exactly one record.
    if (table.groups[kMibGroupHeader].offset != kMibGroupTableSize || table.groups[kMibGroupHeader].count != 1)
        return fail(why, "incorrect attributes of Node_group", kOpenCorrupt);
    CMibHeader header;
    std::memcpy(&header, static_cast<const char*>(base) + kMibGroupTableSize, sizeof(header));
    // Magic is checked before the sizes, so a MIB that Build laid out but Init has not finished
    // reports kOpenNoMagic rather than kOpenCorrupt.
    if (!header.HasMagic()) return fail(why, "no magic", kOpenNoMagic);
    if (header.header_size_ != kMibHeaderSize || header.register_size_ != kMibRegisterSize ||
        header.subsystem_size_ != kMibSubsystemSize || header.process_size_ != kMibProcessSize ||
        header.parameter_size_ != kMibParameterSize || header.definition_size_ != kMibMessageDefinitionSize ||
        header.message_slot_size_ != kMibMessageSlotSize)
        return fail(why, "record sizes of another layout", kOpenCorrupt);
    MibCounts c = header.GetSizes();
    int64_t expected = total_size(c);
    // The size implied by the counts must equal the size the header states and stay within
    // kMibMaxSize.
    if (!plausible_counts(c) || expected < 0 || expected > kMibMaxSize || expected != header.total_size_)
        return fail(why, "impossible sizes in header", kOpenCorrupt);
    // Rebuilding the table from the counts and comparing it byte for byte checks every group's
    // offset and count at once.
    MibGroupTable want = build_group_table(c);
    if (std::memcmp(&want, &table, sizeof(want)) != 0)
        return fail(why, "group table does not match the header", kOpenCorrupt);
    if (counts) *counts = c;
    if (total) *total = header.total_size_;
    if (created) *created = header.created_;
    return 0;
}

// The view's size is the MIB's total size, not the mapping's size. Its groups are rebuilt from the
// counts rather than taken from shared memory.
int32_t MibView::Open(void* base, size_t mapped, MibView* out, const char** why) {
    MibCounts c;
    int32_t total = 0;
    int32_t status = Peek(base, mapped, &c, &total, nullptr, why);
    if (status != 0) return status;
    if (static_cast<size_t>(total) > mapped) return fail(why, "MIB larger than its section", kOpenCorrupt);
    MibView view;
    view.base_ = static_cast<char*>(base);
    view.size_ = static_cast<size_t>(total);
    view.counts_ = c;
    view.groups_ = build_group_table(c);
    *out = view;
    return 0;
}

// Nothing is validated here: the block must be zero-filled and at least total_size(c) bytes.
// Records are reached through the view's own table, so the loops work before the header is
// complete.
MibView MibView::Build(void* base, const MibCounts& c) {
    MibView view;
    view.base_ = static_cast<char*>(base);
    view.size_ = static_cast<size_t>(total_size(c));
    view.counts_ = c;
    view.groups_ = build_group_table(c);
    std::memcpy(base, &view.groups_, sizeof(view.groups_));
    view.header()->Reset();
    for (int32_t i = 1; i <= c.processes; ++i) view.process(i)->Construct();
    for (int32_t i = 1; i <= c.subsystems; ++i) view.subsystem(i)->Clear();
    for (int32_t i = 1; i <= c.registers; ++i) view.register_entry(i)->Construct();
    for (int32_t i = 1; i <= c.messages; ++i) view.message_slot(i)->Clear();
    for (int32_t i = 1; i <= c.definitions; ++i) view.definition(i)->Clear();
    return view;
}

// Slots are 1-based. For example, slot 3 of a 160-byte group lies at base + 8 * group + the
// group's offset + 320. Null when there is no base or the slot lies outside the group.
void* MibView::Record(int group, int32_t slot, int32_t record_size) const {
    if (base_ == nullptr || !groups_.groups[group].IsValidSlot(slot)) return nullptr;
    return base_ + 8 * group + groups_.groups[group].offset +
           static_cast<size_t>(slot - 1) * static_cast<size_t>(record_size);
}

CMibHeader* MibView::header() const { return static_cast<CMibHeader*>(Record(kMibGroupHeader, 1, kMibHeaderSize)); }
CMibProcess* MibView::process(int32_t slot) const {
    return static_cast<CMibProcess*>(Record(kMibGroupProcesses, slot, kMibProcessSize));
}
CMibSubsystem* MibView::subsystem(int32_t slot) const {
    return static_cast<CMibSubsystem*>(Record(kMibGroupSubsystems, slot, kMibSubsystemSize));
}
CMibRegisterEntry* MibView::register_entry(int32_t slot) const {
    return static_cast<CMibRegisterEntry*>(Record(kMibGroupRegister, slot, kMibRegisterSize));
}
CMibMessageSlot* MibView::message_slot(int32_t slot) const {
    return static_cast<CMibMessageSlot*>(Record(kMibGroupMessages, slot, kMibMessageSlotSize));
}
CMibMessageDefinition* MibView::definition(int32_t slot) const {
    return static_cast<CMibMessageDefinition*>(Record(kMibGroupDefinitions, slot, kMibMessageDefinitionSize));
}
void* MibView::parameter(int32_t slot) const { return Record(kMibGroupParameters, slot, kMibParameterSize); }
// The configuration area is a single record of config_size bytes.
char* MibView::config_area() const {
    if (base_ == nullptr) return nullptr;
    return static_cast<char*>(Record(kMibGroupConfiguration, 1, counts_.config_size));
}

}  // namespace mib
