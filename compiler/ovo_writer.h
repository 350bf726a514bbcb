// OVO message templates and template groups of the OVO build: one template
// per facility (or one named template) with a message condition per message,
// or a group that lists the per-facility templates.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "qe_km_evt.h"

struct OvoTemplateOptions {
    std::string template_name;         // -n: one template for all messages
    std::string description_override;  // -des
    std::string prefix;                // -a / -grp value, else the APPLICATION name
    bool group = false;                // -grp: a template-group file
    std::string program_name;
    std::string version;
    std::string date_time;  // "YYYY-MM-DD hh:mm:ss"
};

// Each double quote as backslash + quote, each backslash doubled.
std::string escape_template_text(const std::string& text);
// Description of a template or group: the override, else the given text,
// else name + " messages"; then the generated-by suffix; at most 250 chars.
std::string make_template_description(const std::string& given, const std::string& name, const OvoTemplateOptions& o);
// The prefix as written into text patterns and help keys.
std::string upper_template_prefix(const std::string& prefix);
// Makes equal condition texts unique by appending a backslash and a count.
void make_condition_texts_unique(std::vector<qe_km_evt>& messages);

void write_ovo_template_group(std::ostream& out, const std::vector<qe_km_evt>& messages, const OvoTemplateOptions& o);
// Makes the condition texts unique first (the records change).
void write_ovo_template_file(std::ostream& out, std::vector<qe_km_evt>& messages, const OvoTemplateOptions& o);

// Writes the template or group file of the current message list to the
// output directory; hands back its base name and full path (also on
// failure) and empties the list once written.
void write_ovo_templates(const std::string& source_name, std::string& base_name, std::string& full_path);
