#include "XmlTreeBuilder.h"

#include <cstring>
#include <string_view>

#include "XMLContext.h"
#include "XmlLimits.h"
#include "XmlSchema.h"
#include "XmlText.h"
#include "ZuXmlElement.h"

namespace {
constexpr const char* kXmlnsNamespace = "http://www.w3.org/2000/xmlns/";

// Splits a qualified name; false when it is not a QName (empty parts, more
// than one colon, characters no name may hold).
bool SplitQName(std::string_view q, std::string_view& prefix, std::string_view& local)
{
    const size_t colon = q.find(':');
    if (colon == std::string_view::npos) {
        prefix = {};
        local = q;
        return XmlText::IsNCName(q);
    }
    prefix = q.substr(0, colon);
    local = q.substr(colon + 1);
    return XmlText::IsNCName(prefix) && XmlText::IsNCName(local);
}

bool OnlySpace(const char* s)
{
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r')
            return false;
    return true;
}
} // namespace

const char* XmlTreeBuilder::Resolve(std::string_view prefix, std::string_view& nsUri) const
{
    if (prefix == "xml") {
        nsUri = kXmlNamespace;
        return nullptr;
    }
    for (auto it = m_bindings.rbegin(); it != m_bindings.rend(); ++it)
        if (it->prefix == prefix) {
            nsUri = it->nsUri;
            return nullptr;
        }
    if (prefix.empty()) {
        nsUri = {};
        return nullptr;
    }
    return XmlErrors::kUndeclaredPrefix;
}

const char* XmlTreeBuilder::Open(const pugi::xml_node& node, std::vector<std::unique_ptr<ZuXmlElement>>& out,
                                 ZuXmlElement*& element)
{
    std::string_view prefix, local;
    size_t plain = 0, declarations = 0;
    // Declarations first: they apply to the element's own name and attributes.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view value(a.value());
        if (value.size() > XmlLimits::kMaxValue)
            return XmlErrors::kValueTooLong;
        const std::string_view name(a.name());
        if (name == "xmlns" || name.substr(0, 6) == "xmlns:") {
            if (++declarations > XmlLimits::kMaxAttributes)
                return XmlErrors::kAttributes;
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
            m_bindings.push_back({bound, value});
        } else if (++plain > XmlLimits::kMaxAttributes) {
            return XmlErrors::kAttributes;
        }
    }
    if (!SplitQName(node.name(), prefix, local))
        return XmlErrors::kNotWellFormed;
    std::string_view ns;
    if (const char* e = Resolve(prefix, ns))
        return e;
    m_ns.assign(ns);
    m_local.assign(local);
    out.push_back(m_context.Schema().createElement(&m_context, m_ns, m_local));
    element = out.back().get();
    if (plain == 0)
        return nullptr;
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name(a.name());
        if (name == "xmlns" || name.substr(0, 6) == "xmlns:")
            continue;
        if (!SplitQName(name, prefix, local))
            return XmlErrors::kNotWellFormed;
        // An unprefixed attribute is in no namespace, whatever the default.
        std::string_view attrNs;
        if (!prefix.empty())
            if (const char* e = Resolve(prefix, attrNs))
                return e;
        for (const auto& other : element->m_attributes)
            if (other->m_localName == local && other->m_nsUri == attrNs)
                return XmlErrors::kNotWellFormed;
        auto pair = std::unique_ptr<zu_AttributeValuePair>(
            new zu_AttributeValuePair(std::string(name), a.value(), std::string(attrNs), std::string(local)));
        pair->m_owner = element;
        element->m_attributes.push_back(std::move(pair));
    }
    return nullptr;
}

const char* XmlTreeBuilder::Build(const pugi::xml_document& doc, std::vector<std::unique_ptr<ZuXmlElement>>& out,
                                  ZuXmlElement*& root)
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

    std::vector<Frame> stack;
    stack.reserve(XmlLimits::kMaxDepth);
    ZuXmlElement* element = nullptr;
    if (const char* e = Open(top, out, element))
        return e;
    ++m_nodes;
    root = element;
    stack.push_back({top.first_child(), element, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        pugi::xml_node n = f.next;
        if (!n) {
            m_bindings.resize(f.bindingMark);
            stack.pop_back();
            continue;
        }
        f.next = n.next_sibling();
        if (++m_nodes > XmlLimits::kMaxNodes)
            return XmlErrors::kNodes;
        switch (n.type()) {
        case pugi::node_pcdata:
        case pugi::node_cdata: {
            const size_t len = std::strlen(n.value());
            if (f.element->m_text.size() + len > XmlLimits::kMaxValue)
                return XmlErrors::kValueTooLong;
            f.element->m_text.append(n.value(), len);
            break;
        }
        case pugi::node_element: {
            if (stack.size() + 1 > XmlLimits::kMaxDepth)
                return XmlErrors::kDepth;
            const size_t mark = m_bindings.size();
            ZuXmlElement* child = nullptr;
            ZuXmlElement* parent = f.element; // f may move when the stack grows
            if (const char* e = Open(n, out, child))
                return e;
            child->m_parent = parent;
            if (parent->m_children.empty())
                parent->m_children.reserve(4);  // most parents have a few children
            parent->m_children.push_back(child);
            stack.push_back({n.first_child(), child, mark});
            break;
        }
        default:
            break;
        }
    }
    const XmlSchema& s = m_context.Schema();
    if (root->m_nsUri != s.rootNs || root->m_localName != s.rootLocalName)
        return XmlErrors::kWrongRoot;
    return nullptr;
}
