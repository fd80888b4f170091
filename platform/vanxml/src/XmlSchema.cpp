#include "XmlSchema.h"

const XmlSchema* XmlSchema::Find(int id)
{
    switch (id) {
    case 0: return &IsComposingSchema();
    case 1: return &ResourceListsSchema();
    case 2: return &ConferenceInfoSchema();
    case 3: return &ImdnSchema();
    case 13: return &WapProvSchema();
    case 15: return &PidfSchema();
    case 17: return &RlmiSchema();
    default: return nullptr;
    }
}

const char* XmlSchema::UriOfPrefix(std::string_view prefix) const
{
    if (prefix == "xml")
        return kXmlNamespace;
    if (prefix.empty())
        return nullptr;
    for (const Prefix& p : prefixes)
        if (prefix == p.prefix)
            return p.nsUri;
    return nullptr;
}

const char* XmlSchema::PrefixOfUri(std::string_view nsUri) const
{
    for (const Prefix& p : prefixes)
        if (nsUri == p.nsUri)
            return p.prefix;
    return nullptr;
}

const char* XmlSchema::KnownNamespace(std::string_view nsUri) const
{
    for (const Prefix& p : prefixes)
        if (nsUri == p.nsUri)
            return p.nsUri;
    return nsUri == kXmlNamespace ? kXmlNamespace : nullptr;
}
