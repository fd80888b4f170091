#include "IMSImEnabler.h"

IMSImEnabler::~IMSImEnabler() = default;
