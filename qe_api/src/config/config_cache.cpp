// The configuration store: entry arrays, the MIB's configuration area and
// the ini-file reader.
#include "config/config_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/status.h"
#include "config/config_hooks.h"
#include "drumvelle_common/file_util.h"
#include "config/config_text.h"
#include "base/qev_trace.h"
#include "platform/file_io.h"

namespace {

// Maps an absent name to nullptr, which config_name_compare orders after every present name, so
// free entries sort to the end.
const char* opt_cstr(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

// read_config_line rejects any line longer than this; its buffer adds room for "\r\n" and the
// terminating NUL.
constexpr int32_t kMaxLineLength = 511;

}  // namespace

// A null name sorts after every non-null name and two nulls compare equal. This keeps free entries
// (no name) behind all used ones after Sort and in the binary searches.
int config_name_compare(const char* a, const char* b) {
    if (a == nullptr) return b == nullptr ? 0 : 1;
    if (b == nullptr) return -1;
    return std::strcmp(a, b);
}

// ---- ConfigEntryArray ------------------------------------------------------

ConfigEntryArray::ConfigEntryArray() : items_(kInitialCount) {}

// Growth step is a quarter of the current allocation, never below 1: with 20 entries allocated the
// step is 5.
int32_t ConfigEntryArray::Step() const { return std::max(allocated() / 4, 1); }

void ConfigEntryArray::GrowTo(int32_t count) {
    if (count > allocated()) items_.resize(static_cast<size_t>(count));
}

// Grows to the next multiple of the step above `index`: with 20 allocated and index 23 the step is
// 5, so the array becomes (23/5+1)*5 = 25 entries. The index must not be negative.
ConfigEntry& ConfigEntryArray::At(int32_t index) {
    if (index >= allocated()) {
        const int32_t step = Step();
        GrowTo((index / step + 1) * step);
    }
    return items_[static_cast<size_t>(index)];
}

// Unlike At, never grows; returns null outside the allocated range.
const ConfigEntry* ConfigEntryArray::Peek(int32_t index) const {
    if (index < 0 || index >= allocated()) return nullptr;
    return &items_[static_cast<size_t>(index)];
}

// The allocated size stays fixed apart from growth. When the last entry is in use, a step is added
// first, so the pop_back after the insert always drops a free entry and never a used one.
void ConfigEntryArray::InsertAt(int32_t index, ConfigEntry entry) {
    if (items_.empty() || !items_.back().is_free()) GrowTo(allocated() + Step());
    if (index >= allocated()) At(index);
    items_.insert(items_.begin() + index, std::move(entry));
    items_.pop_back();
}

// Later entries shift down one place and a free entry is appended, so the allocation keeps its
// size; an out-of-range index is ignored.
void ConfigEntryArray::RemoveAt(int32_t index) {
    if (index < 0 || index >= allocated()) return;
    items_.erase(items_.begin() + index);
    items_.emplace_back();
}

// Sorts every allocated entry, free ones included; being nameless they go last. The stable sort
// keeps equal names in their previous order.
void ConfigEntryArray::Sort() {
    std::stable_sort(items_.begin(), items_.end(), [](const ConfigEntry& a, const ConfigEntry& b) {
        return config_name_compare(opt_cstr(a.name), opt_cstr(b.name)) < 0;
    });
}

// Empties every entry but keeps the allocation.
void ConfigEntryArray::RemoveAll() {
    for (ConfigEntry& e : items_) e = ConfigEntry{};
}

// Searches all allocated entries, which relies on the array having been sorted so that free
// entries lie behind the used ones.
ConfigSearchResult ConfigEntryArray::Search(const std::string& key) const {
    return config_binary_search(
        allocated(), [this](int32_t i) { return opt_cstr(items_[static_cast<size_t>(i)].name); }, key.c_str());
}

// ---- ConfigSlotTable -------------------------------------------------------
// Header words: 12 and 16 the empty-slot pattern, 20 the write position (an
// offset from the start of the area), 24 the free bytes, 28 the slot count.

namespace {
constexpr uint32_t kPatternOffset = 12;
constexpr uint32_t kWritePosOffset = 20;
constexpr uint32_t kFreeOffset = 24;
constexpr uint32_t kCountOffset = 28;
}  // namespace

// memcpy allows unaligned offsets. Any word outside the area, or with no area at all, reads as 0,
// so a missing or short area looks empty.
uint32_t ConfigSlotTable::Word(uint32_t offset) const {
    if (area_ == nullptr || offset + 4 > size_) return 0;
    uint32_t value;
    std::memcpy(&value, area_ + offset, 4);
    return value;
}

// Writes outside the area are dropped without notice.
void ConfigSlotTable::SetWord(uint32_t offset, uint32_t value) {
    if (area_ == nullptr || offset + 4 > size_) return;
    std::memcpy(area_ + offset, &value, 4);
}

// The stored count is capped by how many slots fit behind the header, so a bad count cannot send
// slot reads past the area: a stored 1000 with room for 40 gives 40.
int32_t ConfigSlotTable::SlotCount() const {
    if (size_ < kHeaderSize) return 0;
    const uint32_t stored = Word(kCountOffset);
    const uint32_t fit = (size_ - kHeaderSize) / kSlotSize;
    return static_cast<int32_t>(std::min<uint32_t>(stored, std::min<uint32_t>(fit, INT32_MAX)));
}

// A nonzero stored count is kept, so passing 0 preserves an existing area's slot count. Every slot
// offset is zeroed (meaning unset), the write position moves just behind the slot array and the
// rest of the area counts as free. Old text bytes are left in place, and word 0, the reread
// counter, is not touched.
void ConfigSlotTable::Init(int32_t slot_count) {
    if (area_ == nullptr || size_ < kHeaderSize) return;
    SetWord(kPatternOffset, 0);
    SetWord(kPatternOffset + 4, 0);
    if (Word(kCountOffset) == 0) SetWord(kCountOffset, static_cast<uint32_t>(std::max(slot_count, 0)));
    const int32_t n = SlotCount();
    SetWord(kCountOffset, static_cast<uint32_t>(n));
    const uint32_t texts = kHeaderSize + kSlotSize * static_cast<uint32_t>(n);
    std::memset(area_ + kHeaderSize, 0, texts - kHeaderSize);
    SetWord(kWritePosOffset, texts);
    SetWord(kFreeOffset, size_ - texts);
}

// Appends the text and its NUL at the write position and points the slot field at it; space is
// never reused, so a replaced text stays in the area. The room check comes before the slot check:
// -1 means no room, -2 a bad slot. With position 500, area size 600 and 100 stored free bytes, a
// 99-character text exactly fits and leaves 0 free.
int32_t ConfigSlotTable::SetText(int32_t slot, uint32_t field, const char* text) {
    const int32_t n = SlotCount();
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    const uint32_t texts = kHeaderSize + kSlotSize * static_cast<uint32_t>(n);
    const uint32_t position = Word(kWritePosOffset);
    const int32_t stored_free = static_cast<int32_t>(Word(kFreeOffset));
    // The free bytes are trusted only as far as the write position allows.
    int64_t free_bytes = 0;
    if (position >= texts && position <= size_) {
        free_bytes = std::min<int64_t>(stored_free, static_cast<int64_t>(size_ - position));
    }
    if (static_cast<int64_t>(length) + 1 > free_bytes) return -1;
    if (slot < 0 || slot > n - 1) return -2;
    std::memcpy(area_ + position, text, length + 1);
    // Field 0 of a slot holds the name offset, field 4 the value offset.
    SetWord(kHeaderSize + kSlotSize * static_cast<uint32_t>(slot) + field, position);
    SetWord(kWritePosOffset, position + length + 1);
    SetWord(kFreeOffset, static_cast<uint32_t>(free_bytes - length - 1));
    return 0;
}

int32_t ConfigSlotTable::SetName(int32_t slot, const char* text) { return SetText(slot, 0, text); }
int32_t ConfigSlotTable::SetValue(int32_t slot, const char* text) { return SetText(slot, 4, text); }

// Null for a bad slot, an unset offset (0), an offset that points into the header or slot array or
// past the area, or a text with no NUL before the area's end.
const char* ConfigSlotTable::TextAt(int32_t slot, uint32_t field) const {
    const int32_t n = SlotCount();
    if (slot < 0 || slot > n - 1) return nullptr;
    const uint32_t offset = Word(kHeaderSize + kSlotSize * static_cast<uint32_t>(slot) + field);
    const uint32_t texts = kHeaderSize + kSlotSize * static_cast<uint32_t>(n);
    if (offset == 0 || offset < texts || offset >= size_) return nullptr;
    const char* text = reinterpret_cast<const char*>(area_ + offset);
    if (std::memchr(text, '\0', size_ - offset) == nullptr) return nullptr;
    return text;
}

const char* ConfigSlotTable::NameAt(int32_t slot) const { return TextAt(slot, 0); }
const char* ConfigSlotTable::ValueAt(int32_t slot) const { return TextAt(slot, 4); }

// The binary search needs the slot names in ascending order, which CopyToMib provides by writing
// the merged, sorted file table to slots in index order.
ConfigSearchResult ConfigSlotTable::Search(const char* name) const {
    return config_binary_search(
        SlotCount(), [this](int32_t i) { return NameAt(i); }, name);
}

// ---- ConfigCache: local storage ----------------------------------------------

int32_t ConfigCache::SetLocal(const std::string& name, const std::string& value, const std::string& tag) {
    // An existing name has its value and tag replaced in place, so names never repeat. A new name
    // goes to the first free position and the whole array is re-sorted, which shifts the indices
    // of later entries.
    ConfigProcessLock lock;
    const ConfigSearchResult hit = local_.Search(name);
    if (hit.found) {
        ConfigEntry& e = local_.At(hit.index);
        e.value = value;
        e.tag = tag;
        return 0;
    }
    ConfigEntry& e = local_.At(local_count_);
    e.name = name;
    e.value = value;
    e.tag = tag;
    ++local_count_;
    local_.Sort();
    return 0;
}

// An absent value or tag reads as an empty string.
std::optional<std::string> ConfigCache::FindLocal(const std::string& name, std::string* tag) const {
    ConfigProcessLock lock;
    const ConfigSearchResult hit = local_.Search(name);
    if (!hit.found) return std::nullopt;
    const ConfigEntry* e = local_.Peek(hit.index);
    if (tag != nullptr) *tag = e->tag.value_or("");
    return e->value.value_or("");
}

// A cursor walk: start with *index at -1, and each hit stores its position. At the end *index
// becomes local_count_, so later calls return nothing. A SetLocal or a drop between calls moves
// entries, and some may then be skipped or met twice.
std::optional<std::string> ConfigCache::FindNextLocalVariable(const std::string& pattern, std::string* name,
                                                              std::string* tag, int32_t* index) const {
    ConfigProcessLock lock;
    for (int32_t i = *index + 1; i < local_count_; ++i) {
        const ConfigEntry* e = local_.Peek(i);
        if (e == nullptr || !e->name) continue;
        if (!config_match(*e->name, pattern)) continue;
        *index = i;
        if (name != nullptr) *name = *e->name;
        if (tag != nullptr) *tag = e->tag.value_or("");
        return e->value.value_or("");
    }
    *index = local_count_;
    return std::nullopt;
}

// Removes only entries stored with a non-empty tag; untagged local settings remain.
void ConfigCache::ClearLocalCache() {
    config_trace(qev_trace_configuration, "Clear local cache");
    DropCachedAnswers();
}

void ConfigCache::DropCachedAnswers() {
    ConfigProcessLock lock;
    // `i` does not advance after a removal, because RemoveAt shifts the next entry into position
    // i.
    for (int32_t i = 0; i < local_count_;) {
        const ConfigEntry* e = local_.Peek(i);
        if (e != nullptr && e->tag && !e->tag->empty()) {
            local_.RemoveAt(i);
            --local_count_;
        } else {
            ++i;
        }
    }
    misses_.clear();
    // Bumping the generation makes RememberMiss ignore lookups that began before this drop.
    ++answers_generation_;
}

void ConfigCache::DropMisses() {
    ConfigProcessLock lock;
    misses_.clear();
    ++answers_generation_;
}

// `generation` must be the value answers_generation() returned before the lookup started.
void ConfigCache::RememberMiss(const std::string& name, uint64_t generation) {
    ConfigProcessLock lock;
    // A lookup that began before the answers were dropped keeps nothing.
    if (generation != answers_generation_) return;
    misses_.insert(name);
}

bool ConfigCache::IsKnownMiss(const std::string& name) const {
    ConfigProcessLock lock;
    return misses_.count(name) != 0;
}

uint64_t ConfigCache::answers_generation() const {
    ConfigProcessLock lock;
    return answers_generation_;
}

// Word 0 of the area counts rereads (CopyToMib increments it). The exchange records the value now
// seen, so only the first call after a change returns true. Without an area the result is false.
bool ConfigCache::AreaChangedSinceSeen() {
    uint32_t now = 0;
    {
        std::lock_guard<std::recursive_mutex> guard(files_mutex_);
        if (area_ == nullptr || area_size_ < ConfigSlotTable::kHeaderSize) return false;
        now = std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area_)).load(std::memory_order_acquire);
    }
    return seen_generation_.exchange(now, std::memory_order_relaxed) != now;
}

