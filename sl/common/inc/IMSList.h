#pragma once

// A singly linked list of item pointers with one built-in iterator. Nodes
// come from the platform allocator; subclasses say how an item is freed.
// Task-only, like every list of the library.
class IMSList {
 public:
  IMSList();
  // Frees the remaining nodes without running FreeNodeData; owners that want
  // their items released call DeleteList first.
  virtual ~IMSList();
  IMSList(const IMSList&) = delete;
  IMSList& operator=(const IMSList&) = delete;

  // Releases one item when the list is emptied; the base does nothing.
  virtual int FreeNodeData(void* item);

  // 1 appended at the tail; 0 for a NULL item or no memory.
  int Append(void* item);
  // Unlinks and frees the first node holding the item (the item is kept);
  // the iterator does not move. Always 0.
  int Remove(void* item);
  // Takes every node from the head, releases its item through FreeNodeData
  // and frees the node. The iterator fields are left as they were. Returns 1.
  int DeleteList();

  void* IteratorFirst();
  void* IteratorMoveNext();
  // Unlinks the current node and returns its item; the iterator then stands
  // on the node that followed. NULL when there is no current node.
  void* IteratorRemoveCurrent();

  bool IsEmpty() const { return m_pHead == nullptr; }

 private:
  struct Node {
    void* item;
    Node* next;
  };
  void FreeNode(Node* n);

  Node* m_pHead = nullptr;
  Node* m_pCurrent = nullptr;
  Node* m_pPrevious = nullptr;
};
