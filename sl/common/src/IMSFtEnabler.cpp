#include "IMSFtEnabler.h"

IMSFtEnabler::~IMSFtEnabler() = default;
