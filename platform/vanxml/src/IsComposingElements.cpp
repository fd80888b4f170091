#include "IsComposingElements.h"

#include <string>

#include "ElementOrder.h"

const char* zu_isComposing::getStateValue() const { return ChildText(ZU_NS_ISCOMPOSING, "state"); }
int zu_isComposing::setStateValue(const char* v) { return SetChildText(ZU_NS_ISCOMPOSING, "state", v); }
const char* zu_isComposing::getLastactiveValue() const { return ChildText(ZU_NS_ISCOMPOSING, "lastactive"); }
int zu_isComposing::setLastactiveValue(const char* v) { return SetChildText(ZU_NS_ISCOMPOSING, "lastactive", v); }
const char* zu_isComposing::getContenttypeValue() const { return ChildText(ZU_NS_ISCOMPOSING, "contenttype"); }
int zu_isComposing::setContenttypeValue(const char* v)
{
    return SetChildText(ZU_NS_ISCOMPOSING, "contenttype", v);
}
unsigned zu_isComposing::getRefreshValue() const { return ParseUnsigned(ChildText(ZU_NS_ISCOMPOSING, "refresh")); }
int zu_isComposing::setRefreshValue(unsigned seconds)
{
    return SetChildText(ZU_NS_ISCOMPOSING, "refresh", std::to_string(seconds).c_str());
}

int zu_isComposing::ChildRank(const ZuXmlElement& child) const
{
    return RankAmong(child, ZU_NS_ISCOMPOSING, {"state", "lastactive", "contenttype", "refresh"});
}
