// Text operations of the configuration code.
#include "config_text.h"

#include <cctype>

// Only ASCII a to z are raised. Every other byte stays as it is.
std::string config_upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The cast keeps negative char values out of isspace.
static bool is_white(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string config_trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_white(text[begin])) ++begin;
  while (end > begin && is_white(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Trims, then turns each run of whitespace into one space, e.g. "  a \t b " becomes "a b".
std::string config_collapse(const std::string& text) {
  const std::string trimmed = config_trim(text);
  std::string out;
  out.reserve(trimmed.size());
  bool in_space = false;
  for (char c : trimmed) {
    if (is_white(c)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.push_back(c);
      in_space = false;
    }
  }
  return out;
}

// Case-insensitive exact match against the list. Nothing is trimmed, so " yes" is false.
bool config_is_true(const std::string& text) {
  static const char* const kTrue[] = {"TRUE", "T", "YES", "Y", "JA", "J", "1", "ON"};
  const std::string upper = config_upper(text);
  for (const char* t : kTrue) {
    if (upper == t) return true;
  }
  return false;
}

// '%' matches any one character and '*' any run, including none. On a mismatch the last '*' is
// retried one character further on. E.g. "ABC" with "A*C": the star sets star=1 and mark=1. 'B'
// then fails against 'C', so p=2 and n=2, 'C' matches, and p reaches the end.
bool config_match(const std::string& name, const std::string& pattern) {
  // Iterative match with one backtrack point for the last '*'.
  size_t n = 0, p = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '%' || (pattern[p] != '*' && pattern[p] == name[n]))) {
      ++n;
      ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}
