/*
 * Implements message records compared by facility and then CODE, a writer whose output depends on
 * one mode shared by every record, a singly linked list with a dummy head and a cursor, and a
 * binary search tree of records. The tree's in-order walk streams each record and flags the last
 * one; the mode must be set before streaming, and a walk needs set_stream and reset_walk first.
 * Both containers free their nodes in loops, so long chains never deepen the stack.
 */
#include "qe_km_evt.h"

#include <cstdlib>
#include <iostream>
#include <new>
#include <vector>

#include "report.h"

namespace {
// Shared by every record, so set_output_mode changes what all later operator<< calls write, on any
// stream.
int g_output_mode = 0;
}  // namespace

qe_km_evt::qe_km_evt(std::string facility_, std::string description_, std::string code_, std::string guid_,
                     std::string message_, std::string synopsis_, std::string explanation_, std::string action_,
                     int severity_, int number_)
    : facility(std::move(facility_)),
      description(std::move(description_)),
      code(std::move(code_)),
      guid(std::move(guid_)),
      message(std::move(message_)),
      synopsis(std::move(synopsis_)),
      explanation(std::move(explanation_)),
      action(std::move(action_)),
      severity(severity_),
      number(number_) {}

qe_km_evt::qe_km_evt(const qe_km_evt& o)
    : facility(o.facility),
      description(o.description),
      code(o.code),
      guid(o.guid),
      message(o.message),
      synopsis(o.synopsis),
      explanation(o.explanation),
      action(o.action),
      severity(o.severity),
      number(o.number) {}

qe_km_evt& qe_km_evt::operator=(const qe_km_evt& o) {
    if (this != &o) {
        facility = o.facility;
        description = o.description;
        code = o.code;
        guid = o.guid;
        message = o.message;
        synopsis = o.synopsis;
        explanation = o.explanation;
        action = o.action;
        severity = o.severity;
        number = o.number;
    }
    return *this;
}

// Facility decides first and CODE only breaks ties: ("COM","Z") sorts before ("DB","A").
// operator== compares the same two fields, so records differing only in text or number count as
// equal.
bool qe_km_evt::operator<(const qe_km_evt& o) const {
    // std::string compares bytes as unsigned char, like strcmp.
    int c = facility.compare(o.facility);
    if (c != 0) return c < 0;
    return code.compare(o.code) < 0;
}

bool qe_km_evt::operator==(const qe_km_evt& o) const { return facility == o.facility && code == o.code; }

void qe_km_evt::set_output_mode(int mode) { g_output_mode = mode; }
int qe_km_evt::output_mode() { return g_output_mode; }

// Only modes 0, 1 and 4 write; any other value reports an internal error and writes nothing to the
// stream.
std::ofstream& operator<<(std::ofstream& ofs, qe_km_evt& evt) {
    switch (qe_km_evt::output_mode()) {
        case 0:
            evt.write_c_define(ofs);
            break;
        case 1:
            evt.write_mdf_line(ofs);
            break;
        case 4:
            evt.write_java_constant(ofs);
            break;
        default:
            report_msg("operator<< (std::ofstream& ofs, qe_km_evt &evt): Internal program error", kSevError, -1);
            break;
    }
    return ofs;
}

std::string strip_enclosing_quotes(const std::string& stored) {
    // Strips one pair only when both ends are quotes; a text of one quote character is kept as it
    // is, since its size is below 2.
    if (stored.size() >= 2 && stored.front() == '"' && stored.back() == '"') return stored.substr(1, stored.size() - 2);
    return stored;
}

// ---- Event_List ------------------------------------------------------------

Event_List::Event_List() : head_(std::make_unique<Node>()) { current_ = last_ = head_.get(); }

Event_List::~Event_List() { free_nodes(); }

// Leaves head_ null; Reset builds a fresh head before anything else runs, since Find, FindBefore,
// Insert and Current all dereference it.
void Event_List::free_nodes() {
    // Unlink iteratively: a long chain of unique_ptrs would recurse deeply.
    std::unique_ptr<Node> n = std::move(head_);
    while (n) n = std::move(n->next);
}

