// Reader of message files (".mmf", ".pmsg"): the prescan that finds a file's
// subsystem and base number, and the full reader that stores its messages.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PrescanEntry {
    std::string file_name;
    int32_t base = 0;
    int64_t first_facility_offset = 0;
};

// Keyword ids of match_keyword.
enum MsgKeyword : int {
    kKwSubsystem = 0,
    kKwModule,
    kKwFacility,
    kKwDescription,
    kKwCode,
    kKwMessage,
    kKwExplanation,
    kKwAction,
    kKwSeverity,
    kKwSynopsis,
    kKwGuid,
    kKwApplication
};

int match_keyword(const std::string& line);

void prescan_message_file(const std::string& name);
int compare_prescan_entries(const PrescanEntry& a, const PrescanEntry& b);
struct MessageSet;
// Reads a message file; returns its records in reading order (empty when the
// file could not be read). Records for C, MDF, Java and OVO output also go to
// the output set's list, which may span several files.
MessageSet parse_message_file(const std::string& name);
std::string get_application_name();
const std::string& current_subsystem_name();

// The prescan list of the run.
std::vector<PrescanEntry>& prescan_list();
// Back to the initial reader state (a new run).
void reset_reader_state();

// Whether a text is a C/Java identifier: a letter or '_', then letters, digits, '_'.
bool is_identifier(const std::string& text);
// Why `name` cannot be a name in generated C, C++ or Java code: empty when
// it can; else "is not a valid identifier" or "is a reserved word of C, C++
// or Java". Every name that reaches generated code is checked with it.
std::string code_name_problem(const std::string& name);
// The same for a Java package: names separated by single dots.
std::string java_package_problem(const std::string& package);
// The most constants one generated Java class takes: a class file holds at
// most 65535 constant-pool entries (a message constant takes two) and a
// method at most 65535 bytes of code (a parameter's set-up takes about 35).
inline constexpr int kMaxJavaMessageConstants = 30000;
inline constexpr int kMaxJavaParameters = 1000;
// The text with every character that may not stand in an identifier
// replaced by '_': a file stem made fit for names derived from it.
std::string identifier_part(const std::string& text);
