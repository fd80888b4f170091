#pragma once

class XMLContext;
class ZuXmlElement;

// Element factory of a schema; each schema derives its own binder.
class XMLDataBinder {
public:
    explicit XMLDataBinder(XMLContext* context) : m_context(context) {}
    virtual ~XMLDataBinder() = default;
    XMLDataBinder(const XMLDataBinder&) = delete;
    XMLDataBinder& operator=(const XMLDataBinder&) = delete;

    // A new root element of the schema, NULL without memory.
    virtual ZuXmlElement* CreateRootElement();
    // A new element typed for (nsUri, localName) when the schema knows it,
    // a plain element otherwise; NULL for an invalid name or no memory.
    ZuXmlElement* CreateElement(const char* nsUri, const char* localName);
    XMLContext* GetContext() const { return m_context; }

protected:
    template <class T>
    T* Create(const char* nsUri, const char* localName)
    {
        return dynamic_cast<T*>(CreateElement(nsUri, localName));
    }

private:
    XMLContext* m_context;
};
