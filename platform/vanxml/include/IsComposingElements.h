#pragma once

#include "ZuXmlElement.h"

inline constexpr const char* ZU_NS_ISCOMPOSING = "urn:ietf:params:xml:ns:im-iscomposing";

// <isComposing>: children written in the order state, lastactive,
// contenttype, refresh. Texts are NULL when absent; a NULL value removes.
class zu_isComposing : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getStateValue() const;
    int setStateValue(const char* state);
    const char* getLastactiveValue() const;
    int setLastactiveValue(const char* lastactive);
    const char* getContenttypeValue() const;
    int setContenttypeValue(const char* contenttype);
    // Seconds; 0 when absent or not a number.
    unsigned getRefreshValue() const;
    int setRefreshValue(unsigned seconds);

protected:
    int ChildRank(const ZuXmlElement& child) const override;
};
