#include "XMLUnMarshaller.h"

#include <cstring>
#include <new>
#include <string_view>

#include <pugixml.hpp>

#include "XMLContext.h"
#include "XmlLimits.h"
#include "XmlPreScanner.h"
#include "XmlTreeBuilder.h"
#include "ZuXmlElement.h"

ZuXmlElement* XMLUnMarshaller::UnMarshall(const char* text)
{
    if (text == nullptr) {
        m_error = XmlErrors::kNullInput;
        return nullptr;
    }
    // Never measure further than one byte past the limit.
    return UnMarshall(text, strnlen(text, XmlLimits::kMaxDocument + 1));
}

ZuXmlElement* XMLUnMarshaller::UnMarshall(const char* text, size_t length)
{
    if (text == nullptr) {
        m_error = XmlErrors::kNullInput;
        return nullptr;
    }
    if (length > XmlLimits::kMaxDocument) {
        m_error = XmlErrors::kTooLarge;
        return nullptr;
    }
    // Whatever a refused document made is taken back.
    const XMLContext::Mark mark = m_context->Here();
    try {
        XmlPreScanner::Shape shape;
        if (const char* e = XmlPreScanner::Scan(std::string_view(text, length), shape)) {
            m_error = e;
            return nullptr;
        }
        // The parsed document stays with the context: the elements' names
        // and texts are views of it, so nothing is copied a second time.
        // pugixml parses, in place, a copy made in the context's memory, so
        // it needs no heap buffer of its own per document. The copy ends
        // with a NUL, as pugixml's own copy would: in place, pugixml takes
        // the last byte for its terminator, and a last '>' outside the root
        // would otherwise be lost rather than refused.
        char* copy = static_cast<char*>(m_context->Allocate(length + 1, 1));
        void* at = copy != nullptr ? m_context->Allocate(sizeof(pugi::xml_document), alignof(pugi::xml_document))
                                   : nullptr;
        if (at == nullptr) {
            m_context->Rollback(mark);
            m_error = XmlErrors::kNoMemory;
            return nullptr;
        }
        if (length > 0)
            std::memcpy(copy, text, length);
        copy[length] = '\0';
        auto* doc = new (at) pugi::xml_document();
        if (!m_context->Keep(doc, [](void* d) { static_cast<pugi::xml_document*>(d)->~xml_document(); })) {
            doc->~xml_document();
            m_context->Rollback(mark);
            m_error = XmlErrors::kNoMemory;
            return nullptr;
        }
        // Whitespace-only text is kept only where it is an element's sole
        // content, so indentation between elements never becomes text. An
        // element's first text, before any child, is kept in the element
        // rather than in a node of its own.
        unsigned options = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single |
                           pugi::parse_embed_pcdata;
        // Passes the document gives no work to are left out; the tree is
        // the same. Without '&' there is nothing to unescape, without '\r'
        // no line end to normalise, and without '\t', '\n' or '\r' no
        // whitespace in an attribute value to turn into a space.
        if (!shape.hasAmpersand)
            options &= ~pugi::parse_escapes;
        if (!shape.hasCr)
            options &= ~pugi::parse_eol;
        if (!shape.hasCr && !shape.hasTabOrLf)
            options &= ~pugi::parse_wconv_attribute;
        // A document whose markup was not walked keeps its text outside the
        // root in the tree, where the builder refuses it.
        if (!shape.markupWalked)
            options |= pugi::parse_fragment;
        if (!doc->load_buffer_inplace(copy, length + 1, options, pugi::encoding_utf8)) {
            m_context->Rollback(mark);
            m_error = XmlErrors::kNotWellFormed;
            return nullptr;
        }
        ZuXmlElement* root = nullptr;
        XmlTreeBuilder builder(*m_context, !shape.markupWalked);
        if (const char* e = builder.Build(*doc, root)) {
            m_context->Rollback(mark);
            if (!shape.markupWalked && e != XmlErrors::kNotWellFormed && e != XmlErrors::kNoMemory)
                if (const char* w = XmlPreScanner::WalkMarkup(std::string_view(text, length), shape.markupStart))
                    e = w;
            m_error = e;
            return nullptr;
        }
        m_error = "";
        return root;
    } catch (const std::bad_alloc&) {
        m_context->Rollback(mark);
        m_error = XmlErrors::kNoMemory;
        return nullptr;
    }
}
