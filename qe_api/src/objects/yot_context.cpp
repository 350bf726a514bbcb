/*
 * Keeps a stack of context strings in one growing byte buffer, with a length and offset record per
 * entry, and turns it into and back from a small XML form. Push, Pop, Current, Export and
 * HistoryText each hold the library's global lock while they touch the stack data. PushLocked is
 * the step that Push and Import share once that lock is held. Import parses the XML with a limited
 * reader before taking the lock, then replaces the whole stack with the text of the elements it
 * read.
 */
#include "objects/yot_context.h"

#include <algorithm>
#include <cstring>

#include "drumvelle_common/thread_lock.h"
#include "qe_api.h"

namespace {

// Past these limits, characters and elements are dropped, and warn() logs one line per reader.
constexpr size_t kMaxElements = 128;
constexpr size_t kMaxName = 27;
constexpr size_t kMaxAttributes = 2047;
constexpr size_t kMaxElementText = 1055;

struct XmlElement {
    std::string name, attributes, text;
    int32_t depth = 0;
};

// The library's critical section around the stack's own data. Nothing is
// logged while it is held.
class LibrarySection {
  public:
    // The token is not kept; the destructor passes 0.
    LibrarySection() {
        int32_t token = 0;
        oal_global_lock(&token);
    }
    ~LibrarySection() { oal_global_unlock(0); }
    LibrarySection(const LibrarySection&) = delete;
    LibrarySection& operator=(const LibrarySection&) = delete;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The small reader of the exported form: a DOCTYPE prolog, then tags.
// Texts longer than the reader's limits are cut there; the first cut is
// reported with one warning line.
class YotContextXmlReader {
  public:
    explicit YotContextXmlReader(const char* text) : doc_(text) {}

    // Needs a "<!" declaration whose DOCTYPE or doctype begins no later than just after its '>'.
    // Otherwise the result is empty.
    std::vector<XmlElement> Read() {
        std::vector<XmlElement> out;
        const size_t open = doc_.find("<!");
        if (open == std::string::npos) return out;
        const size_t close = doc_.find('>', open);
        if (close == std::string::npos) return out;
        size_t type = doc_.find("DOCTYPE", open);
        if (type == std::string::npos) type = doc_.find("doctype", open);
        if (type == std::string::npos || type > close + 1) return out;
        pos_ = close + 1;
        bool first = true;
        // The first tag is always read. After it, reading goes on while open elements remain, and
        // closing tags only lower depth_.
        while (first || depth_ > 0) {
            const size_t lt = doc_.find('<', pos_);
            if (lt == std::string::npos) break;
            pos_ = lt + 1;
            const bool closing = pos_ < doc_.size() && doc_[pos_] == '/';
            if (closing) ++pos_;
            first = false;
            skip_space();
            std::string name;
            while (pos_ < doc_.size() && doc_[pos_] != '/' && doc_[pos_] != '>' && !is_space(doc_[pos_]))
                add(name, doc_[pos_++], kMaxName);
            if (closing) {
                --depth_;
                const size_t gt = doc_.find('>', pos_);
                pos_ = gt == std::string::npos ? doc_.size() : gt + 1;
                continue;
            }
            std::string attributes;
            bool empty = false;
            char quote = 0;
            while (pos_ < doc_.size()) {
                const char c = doc_[pos_];
                if (quote != 0) {
                    // A quote ends at the same quote character unless a backslash comes before it,
                    // so a '>' inside quotes does not end the tag.
                    if (c == quote && doc_[pos_ - 1] != '\\') quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                } else if (c == '/') {
                    empty = true;
                    ++pos_;
                    continue;
                } else if (is_space(c) && attributes.empty()) {
                    ++pos_;
                    continue;
                }
                empty = false;
                add(attributes, c, kMaxAttributes);
                ++pos_;
            }
            if (pos_ < doc_.size()) ++pos_;  // the '>'
            // An empty element gives no entry and leaves depth unchanged.
            if (empty) continue;
            ++depth_;
            skip_space();
            std::string text;
            while (pos_ < doc_.size() && doc_[pos_] != '<') add(text, doc_[pos_++], kMaxElementText);
            // Elements past 128 are still parsed for depth but not stored.
            if (out.size() >= kMaxElements) {
                warn();
                continue;
            }
            out.push_back({name, attributes, text, depth_});
        }
        return out;
    }