int32_t ConfigCache::local_count() const {
    ConfigProcessLock lock;
    return local_count_;
}

// ---- ConfigCache: file table and area ------------------------------------------

std::optional<std::string> ConfigCache::FindFile(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    const ConfigSearchResult hit = files_.Search(name);
    if (!hit.found) return std::nullopt;
    return files_.Peek(hit.index)->value.value_or("");
}

// With an area attached, only the area is searched and a miss there is final. Without one, the
// file table is used unless state_ is 1.
std::optional<std::string> ConfigCache::Find(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    if (area_ != nullptr) {
        ConfigSlotTable table(area_, area_size_);
        const ConfigSearchResult hit = table.Search(name.c_str());
        if (!hit.found) return std::nullopt;
        const char* value = table.ValueAt(hit.index);
        if (value == nullptr) return std::nullopt;
        return AreaText(value);
    }
    if (state_ == 1) return std::nullopt;
    return FindFile(name);
}

// Uses the same cursor protocol as FindNextLocalVariable, over the area's slots; slots with no
// readable name are skipped, and a missing value is returned as an empty string.
std::optional<std::string> ConfigCache::FindNextMibVariable(const std::string& pattern, std::string* name,
                                                            int32_t* index) const {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    if (area_ == nullptr) return std::nullopt;
    ConfigSlotTable table(area_, area_size_);
    const int32_t n = table.SlotCount();
    for (int32_t i = *index + 1; i < n; ++i) {
        const char* slot_name = table.NameAt(i);
        if (slot_name == nullptr || !config_match(slot_name, pattern)) continue;
        *index = i;
        if (name != nullptr) *name = AreaText(slot_name);
        const char* value = table.ValueAt(i);
        return value != nullptr ? AreaText(value) : std::string();
    }
    *index = n;
    return std::nullopt;
}

