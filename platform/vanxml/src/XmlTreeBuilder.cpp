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
bool SplitQName(std::string_view q, std::string& prefix, std::string& local)
{
    const size_t colon = q.find(':');
    if (colon == std::string_view::npos) {
        prefix.clear();
        local.assign(q);
        return XmlText::IsNCName(q);
    }
    prefix.assign(q.substr(0, colon));
    local.assign(q.substr(colon + 1));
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

const char* XmlTreeBuilder::Resolve(const std::string& prefix, std::string& nsUri) const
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
        nsUri.clear();
        return nullptr;
    }
    return XmlErrors::kUndeclaredPrefix;
}

const char* XmlTreeBuilder::Open(const pugi::xml_node& node, std::vector<std::unique_ptr<ZuXmlElement>>& out,
                                 ZuXmlElement*& element)
{
    std::string prefix, local;
    size_t plain = 0, declarations = 0;
    // Declarations first: they apply to the element's own name and attributes.
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        if (std::strlen(a.value()) > XmlLimits::kMaxValue)
            return XmlErrors::kValueTooLong;
        const std::string_view name(a.name());
        if (name == "xmlns" || name.substr(0, 6) == "xmlns:") {
            if (++declarations > XmlLimits::kMaxAttributes)
                return XmlErrors::kAttributes;
            std::string bound;
            if (name.size() > 5) {
                bound.assign(name.substr(6));
                if (!XmlText::IsNCName(bound))
                    return XmlErrors::kNotWellFormed;
                // Namespaces 1.0: a prefix cannot be unbound, "xmlns" cannot be
                // declared, "xml" only to its own namespace.
                if (*a.value() == '\0' || bound == "xmlns")
                    return XmlErrors::kNotWellFormed;
            }
            const bool xmlNs = std::strcmp(a.value(), kXmlNamespace) == 0;
            if ((bound == "xml") != xmlNs || std::strcmp(a.value(), kXmlnsNamespace) == 0)
                return XmlErrors::kNotWellFormed;
            m_bindings.push_back({bound, a.value()});
        } else if (++plain > XmlLimits::kMaxAttributes) {
            return XmlErrors::kAttributes;
        }
    }
    if (!SplitQName(node.name(), prefix, local))
        return XmlErrors::kNotWellFormed;
    std::string ns;
    if (const char* e = Resolve(prefix, ns))
        return e;
    out.push_back(m_context.Schema().createElement(&m_context, ns, local));
    element = out.back().get();
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
        const std::string_view name(a.name());
        if (name == "xmlns" || name.substr(0, 6) == "xmlns:")
            continue;
        if (!SplitQName(name, prefix, local))
            return XmlErrors::kNotWellFormed;
        // An unprefixed attribute is in no namespace, whatever the default.
        std::string attrNs;
        if (!prefix.empty())
            if (const char* e = Resolve(prefix, attrNs))
                return e;
        for (const auto& other : element->m_attributes)
            if (other->m_localName == local && other->m_nsUri == attrNs)
                return XmlErrors::kNotWellFormed;
        auto pair = std::unique_ptr<zu_AttributeValuePair>(
            new zu_AttributeValuePair(std::string(name), a.value(), attrNs, local));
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
