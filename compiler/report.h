// The compiler's diagnostic reporter and the small helpers its readers and writers share.
// Every diagnostic goes through report_msg, to the standard error stream.
#pragma once

#include <ctime>
#include <string>

// Severities of report_msg.
enum : int { kSevSuccess = 0, kSevInfo = 1, kSevWarning = 2, kSevError = 3, kSevFailure = 4 };

#include "drumvelle_common/op_string.h"

// Writes one severity-tagged, word-wrapped diagnostic. line < 1 means none.
void report_msg(const OpString& text, int severity, int line);
void report_msg(const std::string& text, int severity, int line);
void report_msg(const char* text, int severity, int line);

// A diagnostic about a given line of a given file, also after that file was
// read: the IDE form names them as file(line), the plain form ends with
// " [file 'name', line N]".
void report_at(const std::string& text, int severity, const std::string& file, int line);

void set_ide_mode();
// The file being read (nullptr: none). The reporter's IDE form names it.
void set_current_file(const char* name);
// The reader's line counter, shared with the reporter.
void set_current_line(int line);
int current_line();

const char* severity_word(int severity);
// Reads QEV_LINE_WIDTH and QEV_JAVA_DESCR_WIDTH into the settings.
void read_width_variables();
// "YYYY-MM-DD hh:mm:ss" of a local time; the buffer is overwritten by the next call.
const char* get_date_time(time_t t);
// "Error code N, text" of errno; the buffer is overwritten by the next call.
const char* get_errno_text();
// The reason an input file could not be opened, from the error of the
// platform's open of a regular file (-errno or "not a regular file").
std::string input_error_text(int error);
// Definition files are text: a control character other than the tab is
// refused, since the outputs would carry it (an MDF line with a NUL is lost
// at run time). The first one of a line (its trailing CR already dropped),
// or -1 when there is none.
int control_character_in(const std::string& line);
// The error text for that character.
std::string control_character_text(int c);
// Drops a UTF-8 byte-order mark from the start of a file's text.
void drop_byte_order_mark(std::string& text);
// Ends a directory text with the path separator unless it already ends with one.
void add_trailing_backslash(std::string& text);

// A path as given on the command line, with '\' taken as the separator '/'.
std::string normalize_path(const std::string& path);