// `text` must point into the area; the copy stops at the area's end even if no NUL comes first.
std::string ConfigCache::AreaText(const char* text) const {
    // Another process may rewrite the area during a reread: never copy past it.
    const size_t room = static_cast<size_t>(area_ + area_size_ - reinterpret_cast<const uint8_t*>(text));
    return std::string(text, strnlen(text, room));
}

// Empties the file table and its read counters but leaves the area pointer and slot_count_ as they
// are.
void ConfigCache::ClearFileTable() {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    bytes_needed_ = 0;
    state_ = 0;
    file_count_ = 0;
    files_.RemoveAll();
    sorted_count_ = 0;
}

// A line beginning with '!' is a comment, and a leading '$' is dropped. Operators are tried
// longest first, so "A==B=C" splits at "==" into name "A" and value "B=C". Only trailing spaces
// are removed from the value here; a line with no '=' gives nothing and is skipped.
std::optional<std::pair<std::string, std::string>> parse_config_line(const std::string& line) {
    std::string text = config_collapse(line);
    if (!text.empty() && text[0] == '!') return std::nullopt;
    if (!text.empty() && text[0] == '$') text = config_collapse(text.substr(1));
    size_t op = text.find(":==");
    size_t op_length = 3;
    if (op == std::string::npos) {
        op = text.find("==");
        op_length = 2;
    }
    if (op == std::string::npos) {
        op = text.find('=');
        op_length = 1;
    }
    if (op == std::string::npos) return std::nullopt;
    std::string name = text.substr(0, op);
    std::string value = text.substr(op + op_length);
    while (!value.empty() && value.back() == ' ') value.pop_back();
    return std::make_pair(std::move(name), std::move(value));
}

