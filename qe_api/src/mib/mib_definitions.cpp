// Loading definitions from MDF files into a MIB (see mib_definitions.h).
#include "mib/mib_definitions.h"

#include <algorithm>
#include <cstring>

#include "mib/mdf_reader.h"
#include "mib/mib_log.h"

namespace mib {

// Both result lists are cleared first, so a listing failure leaves them empty. Each file is read
// header first and then its definitions, and both lists are sorted only after every file has been
// read.
void load_message_definitions(const char* directory_list, LoadedDefinitions* loaded) {
    loaded->subsystems.clear();
    loaded->definitions.clear();
    std::vector<MdfFile> files;
    if (list_mdf_files(directory_list, &files) != 0) {
        log_line('E', 0, "Failed to list files from %s, continuing...", directory_list);
        return;
    }
    for (MdfFile& file : files) {
        int32_t count = 0, min = 0, max = 0;
        CMibSubsystem subsystem;
        int32_t status = file.ReadHeader(&count, &min, &max, &subsystem);
        if (status != 0) {
            log_line('E', status, "Failed to open file %s for read, continuing with next file", file.Path().c_str());
            continue;
        }
        // Only a header whose subsystem has a positive low code is kept; a missing subsystem field
        // leaves the record cleared with low 0. Files whose names match in the first 4 bytes merge
        // into one range: 100..199 and 150..299 become 100..299.
        if (subsystem.low_ > 0) {
            auto same = std::find_if(loaded->subsystems.begin(), loaded->subsystems.end(), [&](const CMibSubsystem& s) {
                return std::memcmp(s.name_.Data(), subsystem.name_.Data(), 4) == 0;
            });
            if (same != loaded->subsystems.end()) {
                same->low_ = std::min(same->low_, subsystem.low_);
                same->high_ = std::max(same->high_, subsystem.high_);
            } else {
                loaded->subsystems.push_back(subsystem);
            }
        }
        for (int32_t i = 0; i < count; ++i) {
            CMibMessageDefinition definition;
            const int32_t read = file.ReadDefinition(&definition);
            // A skipped line still uses up one of the header's `count`, so the loop reads exactly
            // `count` lines unless a read fails.
            if (read == kMdfLineSkipped) continue;  // counted, but not kept
            if (read != 0) {
                log_line('E', 0, "Failed to read Message Definition %d from file %s, skip rest of file", i + 1,
                         file.Path().c_str());
                break;
            }
            loaded->definitions.push_back(definition);
        }
        file.Close();
    }
    // stable_sort keeps definitions with the same code in the order the files and lines were read.
    std::stable_sort(loaded->definitions.begin(), loaded->definitions.end(),
                     [](const CMibMessageDefinition& a, const CMibMessageDefinition& b) { return a.code_ < b.code_; });
    std::stable_sort(loaded->subsystems.begin(), loaded->subsystems.end(),
                     [](const CMibSubsystem& a, const CMibSubsystem& b) {
                         return std::memcmp(a.name_.Data(), b.name_.Data(), 4) < 0;
                     });
}

// The product is formed in 64 bits so that large counts cannot wrap. For read 200, extra 25 and
// minimum 500, 125% gives 250, which is raised to 500. For read 1000 the result is 1250.
int32_t definition_records_for(int32_t read, int32_t extra_percent, int32_t minimum) {
    int64_t records = (int64_t{extra_percent} + 100) * read / 100;
    if (records < minimum) records = minimum;
    if (records > INT32_MAX) return -1;
    return static_cast<int32_t>(records);
}

// Records are numbered from 1. Loaded entries beyond the MIB's counts are not written, and the
// return value then reports false.
bool write_definitions(const MibView& view, const LoadedDefinitions& loaded) {
    const int32_t definitions = view.counts().definitions;
    const int32_t subsystems = view.counts().subsystems;
    for (int32_t i = 1; i <= definitions; ++i) {
        if (static_cast<size_t>(i) <= loaded.definitions.size())
            *view.definition(i) = loaded.definitions[i - 1];
        else
            view.definition(i)->Clear();
    }
    for (int32_t i = 1; i <= subsystems; ++i) {
        if (static_cast<size_t>(i) <= loaded.subsystems.size())
            *view.subsystem(i) = loaded.subsystems[i - 1];
        else
            view.subsystem(i)->Clear();
    }
    return loaded.definitions.size() <= static_cast<size_t>(definitions) &&
           loaded.subsystems.size() <= static_cast<size_t>(subsystems);
}

}  // namespace mib
