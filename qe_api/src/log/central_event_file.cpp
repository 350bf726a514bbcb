/*
 * Turns events into CSV lines and appends them to the central event file. central_event_line
 * builds one line per event: the timestamp is split into three columns, other fields go through
 * append_field, and the message column is always quoted. Open picks the directory, points the file
 * handle at eventfile.csv in it, then starts a new file and writes the header. WriteEvent and
 * SwitchFile take the same mutex as Open's header write, so a line never lands between a switch
 * and its header.
 */
#include "log/central_event_file.h"

#include <string_view>

#include "settings/config_lookup.h"
#include "qe_api.h"

const char kCentralEventFileHeader[] =
    "Date,Time,Milliseconds,Node,Severity,ApplName,ApplInst,ProcName,ProcInst,EventId,Message\n";

namespace {

constexpr int32_t kDirectorySize = 128;
constexpr int32_t kTmpDirectorySize = 256;

std::string_view view(const OpString& s) { return {s.CStr(), s.Length()}; }

// A field that holds a comma, a quote or a line break is quoted (quotes
// doubled, line breaks made blanks), so the columns stay aligned.
void append_field(std::string& line, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        line += value;
        return;
    }
    line += '"';
    for (char c : value) {
        if (c == '"')
            line += "\"\"";
        else if (c == '\r' || c == '\n')
            line += ' ';
        else
            line += c;
    }
    line += '"';
}

}  // namespace

std::string central_event_line(const EventObject& event) {
    std::string line;
    // The timestamp "date,time,milliseconds" fills the first three columns.
    std::string_view stamp = view(event.timestamp);
    // Columns 0 and 1 take the text up to the next comma; column 2 takes whatever is left. For
    // example, "D,T,123" gives D, T and 123, while a stamp with no comma, "X", gives X and two
    // empty columns.
    for (int column = 0; column < 3; ++column) {
        std::string_view part = stamp;
        if (column < 2) {
            const std::size_t comma = stamp.find(',');
            part = stamp.substr(0, comma);
            stamp = comma == std::string_view::npos ? std::string_view{} : stamp.substr(comma + 1);
        }
        append_field(line, part);
        line += ',';
    }
    append_field(line, view(event.origin_node));
    line += ',';
    // A severity of zero leaves this column empty.
    if (event.severity != 0) append_field(line, std::string_view(&event.severity, 1));
    line += ',';
    append_field(line, view(event.Appl()));
    line += ',';
    append_field(line, view(event.ApplInst()));
    line += ',';
    append_field(line, view(event.ProcName()));
    line += ',';
    line += std::to_string(event.proc_inst);
    line += ',';
    const std::string_view id = view(event.mmf_class);
    // The event id is the class text up to its first '#'. For example, "X#2" gives X; a text with
    // no '#' is kept whole.
    append_field(line, id.substr(0, id.find('#')));
    // Unlike append_field, the message quotes are turned into apostrophes rather than doubled.
    line += ",\"";
    for (char c : view(event.message)) {
        if (c == '\n' || c == '\r')
            line += ' ';
        else if (c == '"')
            line += '\'';
        else
            line += c;
    }
    line += "\"\n";
    return line;
}

CentralEventFile::CentralEventFile() = default;
CentralEventFile::~CentralEventFile() = default;

void CentralEventFile::Open() {
    char dir[kTmpDirectorySize] = "";
    // A failed lookup or an empty value falls back to the temporary directory.
    if (qe_getconfig("/QEV_CEF_DIRECTORY", nullptr, dir, kDirectorySize) != 0 || dir[0] == '\0')
        op_get_tmp_dir("QEV", dir, kTmpDirectorySize, 1);
    std::string path(dir);
    // A directory from an old configuration may end in a backslash.
    if (!path.empty() && path.back() == '\\') path.back() = '/';
    if (path.empty() || path.back() != '/') path += '/';
    path += "eventfile.csv";
    handle_.SetFileName(path.c_str());
    handle_.ReadCefSettings();
    {
        // The switch and the header write share one hold, so no event line can come before the
        // header in the new file.
        std::lock_guard<std::mutex> hold(lock_);
        handle_.SwitchFile();
        handle_.Write(kCentralEventFileHeader);
    }
    handle_.SetHeader(kCentralEventFileHeader);
    qe_log('L', 0, "Centralized Event File enabled: %s", path.c_str());
}

void CentralEventFile::WriteEvent(const EventObject& event) {
    const std::string line = central_event_line(event);
    std::lock_guard<std::mutex> hold(lock_);
    handle_.Write(line.c_str());
}

int32_t CentralEventFile::SwitchFile() {
    std::lock_guard<std::mutex> hold(lock_);
    return handle_.SwitchFile();
}