// Quiet only when QEV_LOG_TO_STDOUT is set locally to a value that is not true; an unset variable
// means not quiet.
bool ConfigCache::QuietFileReading() const {
    std::string tag;
    const std::optional<std::string> value = FindLocal("QEV_LOG_TO_STDOUT", &tag);
    return value && !config_is_true(*value);
}

// A file's entries are appended behind the sorted table as they are read
// and merged into it once the file is done (MergeReadEntries), so reading n
// entries costs O(n log n) whatever their order, instead of shifting the
// array for every entry.
void ConfigCache::StoreFileValue(const std::string& name, const std::string& value) {
    // Duplicates are not checked here. bytes_needed_ counts both texts with their NULs, and
    // MergeReadEntries subtracts this again for each repeat.
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    ConfigEntry& entry = files_.At(file_count_);
    entry.name = name;
    entry.value = value;
    entry.tag.reset();
    ++file_count_;
    bytes_needed_ += static_cast<int32_t>(name.size() + 1 + value.size() + 1);
}

// The entries read since the last merge (in file order) join the sorted
// table. A name met again keeps its place and first size and takes the later
// value; each repetition is reported in the order it was read.
void ConfigCache::MergeReadEntries(bool quiet) {
    // Example: sorted A, C, then read B(2), A(3), B(4). The stable sort of new indices gives 3, 2,
    // 4. Old A ties with new A and is taken first (c <= 0), then takes the value of entry 3. B(2)
    // is taken next and takes the value of 4; C follows. The result is A, B, C, with repeats 3 and
    // 4 reported in that order.
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    const int32_t sorted = sorted_count_;
    const int32_t total = file_count_;
    if (total <= sorted) return;
    std::vector<int32_t> order(static_cast<size_t>(total - sorted));
    for (int32_t i = sorted; i < total; ++i) order[static_cast<size_t>(i - sorted)] = i;
    // Entries at indices below `total` are already allocated, so At never reallocates here and the
    // Repeat pointers stay valid until the clearing loop below.
    auto name_of = [this](int32_t i) { return opt_cstr(files_.At(i).name); };
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return config_name_compare(name_of(a), name_of(b)) < 0; });

    struct Repeat {
        int32_t position;  // in the file order
        const ConfigEntry* entry;
    };
    std::vector<Repeat> repeats;
    std::vector<ConfigEntry> merged;
    merged.reserve(static_cast<size_t>(total));
    int32_t old_index = 0;
    size_t new_index = 0;
    while (old_index < sorted || new_index < order.size()) {
        const bool old_left = old_index < sorted;
        const bool new_left = new_index < order.size();
        int c = 0;
        if (old_left && new_left) c = config_name_compare(name_of(old_index), name_of(order[new_index]));
        if (old_left && (!new_left || c <= 0)) {
            merged.push_back(std::move(files_.At(old_index++)));
        } else {
            merged.push_back(std::move(files_.At(order[new_index++])));
        }
        // Later entries of the same name replace the value of the one kept.
        ConfigEntry& kept = merged.back();
        while (new_index < order.size() && config_name_compare(opt_cstr(kept.name), name_of(order[new_index])) == 0) {
            const ConfigEntry& repeat = files_.At(order[new_index]);
            repeats.push_back({order[new_index], &repeat});
            kept.value = repeat.value;
            ++new_index;
        }
    }
    std::sort(repeats.begin(), repeats.end(), [](const Repeat& a, const Repeat& b) { return a.position < b.position; });
    for (const Repeat& r : repeats) {
        const std::string& name = *r.entry->name;
        const std::string value = r.entry->value.value_or("");
        if (!quiet) std::printf("Symbol '%s' already exists, replace with value %s\n", name.c_str(), value.c_str());
        bytes_needed_ -= static_cast<int32_t>(name.size() + 1 + value.size() + 1);
    }
    // Every old position is cleared before the merged entries are written back, so the count falls
    // by the number of repeats and the freed tail is left empty.
    for (int32_t i = 0; i < total; ++i) files_.At(i) = ConfigEntry{};
    for (size_t i = 0; i < merged.size(); ++i) files_.At(static_cast<int32_t>(i)) = std::move(merged[i]);
    file_count_ = sorted_count_ = static_cast<int32_t>(merged.size());
}