int Event_List::Find(const qe_km_evt& record) {
    for (Node* n = head_->next.get(); n; n = n->next.get()) {
        if (n->record == record) {
            current_ = n;
            return 1;
        }
    }
    return 0;
}

// The cursor lands on the node before the match, possibly the dummy head, so an Insert that
// follows puts the new record in front of the match.
int Event_List::FindBefore(const qe_km_evt& record) {
    for (Node* prev = head_.get(); prev->next; prev = prev->next.get()) {
        if (prev->next->record == record) {
            current_ = prev;
            return 1;
        }
    }
    return 0;
}

void Event_List::Insert(const qe_km_evt& record) {
    // After the cursor, or after the last inserted node once Next has run the cursor off the end.
    // The new node becomes both cursor and last_, so after a mid-list insert last_ names that
    // node, not the tail.
    Node* after = current_ ? current_ : last_;
    std::unique_ptr<Node> node(new (std::nothrow) Node);
    if (!node) {
        std::cerr << "Event_List::Insert Out of memory!" << std::endl;
        return;
    }
    node->record = record;
    node->next = std::move(after->next);
    after->next = std::move(node);
    current_ = last_ = after->next.get();
    ++count_;
}

void Event_List::First() { current_ = head_->next.get(); }

void Event_List::Next() {
    if (current_) current_ = current_->next.get();
}

qe_km_evt& Event_List::Current() { return current_ ? current_->record : head_->record; }

void Event_List::Last() { current_ = last_; }

void Event_List::Reset() {
    free_nodes();
    head_ = std::make_unique<Node>();
    current_ = last_ = head_.get();
    count_ = 0;
    name_.clear();
}

// ---- qe_tree -----------------------------------------------------------------

qe_tree::~qe_tree() {
    // Release the nodes without deep recursion: detach children first.
    std::vector<std::unique_ptr<qe_tree>> pending;
    if (root_) pending.push_back(std::move(root_));
    if (left_) pending.push_back(std::move(left_));
    if (right_) pending.push_back(std::move(right_));
    while (!pending.empty()) {
        std::unique_ptr<qe_tree> n = std::move(pending.back());
        pending.pop_back();
        if (n->left_) pending.push_back(std::move(n->left_));
        if (n->right_) pending.push_back(std::move(n->right_));
    }
}

// Equal keys go right, so duplicates are kept and come out after earlier equal ones. On an empty
// tree the loop never runs and the record becomes the root; a failed allocation ends the program
// with -1.
void qe_tree::insert(qe_tree* node, qe_tree* parent, const qe_km_evt& record) {
    // Walk down as the recursive definition does, without its stack depth.
    while (node) {
        parent = node;
        node = (record < node->record_) ? node->left_.get() : node->right_.get();
    }
    std::unique_ptr<qe_tree> fresh(new (std::nothrow) qe_tree);
    if (!fresh) {
        std::cerr << "-E- qe_tree: out of memory" << std::endl;
        std::exit(-1);
    }
    fresh->record_ = record;
    ++count_;
    if (!root_)
        root_ = std::move(fresh);
    else if (record < parent->record_)
        parent->left_ = std::move(fresh);
    else
        parent->right_ = std::move(fresh);
}

// walk_index_ counts across calls, so last_in_walk is true only where it equals count_: with 3
// records, the third written. The walk must begin after reset_walk and cover the whole tree; with
// no stream, records are flagged but nothing is written.
void qe_tree::write_subtree(qe_tree* node) {
    std::vector<qe_tree*> stack;
    while (node || !stack.empty()) {
        while (node) {
            stack.push_back(node);
            node = node->left_.get();
        }
        node = stack.back();
        stack.pop_back();
        ++walk_index_;
        node->record_.last_in_walk = (walk_index_ == count_);
        if (stream_) *stream_ << node->record_;
        node = node->right_.get();
    }
}
