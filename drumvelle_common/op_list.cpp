// OpList and OpListIterator.
#include "drumvelle_common/op_list.h"

#include <new>
#include <utility>

struct OpListNode {
    OpListNode* next = nullptr;
    OpListNode* previous = nullptr;
    void* value = nullptr;
};

void OpListIterator::Attach(const OpList& list, int forward) {
    forward_ = forward ? 1 : 0;
    // On an empty list both ends are null, so the iterator stands on no node and IsValid is 0 at
    // once.
    node_ = forward_ ? list.head_ : list.tail_;
}

void* OpListIterator::Value() const { return node_ != nullptr ? node_->value : nullptr; }

// Once past an end the iterator stays on no node, so further calls keep returning 0.
int OpListIterator::Next() {
    if (node_ != nullptr) node_ = forward_ ? node_->next : node_->previous;
    return node_ != nullptr;
}

void OpList::Prepend(void* value) { Link(value, nullptr, head_); }

void OpList::Append(void* value) { Link(value, tail_, nullptr); }

void OpList::Link(void* value, OpListNode* previous, OpListNode* next) {
    // A failed allocation returns before any pointer changes, so the list and count_ stay
    // untouched.
    OpListNode* node = new (std::nothrow) OpListNode;
    if (node == nullptr) return;
    node->value = value;
    node->previous = previous;
    // A side without a neighbour is the list's end, so the node becomes head_ or tail_ there.
    // Prepend passes (null, head_) and Append (tail_, null); on an empty list both ends end up
    // pointing at the new node.
    node->next = next;
    (previous != nullptr ? previous->next : head_) = node;
    (next != nullptr ? next->previous : tail_) = node;
    ++count_;
}

// Patches each neighbour, or head_ or tail_ where there is none, then frees the node; the stored
// value pointer is left as it is.
void OpList::Unlink(OpListNode* node) {
    if (node->previous != nullptr) {
        node->previous->next = node->next;
    } else {
        head_ = node->next;
    }
    if (node->next != nullptr) {
        node->next->previous = node->previous;
    } else {
        tail_ = node->previous;
    }
    delete node;
    --count_;
}

void* OpList::RemoveHead() {
    if (head_ == nullptr) return nullptr;
    void* value = head_->value;
    Unlink(head_);
    return value;
}

void* OpList::RemoveTail() {
    if (tail_ == nullptr) return nullptr;
    void* value = tail_->value;
    Unlink(tail_);
    return value;
}

void* OpList::Tail() const { return tail_ != nullptr ? tail_->value : nullptr; }

OpListIterator OpList::Begin(int forward) const {
    OpListIterator it;
    it.Attach(*this, forward);
    return it;
}

void OpList::Remove(OpListIterator& it) {
    OpListNode* node = it.node_;
    if (node == nullptr) return;
    // Stepping before the unlink leaves the iterator on a live node, or on none.
    it.Next();
    Unlink(node);
}

// Each pass walks from the tail toward the head, moving values leftward by swap_test. Nodes stay
// in place and only the values move, so an iterator keeps its node but may see a different value.
void OpList::Sort(const std::function<bool(void* later, void* earlier)>& swap_test) {
    if (count_ < 2) return;
    // After pass k the first k values are in place; the boundary is the later
    // node of the last pair a pass looks at.
    for (OpListNode* boundary = head_->next; boundary != nullptr; boundary = boundary->next) {
        for (OpListNode* later = tail_; later != nullptr && later->previous != nullptr; later = later->previous) {
            OpListNode* earlier = later->previous;
            if (swap_test(later->value, earlier->value)) std::swap(later->value, earlier->value);
            // Stopping at the boundary skips the settled pairs. With 4 values the passes look at
            // 3, 2 and then 1 pair.
            if (later == boundary) break;
        }
    }
}

void OpList::Clear() {
    while (tail_ != nullptr) Unlink(tail_);
}
