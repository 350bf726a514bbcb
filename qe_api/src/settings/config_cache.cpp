// The configuration store: entry arrays, the MIB's configuration area and
// the ini-file reader.
#include "settings/config_cache.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/status.h"
#include "settings/config_hooks.h"
#include "drumvelle_common/file_util.h"
#include "drumvelle_common/str_util.h"
#include "settings/config_text.h"
#include "base/qev_trace.h"
#include "platform/file_io.h"
#include "platform/never_destroyed.h"

namespace {

const char* opt_cstr(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

constexpr int32_t kMaxLineLength = 511;
// Room for the longest line, a byte-order mark before it, its CR and the
// terminator.
constexpr size_t kLineBufferSize = kMaxLineLength + 5;

}  // namespace

int config_name_compare(const char* a, const char* b) {
    if (a == nullptr) return b == nullptr ? 0 : 1;
    if (b == nullptr) return -1;
    return std::strcmp(a, b);
}

// ---- ConfigEntryArray ------------------------------------------------------

ConfigEntryArray::ConfigEntryArray() : items_(kInitialCount) {}

int32_t ConfigEntryArray::Step() const { return std::max(allocated() / 4, 1); }

void ConfigEntryArray::GrowTo(int32_t count) {
    if (count > allocated()) items_.resize(static_cast<size_t>(count));
}

ConfigEntry& ConfigEntryArray::At(int32_t index) {
    if (index >= allocated()) {
        const int32_t step = Step();
        GrowTo((index / step + 1) * step);
    }
    return items_[static_cast<size_t>(index)];
}

const ConfigEntry* ConfigEntryArray::Peek(int32_t index) const {
    if (index < 0 || index >= allocated()) return nullptr;
    return &items_[static_cast<size_t>(index)];
}

void ConfigEntryArray::InsertAt(int32_t index, ConfigEntry entry) {
    if (items_.empty() || !items_.back().is_free()) GrowTo(allocated() + Step());
    if (index >= allocated()) At(index);
    items_.insert(items_.begin() + index, std::move(entry));
    items_.pop_back();
}

void ConfigEntryArray::RemoveAt(int32_t index) {
    if (index < 0 || index >= allocated()) return;
    items_.erase(items_.begin() + index);
    items_.emplace_back();
}

void ConfigEntryArray::RemoveAll() {
    for (ConfigEntry& e : items_) e = ConfigEntry{};
}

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

uint32_t ConfigSlotTable::Word(uint32_t offset) const {
    if (area_ == nullptr || offset + 4 > size_) return 0;
    uint32_t value;
    std::memcpy(&value, area_ + offset, 4);
    return value;
}

void ConfigSlotTable::SetWord(uint32_t offset, uint32_t value) {
    if (area_ == nullptr || offset + 4 > size_) return;
    std::memcpy(area_ + offset, &value, 4);
}

int32_t ConfigSlotTable::SlotCount() const {
    if (size_ < kHeaderSize) return 0;
    const uint32_t stored = Word(kCountOffset);
    const uint32_t fit = (size_ - kHeaderSize) / kSlotSize;
    return static_cast<int32_t>(std::min<uint32_t>(stored, std::min<uint32_t>(fit, INT32_MAX)));
}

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
    SetWord(kHeaderSize + kSlotSize * static_cast<uint32_t>(slot) + field, position);
    SetWord(kWritePosOffset, position + length + 1);
    SetWord(kFreeOffset, static_cast<uint32_t>(free_bytes - length - 1));
    return 0;
}

int32_t ConfigSlotTable::SetName(int32_t slot, const char* text) { return SetText(slot, 0, text); }
int32_t ConfigSlotTable::SetValue(int32_t slot, const char* text) { return SetText(slot, 4, text); }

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

ConfigSearchResult ConfigSlotTable::Search(const char* name) const {
    return config_binary_search(
        SlotCount(), [this](int32_t i) { return NameAt(i); }, name);
}

// ---- ConfigCache: local storage ----------------------------------------------

int32_t ConfigCache::SetLocal(const std::string& name, const std::string& value, const std::string& tag) {
    ConfigProcessLock lock;
    const ConfigSearchResult hit = local_.Search(name);
    if (hit.found) {
        ConfigEntry& e = local_.At(hit.index);
        e.value = value;
        e.tag = tag;
        return 0;
    }
    // The table stays sorted: the new name goes where the search placed it.
    local_.InsertAt(hit.index, ConfigEntry{name, value, tag});
    ++local_count_;
    return 0;
}

