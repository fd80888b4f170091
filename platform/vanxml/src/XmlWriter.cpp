#include "XmlWriter.h"

#include <unordered_set>

#include "XMLContext.h"
#include "XmlLimits.h"
#include "XmlSchema.h"
#include "XmlText.h"
#include "ZuXmlElement.h"

namespace {
const std::string kXmlPrefix = "xml";

// Up to this many declarations a prefix is found by a plain search.
constexpr size_t kFewDeclarations = 8;

bool Fits(const std::string& out, size_t more) { return out.size() + more <= XmlLimits::kMaxDocument; }
} // namespace

const std::string* XmlWriter::ElementPrefix(std::string_view nsUri) const
{
    if (nsUri == kXmlNamespace)
        return &kXmlPrefix;
    // A few declarations are searched in place; the map is for many.
    if (m_declarations.size() <= kFewDeclarations) {
        for (const Declaration& d : m_declarations)
            if (d.nsUri == nsUri)
                return &d.prefix;
        return nullptr;
    }
    const auto it = m_elementPrefix.find(nsUri);
    return it == m_elementPrefix.end() ? nullptr : &m_declarations[it->second].prefix;
}

const std::string* XmlWriter::AttributePrefix(std::string_view nsUri) const
{
    if (nsUri == kXmlNamespace)
        return &kXmlPrefix;
    if (m_declarations.size() <= kFewDeclarations) {
        for (const Declaration& d : m_declarations)
            if (!d.prefix.empty() && d.nsUri == nsUri)
                return &d.prefix;
        return nullptr;
    }
    const auto it = m_attributePrefix.find(nsUri);
    return it == m_attributePrefix.end() ? nullptr : &m_declarations[it->second].prefix;
}

const char* XmlWriter::Collect(const ZuXmlElement& root)
{
    const XmlSchema& schema = m_context.Schema();
    // Views of the elements' texts, which outlive the write.
    std::vector<std::string_view> used; // in first-use order
    std::unordered_set<std::string_view> seenNs;
    auto use = [&](std::string_view ns, bool attribute) {
        if (ns.empty() || ns == kXmlNamespace)
            return;
        if (seenNs.insert(ns).second)
            used.push_back(ns);
        // An attribute cannot use the default namespace; it needs a prefix.
        if (attribute) {
            const char* p = schema.PrefixOfUri(ns);
            if (p != nullptr && *p == '\0') {
                for (const auto& a : m_attributePrefixes)
                    if (a.nsUri == ns)
                        return;
                m_attributePrefixes.push_back({"", std::string(ns)});
            }
        }
    };
    std::vector<const ZuXmlElement*> stack{&root};
    // Elements mostly share a handful of namespace texts: each is checked
    // and recorded once while it repeats.
    const char* lastNs = nullptr;
    while (!stack.empty()) {
        const ZuXmlElement* e = stack.back();
        stack.pop_back();
        if (e->m_nsUri.data() != lastNs) {
            if (const char* err = XmlText::CheckChars(e->m_nsUri))
                return err;
            use(e->m_nsUri, false);
            lastNs = e->m_nsUri.data();
        }
        if (const char* err = XmlText::CheckChars(e->m_text))
            return err;
        for (const zu_AttributeValuePair* a = e->m_firstAttribute; a != nullptr; a = a->m_next) {
            if (const char* err = XmlText::CheckChars(a->m_value))
                return err;
            if (const char* err = XmlText::CheckChars(a->m_nsUri))
                return err;
            use(a->m_nsUri, true);
        }
        for (const ZuXmlElement* c = e->m_lastChild; c != nullptr; c = c->m_previous)
            stack.push_back(c);
    }
    // Schema namespaces first in the schema's order, then foreign ones.
    for (const auto& p : schema.prefixes)
        for (const auto& u : used)
            if (u == p.nsUri) {
                m_declarations.push_back({p.prefix, std::string(u)});
                if (*p.prefix == '\0')
                    m_defaultNs = u;
            }
    int next = 1;
    auto fresh = [&]() {
        for (;;) {
            std::string p = "ns" + std::to_string(next++);
            if (schema.UriOfPrefix(p) == nullptr)
                return p;
        }
    };
    for (const auto& u : used)
        if (schema.PrefixOfUri(u) == nullptr)
            m_declarations.push_back({fresh(), std::string(u)});
    for (auto& a : m_attributePrefixes) {
        a.prefix = fresh();
        m_declarations.push_back(a);
    }
    // The first declaration of a namespace names its elements (the default
    // one comes first, so they are unprefixed); attributes take the first
    // non-empty prefix.
    for (size_t i = 0; i < m_declarations.size(); ++i) {
        m_elementPrefix.emplace(m_declarations[i].nsUri, i);
        if (!m_declarations[i].prefix.empty())
            m_attributePrefix.emplace(m_declarations[i].nsUri, i);
    }
    return nullptr;
}

