// The process's configuration store: the variables read from the ini files
// (file table), the MIB's packed configuration area that every process of the
// application reads them from once the MIB exists, and the process's local
// storage (variables it set, values its lookups cached).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

// One named value. An entry whose three texts are all absent is free. The tag
// is empty for variables the process set and holds the candidate name for
// values cached by a lookup.
struct ConfigEntry {
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<std::string> tag;

    bool is_free() const { return !name && !value && !tag; }
};

// Result of a binary search over a sorted table: found, or the index at
// which the key belongs.
struct ConfigSearchResult {
    bool found = false;
    int32_t index = 0;
};

// Compares two names in store order: byte values, a null name after every
// other name.
int config_name_compare(const char* a, const char* b);

// Binary search over `count` sorted names (defined below); name_at(i) gives
// a name or null for a free element (free elements sort after every name).
template <typename NameAt>
ConfigSearchResult config_binary_search(int32_t count, NameAt name_at, const char* key);

// Growable array of entries, never shrinking; new elements are free.
class ConfigEntryArray {
  public:
    static constexpr int32_t kInitialCount = 100;

    ConfigEntryArray();

    int32_t allocated() const { return static_cast<int32_t>(items_.size()); }
    // The element at index (>= 0), growing the array to reach it.
    ConfigEntry& At(int32_t index);
    // The element at index, or null when the index is outside the array.
    const ConfigEntry* Peek(int32_t index) const;
    // Inserts at index; the elements from there on move up by one.
    void InsertAt(int32_t index, ConfigEntry entry);
    // Removes at index; the elements behind move down, the last becomes free.
    void RemoveAt(int32_t index);
    // Frees every element.
    void RemoveAll();
    ConfigSearchResult Search(const std::string& key) const;

  private:
    int32_t Step() const;
    void GrowTo(int32_t count);

    std::vector<ConfigEntry> items_;
};

// View of the configuration area in a MIB: a header, n slots of two offsets
// (name, value) and the packed NUL-terminated texts. Every offset read from
// the area is checked against the area before it is used.
class ConfigSlotTable {
  public:
    static constexpr uint32_t kHeaderSize = 32;
    static constexpr uint32_t kSlotSize = 8;

    ConfigSlotTable(uint8_t* area, uint32_t area_size) : area_(area), size_(area_size) {}

    // Sets up an empty table; a stored slot count other than 0 is kept.
    void Init(int32_t slot_count);
    // 0 stored; -1 the text does not fit; -2 no such slot.
    int32_t SetName(int32_t slot, const char* text);
    int32_t SetValue(int32_t slot, const char* text);
    // The text of a slot, or null when the slot or its offset is not valid.
    const char* NameAt(int32_t slot) const;
    const char* ValueAt(int32_t slot) const;
    ConfigSearchResult Search(const char* name) const;
    // The number of slots, bounded by what the area can hold.
    int32_t SlotCount() const;

  private:
    uint32_t Word(uint32_t offset) const;
    void SetWord(uint32_t offset, uint32_t value);
    const char* TextAt(int32_t slot, uint32_t field) const;
    int32_t SetText(int32_t slot, uint32_t field, const char* text);

    uint8_t* area_;
    uint32_t size_;
};

class ConfigCache {
  public:
    ConfigCache() = default;
    ConfigCache(const ConfigCache&) = delete;
    ConfigCache& operator=(const ConfigCache&) = delete;

    // Local storage (guarded by the process-wide lock, taken here).
    int32_t SetLocal(const std::string& name, const std::string& value, const std::string& tag);
    std::optional<std::string> FindLocal(const std::string& name, std::string* tag = nullptr) const;
    std::optional<std::string> FindNextLocalVariable(const std::string& pattern, std::string* name, std::string* tag,
                                                     int32_t* index) const;
    // Drops every cached answer (hits kept in local storage and remembered
    // misses); the variables the process set stay. ClearLocalCache also traces.
    void ClearLocalCache();
    void DropCachedAnswers();
    void DropMisses();
    // Misses of the candidate search, remembered per process until the
    // answers are dropped. RememberMiss keeps nothing when the answers were
    // dropped after `generation` (answers_generation) was read.
    void RememberMiss(const std::string& name, uint64_t generation);
    bool IsKnownMiss(const std::string& name) const;
    uint64_t answers_generation() const;
    // True once each time another process (or this one) has reread the files
    // into the attached configuration area since the last call.
    bool AreaChangedSinceSeen();
    int32_t local_count() const;

    // File table and configuration area.
    std::optional<std::string> FindFile(const std::string& name) const;
    std::optional<std::string> Find(const std::string& name) const;
    // False only when Find answers nothing for every name that starts with
    // `prefix` (one search in place of one per name).
    bool MayFindNameStartingWith(const std::string& prefix) const;
    std::optional<std::string> FindNextMibVariable(const std::string& pattern, std::string* name, int32_t* index) const;
    void ClearFileTable();
    void ReadFile(const std::string& path);
    int32_t ReadFiles(const std::string& directories, const std::string& pattern, int32_t existing_area_size,
                      int32_t* size);
    int32_t CopyToMib(uint8_t* area, uint32_t area_size, bool keep_slot_count);
    int32_t AttachMib(uint8_t* area, uint32_t area_size);
    // Forgets the configuration area (its MIB is being unmapped) and the file
    // table; the local storage stays.
    void DetachMib();
    int32_t ReserveSlots(int32_t minimum_slots, int32_t bytes_per_slot);