std::optional<std::string> ConfigCache::FindLocal(const std::string& name, std::string* tag) const {
    ConfigProcessLock lock;
    const ConfigSearchResult hit = local_.Search(name);
    if (!hit.found) return std::nullopt;
    const ConfigEntry* e = local_.Peek(hit.index);
    if (tag != nullptr) *tag = e->tag.value_or("");
    return e->value.value_or("");
}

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

void ConfigCache::ClearLocalCache() {
    config_trace(qev_trace_configuration, "Clear local cache");
    DropCachedAnswers();
}

void ConfigCache::DropCachedAnswers() {
    ConfigProcessLock lock;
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
    ++answers_generation_;
}

void ConfigCache::DropMisses() {
    ConfigProcessLock lock;
    misses_.clear();
    ++answers_generation_;
}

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

std::vector<ConfigCache::FileEntry>::const_iterator ConfigCache::FileLowerBound(const std::string& name) const {
    return std::lower_bound(files_.begin(), files_.end(), name, [this](const FileEntry& e, const std::string& key) {
        return std::strcmp(FileText(e.name), key.c_str()) < 0;
    });
}

std::optional<std::string> ConfigCache::FindFile(const std::string& name) const {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    const auto at = FileLowerBound(name);
    if (at == files_.end() || std::strcmp(FileText(at->name), name.c_str()) != 0) return std::nullopt;
    return std::string(FileText(at->value));
}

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

bool ConfigCache::MayFindNameStartingWith(const std::string& prefix) const {
    // Names sort byte by byte, so those with the prefix follow one another
    // from the place the prefix itself belongs.
    auto starts_with = [&prefix](const char* name) {
        return name != nullptr && std::strncmp(name, prefix.c_str(), prefix.size()) == 0;
    };
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    if (area_ != nullptr) {
        ConfigSlotTable table(area_, area_size_);
        const ConfigSearchResult at = table.Search(prefix.c_str());
        return at.found || starts_with(table.NameAt(at.index));
    }
    if (state_ == 1) return false;
    const auto at = FileLowerBound(prefix);
    return at != files_.end() && starts_with(FileText(at->name));
}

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

std::string ConfigCache::AreaText(const char* text) const {
    // Another process may rewrite the area during a reread: never copy past it.
    const size_t room = static_cast<size_t>(area_ + area_size_ - reinterpret_cast<const uint8_t*>(text));
    return std::string(text, strnlen(text, room));
}

void ConfigCache::ClearFileTable() {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    bytes_needed_ = 0;
    state_ = 0;
    file_count_ = 0;
    files_.clear();
    pending_.clear();
    file_texts_.clear();
}

