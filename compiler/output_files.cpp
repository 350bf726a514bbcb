#include "output_files.h"

#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "platform/file_io.h"
#include "platform/temporary_files.h"
#include "report.h"

namespace {

struct PendingOutput {
    std::string path;       // final name
    std::string temporary;  // empty once published
};

struct OutputState {
    std::vector<PendingOutput> pending;
    std::unordered_map<std::string, size_t> index;  // final name -> its entry
    int depth = 0;
    bool write_failed = false;  // an output of the run could not be written
};

OutputState& outputs() {
    static OutputState s;
    return s;
}

void remove_temporary(PendingOutput& p) {
    if (p.temporary.empty()) return;
    std::remove(p.temporary.c_str());
    platform::keep_when_process_ends(p.temporary);
    p.temporary.clear();
}

// Renames one output to its final name. False with errno set.
bool rename_output(PendingOutput& p) {
    if (p.temporary.empty()) return true;
    const bool ok = std::rename(p.temporary.c_str(), p.path.c_str()) == 0;
    const int saved = errno;
    if (ok) {
        platform::keep_when_process_ends(p.temporary);
        p.temporary.clear();
    } else {
        remove_temporary(p);
    }
    errno = saved;
    return ok;
}

// The first output whose final name cannot take its file (a directory
// there), with errno set; null when every one can.
const PendingOutput* blocked_output() {
    for (const PendingOutput& p : outputs().pending) {
        if (p.temporary.empty() || platform::path_kind(p.path) != platform::PathKind::kDirectory) continue;
        errno = EISDIR;
        return &p;
    }
    return nullptr;
}

}  // namespace

OutputStream::OutputStream() : std::ostream(&buffer_) {}

OutputStream::~OutputStream() { close(); }

void OutputStream::attach(std::FILE* file, const std::string& path) {
    close();
    buffer_.file = file;
    buffer_.error = 0;
    path_ = path;
    clear();
}

bool OutputStream::close() {
    if (!buffer_.file) return true;
    if (std::fflush(buffer_.file) != 0 && buffer_.error == 0) buffer_.error = errno;
    if (std::fclose(buffer_.file) != 0 && buffer_.error == 0) buffer_.error = errno;
    buffer_.file = nullptr;
    if (buffer_.error == 0) return true;
    // A file cut short must not take the place of an older one.
    outputs().write_failed = true;
    errno = buffer_.error;
    report_msg("Can not write file '" + path_ + "', reason: " + get_errno_text(), kSevError, -1);
    errno = buffer_.error;
    return false;
}

OutputStream::Buffer::int_type OutputStream::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    if (!file || error != 0) return traits_type::eof();
    if (std::fputc(traits_type::to_char_type(c), file) == EOF) {
        error = errno;
        return traits_type::eof();
    }
    return c;
}

std::streamsize OutputStream::Buffer::xsputn(const char* s, std::streamsize n) {
    if (!file || error != 0) return 0;
    const size_t written = std::fwrite(s, 1, static_cast<size_t>(n), file);
    if (written != static_cast<size_t>(n)) error = errno;
    return static_cast<std::streamsize>(written);
}

int OutputStream::Buffer::sync() {
    if (!file || error != 0) return -1;
    if (std::fflush(file) == 0) return 0;
    error = errno;
    return -1;
}

bool open_output(OutputStream& out, const std::string& path) {
    OutputState& s = outputs();
    std::string temporary;
    std::FILE* file = platform::create_temporary_file(path, ".qev-tmp.", temporary);
    if (!file) return false;
    out.attach(file, path);
    const auto [it, fresh] = s.index.emplace(path, s.pending.size());
    if (fresh) {
        s.pending.push_back(PendingOutput{path, std::move(temporary)});
    } else {
        // Written again in the same run: the new file replaces the first.
        PendingOutput& p = s.pending[it->second];
        remove_temporary(p);
        p.temporary = std::move(temporary);
    }
    return true;
}

bool publish_output(const std::string& path) {
    OutputState& s = outputs();
    const auto it = s.index.find(path);
    return it == s.index.end() || rename_output(s.pending[it->second]);
}

void discard_outputs() {
    OutputState& s = outputs();
    for (PendingOutput& p : s.pending) remove_temporary(p);
    s.pending.clear();
    s.index.clear();
}

OutputFiles::OutputFiles() { ++outputs().depth; }

OutputFiles::~OutputFiles() {
    if (!finished_) finish(false);
}

bool OutputFiles::finish(bool ok) {
    if (finished_) return ok;
    finished_ = true;
    OutputState& s = outputs();
    // A failed write was reported where the file was closed.
    ok = ok && !s.write_failed;
    if (--s.depth > 0) return ok;
    s.write_failed = false;
    // Every output is ready before the first one replaces an older file.
    const PendingOutput* blocked = ok ? blocked_output() : nullptr;
    if (blocked) report_msg("Can not create file '" + blocked->path + "', reason: " + get_errno_text(), kSevError, -1);
    if (!ok || blocked) {
        discard_outputs();
        return false;
    }
    // A signal waits until the set is renamed (or given up).
    platform::EndingSignalsHeld held;
    for (PendingOutput& p : s.pending) {
        if (rename_output(p)) continue;
        report_msg("Can not create file '" + p.path + "', reason: " + get_errno_text(), kSevError, -1);
        discard_outputs();
        return false;
    }
    s.pending.clear();
    s.index.clear();
    return true;
}
