#include "IMSCdListenerList.h"

#include "vanplat.h"

IMSCdListenerList::~IMSCdListenerList() { DeleteList(); }

int IMSCdListenerList::FreeNodeData(void* item) {
  __free(item);
  return 1;
}

IMSCdPrivateListenerList::~IMSCdPrivateListenerList() = default;
