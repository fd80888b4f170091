#include "IMSConfigListnerList.h"

IMSConfigListnerList::IMSConfigListnerList() = default;
IMSConfigListnerList::~IMSConfigListnerList() = default;

int IMSConfigListnerList::FreeNodeData(void*) { return 1; }
