#include "XmlTreeBuilder.h"

#include <cstring>
#include <string_view>

#include "XMLContext.h"
#include "XmlSchema.h"
#include "XmlText.h"
#include "ZuXmlElement.h"

namespace {
constexpr const char* kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

bool OnlySpace(const char* s)
{
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r')
            return false;
    return true;
}

// "xmlns" or "xmlns:...", read without measuring the name first.
bool IsDeclaration(const char* n)
{
    return n[0] == 'x' && n[1] == 'm' && n[2] == 'l' && n[3] == 'n' && n[4] == 's' && (n[5] == '\0' || n[5] == ':');
}
} // namespace

const char* XmlTreeBuilder::Resolve(std::string_view prefix, std::string_view& nsUri) const
{
    // Sizes and first bytes tell most prefixes apart without a comparison call.
    // Prefixes are short: compared in place, not through a library call.
    const size_t n = prefix.size();
    for (size_t i = m_bindings.size(); i-- > 0;) {
        const Binding& b = m_bindings[i];
        if (b.prefix.size() != n)
            continue;
        size_t k = 0;
        while (k < n && b.prefix[k] == prefix[k])
            ++k;
        if (k == n) {
            nsUri = b.nsUri;
            return nullptr;
        }
    }
    if (prefix.empty()) {
        nsUri = "";
        return nullptr;
    }
    if (prefix == "xml") {
        nsUri = kXmlNamespace;
        return nullptr;
    }
    return XmlErrors::kUndeclaredPrefix;
}

const char* XmlTreeBuilder::Open(const pugi::xml_node& node, ZuXmlElement*& element)
{
    std::string_view prefix, local;
    size_t plain = 0, declarations = 0;
    // Declarations first: they apply to the element's own name and attributes.
    const pugi::xml_attribute first = node.first_attribute();
    for (pugi::xml_attribute a = first; a; a = a.next_attribute()) {
        const char* raw = a.name();
        if (!IsDeclaration(raw)) {
            if (++plain > XmlLimits::kMaxAttributes)
                return XmlErrors::kAttributes;
            continue;
        }
        const std::string_view value(a.value());
        if (m_checkValues && value.find('<') != std::string_view::npos)
            return XmlErrors::kNotWellFormed;
        if (value.size() > XmlLimits::kMaxValue)
            return XmlErrors::kValueTooLong;
        if (++declarations > XmlLimits::kMaxAttributes)
            return XmlErrors::kAttributes;
        const std::string_view name(raw);
        std::string_view bound;
        if (name.size() > 5) {
            bound = name.substr(6);
            if (!XmlText::IsNCName(bound))
                return XmlErrors::kNotWellFormed;
            // Namespaces 1.0: a prefix cannot be unbound, "xmlns" cannot be
            // declared, "xml" only to its own namespace.
            if (value.empty() || bound == "xmlns")
                return XmlErrors::kNotWellFormed;
        }
        const bool xmlNs = value == kXmlNamespace;
        if ((bound == "xml") != xmlNs || value == kXmlnsNamespace)
            return XmlErrors::kNotWellFormed;
        // Resolved once per declaration: every element and attribute in its
        // scope shares the schema's text, or the document's for a namespace
        // the schema does not know.
        const char* known = m_context.Schema().KnownNamespace(value);
        m_bindings.push_back({bound, known != nullptr ? std::string_view(known, value.size()) : value});
    }
    if (!XmlText::SplitQName(node.name(), prefix, local))
        return XmlErrors::kNotWellFormed;
    std::string_view ns;
    if (const char* e = Resolve(prefix, ns))
        return e;
    element = m_context.Schema().createElement(&m_context, ns, local);
    if (element == nullptr)
        return XmlErrors::kNoMemory;
    if (plain == 0)
        return nullptr;
    for (pugi::xml_attribute a = first; a; a = a.next_attribute()) {
        const char* raw = a.name();
        if (IsDeclaration(raw))
            continue;
        if (!XmlText::SplitQName(raw, prefix, local))
            return XmlErrors::kNotWellFormed;
        const std::string_view value(a.value());
        if (m_checkValues && value.find('<') != std::string_view::npos)
            return XmlErrors::kNotWellFormed;
        if (value.size() > XmlLimits::kMaxValue)
            return XmlErrors::kValueTooLong;
        // An unprefixed attribute is in no namespace, whatever the default.
        std::string_view attrNs = "";
        if (!prefix.empty())
            if (const char* e = Resolve(prefix, attrNs))
                return e;
        for (const zu_AttributeValuePair* other = element->m_firstAttribute; other != nullptr; other = other->m_next)
            if (other->m_localName == local && other->m_nsUri == attrNs)
                return XmlErrors::kNotWellFormed;
        void* at = m_context.Allocate(sizeof(zu_AttributeValuePair), alignof(zu_AttributeValuePair));
        if (at == nullptr)
            return XmlErrors::kNoMemory;
        const size_t nameSize = prefix.empty() ? local.size() : prefix.size() + 1 + local.size();
        auto* pair = new (at) zu_AttributeValuePair(std::string_view(raw, nameSize), value, attrNs, local);
        pair->m_owner = element;
        (element->m_lastAttribute != nullptr ? element->m_lastAttribute->m_next : element->m_firstAttribute) = pair;
        element->m_lastAttribute = pair;
        ++element->m_attributeCount;
    }
    return nullptr;
}

