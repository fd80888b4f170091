#include "IMSList.h"

#include "vanplat.h"

IMSList::IMSList() = default;

IMSList::~IMSList() {
  while (m_pHead) {
    Node* n = m_pHead;
    m_pHead = n->next;
    FreeNode(n);
  }
}

int IMSList::FreeNodeData(void*) { return 0; }

void IMSList::FreeNode(Node* n) {
  tymemlog_remove(TYMEMLOG_CAT_CORE, n);
  __free(n);
}

int IMSList::Append(void* item) {
  if (!item) return 0;
  Node* n = static_cast<Node*>(__malloc(sizeof(Node)));
  if (!n) return 0;
  tymemlog_add(TYMEMLOG_CAT_CORE, __FILE__, __LINE__, n, sizeof(Node));
  n->item = item;
  n->next = nullptr;
  if (!m_pHead) {
    m_pHead = n;
  } else {
    Node* tail = m_pHead;
    while (tail->next) tail = tail->next;
    tail->next = n;
  }
  return 1;
}

int IMSList::Remove(void* item) {
  Node* prev = nullptr;
  for (Node* n = m_pHead; n; prev = n, n = n->next) {
    if (n->item != item) continue;
    (prev ? prev->next : m_pHead) = n->next;
    // The iterator must never stand on a freed node.
    if (m_pCurrent == n) m_pCurrent = n->next;
    if (m_pPrevious == n) m_pPrevious = prev;
    FreeNode(n);
    break;
  }
  return 0;
}

int IMSList::DeleteList() {
  while (m_pHead) {
    Node* n = m_pHead;
    m_pHead = n->next;
    void* item = n->item;
    if (m_pCurrent == n) m_pCurrent = nullptr;
    if (m_pPrevious == n) m_pPrevious = nullptr;
    FreeNode(n);
    FreeNodeData(item);
  }
  return 1;
}

void* IMSList::IteratorFirst() {
  m_pCurrent = m_pHead;
  m_pPrevious = nullptr;
  return m_pCurrent ? m_pCurrent->item : nullptr;
}

void* IMSList::IteratorMoveNext() {
  if (!m_pCurrent) return nullptr;
  m_pPrevious = m_pCurrent;
  m_pCurrent = m_pCurrent->next;
  return m_pCurrent ? m_pCurrent->item : nullptr;
}

void* IMSList::IteratorRemoveCurrent() {
  if (!m_pHead) {
    m_pCurrent = m_pPrevious = nullptr;
    return nullptr;
  }
  if (!m_pCurrent || (m_pCurrent != m_pHead && !m_pPrevious)) return nullptr;
  Node* n = m_pCurrent;
  if (n == m_pHead)
    m_pHead = n->next;
  else
    m_pPrevious->next = n->next;
  m_pCurrent = n->next;
  void* item = n->item;
  FreeNode(n);
  return item;
}
