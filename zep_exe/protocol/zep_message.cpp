// Encoding and parsing of protocol messages, and the capability table.
#include "zep_exe/protocol/zep_message.h"

#include "drumvelle_common/op_string.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <strings.h>

// Fields already added stay; only the cached text is dropped while version and service are set.
void ZepMessage::set_service(int32_t id) {
    text_valid_ = false;
    version_ = 1;
    service_ = id;
}

void ZepMessage::add_raw(int type, int32_t id, size_t length, const void* bytes) {
    Field field{type, id, std::string()};
    // A zero length or null pointer stores an empty value instead of failing.
    if (length > 0 && bytes) field.value.assign(static_cast<const char*>(bytes), length);
    fields_.push_back(std::move(field));
    text_valid_ = false;
}

// The value's own bytes are stored, so the field holds host byte order; text() and get_int read it
// back with memcpy.
void ZepMessage::add_4byte(int type, int32_t id, int32_t value) { add_raw(type, id, sizeof value, &value); }
void ZepMessage::add_int(int32_t id, int32_t value) { add_4byte(kZepFieldInteger, id, value); }
void ZepMessage::add_string(int32_t id, const char* value) {
    // A null string is added as an empty string field.
    add_raw(kZepFieldString, id, value ? std::strlen(value) : 0, value);
}
void ZepMessage::add_string(int32_t id, const OpString& value) {
    add_raw(kZepFieldString, id, value.Length(), value.Text());
}
void ZepMessage::add_string(int32_t id, const std::string& value) {
    add_raw(kZepFieldString, id, value.size(), value.data());
}

bool ZepMessage::remove_field(int32_t id) {
    // Only the first field with the id is removed; later duplicates stay.
    for (auto it = fields_.begin(); it != fields_.end(); ++it) {
        if (it->id == id) {
            fields_.erase(it);
            text_valid_ = false;
            return true;
        }
    }
    return false;
}

const char* ZepMessage::text() {
    // The text is rebuilt only after a change; service 300 with add_int(180, 7) encodes as
    // "1;300;1;1;180;7;", and a string field 600 holding "ab" adds "2;600;2;ab;".
    if (!text_valid_) {
        char number[24];
        auto put = [&](long long value) {
            std::snprintf(number, sizeof number, "%lld;", value);
            text_ += number;
        };
        text_.clear();
        put(version_);
        put(service_);
        put(static_cast<long long>(fields_.size()));
        for (const Field& field : fields_) {
            put(field.type);
            put(field.id);
            // An integer-typed field whose value is not exactly four bytes, as add_raw can make,
            // falls to the length-prefixed form.
            if (field.type == kZepFieldInteger && field.value.size() == sizeof(int32_t)) {
                int32_t value;
                std::memcpy(&value, field.value.data(), sizeof value);
                put(value);
            } else {
                // Every byte goes out as it is, NULs included, so the length stays true.
                put(static_cast<long long>(field.value.size()));
                text_ += field.value;
                text_ += ';';
            }
        }
        text_valid_ = true;
    }
    return text_.c_str();
}

size_t ZepMessage::length() {
    // Forces the encoding so the size counts the text actually sent, embedded NULs included.
    text();
    return text_.size();
}

bool ZepMessage::read_number(int32_t& out) {
    out = 0;
    size_t n = 0;
    while (n < left_ && cursor_[n] != ';') ++n;
    std::string digits(cursor_, n);
    cursor_ += n;
    left_ -= n;
    if (left_ > 0) {  // the semicolon
        ++cursor_;
        --left_;
    }
    size_t start = (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) ? 1 : 0;
    // Rejects an empty field, a lone sign and more than 12 characters, which keeps strtoll far
    // from its own range limits; "+12" gives 12, "-" fails.
    if (digits.size() == start || digits.size() > 12) return false;
    for (size_t i = start; i < digits.size(); ++i)
        if (digits[i] < '0' || digits[i] > '9') return false;
    long long value = std::strtoll(digits.c_str(), nullptr, 10);
    if (value < INT32_MIN || value > INT32_MAX) return false;
    out = static_cast<int32_t>(value);
    return true;
}