void XmlTreeBuilder::Push(ZuXmlElement* element, size_t bindingMark)
{
    // Field by field: a frame built whole and copied in is read back in
    // wider pieces than it was written, which stalls the store forwarding.
    Frame& f = m_stack[m_depth++];
    f.element = element;
    f.bindingMark = bindingMark;
    f.text = {};
    f.joined = false;
}

bool XmlTreeBuilder::Fail(const char* error)
{
    m_error = error;
    return false;
}

bool XmlTreeBuilder::for_each(pugi::xml_node& n)
{
    // The walk counts the top element's children as depth 0; its frame is
    // the first.
    const auto parent = static_cast<size_t>(depth());
    while (m_depth > parent + 1)
        if (const char* e = Close(m_stack[--m_depth]))
            return Fail(e);
    if (++m_nodes > XmlLimits::kMaxNodes)
        return Fail(XmlErrors::kNodes);
    Frame& f = m_stack[parent];
    switch (n.type()) {
    case pugi::node_pcdata:
    case pugi::node_cdata:
        if (const char* e = AddText(f, parent, n.value()))
            return Fail(e);
        return true;
    case pugi::node_element: {
        if (m_depth + 1 > XmlLimits::kMaxDepth)
            return Fail(XmlErrors::kDepth);
        const size_t mark = m_bindings.size();
        ZuXmlElement* child = nullptr;
        if (const char* e = Open(n, child))
            return Fail(e);
        f.element->Append(child);
        Push(child, mark);
        if (const char* e = EmbeddedText(n))
            return Fail(e);
        return true;
    }
    default:
        return true;
    }
}

const char* XmlTreeBuilder::EmbeddedText(const pugi::xml_node& element)
{
    // The element's first text, when it comes before any child, is kept in
    // the element itself: it counts as the node it would otherwise be.
    const char* text = element.value();
    if (*text == '\0')
        return nullptr;
    if (++m_nodes > XmlLimits::kMaxNodes)
        return XmlErrors::kNodes;
    return AddText(m_stack[m_depth - 1], m_depth - 1, text);
}

const char* XmlTreeBuilder::AddText(Frame& f, size_t depth, std::string_view piece)
{
    if (f.text.size() + piece.size() > XmlLimits::kMaxValue)
        return XmlErrors::kValueTooLong;
    if (f.text.empty() && !f.joined) {
        f.text = piece;
        return nullptr;
    }
    if (m_joined.size() <= depth)
        m_joined.resize(depth + 1);
    std::string& joined = m_joined[depth];
    if (!f.joined) {
        joined.assign(f.text);
        f.joined = true;
    }
    joined.append(piece);
    f.text = joined;
    return nullptr;
}

const char* XmlTreeBuilder::Close(Frame& f)
{
    if (m_bindings.size() != f.bindingMark)
        m_bindings.resize(f.bindingMark);
    if (f.text.empty())
        return nullptr;
    if (!f.joined) {
        // One piece: the document's own text.
        f.element->m_text = f.text;
        return nullptr;
    }
    const char* copy = m_context.Copy(f.text);
    if (copy == nullptr)
        return XmlErrors::kNoMemory;
    f.element->m_text = std::string_view(copy, f.text.size());
    return nullptr;
}

const char* XmlTreeBuilder::Build(const pugi::xml_document& doc, ZuXmlElement*& root)
{
    root = nullptr;
    pugi::xml_node top;
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
        switch (n.type()) {
        case pugi::node_element:
            if (top)
                return XmlErrors::kNotWellFormed;
            top = n;
            break;
        case pugi::node_doctype:
            // Only an external identifier is left here (the pre-scan refused
            // internal subsets); it is never resolved.
            if (std::strchr(n.value(), '[') != nullptr)
                return XmlErrors::kInternalSubset;
            break;
        case pugi::node_pcdata:
        case pugi::node_cdata:
            if (!OnlySpace(n.value()))
                return XmlErrors::kNotWellFormed;
            break;
        default:
            break;
        }
    }
    if (!top)
        return XmlErrors::kNotWellFormed;

    ZuXmlElement* element = nullptr;
    if (const char* e = Open(top, element))
        return e;
    ++m_nodes;
    root = element;
    m_depth = 0;
    Push(element, 0);
    if (const char* e = EmbeddedText(top))
        return e;
    // pugixml's own walk visits the nodes in document order without a
    // call per step from node to node; a frame is closed once the walk has
    // come back above it.
    if (!top.traverse(*this))
        return m_error;
    while (m_depth > 0)
        if (const char* e = Close(m_stack[--m_depth]))
            return e;
    const XmlSchema& s = m_context.Schema();
    if (root->m_nsUri != s.rootNs || root->m_localName != s.rootLocalName)
        return XmlErrors::kWrongRoot;
    return nullptr;
}
