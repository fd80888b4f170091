#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "ZuXmlElement.h"

// Rank of a child among the names of a schema sequence in namespace ns: the
// index of its name, or the count (after all of them) when it is not one.
inline int RankAmong(const ZuXmlElement& child, const char* ns, std::initializer_list<const char*> names)
{
    int i = 0;
    if (std::strcmp(child.GetNamespaceUri(), ns) == 0)
        for (const char* n : names) {
            if (std::strcmp(child.GetLocalName(), n) == 0)
                return i;
            ++i;
        }
    return static_cast<int>(names.size());
}

// An xs:unsignedInt value; 0 when absent, not a number or out of range.
inline unsigned ParseUnsigned(const char* text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    unsigned long long v = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9')
            return 0;
        v = v * 10 + static_cast<unsigned>(*p - '0');
        if (v > 0xFFFFFFFFull)
            return 0;
    }
    return static_cast<unsigned>(v);
}

inline bool IsAttr(const zu_AttributeValuePair& a, std::initializer_list<const char*> names)
{
    if (*a.GetNamespaceUri() != '\0')
        return false;
    for (const char* n : names)
        if (std::strcmp(a.GetLocalName(), n) == 0)
            return true;
    return false;
}
