#pragma once

#include "IMSList.h"

// The configuration manager's {listener table, user data} entries. The
// entries stay their owner's: emptying the list frees nothing.
class IMSConfigListnerList : public IMSList {
 public:
  IMSConfigListnerList();
  ~IMSConfigListnerList() override;
  int FreeNodeData(void* item) override;
};
