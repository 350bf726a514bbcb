// Numbered log copies and the timed switch (see log_rotation.h).
#include "log/log_rotation.h"

#include <strings.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/directory.h"
#include "platform/file_io.h"

namespace qe {
namespace {

constexpr int kCopyRing = 100;

bool ends_with_nocase(const std::string& text, const char* suffix) {
    size_t n = std::strlen(suffix);
    return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, suffix) == 0;
}

bool parse_decimal(const std::string& text, long min, long max, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || value < min || value > max) return false;
    *out = value;
    return true;
}

// Which numbered copies of `file` exist. One listing of the directory finds
// the candidates and each is confirmed as a test of its path would (a link
// is followed); a directory that cannot be listed is tested copy by copy.
std::array<bool, kCopyRing> existing_copies(const std::string& file, const char* ext) {
    std::array<bool, kCopyRing> exists{};
    auto test_each = [&] {
        for (int i = 0; i < kCopyRing; ++i) exists[i] = platform::path_exists(log_copy_name(file, ext, i));
        return exists;
    };
    const size_t stem_end = file.size() - std::strlen(ext);
    const size_t slash = file.rfind('/', stem_end);
    // An extension naming a directory of its own puts the copies elsewhere.
    if (std::strchr(ext, '/') != nullptr) return test_each();
    const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash == 0 ? 1 : slash);
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::string stem = file.substr(start, stem_end - start) + "_";
    std::vector<std::string> names;
    if (platform::list_directory(dir, stem, names) != 0) return test_each();
    for (const std::string& name : names) {
        // stem, two digits, then the extension exactly as log_copy_name writes it
        if (name.size() != stem.size() + 2 + std::strlen(ext) || name.compare(stem.size() + 2, std::string::npos, ext) != 0)
            continue;
        const char tens = name[stem.size()], ones = name[stem.size() + 1];
        if (tens < '0' || tens > '9' || ones < '0' || ones > '9') continue;
        const int index = (tens - '0') * 10 + (ones - '0');
        exists[index] = platform::path_exists(log_copy_name(file, ext, index));
    }
    return exists;
}

}  // namespace

std::string log_copy_name(const std::string& file, const char* ext, int index) {
    std::string base = file.substr(0, file.size() - std::strlen(ext));
    char number[8];
    std::snprintf(number, sizeof number, "_%02d", index);
    return base + number + ext;
}

time_t local_day_start(time_t now) {
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return now;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 1;
    local.tm_isdst = -1;
    return mktime(&local);
}

std::string rotate_log_files(const std::string& file, const char* ext, int copies, int keep_days) {
    if (file.empty() || !ends_with_nocase(file, ext)) return file;
    std::string result = file;

    // The copies form a ring: start at the lowest existing one and walk up to
    // the first gap after it.
    const std::array<bool, kCopyRing> exists = existing_copies(file, ext);
    int first = 0;
    for (int i = 0; i < kCopyRing; ++i) {
        if (exists[i]) {
            first = i;
            break;
        }
    }
    int target = -1;
    for (int n = 0; n < kCopyRing; ++n) {
        int i = (first + n) % kCopyRing;
        if (!exists[i]) {
            target = i;
            break;
        }
    }
    if (target < 0) {
        // Every copy exists: the oldest one gives way to the new copy.
        target = 0;
        time_t oldest = 0;
        for (int i = 0; i < kCopyRing; ++i) {
            time_t when;
            if (platform::modified_time(log_copy_name(file, ext, i), &when) && (i == 0 || when < oldest)) {
                oldest = when;
                target = i;
            }
        }
        std::remove(log_copy_name(file, ext, target).c_str());
    }

    std::string target_name = log_copy_name(file, ext, target);
    if (platform::path_exists(file) && std::rename(file.c_str(), target_name.c_str()) != 0) result = target_name;

    // Count limit: remove backwards from target - copies until the first gap.
    int index = ((target - copies) % kCopyRing + kCopyRing) % kCopyRing;
    for (int n = 0; n < kCopyRing; ++n) {
        if (std::remove(log_copy_name(file, ext, index).c_str()) != 0) break;
        index = (index + kCopyRing - 1) % kCopyRing;
        if (index == target) break;
    }

    if (keep_days != 0) {
        time_t limit = local_day_start(time(nullptr)) - static_cast<time_t>(keep_days) * 86400;
        for (int i = 0; i < kCopyRing; ++i) {
            std::string copy = log_copy_name(file, ext, i);
            time_t when;
            if (platform::modified_time(copy, &when) && when < limit) std::remove(copy.c_str());
        }
    }
    return result;
}

int32_t LogSwitchTime::SetText(const std::string& text, time_t now) {
    long minutes;
    if (parse_decimal(text, 0, 0x7fffffffL, &minutes)) {
        mode_ = kMinutes;
        interval_ = static_cast<int32_t>(minutes);
        text_.clear();
    } else {
        mode_ = kTimeOfDay;
        interval_ = 0;
        text_ = text;
    }
    return ComputeNext(now);
}

int32_t LogSwitchTime::ComputeNext(time_t now) {
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return -2;
    switch (mode_) {
        case kHours:
            local.tm_hour += interval_;
            break;
        case kMinutes:
            local.tm_min += interval_;
            break;
        case kSeconds:
            local.tm_sec += interval_;
            break;
        case kTimeOfDay: {
            size_t colon = text_.find(':');
            long hour, minute;
            if (colon == std::string::npos || !parse_decimal(text_.substr(0, colon), 0, 23, &hour) ||
                !parse_decimal(text_.substr(colon + 1), 0, 59, &minute))
                return -2;
            // The time of day on the day `local` names (mktime carries a day over).
            auto at_time = [&] {
                local.tm_hour = static_cast<int>(hour);
                local.tm_min = static_cast<int>(minute);
                local.tm_sec = 0;
                local.tm_isdst = -1;
                return mktime(&local);
            };
            time_t at = at_time();
            if (at <= now) {
                local.tm_mday += 1;
                at = at_time();
            }
            next_ = at;
            armed_ = 1;
            return 0;
        }
        default:
            return -2;
    }
    local.tm_isdst = -1;
    next_ = mktime(&local);
    armed_ = 1;
    return 0;
}

bool LogSwitchTime::IsDue(time_t now) {
    if (armed_ == 0 || now < next_) return false;
    armed_ = 0;
    return true;
}

}  // namespace qe
