// The context stack of a registered object: texts pushed and popped as the
// object moves through its work, exported to and imported from an XML text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class YotContextStack {
  public:
    // The stack's operations run under the library's critical section.
    YotContextStack();
    virtual ~YotContextStack() = default;

    void Push(const char* text);
    void Pop();
    // The top text, or null when the stack is empty.
    const char* Current() const;
    // Writes the XML form when *size holds it (then *size becomes 0); else
    // stores the size needed (length + 1) and writes only a terminator.
    void Export(char* buffer, int32_t* size) const;
    // Every text from the bottom up, separated by ",".
    std::string HistoryText() const;
    // Replaces the stack by the texts of an exported XML form; the number pushed.
    int32_t Import(const char* xml);
    int32_t Count() const { return top_ + 1; }

  private:
    void PushLocked(const char* text);
    std::string XmlText() const;
    struct Entry {
        uint32_t length;
        uint32_t offset;
    };
    int32_t top_ = -1;
    std::vector<Entry> entries_;
    std::vector<char> text_;
    int32_t used_ = 0;
};