  private:
    void skip_space() {
        while (pos_ < doc_.size() && is_space(doc_[pos_])) ++pos_;
    }
    void add(std::string& text, char c, size_t limit) {
        if (text.size() < limit)
            text += c;
        else
            warn();
    }
    void warn() {
        if (warned_) return;
        warned_ = true;
        qe_log('W', 0, "Context XML text beyond the reader's limits, cut at the limit");
    }

    std::string doc_;
    size_t pos_ = 0;
    int32_t depth_ = 0;
    bool warned_ = false;
};

}  // namespace

YotContextStack::YotContextStack() { oal_init_global_lock(); }

void YotContextStack::Push(const char* text) {
    if (text == nullptr) return;
    LibrarySection section;
    PushLocked(text);
}

void YotContextStack::PushLocked(const char* text) {
    const uint32_t length = static_cast<uint32_t>(strlen(text));
    // Adds 16 records whenever slot top_ + 1 does not exist yet.
    if (static_cast<size_t>(top_ + 1) == entries_.size()) entries_.resize(entries_.size() + 16, Entry{0, 0});
    ++top_;
    // Grows by length + 608 bytes when the text and its NUL would not fit. The NUL lets Current
    // return the stored text as a C string.
    if (static_cast<size_t>(used_) + length + 1 > text_.size()) text_.resize(text_.size() + 608 + length);
    entries_[top_] = Entry{length, static_cast<uint32_t>(used_)};
    memcpy(text_.data() + used_, text, length + 1);
    used_ += static_cast<int32_t>(length) + 1;
}

void YotContextStack::Pop() {
    LibrarySection section;
    if (top_ < 0) return;
    // Rewinds used_ to the popped entry's offset, so the next push reuses that space.
    used_ = static_cast<int32_t>(entries_[top_].offset);
    --top_;
}

const char* YotContextStack::Current() const {
    LibrarySection section;
    // The pointer points into text_, which a later Push or Import may reallocate.
    return top_ < 0 ? nullptr : text_.data() + entries_[top_].offset;
}

// Takes no lock itself; Export calls it while holding the section.
std::string YotContextStack::XmlText() const {
    std::string xml = "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE YOTCONTEXT><YOTCONTEXT><NUMCONTEXT>" +
                      std::to_string(top_ + 1) + "</NUMCONTEXT>";
    for (int32_t i = 0; i <= top_; ++i) {
        xml += "<CONTEXT>";
        xml.append(text_.data() + entries_[i].offset, entries_[i].length);
        xml += "</CONTEXT>";
    }
    xml += "</YOTCONTEXT>";
    return xml;
}

void YotContextStack::Export(char* buffer, int32_t* size) const {
    if (size == nullptr) return;
    if (buffer != nullptr && *size > 0) buffer[0] = '\0';
    // The size reported always holds the whole text: the usual estimate of
    // 16 bytes per stacked byte falls short for one long text.
    LibrarySection section;
    const std::string xml = XmlText();
    // Estimate is 16 × the top entry's offset + 1024. With an offset of 10 that is 1184, and the
    // real length + 1 wins when it is larger.
    const int32_t estimate = top_ < 0 ? 1024 : 16 * static_cast<int32_t>(entries_[top_].offset) + 1024;
    const int32_t required = std::max(estimate, static_cast<int32_t>(xml.size()) + 1);
    // A null or short buffer gets only the required size. On success *size becomes 0.
    if (buffer == nullptr || *size < required) {
        *size = required;
        return;
    }
    memcpy(buffer, xml.c_str(), xml.size() + 1);
    *size = 0;
}

std::string YotContextStack::HistoryText() const {
    LibrarySection section;
    std::string out;
    for (int32_t i = 0; i <= top_; ++i) {
        if (i > 0) out += ',';
        out.append(text_.data() + entries_[i].offset, entries_[i].length);
    }
    return out;
}

int32_t YotContextStack::Import(const char* xml) {
    // Read first: the reader may log, which is not done inside the section.
    std::vector<XmlElement> elements;
    if (xml != nullptr) elements = YotContextXmlReader(xml).Read();
    LibrarySection section;
    // The stack is emptied even for null or unreadable input, which then returns 0. Every element
    // from the first CONTEXT on is pushed, whatever its name.
    top_ = -1;
    used_ = 0;
    int32_t pushed = 0;
    bool found = false;
    for (const XmlElement& e : elements) {
        if (!found && e.name != "CONTEXT") continue;
        found = true;
        PushLocked(e.text.c_str());
        ++pushed;
    }
    return pushed;
}
