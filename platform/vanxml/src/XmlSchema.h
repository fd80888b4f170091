#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class XMLContext;
class XMLDataBinder;
class ZuXmlElement;

// The fixed description of one schema: its root, its namespace prefixes for
// output (the first entry with an empty prefix is the default namespace)
// and the factories of its typed element classes and of its binder.
class XmlSchema {
public:
    struct Prefix {
        const char* prefix;
        const char* nsUri;
    };
    // The texts are the element's to keep (see ZuXmlElement's constructor).
    using ElementFactory = ZuXmlElement* (*)(XMLContext*, std::string_view nsUri, std::string_view localName);
    using BinderFactory = XMLDataBinder* (*)(XMLContext*);

    int id;
    const char* rootNs;
    const char* rootLocalName;
    std::vector<Prefix> prefixes;
    ElementFactory createElement;
    BinderFactory createBinder;

    // NULL for an unknown id.
    static const XmlSchema* Find(int id);
    // The namespace bound to prefix ("xml" included); NULL when unknown.
    const char* UriOfPrefix(std::string_view prefix) const;
    // The schema's own text of a namespace it knows (the XML namespace
    // included); NULL for any other.
    const char* KnownNamespace(std::string_view nsUri) const;
    // The schema's prefix for a namespace; NULL when the schema has none.
    const char* PrefixOfUri(std::string_view nsUri) const;
};

// For the element factories: ns is the schema's namespace known. A known
// namespace reaches them as the schema's own text, so mostly the pointers
// decide; the text decides otherwise.
inline bool IsNamespace(std::string_view ns, const char* known) { return ns.data() == known || ns == known; }

// A name against a literal: the length is known, so the comparison is
// inlined rather than a call.
template <size_t N>
inline bool IsName(std::string_view name, const char (&literal)[N])
{
    return name.size() == N - 1 && __builtin_memcmp(name.data(), literal, N - 1) == 0;
}

inline constexpr const char* kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

// One per schema, defined next to its element classes.
const XmlSchema& IsComposingSchema();
const XmlSchema& ResourceListsSchema();
const XmlSchema& ConferenceInfoSchema();
const XmlSchema& ImdnSchema();
const XmlSchema& WapProvSchema();
const XmlSchema& PidfSchema();
const XmlSchema& RlmiSchema();
