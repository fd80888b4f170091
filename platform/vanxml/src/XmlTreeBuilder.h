#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "XmlLimits.h"

class XMLContext;
class ZuXmlElement;

// Turns a pugixml document into typed elements of a context, resolving
// namespaces through a stack of xmlns declarations. The walk is iterative,
// so a deep document never becomes deep recursion; limits are checked as
// the walk goes. Names and texts are views of the parsed document, which the
// context keeps; only text made of several pieces is joined into a copy.
class XmlTreeBuilder : private pugi::xml_tree_walker {
public:
    // checkValues: attribute values are checked for '<' here (the text had
    // no reference, so a '<' in a value was written as it stands).
    XmlTreeBuilder(XMLContext& context, bool checkValues) : m_context(context), m_checkValues(checkValues) {}

    // nullptr on success (root set), else the name of the rule that refused
    // the document. On failure the elements made so far are still the
    // context's: the caller rolls the context back.
    const char* Build(const pugi::xml_document& doc, ZuXmlElement*& root);

private:
    struct Binding {
        std::string_view prefix; // the pugixml document's, which outlives the walk
        std::string_view nsUri;  // the schema's or the document's
    };
    // The declarations in scope, innermost last. A document declares a
    // few, kept inline; more go to the heap.
    class Bindings {
    public:
        size_t size() const { return m_size; }
        const Binding& operator[](size_t i) const { return i < kInline ? m_inline[i] : m_more[i - kInline]; }
        void push_back(const Binding& b)
        {
            if (m_size < kInline)
                m_inline[m_size] = b;
            else
                m_more.push_back(b);
            ++m_size;
        }
        void resize(size_t n)
        {
            m_size = n;
            m_more.resize(n > kInline ? n - kInline : 0);
        }

    private:
        static constexpr size_t kInline = 16;
        Binding m_inline[kInline];
        std::vector<Binding> m_more;
        size_t m_size = 0;
    };
    struct Frame {
        ZuXmlElement* element;
        size_t bindingMark;
        std::string_view text; // the text so far (pugixml's while in one piece)
        bool joined;           // text is in m_joined[depth]
    };

    const char* Open(const pugi::xml_node& node, ZuXmlElement*& element);
    [[gnu::always_inline]] inline const char* Resolve(std::string_view prefix, std::string_view& nsUri) const;
    bool for_each(pugi::xml_node& node) override;
    bool Fail(const char* error);
    [[gnu::always_inline]] inline void Push(ZuXmlElement* element, size_t bindingMark);
    [[gnu::always_inline]] inline const char* EmbeddedText(const pugi::xml_node& element);
    [[gnu::always_inline]] inline const char* AddText(Frame& f, size_t depth, std::string_view piece);
    [[gnu::always_inline]] inline const char* Close(Frame& f);

    XMLContext& m_context;
    const bool m_checkValues;
    Bindings m_bindings;
    // Text of an element that came in several pieces (around comments,
    // CDATA sections or children), one per depth.
    std::vector<std::string> m_joined;
    Frame m_stack[XmlLimits::kMaxDepth];
    size_t m_depth = 0; // frames open
    size_t m_nodes = 0;
    const char* m_error = nullptr; // what stopped the walk
};
