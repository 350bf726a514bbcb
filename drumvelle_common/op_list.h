// OpList: a doubly linked list of untyped values, and OpListIterator, its
// cursor. The list owns its nodes, never the values: removing a node or
// clearing the list leaves the values to the caller.
//
// An iterator stays valid while the node it stands on is in the list; use
// OpList::Remove to drop the node under an iterator. Not thread-safe.
#pragma once

#include <cstdint>
#include <functional>

class OpList;
struct OpListNode;

class OpListIterator {
  public:
    OpListIterator() = default;  // no node, forward
    OpListIterator(const OpListIterator&) = default;
    OpListIterator& operator=(const OpListIterator&) = default;

    // Stands on the head (forward != 0) or the tail (forward == 0).
    void Attach(const OpList& list, int forward);
    void SetForward(int forward) { forward_ = forward ? 1 : 0; }
    // Value of the node; null past either end.
    void* Value() const;
    int IsValid() const { return node_ != nullptr; }
    // One step in the walking direction; 1 while standing on a node.
    int Next();

  private:
    friend class OpList;
    OpListNode* node_ = nullptr;
    uint8_t forward_ = 1;
};

class OpList {
  public:
    OpList() = default;
    ~OpList() { Clear(); }
    OpList(const OpList&) = delete;
    OpList& operator=(const OpList&) = delete;

    // A node that cannot be allocated is not added.
    void Prepend(void* value);
    void Append(void* value);
    // Unlink the head (tail) node and return its value; null when empty.
    void* RemoveHead();
    void* RemoveTail();
    void* Tail() const;
    OpListIterator Begin(int forward) const;
    // Moves the iterator one step in its direction, then unlinks the node it
    // stood on. The iterator must belong to this list.
    void Remove(OpListIterator& it);
    // Bubble sort that exchanges values: swap_test(later, earlier) returning
    // true exchanges the pair ("later < earlier" sorts ascending).
    void Sort(const std::function<bool(void* later, void* earlier)>& swap_test);
    int32_t Count() const { return count_; }
    // Removes every node, from the tail end; the values are not freed.
    void Clear();

  private:
    friend class OpListIterator;
    // New node between two neighbours (null: the list's end on that side).
    void Link(void* value, OpListNode* previous, OpListNode* next);
    void Unlink(OpListNode* node);

    OpListNode* head_ = nullptr;
    OpListNode* tail_ = nullptr;
    int32_t count_ = 0;
};