bool XmlWriter::AppendQName(std::string& out, const std::string* prefix, std::string_view local) const
{
    if (!Fits(out, local.size() + (prefix ? prefix->size() + 1 : 0)))
        return false;
    if (prefix != nullptr && !prefix->empty()) {
        out += *prefix;
        out += ':';
    }
    out += local;
    return true;
}

bool XmlWriter::AppendEscaped(std::string& out, std::string_view text, bool attribute)
{
    // The worst case grows a byte to six ("&quot;"); check before copying.
    if (!Fits(out, text.size()))
        return false;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        // A raw CR would be read back as LF, and raw whitespace in an
        // attribute as a space; references keep them.
        case '\r': out += "&#13;"; break;
        case '"': attribute ? out += "&quot;" : out += c; break;
        case '\'': attribute ? out += "&apos;" : out += c; break;
        case '\t': attribute ? out += "&#9;" : out += c; break;
        case '\n': attribute ? out += "&#10;" : out += c; break;
        default: out += c; break;
        }
    }
    return Fits(out, 0);
}

const char* XmlWriter::Write(const ZuXmlElement& root, std::string& out)
{
    out.clear();
    if (const char* e = Collect(root))
        return e;
    out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    struct Frame {
        const ZuXmlElement* element;
        const ZuXmlElement* next;
        bool inDefault; // the schema's default namespace is the default here
    };
    std::vector<Frame> stack;
    const ZuXmlElement* e = &root;
    bool parentDefault = false;
    for (;;) {
        // Open e.
        out += '<';
        const std::string* prefix = e->m_nsUri.empty() ? nullptr : ElementPrefix(e->m_nsUri);
        if (!AppendQName(out, prefix, e->m_localName))
            return XmlErrors::kTooLarge;
        bool inDefault = parentDefault;
        if (e == &root) {
            for (const auto& d : m_declarations) {
                out += d.prefix.empty() ? " xmlns" : " xmlns:";
                out += d.prefix;
                out += "=\"";
                if (!AppendEscaped(out, d.nsUri, true))
                    return XmlErrors::kTooLarge;
                out += '"';
            }
            inDefault = !m_defaultNs.empty();
        }
        // A no-namespace element under the default namespace undeclares it,
        // and a default-namespace element below that declares it again.
        if (e->m_nsUri.empty() && inDefault) {
            out += " xmlns=\"\"";
            inDefault = false;
        } else if (!m_defaultNs.empty() && e->m_nsUri == m_defaultNs && !inDefault) {
            out += " xmlns=\"";
            if (!AppendEscaped(out, m_defaultNs, true))
                return XmlErrors::kTooLarge;
            out += '"';
            inDefault = true;
        }
        for (const zu_AttributeValuePair* a = e->m_firstAttribute; a != nullptr; a = a->m_next) {
            out += ' ';
            if (!AppendQName(out, a->m_nsUri.empty() ? nullptr : AttributePrefix(a->m_nsUri), a->m_localName))
                return XmlErrors::kTooLarge;
            out += "=\"";
            if (!AppendEscaped(out, a->m_value, true))
                return XmlErrors::kTooLarge;
            out += '"';
        }
        if (e->m_text.empty() && e->m_firstChild == nullptr) {
            out += "/>";
        } else {
            out += '>';
            if (!AppendEscaped(out, e->m_text, false))
                return XmlErrors::kTooLarge;
            stack.push_back({e, e->m_firstChild, inDefault});
        }
        // Find the next element to open, closing finished ones.
        e = nullptr;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next != nullptr) {
                e = f.next;
                f.next = e->m_next;
                parentDefault = f.inDefault;
                break;
            }
            out += "</";
            const std::string_view ns = f.element->m_nsUri;
            if (!AppendQName(out, ns.empty() ? nullptr : ElementPrefix(ns), f.element->m_localName))
                return XmlErrors::kTooLarge;
            out += '>';
            stack.pop_back();
        }
        if (e == nullptr)
            break;
        if (!Fits(out, 0))
            return XmlErrors::kTooLarge;
    }
    return Fits(out, 0) ? nullptr : XmlErrors::kTooLarge;
}