    int32_t bytes_needed() const;
    int32_t state() const;
    int32_t file_count() const;
    int32_t slot_count() const;

    // Empties the whole store (the process reset).
    void Reset();

  private:
    bool QuietFileReading() const;
    std::string AreaText(const char* text) const;
    void ReadFileQuiet(const std::string& path, bool quiet);
    void StoreFileValue(std::string_view name, std::string_view value);
    void MergeReadEntries(bool quiet);

    // Local storage.
    int32_t local_count_ = 0;
    ConfigEntryArray local_;
    std::unordered_set<std::string> misses_;
    uint64_t answers_generation_ = 0;
    std::atomic<uint32_t> seen_generation_{0};

    // File table and area, guarded by files_mutex_. Lock order: the
    // process-wide lock may be held when files_mutex_ is taken, never the
    // other way round (nothing under files_mutex_ logs or reads local storage).
    mutable std::recursive_mutex files_mutex_;
    int32_t bytes_needed_ = 0;
    int32_t state_ = 0;
    int32_t file_count_ = 0;
    int32_t slot_count_ = 0;
    uint8_t* area_ = nullptr;
    uint32_t area_size_ = 0;
    // A variable read from the files: the offsets of its name and value
    // (NUL-terminated) in file_texts_.
    struct FileEntry {
        size_t name;
        size_t value;
    };
    const char* FileText(size_t offset) const { return file_texts_.data() + offset; }
    size_t AddFileText(std::string_view text);
    // The first file entry whose name is not before `name` (files_mutex_ held).
    std::vector<FileEntry>::const_iterator FileLowerBound(const std::string& name) const;
    // The file table: sorted by name, each name once. pending_ holds the
    // entries read from the current file, merged into it when it is done.
    // Their texts are kept one after another in file_texts_, so reading
    // allocates no memory per entry.
    std::vector<FileEntry> files_;
    std::vector<FileEntry> pending_;
    std::string file_texts_;
};

// The process's store.
ConfigCache& config_cache();

// A configuration line split into name and value; nullopt for comments and
// lines without an assignment. The line is at most 511 characters.
std::optional<std::pair<std::string, std::string>> parse_config_line(const std::string& line);

// The same split done in place on a NUL-terminated line: the name trimmed and
// in upper case, the value trimmed, both pointing into the text. False for
// comments and lines without an assignment.
bool parse_config_setting(char* text, std::string_view* name, std::string_view* value);

struct ConfigFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using ConfigFileHandle = std::unique_ptr<std::FILE, ConfigFileCloser>;

// What reading a line of a configuration file gave.
enum class ConfigLineRead { kLine, kEnd, kError, kTooLong, kHasNul };

// Reads one line of a configuration file, at most 511 characters (a trailing
// CR LF or LF removed; on the `first_line`, a UTF-8 byte-order mark too). A
// line too long or holding a NUL byte is read to its end and not stored:
// the caller skips it and reads on.
ConfigLineRead read_config_line(std::FILE* file, std::string* line, bool first_line);
// Says on the standard output that line `line_number` of the file was
// skipped, and why.
void report_skipped_config_line(const std::string& path, int line_number, ConfigLineRead why);

// Reads one variable straight from configuration files (no store). The
// buffer must hold at least 512 bytes; an empty result means not found.
int32_t op_find_key_in_files(const char* directories, const char* pattern, const char* key, char* buffer,
                             int32_t buffer_size);

// Reads every configuration file for the MIB of the index: for a new MIB the
// size its configuration area needs; for an existing one, refills its area.
int32_t op_read_config_files(int32_t mib_index);

// Calls fn for every file of the directory list (',' or ';' separated) whose
// name matches the pattern, ignoring case (the common file search).
void config_for_each_file(const std::string& directories, const std::string& pattern,
                          const std::function<void(const std::string&)>& fn);

template <typename NameAt>
ConfigSearchResult config_binary_search(int32_t count, NameAt name_at, const char* key) {
    int32_t low = 0;
    int32_t high = count - 1;
    while (high - low > 1) {
        const int32_t middle = (low + high) / 2;
        const char* name = name_at(middle);
        if (name == nullptr) {
            high = middle;
            continue;
        }
        const int c = config_name_compare(name, key);
        if (c < 0) {
            low = middle;
        } else if (c > 0) {
            high = middle;
        } else {
            low = high = middle;
        }
    }
    if (low == high && count > 1) return {true, low};
    for (int32_t i = low; i <= high; ++i) {
        const char* name = name_at(i);
        if (name == nullptr) return {false, i};
        const int c = config_name_compare(name, key);
        if (c >= 0) return {c == 0, i};
    }
    return {false, high + 1};
}