namespace {

// Splits a configuration line in place: white space collapsed, a leading '$'
// dropped, the first ":==", else "==", else '=' taken as the assignment. The
// name and value point into the text (the name ends where the assignment
// began; the value's trailing blanks are cut). False for comments and lines
// without an assignment.
bool split_config_text(char* text, char** name, char** value) {
    str_collapse_space(text);
    if (text[0] == '!') return false;
    if (text[0] == '$') {
        ++text;
        str_collapse_space(text);
    }
    char* op = std::strstr(text, ":==");
    size_t op_length = 3;
    if (op == nullptr) {
        op = std::strstr(text, "==");
        op_length = 2;
    }
    if (op == nullptr) {
        op = std::strchr(text, '=');
        op_length = 1;
    }
    if (op == nullptr) return false;
    char* rest = op + op_length;
    size_t length = std::strlen(rest);
    while (length > 0 && rest[length - 1] == ' ') --length;
    rest[length] = '\0';
    *op = '\0';
    *name = text;
    *value = rest;
    return true;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_config_line(const std::string& line) {
    std::vector<char> text(line.begin(), line.end());
    text.push_back('\0');
    char* name = nullptr;
    char* value = nullptr;
    if (!split_config_text(text.data(), &name, &value)) return std::nullopt;
    return std::make_pair(std::string(name), std::string(value));
}

bool parse_config_setting(char* text, std::string_view* name, std::string_view* value) {
    char* name_text = nullptr;
    char* value_text = nullptr;
    if (!split_config_text(text, &name_text, &value_text)) return false;
    const int name_length = str_trim(name_text);
    str_to_upper(name_text);
    const int value_length = str_trim(value_text);
    *name = std::string_view(name_text, static_cast<size_t>(name_length));
    *value = std::string_view(value_text, static_cast<size_t>(value_length));
    return true;
}

bool ConfigCache::QuietFileReading() const {
    std::string tag;
    const std::optional<std::string> value = FindLocal("QEV_LOG_TO_STDOUT", &tag);
    return value && !config_is_true(*value);
}

// A file's entries are collected apart from the sorted table as they are
// read and merged into it once the file is done (MergeReadEntries), so
// reading n entries costs O(n log n) whatever their order.
size_t ConfigCache::AddFileText(std::string_view text) {
    const size_t offset = file_texts_.size();
    file_texts_.append(text);
    file_texts_.push_back('\0');
    return offset;
}

void ConfigCache::StoreFileValue(std::string_view name, std::string_view value) {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    const size_t name_offset = AddFileText(name);
    pending_.push_back({name_offset, AddFileText(value)});
    ++file_count_;
    bytes_needed_ += static_cast<int32_t>(name.size() + 1 + value.size() + 1);
}

namespace {

// A read entry to sort by name: the (up to) eight bytes that follow the
// prefix every read name shares, in an integer that orders like the bytes,
// and the entry's position in the file order. Most comparisons touch neither
// the texts nor the entries; only equal heads compare the names themselves.
struct SortKey {
    uint64_t head;
    int32_t position;
};

uint64_t name_head(const char* rest) {
    uint64_t head = 0;
    int i = 0;
    for (; i < 8 && rest[i] != '\0'; ++i) head = (head << 8) | static_cast<unsigned char>(rest[i]);
    for (; i < 8; ++i) head <<= 8;  // a shorter name: zero bytes, as its end orders first
    return head;
}

// How far ahead a pass in name order asks for the texts it will read, so
// that their cache misses overlap instead of coming one after another.
constexpr size_t kPrefetchDistance = 16;

}  // namespace

// The entries read since the last merge (in file order) join the sorted
// table. A name met again keeps its place and first size and takes the later
// value; each repetition is reported in the order it was read.
void ConfigCache::MergeReadEntries(bool quiet) {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    if (pending_.empty()) return;
    // The prefix all read names share, read in file order (one pass through
    // the texts), then the read entries by name, those of one name in file order.
    const char* first = FileText(pending_.front().name);
    size_t skip = std::strlen(first);
    for (const FileEntry& e : pending_) {
        const char* name = FileText(e.name);
        size_t same = 0;
        while (same < skip && name[same] == first[same]) ++same;
        skip = same;
    }
    std::vector<SortKey> order;
    order.reserve(pending_.size());
    for (size_t i = 0; i < pending_.size(); ++i)
        order.push_back({name_head(FileText(pending_[i].name) + skip), static_cast<int32_t>(i)});
    const auto name_of = [this](const SortKey& k) { return FileText(pending_[static_cast<size_t>(k.position)].name); };
    // The order of two read names.
    const auto compare = [&name_of, skip](const SortKey& a, const SortKey& b) {
        if (a.head != b.head) return a.head < b.head ? -1 : 1;
        return std::strcmp(name_of(a) + skip, name_of(b) + skip);
    };
    std::sort(order.begin(), order.end(), [&compare](const SortKey& a, const SortKey& b) {
        const int c = compare(a, b);
        return c != 0 ? c < 0 : a.position < b.position;
    });

    std::vector<int32_t> repeats;  // positions in the file order
    std::vector<FileEntry> merged;
    merged.reserve(files_.size() + pending_.size());
    size_t old_index = 0;
    size_t new_index = 0;
    while (old_index < files_.size() || new_index < order.size()) {
        const bool old_left = old_index < files_.size();
        const bool new_left = new_index < order.size();
        int c = 0;
        if (new_left && new_index + kPrefetchDistance < order.size())
            __builtin_prefetch(&pending_[static_cast<size_t>(order[new_index + kPrefetchDistance].position)]);
        if (old_left && new_left) c = std::strcmp(FileText(files_[old_index].name), name_of(order[new_index]));
        // The read key the kept entry came from (null for an entry of the table).
        const SortKey* kept_key = nullptr;
        if (old_left && (!new_left || c <= 0)) {
            merged.push_back(files_[old_index++]);
        } else {
            kept_key = &order[new_index++];
            merged.push_back(pending_[static_cast<size_t>(kept_key->position)]);
        }
        // Later entries of the same name replace the value of the one kept.
        FileEntry& kept = merged.back();
        while (new_index < order.size()) {
            const SortKey& next = order[new_index];
            const bool same = kept_key != nullptr ? compare(*kept_key, next) == 0
                                                  : std::strcmp(FileText(kept.name), name_of(next)) == 0;
            if (!same) break;
            repeats.push_back(next.position);
            kept.value = pending_[static_cast<size_t>(next.position)].value;
            kept_key = &next;
            ++new_index;
        }
    }
    std::sort(repeats.begin(), repeats.end());
    for (const int32_t position : repeats) {
        const FileEntry& r = pending_[static_cast<size_t>(position)];
        const char* name = FileText(r.name);
        const char* value = FileText(r.value);
        if (!quiet) std::printf("Symbol '%s' already exists, replace with value %s\n", name, value);
        bytes_needed_ -= static_cast<int32_t>(std::strlen(name) + 1 + std::strlen(value) + 1);
    }
    pending_.clear();
    files_ = std::move(merged);
    file_count_ = static_cast<int32_t>(files_.size());
}

namespace {

// Reads one line into the buffer of kLineBufferSize bytes (a trailing CR LF
// or LF removed, and a UTF-8 byte-order mark at the start of the first
// line); its length in `length_out`. A line that is too long or holds a NUL
// byte is read to its end and not stored; the result says which it was.
ConfigLineRead read_config_line_into(std::FILE* file, char* buffer, size_t* length_out, bool first_line) {
    const size_t capacity = kMaxLineLength + 1 + (first_line ? 3 : 0);
    size_t n = 0;
    bool newline = false, nul = false, too_long = false;
    int c;
    while ((c = getc_unlocked(file)) != EOF) {
        if (c == '\n') {
            newline = true;
            break;
        }
        nul = nul || c == '\0';
        if (n < capacity)
            buffer[n++] = static_cast<char>(c);
        else
            too_long = true;
    }
    if (std::ferror(file)) return ConfigLineRead::kError;
    if (!newline && n == 0) return ConfigLineRead::kEnd;
    if (n > 0 && buffer[n - 1] == '\r') --n;
    if (first_line && n >= 3 && std::memcmp(buffer, "\xEF\xBB\xBF", 3) == 0) {
        std::memmove(buffer, buffer + 3, n - 3);
        n -= 3;
    }
    if (too_long || n > static_cast<size_t>(kMaxLineLength)) return ConfigLineRead::kTooLong;
    if (nul) return ConfigLineRead::kHasNul;
    buffer[n] = '\0';
    *length_out = n;
    return ConfigLineRead::kLine;
}

}  // namespace

ConfigLineRead read_config_line(std::FILE* file, std::string* line, bool first_line) {
    char buffer[kLineBufferSize];
    size_t length = 0;
    const ConfigLineRead got = read_config_line_into(file, buffer, &length, first_line);
    if (got == ConfigLineRead::kLine) line->assign(buffer, length);
    return got;
}

void report_skipped_config_line(const std::string& path, int line_number, ConfigLineRead why) {
    std::printf("Warning, line %d of %s skipped: %s\n", line_number, path.c_str(),
                why == ConfigLineRead::kTooLong ? "longer than 511 characters" : "it holds a NUL byte");
}

void ConfigCache::ReadFile(const std::string& path) { ReadFileQuiet(path, QuietFileReading()); }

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
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    // Room for the entries a file of this size may hold at most lines of 16
    // bytes (memory not touched until used), so that a large file is not
    // copied over and over as its entries grow.
    const long long file_size = platform::stream_file_size(file.get());
    if (file_size > 0) {
        pending_.reserve(pending_.size() + static_cast<size_t>(file_size / 16) + 16);
        file_texts_.reserve(file_texts_.size() + static_cast<size_t>(file_size) + 16);
    }
    int settings = 0;
    bool read_error = false;
    char line[kLineBufferSize];
    for (int line_number = 1;; ++line_number) {
        size_t length = 0;
        const ConfigLineRead got = read_config_line_into(file.get(), line, &length, line_number == 1);
        if (got == ConfigLineRead::kEnd) break;
        if (got == ConfigLineRead::kError) {
            read_error = true;
            break;
        }
        // A bad line costs itself only: the lines after it are read.
        if (got != ConfigLineRead::kLine) {
            report_skipped_config_line(path, line_number, got);
            continue;
        }
        std::string_view name;
        std::string_view value;
        if (!parse_config_setting(line, &name, &value)) continue;
        StoreFileValue(name, value);
        ++settings;
    }
    MergeReadEntries(quiet);
    if (read_error)
        std::printf("Warning, read error in configuration file: %s, %d lines read from file!\n", path.c_str(),
                    settings);
    if (!quiet) std::printf("File %s contained %d settings\n", path.c_str(), settings);
}

namespace {

void call_file_function(const char* path, void* argument) {
    (*static_cast<const std::function<void(const std::string&)>*>(argument))(path);
}

}  // namespace

void config_for_each_file(const std::string& directories, const std::string& pattern,
                          const std::function<void(const std::string&)>& fn) {
    oal_find_files(directories.c_str(), pattern.c_str(), call_file_function,
                   const_cast<std::function<void(const std::string&)>*>(&fn));
}

int32_t ConfigCache::ReadFiles(const std::string& directories, const std::string& pattern, int32_t existing_area_size,
                               int32_t* size) {
    const bool quiet = QuietFileReading();  // local storage before the file lock
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    if (state_ == 1) return -1;
    config_for_each_file(directories, pattern, [this, quiet](const std::string& path) { ReadFileQuiet(path, quiet); });
    const int32_t text_bytes = bytes_needed_ >= 5000 ? bytes_needed_ * 12 / 10 : bytes_needed_ + 1000;
    slot_count_ = file_count_ >= 50 ? file_count_ * 12 / 10 : file_count_ + 10;
    int32_t computed = text_bytes + slot_count_ * 8 + 100;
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

int32_t ConfigCache::CopyToMib(uint8_t* area, uint32_t area_size, bool keep_slot_count) {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    if (state_ == 1) return -1;
    ConfigSlotTable table(area, area_size);
    table.Init(keep_slot_count ? 0 : slot_count_);
    int skipped = 0;
    for (int32_t i = 0; i < file_count_; ++i) {
        // The table is in name order, its texts in file order.
        if (static_cast<size_t>(i) + kPrefetchDistance < files_.size()) {
            const FileEntry& ahead = files_[static_cast<size_t>(i) + kPrefetchDistance];
            __builtin_prefetch(FileText(ahead.name));
            __builtin_prefetch(FileText(ahead.value));
        }
        const FileEntry& e = files_[static_cast<size_t>(i)];
        const char* name = FileText(e.name);
        const char* value = FileText(e.value);
        table.SetName(i, name);
        table.SetValue(i, value);
        if (table.NameAt(i) == nullptr || table.ValueAt(i) == nullptr) {
            std::fprintf(stderr, "Out of configuration storage; skipping variable %s = %s\n", name, value);
            ++skipped;
        }
    }
    // The area holds the table from now on.
    files_ = std::vector<FileEntry>();
    file_texts_ = std::string();
    file_count_ = 0;
    state_ = 1;
    // A reread of an existing area is a change every process must notice:
    // the first reserved word of the header counts them, and each process
    // compares it with the count it saw last (AreaChangedSinceSeen).
    if (keep_slot_count && area != nullptr && area_size >= ConfigSlotTable::kHeaderSize)
        std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(area)).fetch_add(1, std::memory_order_release);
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

void ConfigCache::DetachMib() {
    std::lock_guard<std::recursive_mutex> guard(files_mutex_);
    files_.clear();
    pending_.clear();
    file_texts_.clear();
    bytes_needed_ = state_ = file_count_ = slot_count_ = 0;
    area_ = nullptr;
    area_size_ = 0;
}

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

ConfigCache& config_cache() {
    static platform::NeverDestroyed<ConfigCache> cache;
    return *cache;
}
