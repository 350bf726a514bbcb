#include "output_files.h"

#include <cerrno>
#include <cstdio>
#include <vector>

#include "report.h"

namespace {

struct PendingOutput {
    std::string path;  // final name
    std::string temporary;
};

struct OutputState {
    std::vector<PendingOutput> pending;
    int depth = 0;
};

OutputState& outputs() {
    static OutputState s;
    return s;
}

std::string temporary_name(const std::string& path) { return path + ".qev-tmp"; }

}  // namespace

bool open_output(std::ofstream& out, const std::string& path) {
    OutputState& s = outputs();
    std::string temporary = temporary_name(path);
    errno = 0;
    out.open(temporary, std::ios::out | std::ios::trunc | std::ios::binary);
    if (!out.is_open()) {
        if (errno == 0) errno = EIO;
        return false;
    }
    for (const PendingOutput& p : s.pending)
        if (p.path == path) return true;  // written again in the same run
    s.pending.push_back(PendingOutput{path, std::move(temporary)});
    return true;
}

bool publish_output(const std::string& path) {
    std::vector<PendingOutput>& pending = outputs().pending;
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->path != path) continue;
        const bool ok = std::rename(it->temporary.c_str(), it->path.c_str()) == 0;
        if (!ok) {
            const int saved = errno;
            std::remove(it->temporary.c_str());
            errno = saved;
        }
        pending.erase(it);
        return ok;
    }
    return true;
}

void discard_outputs() {
    for (const PendingOutput& p : outputs().pending) std::remove(p.temporary.c_str());
    outputs().pending.clear();
}

OutputFiles::OutputFiles() { ++outputs().depth; }

OutputFiles::~OutputFiles() {
    if (!finished_) finish(false);
}

bool OutputFiles::finish(bool ok) {
    if (finished_) return ok;
    finished_ = true;
    OutputState& s = outputs();
    if (--s.depth > 0) return ok;
    if (!ok) {
        discard_outputs();
        return false;
    }
    while (!s.pending.empty()) {
        const std::string path = s.pending.front().path;
        if (!publish_output(path)) {
            report_msg("Can not create file '" + path + "', reason: " + get_errno_text(), kSevError, -1);
            discard_outputs();
            return false;
        }
    }
    return true;
}
