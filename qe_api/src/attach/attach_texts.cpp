// Version file, version parser, image version and date texts (see
// attach_texts.h).
#include "attach/attach_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/status.h"
#include "gen_op_api.h"
#include "oal/oal.h"
#include "settings/attach_config.h"
#include "platform/never_destroyed.h"

namespace qe {
namespace {

// One mutex guards both date texts and the static image-version buffer, so readers never see a
// half-written text.
std::mutex g_text_lock;
platform::NeverDestroyed<std::string> g_date_storage;
std::string& g_date = *g_date_storage;
platform::NeverDestroyed<std::string> g_next_date_storage;
std::string& g_next_date = *g_next_date_storage;

// A piece of a version text: digits with an optional sign, within 32 bits.
bool version_number(const std::string& piece, int32_t* out) {
    if (piece.empty()) return false;
    // A lone sign fails here: for "-", i is 1, which equals the size, so the function returns
    // false before the empty digit loop can accept it.
    size_t i = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
    if (i == piece.size()) return false;
    for (size_t k = i; k < piece.size(); ++k)
        if (piece[k] < '0' || piece[k] > '9') return false;
    // Clearing errno lets an overflow reported by strtoll be told apart from a stale value. The
    // range check then rejects, for example, "2147483648".
    errno = 0;
    long long value = std::strtoll(piece.c_str(), nullptr, 10);
    if (errno != 0 || value > 0x7fffffffLL || value < -0x80000000LL) return false;
    *out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

const char* const kBuiltinVersionText = "3.5.0.737 - Built: 2004-01-13";

int32_t read_version_file(std::string* version) {
    version->clear();
    std::string path;
    // If the setting cannot be read, the version stays empty and 0 is still returned.
    if (!status_success(config_text("/QEV_VERSION", nullptr, &path, 131))) return 0;
    FILE* file = std::fopen(path.c_str(), "re");
    if (file == nullptr) {
        op_log(0, kStatusVersionMissing, "version file %s not found, configuration variable %s", path.c_str(),
               "/QEV_VERSION");
        return 0;
    }
    bool found = false;
    char line[132];
    // Each later "VERSION=" line overwrites the earlier one, so the last line wins. A line longer
    // than 131 characters is read in pieces, and the prefix is only matched at the start of a
    // piece.
    while (std::fgets(line, sizeof line, file) != nullptr) {
        size_t n = std::strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';
        if (std::strncmp(line, "VERSION=", 8) == 0) {
            *version = line + 8;
            found = true;
        }
    }
    if (std::fclose(file) != 0) op_log('L', 0, "failed to close version file %s", path.c_str());
    if (!found) op_log(0, kStatusVersionMissing, "version was not found in file %s", path.c_str());
    return 0;
}

bool parse_version(const char* text, int32_t out[4]) {
    std::string rest = text != nullptr ? text : kBuiltinVersionText;
    for (int i = 0; i < 4; ++i) {
        char delimiter = i < 3 ? '.' : ' ';
        size_t at = rest.find(delimiter);
        if (at == std::string::npos) return false;
        if (!version_number(rest.substr(0, at), &out[i])) return false;
        rest = rest.substr(at + 1);
    }
    return true;
}

void set_date_texts(const std::string& date, const std::string& next_date) {
    std::lock_guard<std::mutex> guard(g_text_lock);
    // substr keeps shorter texts whole and cuts longer ones to 7 and 9 characters.
    g_date = date.substr(0, 7);
    g_next_date = next_date.substr(0, 9);
}

}  // namespace qe

extern "C" {

const char* op_get_date(const char* text) {
    static platform::NeverDestroyed<std::string> last;
    // All callers share one static result, so each call overwrites the text that earlier callers
    // were handed.
    std::string& result = *last;
    std::lock_guard<std::mutex> guard(qe::g_text_lock);
    // Any text containing "NEXT" selects the next date. A null or any other text selects the
    // current date.
    result = (text != nullptr && std::strstr(text, "NEXT") != nullptr) ? qe::g_next_date : qe::g_date;
    return result.c_str();
}

const char* op_get_image_version(void) {
    static char version[128];
    std::lock_guard<std::mutex> guard(qe::g_text_lock);
    // A nonzero result from the OS layer replaces the buffer with the placeholder "v0.0-000".
    if (oal_get_image_version(version) != 0) std::snprintf(version, sizeof version, "v0.0-000");
    return version;
}

}  // extern "C"