bool ZepMessage::parse(const char* bytes, size_t length) {
    error_ = 0;
    if (!bytes || length == 0) return false;
    cursor_ = bytes;
    left_ = length;
    int32_t version, service, count;
    if (!read_number(version) || version != 1) {
        // version_ keeps the number read, or 0 when it was not a number, so error reports can show
        // it.
        version_ = version;
        error_ = kZepErrorVersion;
        return false;
    }
    version_ = version;
    if (!read_number(service)) {
        error_ = kZepErrorServiceId;
        service_ = 0;
        return false;
    }
    service_ = service;
    // A bad count sets no error code, so error() stays 0.
    if (!read_number(count)) return false;
    count_read_ = count;
    // A count below 1 is a valid message with no fields.
    if (count < 1) return true;
    // The shortest field ("1;1;0;") takes six bytes; a larger count is a lie.
    if (static_cast<size_t>(count) > left_ / 6) return false;
    for (int32_t i = 0; i < count; ++i) {
        int32_t type, id;
        if (!read_number(type) || !read_number(id)) return false;
        if (type == kZepFieldInteger) {
            int32_t value;
            if (!read_number(value)) return false;
            add_int(id, value);
        } else if (type == kZepFieldString) {
            int32_t size;
            // The length must fit in the bytes left, so the copy stays inside the buffer; after
            // the value one more byte, the separator, is stepped over.
            if (!read_number(size) || size < 0 || static_cast<size_t>(size) > left_) return false;
            std::string value(cursor_, static_cast<size_t>(size));
            cursor_ += size;
            left_ -= static_cast<size_t>(size);
            if (left_ > 0) {
                ++cursor_;
                --left_;
            }
            // Parsed fields are appended to any already held; a repeated id becomes a second field
            // that find() never returns.
            add_string(id, value);
        } else {
            return false;
        }
    }
    text_valid_ = false;
    return true;
}

const ZepMessage::Field* ZepMessage::find(int32_t id) const {
    for (const Field& field : fields_)
        if (field.id == id) return &field;
    return nullptr;
}

bool ZepMessage::get_string(int32_t id, std::string& out) const {
    const Field* field = find(id);
    if (!field) return false;
    out = field->value;
    return true;
}

bool ZepMessage::get_string(int32_t id, OpString& out) const {
    std::string value;
    if (!get_string(id, value)) return false;
    out = value.c_str();
    return true;
}

bool ZepMessage::get_int(int32_t id, int32_t& out) const {
    const Field* field = find(id);
    if (!field) return false;
    out = 0;
    // A found field whose value is not four bytes, such as a string field, gives true with out 0.
    if (field->value.size() == sizeof(int32_t)) std::memcpy(&out, field->value.data(), sizeof out);
    return true;
}

std::string zep_escape_payload(const char* bytes, size_t length) {
    std::string out;
    if (!bytes) return out;
    // At most 256 input bytes are shown, so the result is at most 1024 characters; the backslash
    // is escaped too, so "\x" in the output always marks an escape, and a newline becomes "\x0a".
    size_t n = length < 256 ? length : 256;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}

namespace {
struct Capability {
    const char* name;
    int32_t min_version;
};
// The row with a null name ends the scan.
constexpr Capability kCapabilities[] = {
    {"PYK_LOGFILE_LOOKUP", 3},
    {"AUTO_EVENT_ON", 3},
    {"BRIEF_COMMAND", 2},
    {nullptr, 0},
};
}  // namespace

bool zep_has_capability(const char* capability, int32_t agent_version, bool* unknown) {
    if (unknown) *unknown = false;
    // A null capability skips the scan and reports unknown; "brief_command" gives true for agent
    // version 2 and false for 1, with unknown false both times.
    for (const Capability* row = kCapabilities; capability && row->name; ++row)
        if (::strcasecmp(row->name, capability) == 0) return agent_version >= row->min_version;
    if (unknown) *unknown = true;
    return false;
}
