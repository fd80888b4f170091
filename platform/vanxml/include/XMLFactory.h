#pragma once

class XMLContext;

// Schema ids accepted by XMLFactory::newInstance.
enum ZuXmlSchemaId {
    ZU_XML_SCHEMA_ISCOMPOSING = 0,
    ZU_XML_SCHEMA_RESOURCE_LISTS = 1,
    ZU_XML_SCHEMA_CONFERENCE_INFO = 2,
    ZU_XML_SCHEMA_IMDN = 3,
    ZU_XML_SCHEMA_WAP_PROVISIONING = 13,
    ZU_XML_SCHEMA_PIDF = 15,
    ZU_XML_SCHEMA_RLMI = 17,
};

// Entry point of the XML library. A context bundles one schema's marshaller,
// unmarshaller and data binder and owns every element and text they produce.
class XMLFactory {
public:
    // A new context for the schema, or NULL for an unknown id or no memory.
    static XMLContext* newInstance(int schemaId);
    // Frees the context with every element it created or parsed and every
    // text it returned. NULL is ignored.
    static void deleteContext(XMLContext* context);
};