// Returns 1 for a line, 0 at the end of the file and -1 on a read error or a line over
// kMaxLineLength. A last line without a newline is accepted only at end of file; a longer line
// fills the buffer without its newline and fails. Only one '\r' before the newline is removed.
int read_config_line(std::FILE* file, std::string* line) {
    char buffer[kMaxLineLength + 3];
    if (std::fgets(buffer, sizeof buffer, file) == nullptr) return std::ferror(file) ? -1 : 0;
    size_t length = std::strlen(buffer);
    const bool has_newline = length > 0 && buffer[length - 1] == '\n';
    if (has_newline) --length;
    if (length > 0 && buffer[length - 1] == '\r') --length;
    if (length > static_cast<size_t>(kMaxLineLength)) return -1;
    if (!has_newline && !std::feof(file)) return -1;
    line->assign(buffer, length);
    return 1;
}

void ConfigCache::ReadFile(const std::string& path) { ReadFileQuiet(path, QuietFileReading()); }

// Names are trimmed and upper-cased, values trimmed, and unparsed lines are not counted. A read
// error stops the file, but the merge still runs, so settings read before the error are kept.
void ConfigCache::ReadFileQuiet(const std::string& path, bool quiet) {
    int error = 0;
    ConfigFileHandle file(platform::fopen_regular_for_reading(path, &error));
    if (!file) {
        if (error == platform::kNotRegularFile)
            std::fprintf(stderr, "Configuration file %s is not a regular file: skipped\n", path.c_str());
        else
            std::fprintf(stderr, "Cannot open file: %s\n", path.c_str());
        return;
    }
    int settings = 0;
    bool read_error = false;
    std::string line;
    for (;;) {
        const int got = read_config_line(file.get(), &line);
        if (got == 0) break;
        if (got < 0) {
            read_error = true;
            break;
        }
        const auto parsed = parse_config_line(line);
        if (!parsed) continue;
        StoreFileValue(config_upper(config_trim(parsed->first)), config_trim(parsed->second));
        ++settings;
    }
    MergeReadEntries(quiet);
    if (read_error)
        std::printf("Warning, read error in configuration file: %s, %d lines read from file!\n", path.c_str(),
                    settings);
    if (!quiet) std::printf("File %s contained %d settings\n", path.c_str(), settings);
}

