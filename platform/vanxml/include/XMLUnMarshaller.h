#pragma once

#include <cstddef>

class XMLContext;
class ZuXmlElement;

// Parses untrusted text into an element tree typed for the context's schema.
class XMLUnMarshaller {
public:
    explicit XMLUnMarshaller(XMLContext* context) : m_context(context) {}
    XMLUnMarshaller(const XMLUnMarshaller&) = delete;
    XMLUnMarshaller& operator=(const XMLUnMarshaller&) = delete;

    // The root element (owned by the context), or NULL when the text is
    // refused; GetLastError() then names the rule. A NULL answer leaves the
    // context as it was.
    ZuXmlElement* UnMarshall(const char* text);
    ZuXmlElement* UnMarshall(const char* text, size_t length);
    // "" after a successful call, else a short name of the rule.
    const char* GetLastError() const { return m_error; }

private:
    XMLContext* m_context;
    const char* m_error = "";
};
