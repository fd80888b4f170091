#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

class XMLContext;
class ZuXmlElement;

// Turns a pugixml document into typed elements of a context, resolving
// namespaces through a stack of xmlns declarations. The walk is iterative,
// so a deep document never becomes deep recursion; limits are checked as
// the walk goes.
class XmlTreeBuilder {
public:
    explicit XmlTreeBuilder(XMLContext& context) : m_context(context) {}

    // nullptr on success (root set, the elements in out, not yet adopted),
    // else the name of the rule that refused the document.
    const char* Build(const pugi::xml_document& doc, std::vector<std::unique_ptr<ZuXmlElement>>& out,
                      ZuXmlElement*& root);

private:
    // Views of the pugixml document, which outlives the walk.
    struct Binding {
        std::string_view prefix;
        std::string_view nsUri;
    };
    struct Frame {
        pugi::xml_node next; // next child of the pugixml node still to visit
        ZuXmlElement* element;
        size_t bindingMark;
    };

    const char* Open(const pugi::xml_node& node, std::vector<std::unique_ptr<ZuXmlElement>>& out,
                     ZuXmlElement*& element);
    const char* Resolve(std::string_view prefix, std::string_view& nsUri) const;

    XMLContext& m_context;
    // The name handed to the element factory; reused from element to
    // element, so only the element itself allocates.
    std::string m_ns;
    std::string m_local;
    std::vector<Binding> m_bindings;
    size_t m_nodes = 0;
};
