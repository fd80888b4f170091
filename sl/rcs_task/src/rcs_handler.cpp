#include "rcs_handler.h"

#include "vanplat.h"

struct RcsHandleListeners::Node {
  int type;
  void* handle;
  void* table;
  Node* next;
};

namespace {
RcsHandleListeners::Node* g_head = nullptr;

// Unlinks the first node matching; NULL when none does.
template <typename Pred>
RcsHandleListeners::Node* Unlink(Pred match) {
  for (RcsHandleListeners::Node** p = &g_head; *p; p = &(*p)->next) {
    if (match(**p)) {
      RcsHandleListeners::Node* n = *p;
      *p = n->next;
      return n;
    }
  }
  return nullptr;
}
}  // namespace

RcsHandleListeners::Node* RcsHandleListeners::Reserve(int type, void* handle, void* table) {
  auto* n = static_cast<Node*>(__malloc(sizeof(Node)));
  if (!n) return nullptr;
  n->type = type;
  n->handle = handle;
  n->table = table;
  n->next = nullptr;
  return n;
}

void RcsHandleListeners::SetHandle(Node* n, void* handle) {
  if (n) n->handle = handle;
}

void RcsHandleListeners::Keep(Node* n) {
  if (!n) return;
  n->next = g_head;
  g_head = n;
}

void RcsHandleListeners::Release(Node* n) { __free(n); }

void RcsHandleListeners::Forget(int type, void* handle, void* table) {
  Node* n = Unlink([&](const Node& x) { return x.type == type && x.handle == handle && x.table == table; });
  if (!n) n = Unlink([&](const Node& x) { return x.type == type && x.table == table; });
  __free(n);
}

void RcsHandleListeners::Withdraw(int type, void* handle, void* manager,
                                  void (*remove)(void* manager, void* table)) {
  while (Node* n = Unlink([&](const Node& x) { return x.type == type && x.handle == handle; })) {
    void* table = n->table;
    __free(n);
    remove(manager, table);
  }
}

void RcsHandleListeners::Reset(int type, void* handle) {
  while (Node* n = Unlink([&](const Node& x) { return x.type == type && x.handle == handle; })) __free(n);
}

unsigned int RcsHandleListeners::Count() {
  unsigned int c = 0;
  for (Node* n = g_head; n; n = n->next) ++c;
  return c;
}
