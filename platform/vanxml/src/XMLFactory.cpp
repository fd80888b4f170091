#include "XMLFactory.h"

#include <new>

#include "XMLContext.h"
#include "XmlSchema.h"

XMLContext* XMLFactory::newInstance(int schemaId)
{
    const XmlSchema* schema = XmlSchema::Find(schemaId);
    if (schema == nullptr)
        return nullptr;
    XMLContext* context = new (std::nothrow) XMLContext(*schema);
    if (context != nullptr && !context->Init()) {
        delete context;
        return nullptr;
    }
    return context;
}

void XMLFactory::deleteContext(XMLContext* context) { delete context; }
