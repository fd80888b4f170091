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
    try {
        if (const char* e = XmlPreScanner::Scan(std::string_view(text, length))) {
            m_error = e;
            return nullptr;
        }
        pugi::xml_document doc;
        // Whitespace-only text is kept only where it is an element's sole
        // content, so indentation between elements never becomes text.
        const unsigned options = pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single;
        if (!doc.load_buffer(text, length, options, pugi::encoding_utf8)) {
            m_error = XmlErrors::kNotWellFormed;
            return nullptr;
        }
        std::vector<std::unique_ptr<ZuXmlElement>> elements;
        ZuXmlElement* root = nullptr;
        XmlTreeBuilder builder(*m_context);
        if (const char* e = builder.Build(doc, elements, root)) {
            m_error = e;
            return nullptr;
        }
        if (!m_context->Adopt(elements)) {
            m_error = XmlErrors::kNoMemory;
            return nullptr;
        }
        m_error = "";
        return root;
    } catch (const std::bad_alloc&) {
        m_error = XmlErrors::kNoMemory;
        return nullptr;
    }
}
