// Linking in a doubly-linked chain of nodes with next and prev members: the
// one piece shared by the list kinds, whose nodes differ in what they carry
// and where. The caller keeps its count.
#pragma once

// Links node before pos; pos NULL puts it after the tail.
template <class Node>
inline void ut_link_before(Node *&head, Node *&tail, Node *pos, Node *node) {
  node->next = pos;
  node->prev = pos ? pos->prev : tail;
  if (node->prev)
    node->prev->next = node;
  else
    head = node;
  if (pos)
    pos->prev = node;
  else
    tail = node;
}

// Takes node out of the chain; its own links are left as they were.
template <class Node>
inline void ut_unlink(Node *&head, Node *&tail, Node *node) {
  if (node->prev)
    node->prev->next = node->next;
  else
    head = node->next;
  if (node->next)
    node->next->prev = node->prev;
  else
    tail = node->prev;
}
