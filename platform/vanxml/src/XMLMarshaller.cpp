#include "XMLMarshaller.h"

#include <new>

#include "XMLContext.h"
#include "XmlLimits.h"
#include "XmlWriter.h"
#include "ZuXmlElement.h"

const char* XMLMarshaller::Marshall(ZuXmlElement* root)
{
    if (root == nullptr) {
        m_error = XmlErrors::kNullInput;
        return nullptr;
    }
    if (root->GetContext() != m_context) {
        m_error = XmlErrors::kForeignElement;
        return nullptr;
    }
    try {
        std::string text;
        XmlWriter writer(*m_context);
        if (const char* e = writer.Write(*root, text)) {
            m_error = e;
            return nullptr;
        }
        // The previous text stays valid until this one replaces it.
        m_text.swap(text);
    } catch (const std::bad_alloc&) {
        m_error = XmlErrors::kNoMemory;
        return nullptr;
    }
    m_error = "";
    return m_text.c_str();
}
