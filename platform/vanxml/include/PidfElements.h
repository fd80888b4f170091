#pragma once

#include "ZuXmlElement.h"

inline constexpr const char* ZU_NS_PIDF = "urn:ietf:params:xml:ns:pidf";
inline constexpr const char* ZU_NS_OMA_PRES = "urn:oma:xml:prs:pidf:oma-pres";
inline constexpr const char* ZU_NS_CAPS = "urn:ietf:params:xml:ns:pidf:caps";

namespace PresenceNameSpace {
// <status>: getBasicValue is "open" or "closed" as written.
class zu_status : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getBasicValue() const { return ChildText(ZU_NS_PIDF, "basic"); }
    int setBasicValue(const char* v) { return SetChildText(ZU_NS_PIDF, "basic", v); }

protected:
    int ChildRank(const ZuXmlElement& child) const override;
};
} // namespace PresenceNameSpace

// <contact>: its text is the contact URI.
class zu_contact : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getPriorityValue() const { return GetAttribute("priority"); }
};

// <op:service-description>: service-id, version, description in that order.
class zu_ns_oma_pres_service_description : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getServiceIdValue() const { return ChildText(ZU_NS_OMA_PRES, "service-id"); }
    int setServiceIdValue(const char* v) { return SetChildText(ZU_NS_OMA_PRES, "service-id", v); }
    const char* getVersionValue() const { return ChildText(ZU_NS_OMA_PRES, "version"); }
    int setVersionValue(const char* v) { return SetChildText(ZU_NS_OMA_PRES, "version", v); }
    const char* getDescriptionValue() const { return ChildText(ZU_NS_OMA_PRES, "description"); }
    int setDescriptionValue(const char* v) { return SetChildText(ZU_NS_OMA_PRES, "description", v); }

protected:
    int ChildRank(const ZuXmlElement& child) const override;
};

// A duplex mode: <caps:full/>, <caps:half/>, <caps:receive-only/>, <caps:send-only/>.
class zu_ns_caps_duplextype : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getModeValue() const { return GetLocalName(); }
};

// <caps:duplex>: the modes listed under its <caps:supported> child.
class zu_ns_caps_duplextypes : public ZuXmlElement {
public:
    zu_ns_caps_duplextypes(XMLContext* context, std::string_view nsUri, std::string_view localName);
    // The modes of <caps:supported>; an empty list when there is none (add
    // modes with AddSupported).
    ZuSingleElementList* getSupportedList();
    ZuSingleElementList* getNotSupportedList();
    int AddSupported(zu_ns_caps_duplextype* mode) { return AddMode("supported", mode); }
    int AddNotSupported(zu_ns_caps_duplextype* mode) { return AddMode("notsupported", mode); }

protected:
    int ChildRank(const ZuXmlElement& child) const override;

private:
    int AddMode(const char* group, zu_ns_caps_duplextype* mode);
    ZuSingleElementList* Modes(const char* group);
    ZuSingleElementList m_none;
};

// <caps:servcaps>: audio, duplex, video in that order ("true"/"false").
class zu_ns_caps_servcaps : public ZuXmlElement {
public:
    using ZuXmlElement::ZuXmlElement;
    const char* getAudioValue() const { return ChildText(ZU_NS_CAPS, "audio"); }
    int setAudioValue(const char* v) { return SetChildText(ZU_NS_CAPS, "audio", v); }
    const char* getVideoValue() const { return ChildText(ZU_NS_CAPS, "video"); }
    int setVideoValue(const char* v) { return SetChildText(ZU_NS_CAPS, "video", v); }
    int setDuplex(zu_ns_caps_duplextypes* duplex) { return ReplaceChild(ZU_NS_CAPS, "duplex", duplex); }
    zu_ns_caps_duplextypes* getDuplex() const;

protected:
    int ChildRank(const ZuXmlElement& child) const override;
};

// <tuple id="...">: status, extensions (elements of other namespaces),
// contact, note, timestamp in that order.
class zu_tuple : public ZuXmlElement {
public:
    zu_tuple(XMLContext* context, std::string_view nsUri, std::string_view localName);
    const char* getIdValue() const { return GetAttribute("id"); }
    int setIdValue(const char* id) { return SetAttribute("id", id); }
    int setStatus(PresenceNameSpace::zu_status* status) { return ReplaceChild(ZU_NS_PIDF, "status", status); }
    PresenceNameSpace::zu_status* getStatus() const;
    ZuSingleElementList* getExtensionList() { return m_extensions.Refresh(); }
    // 0 for an element of the PIDF namespace itself.
    int AddExtension(ZuXmlElement* extension) { return AddTo(m_extensions, extension); }
    int setContact(zu_contact* contact) { return ReplaceChild(ZU_NS_PIDF, "contact", contact); }
    zu_contact* getContact() const;
    const char* getNoteValue() const { return ChildText(ZU_NS_PIDF, "note"); }
    int setNoteValue(const char* v) { return SetChildText(ZU_NS_PIDF, "note", v); }
    const char* getTimestampValue() const { return ChildText(ZU_NS_PIDF, "timestamp"); }
    int setTimestampValue(const char* v) { return SetChildText(ZU_NS_PIDF, "timestamp", v); }

protected:
    int ChildRank(const ZuXmlElement& child) const override;
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;

private:
    ZuSingleElementList m_extensions;
};

// <presence entity="...">: tuples, then notes, then extensions.
class zu_presence : public ZuXmlElement {
public:
    zu_presence(XMLContext* context, std::string_view nsUri, std::string_view localName);
    const char* getEntityValue() const { return GetAttribute("entity"); }
    int setEntityValue(const char* entity) { return SetAttribute("entity", entity); }
    ZuSingleElementList* getTupleList() { return m_tuples.Refresh(); }
    int AddTuple(zu_tuple* tuple) { return AddTo(m_tuples, tuple); }

protected:
    int ChildRank(const ZuXmlElement& child) const override;
    bool IsBoundAttribute(const zu_AttributeValuePair& attribute) const override;

private:
    ZuSingleElementList m_tuples;
};
