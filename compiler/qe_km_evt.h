// Message records of the message compiler and their two containers: the
// message list (reading order) and the message tree (facility, CODE order).
#pragma once

#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "drumvelle_common/op_string.h"

class qe_km_evt {
  public:
    qe_km_evt() = default;
    qe_km_evt(std::string facility, std::string description, std::string code, std::string guid, std::string message,
              std::string synopsis, std::string explanation, std::string action, int severity, int number);
    qe_km_evt(const qe_km_evt& other);
    qe_km_evt& operator=(const qe_km_evt& other);
    ~qe_km_evt() = default;

    bool operator<(const qe_km_evt& other) const;
    bool operator==(const qe_km_evt& other) const;

    OpString get_code() const { return OpString(code.c_str()); }
    // Facility followed directly by CODE.
    std::string symbol() const { return facility + code; }

    // Class-wide output mode of the record writer: 0 define line, 1 MDF line,
    // 3 RTF block, 4 Java constant line.
    static void set_output_mode(int mode);
    static int output_mode();

    void write_mdf_line(std::ostream& os) const;
    void write_c_define(std::ostream& os) const;
    void write_java_constant(std::ostream& os) const;
    // One OVO message condition; upper_prefix begins its text pattern and help key.
    void write_ovo_condition(std::ostream& os, const std::string& upper_prefix) const;
    // SYNOPSIS when not empty, else MESSAGE.
    const std::string& condition_text() const { return synopsis.empty() ? message : synopsis; }

    bool last_in_walk = false;
    std::string facility;
    std::string description;
    std::string code;
    std::string guid;
    std::string message;
    std::string synopsis;
    std::string explanation;
    std::string action;
    int severity = 0;
    int number = -1;
};

// The record writer, in the class-wide output mode.
std::ofstream& operator<<(std::ofstream& ofs, qe_km_evt& evt);

// A stored text without the one pair of enclosing double quotes the reader added.
std::string strip_enclosing_quotes(const std::string& stored);

class Event_List {
  public:
    Event_List();
    virtual ~Event_List();
    Event_List(const Event_List&) = delete;
    Event_List& operator=(const Event_List&) = delete;

    virtual int Find(const qe_km_evt& record);
    virtual int FindBefore(const qe_km_evt& record);
    virtual void Insert(const qe_km_evt& record);

    void First();
    void Next();
    bool IsValid() const { return current_ != nullptr; }
    qe_km_evt& Current();
    void Last();
    void Reset();
    OpString GetName() const { return OpString(name_.c_str()); }
    void SetName(const std::string& name) { name_ = name; }
    int Count() const { return count_; }

  private:
    struct Node {
        qe_km_evt record;
        std::unique_ptr<Node> next;
    };
    void free_nodes();

    std::unique_ptr<Node> head_;
    Node* current_ = nullptr;
    Node* last_ = nullptr;
    int count_ = 0;
    std::string name_;
};

// Binary search tree of records; one class serves as the tree and its nodes.
class qe_tree {
  public:
    qe_tree() = default;
    ~qe_tree();
    qe_tree(const qe_tree&) = delete;
    qe_tree& operator=(const qe_tree&) = delete;

    // Inserts a copy of the record below node (call with root(), nullptr).
    void insert(qe_tree* node, qe_tree* parent, const qe_km_evt& record);
    // Writes the records of the subtree in order to the tree's stream.
    void write_subtree(qe_tree* node);

    qe_tree* root() { return root_.get(); }
    void set_stream(std::ofstream* stream) { stream_ = stream; }
    void reset_walk() { walk_index_ = 0; }
    int count() const { return count_; }

  private:
    std::unique_ptr<qe_tree> root_;
    qe_km_evt record_;
    std::unique_ptr<qe_tree> left_, right_;
    std::ofstream* stream_ = nullptr;
    int count_ = 0;
    int walk_index_ = 0;
};