namespace {

// Adapts the C callback of oal_find_files to the std::function whose address config_for_each_file
// passes as `argument`.
void call_file_function(const char* path, void* argument) {
    (*static_cast<const std::function<void(const std::string&)>*>(argument))(path);
}

}  // namespace

void config_for_each_file(const std::string& directories, const std::string& pattern,
                          const std::function<void(const std::string&)>& fn) {
    // The const_cast serves only to pass the address as void*; the function is called, never
    // changed.
    oal_find_files(directories.c_str(), pattern.c_str(), call_file_function,
                   const_cast<std::function<void(const std::string&)>*>(&fn));
}

int32_t ConfigCache::ReadFiles(const std::string& directories, const std::string& pattern, int32_t existing_area_size,
                               int32_t* size) {
    const bool quiet = QuietFileReading();  // local storage before the file lock
    // The mutex is recursive because ReadFileQuiet, StoreFileValue and MergeReadEntries lock it
    // again on this thread.
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    // Once an area has been copied or attached (state_ 1), no further reading is allowed until
    // DetachMib or ClearFileTable resets the state.
    if (state_ == 1) return -1;
    config_for_each_file(directories, pattern, [this, quiet](const std::string& path) { ReadFileQuiet(path, quiet); });
    // Text gets 20% headroom from 5000 bytes up and 1000 bytes below; slots get 20% from 50
    // entries up and 10 below. Example: 40 entries of 3000 bytes give 4000 text bytes and 50
    // slots, so 4000 + 400 + 100 = 4500.
    const int32_t text_bytes = bytes_needed_ >= 5000 ? bytes_needed_ * 12 / 10 : bytes_needed_ + 1000;
    slot_count_ = file_count_ >= 50 ? file_count_ * 12 / 10 : file_count_ + 10;
    int32_t computed = text_bytes + slot_count_ * 8 + 100;
    // An existing area's size always wins; a shortfall is only printed, and CopyToMib will then
    // skip what does not fit.
    if (existing_area_size > 0) {
        computed = existing_area_size;
        if (bytes_needed_ > existing_area_size) {
            std::printf("Reread config needs more size than allocated, needed: %d is: %d\n", bytes_needed_,
                        existing_area_size);
        }
    }
    if (size != nullptr) *size = computed;
    return 0;
}

// Entry i goes to slot i, keeping the slots in the name order Search needs. Entries beyond the
// slot count, or without text room, are reported and skipped while the loop continues. Every file
// entry is cleared as it is copied, and the result is kStatusNoRoom if anything was skipped.
int32_t ConfigCache::CopyToMib(uint8_t* area, uint32_t area_size, bool keep_slot_count) {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    if (state_ == 1) return -1;
    ConfigSlotTable table(area, area_size);
    table.Init(keep_slot_count ? 0 : slot_count_);
    int skipped = 0;
    for (int32_t i = 0; i < file_count_; ++i) {
        ConfigEntry& e = files_.At(i);
        const std::string name = e.name.value_or("");
        const std::string value = e.value.value_or("");
        table.SetName(i, name.c_str());
        table.SetValue(i, value.c_str());
        if (table.NameAt(i) == nullptr || table.ValueAt(i) == nullptr) {
            std::fprintf(stderr, "Out of configuration storage; skipping variable %s = %s\n", name.c_str(),
                         value.c_str());
            ++skipped;
        }
        e = ConfigEntry{};
    }
    sorted_count_ = 0;
    file_count_ = 0;
    state_ = 1;
    // A reread of an existing area is a change every process must notice:
    // the first reserved word counts them (see AreaGeneration).
    if (keep_slot_count && area != nullptr && area_size >= ConfigSlotTable::kHeaderSize)
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area)).fetch_add(1, std::memory_order_release);
    // From here on bytes_needed_ reports the area's size instead of the bytes the file table
    // needed.
    bytes_needed_ = static_cast<int32_t>(area_size);
    area_ = area;
    area_size_ = area_size;
    if (skipped > 0) {
        std::fprintf(stderr,
                     "\nNote: %d configuration variables were skipped due to lack of \n"
                     "configuration slots. The Shared Memory (MIB) need to be re-created\n"
                     "in order to be re-sized.\n",
                     skipped);
        return kStatusNoRoom;
    }
    return 0;
}

// Used by a process that finds the area already filled. It records the current reread counter, so
// AreaChangedSinceSeen reports only rereads made after attaching.
int32_t ConfigCache::AttachMib(uint8_t* area, uint32_t area_size) {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    area_ = area;
    area_size_ = area_size;
    bytes_needed_ = static_cast<int32_t>(area_size);
    state_ = 1;
    if (area != nullptr && area_size >= ConfigSlotTable::kHeaderSize)
        seen_generation_.store(
            std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area)).load(std::memory_order_acquire),
            std::memory_order_relaxed);
    slot_count_ = ConfigSlotTable(area, area_size).SlotCount();
    return 0;
}

// Forgets the area without freeing it, and empties the file table; local storage is untouched.
void ConfigCache::DetachMib() {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    files_.RemoveAll();
    sorted_count_ = 0;
    bytes_needed_ = state_ = file_count_ = slot_count_ = 0;
    area_ = nullptr;
    area_size_ = 0;
}

// Raises the planned slot count and size; only a later CopyToMib without keep_slot_count uses the
// new slot count. Example: 50 slots, minimum 60, 32 bytes per slot gives (32+8)*10 = 400 extra
// bytes, which is returned; 0 means enough slots already.
int32_t ConfigCache::ReserveSlots(int32_t minimum_slots, int32_t bytes_per_slot) {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    if (slot_count_ >= minimum_slots) return 0;
    const int32_t extra = (bytes_per_slot + 8) * (minimum_slots - slot_count_);
    bytes_needed_ += extra;
    slot_count_ = minimum_slots;
    return extra;
}

int32_t ConfigCache::bytes_needed() const {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    return bytes_needed_;
}
int32_t ConfigCache::state() const {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    return state_;
}
int32_t ConfigCache::file_count() const {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    return file_count_;
}
int32_t ConfigCache::slot_count() const {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    return slot_count_;
}

// Local storage is cleared under the process lock, which is released before DetachMib takes the
// file mutex, so the two locks are never held together here.
void ConfigCache::Reset() {
    {
        ConfigProcessLock lock;
        local_.RemoveAll();
        local_count_ = 0;
        misses_.clear();
        ++answers_generation_;
    }
    DetachMib();
}

// A function-local static, built on first use; C++ makes that initialisation thread-safe.
ConfigCache& config_cache() {
    static ConfigCache cache;
    return cache;
}
