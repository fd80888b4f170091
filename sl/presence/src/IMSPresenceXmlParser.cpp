/*
 * Translates between the presence records of the program and three XML formats: PIDF for one
 * contact's services, resource-lists for the contacts of a list subscription, and RLMI for the
 * state of such a list. Each call works in an XML context of its own. Encoded text stays inside
 * that context, which the parser keeps until the next successful encoding of the same kind, while
 * decoded values are copied into records that the caller gives back through the matching free
 * method. Where a partial result would misstate a contact's services or a list's members, the
 * document is usually refused as a whole.
 */
#include "IMSPresenceXmlParser.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "IMSMemTrack.h"
#include "PidfDataBinder.h"
#include "ResourceListsDataBinder.h"
#include "RlmiElements.h"
#include "TrackedXml.h"
#include "XMLContext.h"
#include "XMLMarshaller.h"
#include "XMLUnMarshaller.h"
#include "zu_log.h"
#include "zu_mem.h"
#include "zu_string.h"

#define PRES_XML_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS, __FILE__, __LINE__, __VA_ARGS__)

namespace {

constexpr const char* DP_SRVC_DESC = "VoLTE Capabilities Discovery";
constexpr const char* MMTEL_SRVC_DESC = "VoLTE Service";
constexpr const char* MMTEL_VIDEO_SRVC_DESC = "VoLTE Voice and Video Service";
constexpr const char* IM_SRVC_DESC = "Session Mode Messaging";
constexpr const char* SM_SRVC_DESC = "Standalone Messaging";
constexpr const char* FT_SRVC_DESC = "File Transfer";
constexpr const char* FT_SNF_SRVC_DESC = "File Transfer Store and Forward";
constexpr const char* FT_THUMB_SRVC_DESC = "File Transfer Thumbnail";
constexpr const char* FT_HTTP_SRVC_DESC = "File Transfer via HTTP";
constexpr const char* GROUP_CHAT_SRVC_DESC = "Full Store and Forward Group Chat";
constexpr const char* GEO_PULL_FT_SRVC_DESC = "Geolocation PULL using File Transfer";
constexpr const char* TUPLE_ID_PREFIX = "a";
constexpr const char* servCapsTag = "servcaps";
constexpr const char* serviceDescTag = "service-description";

constexpr const char* kDpServiceId = "org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcse.dp";
constexpr const char* kMmtelServiceId = "org.3gpp.urn:urn-7:3gpp-service.ims.icsi.mmtel";
constexpr const char* kImSessionServiceId = "org.openmobilealliance:IM-session";
constexpr const char* kChatSessionServiceId = "org.openmobilealliance:ChatSession";
constexpr const char* kGroupChatServiceId = "org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcs.fullsfgroupchat";
constexpr const char* kFtServiceId = "org.openmobilealliance:File-Transfer";
constexpr const char* kFtThumbServiceId = "org.openmobilealliance:File-Transfer-thumb";
constexpr const char* kFtHttpServiceId = "org.openmobilealliance:File-Transfer-HTTP";
constexpr const char* kSmServiceId = "org.openmobilealliance:StandaloneMsg";
constexpr const char* kGeoPullFtServiceId = "org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcs.geopullft";

// The services a received tuple may describe; the file-transfer id stands
// twice because both its versions are accepted.
constexpr const char* supportedServiceIds[] = {
    kDpServiceId,       kMmtelServiceId,   kImSessionServiceId, kChatSessionServiceId,
    kGroupChatServiceId, kFtServiceId,     kFtThumbServiceId,   kFtServiceId,
    kFtHttpServiceId,    kSmServiceId,     kGeoPullFtServiceId,
};

// A URI shorter than this cannot be a usable sip: or tel: address.
constexpr size_t kMinUri = 5;

template <size_t N>
void CopyCut(char (&dst)[N], const char* src) {
  // Cuts a longer text to N - 1 characters plus the terminator; null becomes an empty string. The
  // std::string overload below keeps the full length, so the type of the field decides whether a
  // value can be shortened.
  __strlcpy(dst, src ? src : "", N);
}

void CopyCut(std::string& dst, const char* src) { dst = src ? src : ""; }

// A fixed-width field of a caller's record need not be terminated: read at
// most its width.
template <size_t N>
void CopyField(char* dst, size_t size, const char (&src)[N]) {
  __strlncpy(dst, src, size, N);
}

// Accepts the two XML boolean spellings of true, case-sensitively. A missing value, or one such as
// `TRUE`, counts as false.
bool IsTrue(const char* v) { return v && (__strcmp(v, "true") == 0 || __strcmp(v, "1") == 0); }

// One row of the published tuple table.
struct TupleKind {
  const char* serviceId;
  const char* version;
  const char* description;
};

// Builds a tuple with status open, the contact and the service description as its first extension.
// A service that is not offered gets no tuple, rather than a closed one. On null the half-built
// elements are left to the context, which the caller has to delete.
zu_tuple* CreateTuple(PidfDataBinder* binder, const char* id, const char* contact, const TupleKind& kind) {
  if (!id || !contact || !kind.serviceId || !kind.version || !kind.description) return nullptr;
  zuServiceDescription desc;
  CopyCut(desc.description, kind.description);
  CopyCut(desc.version, kind.version);
  CopyCut(desc.serviceId, kind.serviceId);

  zu_tuple* tuple = binder->CreateTuple();
  if (!tuple || !tuple->setIdValue(id)) return nullptr;
  PresenceNameSpace::zu_status* status = binder->CreateStatus();
  if (!status || !status->setBasicValue("open") || !tuple->setStatus(status)) return nullptr;
  zu_contact* c = binder->CreateContact();
  if (!c || !c->SetText(contact) || !tuple->setContact(c)) return nullptr;
  zu_ns_oma_pres_service_description* sd = binder->CreateServiceDescription();
  if (!sd || !sd->setServiceIdValue(desc.serviceId) || !sd->setVersionValue(desc.version) ||
      !sd->setDescriptionValue(desc.description) || !tuple->AddExtension(sd))
    return nullptr;
  return tuple;
}

// The media of the voice and video tuple: audio whenever either is offered,
// video only when it is, always full duplex.
bool AddVoLTEServiceCapabilities(PidfDataBinder* binder, zu_tuple* tuple, const KRCSCAPABILITIES& caps) {
  if (!tuple) return false;
  zu_ns_caps_servcaps* sc = binder->CreateServcaps();
  if (!sc) return false;
  const bool audio = caps.bIPVoiceSupported || caps.bIPVideoSupported;
  if (!sc->setAudioValue(audio ? "true" : "false")) return false;
  if (caps.bIPVideoSupported && !sc->setVideoValue("true")) return false;
  zu_ns_caps_duplextypes* duplex = binder->CreateDuplex();
  zu_ns_caps_duplextype* full = binder->CreateDuplexType("full");
  if (!duplex || !full || !duplex->AddSupported(full) || !sc->setDuplex(duplex)) return false;
  // Added after the service description, so the two take the first two extension places, the only
  // ones parseTuple looks at.
  return tuple->AddExtension(sc) == 1;
}

// Replaces the context that owns a writer's last text by the new one.
const char* Keep(TrackedXml*& slot, TrackedXml* fresh, const char* text) {
  if (!text) {
    delete fresh;
    return nullptr;
  }
  delete slot;
  slot = fresh;
  return text;
}

}  // namespace

IMSPresenceXmlParser::IMSPresenceXmlParser() = default;

IMSPresenceXmlParser::~IMSPresenceXmlParser() {
  // The texts last returned by the two encode methods live in these contexts and end with the
  // parser.
  delete m_pPidfXml;
  delete m_pResListsXml;
}

// Compares without regard to case, as senders may write the URN in another case. Null is not
// supported.
bool IMSPresenceXmlParser::serviceIdSupported(const char* serviceId) {
  if (!serviceId) return false;
  for (const char* id : supportedServiceIds)
    if (__stricmp(id, serviceId) == 0) return true;
  return false;
}

// Publishes one tuple for each offered service. The returned text belongs to the parser: it is
// valid until the next successful encodePidfXml or until the parser is destroyed, and a failed
// call leaves the earlier text alone.
const char* IMSPresenceXmlParser::encodePidfXml(const KRCS_PRES_CAP_INFO* info, int chatSession) {
  if (!info || !info->pContactUri) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> encodePidfXml: no capabilities or no contact URI");
    return nullptr;
  }
  // Each document gets a context of its own, so the elements of earlier
  // documents do not pile up in a context that lives as long as the codec.
  TrackedXml* xml = new (std::nothrow) TrackedXml(15);
  XMLContext* ctx = xml ? xml->Context() : nullptr;
  // The cast gives null if the context holds another kind of binder. Every later step passes a
  // null on, so the single test of root covers all of them.
  auto* binder = ctx ? dynamic_cast<PidfDataBinder*>(ctx->GetDataBinder()) : nullptr;
  XMLMarshaller* marshaller = ctx ? ctx->GetMarshaller() : nullptr;
  zu_presence* root = binder && marshaller ? xml->Document(binder->CreateRootElement()) : nullptr;
  if (!root || !root->setEntityValue(info->pContactUri)) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> encodePidfXml: no PIDF document");
    delete xml;
    return nullptr;
  }

  const KRCSCAPABILITIES& caps = info->stCapabilities;
  // Only the exact value 1 selects the ChatSession id with version 2.0; any other value publishes
  // IM-session with version 1.0.
  const bool chat = chatSession == 1;
  struct Row {
    bool present;
    TupleKind kind;
    bool mediaCaps;
  };
  // The order of the rows is the order of the tuples. The first row is unconditional, so even a
  // contact without capabilities publishes one tuple. The file-transfer id appears with versions
  // 1.0 and 2.0, which are told apart only by the version.
  const Row rows[] = {
      {true, {kDpServiceId, "1.0", DP_SRVC_DESC}, false},
      {caps.bSMSupported != 0, {kSmServiceId, "2.0", SM_SRVC_DESC}, false},
      {caps.bIPVoiceSupported || caps.bIPVideoSupported,
       {kMmtelServiceId, "1.0", caps.bIPVideoSupported ? MMTEL_VIDEO_SRVC_DESC : MMTEL_SRVC_DESC},
       true},
      {caps.bImSupported != 0,
       {chat ? kChatSessionServiceId : kImSessionServiceId, chat ? "2.0" : "1.0", IM_SRVC_DESC},
       false},
      {caps.bFtSupported != 0, {kFtServiceId, "1.0", FT_SRVC_DESC}, false},
      {caps.bFullSnFGroupChatSupported != 0, {kGroupChatServiceId, "1.0", GROUP_CHAT_SRVC_DESC}, false},
      {caps.bFtSnFSupported != 0, {kFtServiceId, "2.0", FT_SNF_SRVC_DESC}, false},
      {caps.bFtThumbSupported != 0, {kFtThumbServiceId, "2.0", FT_THUMB_SRVC_DESC}, false},
      {caps.bFtHttpSupported != 0, {kFtHttpServiceId, "1.0", FT_HTTP_SRVC_DESC}, false},
      {caps.bGeoPullFtSupported != 0, {kGeoPullFtServiceId, "1.0", GEO_PULL_FT_SRVC_DESC}, false},
  };

  // Counts published tuples, not rows, so the ids have no gaps: with only standalone messaging and
  // chat offered, the result is a0 for discovery, a1 for messaging and a2 for chat.
  unsigned next = 0;
  for (const Row& row : rows) {
    if (!row.present) continue;
    // Holds the prefix, two digits and the terminator. The ten rows reach a9 at most; a longer
    // prefix or more than a hundred rows would be cut and could repeat an id.
    char id[4];
    std::snprintf(id, sizeof id, "%s%u", TUPLE_ID_PREFIX, next);
    zu_tuple* tuple = CreateTuple(binder, id, info->pContactUri, row.kind);
    // A published document that silently lacks a service would withdraw it
    // from every watcher: refuse the whole document instead.
    if (!tuple || (row.mediaCaps && !AddVoLTEServiceCapabilities(binder, tuple, caps)) || !root->AddTuple(tuple)) {
      PRES_XML_LOG(4, "<IMSPresenceXmlParser> encodePidfXml: tuple %s not built", id);
      delete xml;
      return nullptr;
    }
    ++next;
  }

  const char* text = marshaller->Marshall(root);
  // The error text has to be read before Keep, which deletes the context that the marshaller
  // belongs to when there is no text.
  if (!text) PRES_XML_LOG(4, "<IMSPresenceXmlParser> encodePidfXml: marshalling failed: %s", marshaller->GetLastError());
  return Keep(m_pPidfXml, xml, text);
}

// Writes the body for SvcMgrSubscribeUserList from the caller's record. The text follows the same
// lifetime rule as the PIDF text but has its own slot, so encoding one kind does not invalidate
// the other. The count is checked first because it bounds the reads from contacts.
const char* IMSPresenceXmlParser::encodeResListsXml(const zuRichPresenceSubscribeList* list) {
  if (!list || list->entryCount == 0 || list->entryCount > zuRichPresenceSubscribeList::kMaxEntries) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> encodeResListsXml: no list or entry count %u out of range",
                 list ? list->entryCount : 0u);
    return nullptr;
  }
  TrackedXml* xml = new (std::nothrow) TrackedXml(1);
  XMLContext* ctx = xml ? xml->Context() : nullptr;
  auto* binder = ctx ? dynamic_cast<ResourceListsDataBinder*>(ctx->GetDataBinder()) : nullptr;
  XMLMarshaller* marshaller = ctx ? ctx->GetMarshaller() : nullptr;
  zu_resourceLists* root = binder && marshaller ? xml->Document(binder->CreateRootElement()) : nullptr;
  zu_listType* rl = root ? binder->CreateListType() : nullptr;
  // One byte more than the field, so a name that fills its whole width without a terminator is
  // still copied complete.
  char name[sizeof list->listName + 1];
  CopyField(name, sizeof name, list->listName);
  if (!rl || !rl->setNameValue(name) || !root->AddList(rl)) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> encodeResListsXml: no resource-lists document");
    delete xml;
    return nullptr;
  }
  for (uint32_t i = 0; i < list->entryCount; ++i) {
    char uri[sizeof list->contacts[0] + 1];
    CopyField(uri, sizeof uri, list->contacts[i]);
    zu_entryType* entry = binder->CreateEntryType();
    // One entry that cannot be built refuses the document; otherwise the contact would be missing
    // from the subscription without anybody noticing.
    if (!entry || !entry->setUriValue(uri) || !rl->AddEntry(entry)) {
      PRES_XML_LOG(4, "<IMSPresenceXmlParser> encodeResListsXml: entry %u not built", i);
      delete xml;
      return nullptr;
    }
  }
  const char* text = marshaller->Marshall(root);
  if (!text)
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> encodeResListsXml: marshalling failed: %s", marshaller->GetLastError());
  return Keep(m_pResListsXml, xml, text);
}

// Returns 1 if the text parses as resource-lists and its first list has at least one entry, each
// with a usable URI. Further lists are not examined. The context is local, so nothing of the
// parsed document outlives the call.
int IMSPresenceXmlParser::validateResListsXml(const char* text) {
  if (!text || !text[0]) return 0;
  TrackedXml xml(1);
  XMLContext* ctx = xml.Context();
  XMLUnMarshaller* parser = ctx ? ctx->GetUnMarshaller() : nullptr;
  if (!parser) return 0;
  auto* root = xml.Document(dynamic_cast<zu_resourceLists*>(parser->UnMarshall(text)));
  if (!root) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> validateResListsXml: refused: %s", parser->GetLastError());
    return 0;
  }
  ZuSingleElementList* lists = root->getListList();
  // The count is tested before index 0 is read; a document without lists ends up in the same
  // refusal as an empty list.
  auto* first = lists->GetCount() ? dynamic_cast<zu_listType*>(lists->GetKeyAtIndex(0)) : nullptr;
  ZuSingleElementList* entries = first ? first->getEntryList() : nullptr;
  if (!entries || entries->GetCount() == 0) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> validateResListsXml: no list with entries");
    return 0;
  }
  for (unsigned short i = 0; i < entries->GetCount(); ++i) {
    auto* entry = dynamic_cast<zu_entryType*>(entries->GetKeyAtIndex(i));
    const char* uri = entry ? entry->getUriValue() : nullptr;
    // With a minimum of 5, `tel:` alone (4 characters) is refused, while `sip:a` just passes. This
    // is a length test, not a check of the syntax.
    if (!uri || __strlen(uri) < kMinUri) {
      PRES_XML_LOG(4, "<IMSPresenceXmlParser> validateResListsXml: entry %u has no usable uri", i);
      return 0;
    }
  }
  return 1;
}

// Copies one tuple into the slot and returns 1, or returns 0 if the tuple is to be left out. The
// slot is reset first, so fields the tuple lacks hold their defaults and nothing from an earlier
// use.
int IMSPresenceXmlParser::parseTuple(zu_tuple* tuple, zuRichPresenceInfo* slot) {
  if (!tuple || !slot) return 0;
  *slot = zuRichPresenceInfo{};

  // Only the first two extensions are looked at: a service description or
  // service capabilities further down are not this tuple's own.
  zu_ns_oma_pres_service_description* sd = nullptr;
  zu_ns_caps_servcaps* sc = nullptr;
  ZuSingleElementList* ext = tuple->getExtensionList();
  for (unsigned short i = 0; i < 2 && i < ext->GetCount(); ++i) {
    ZuXmlElement* e = ext->GetKeyAtIndex(i);
    if (!e) continue;
    // The first element of each name wins. The local name is compared without the namespace
    // prefix, which a sender may choose freely; the cast then confirms the type, and a mismatch
    // leaves the pointer null.
    if (!sd && __stricmp(e->GetLocalName(), serviceDescTag) == 0)
      sd = dynamic_cast<zu_ns_oma_pres_service_description*>(e);
    else if (!sc && __stricmp(e->GetLocalName(), servCapsTag) == 0)
      sc = dynamic_cast<zu_ns_caps_servcaps*>(e);
  }

  // A description with an unknown service id drops the tuple, but a tuple without any description
  // is kept, with empty service fields.
  if (sd) {
    const char* id = sd->getServiceIdValue();
    if (!id || !serviceIdSupported(id)) {
      PRES_XML_LOG(3, "<IMSPresenceXmlParser> tuple skipped: service id not supported");
      return 0;
    }
    CopyCut(slot->serviceId, id);
    CopyCut(slot->description, sd->getDescriptionValue());
    CopyCut(slot->version, sd->getVersionValue());
  }
  if (sc) {
    slot->audio = IsTrue(sc->getAudioValue()) ? 1 : 0;
    slot->video = IsTrue(sc->getVideoValue()) ? 1 : 0;
    zu_ns_caps_duplextypes* duplex = sc->getDuplex();
    if (duplex && duplex->getSupportedList()->GetCount() > 0) CopyCut(slot->duplex, "full");
  }
  CopyCut(slot->timestamp, tuple->getTimestampValue());
  if (zu_contact* c = tuple->getContact()) CopyCut(slot->contact, c->GetText());
  PresenceNameSpace::zu_status* status = tuple->getStatus();
  const char* basic = status ? status->getBasicValue() : nullptr;
  // Only the exact text `open` sets 0; for a missing or different basic value the default from the
  // reset stands.
  if (basic && __strcmp(basic, "open") == 0) slot->status = 0;
  return 1;
}

// Returns a record for freePresenceNotifyIndv, or null if the text is refused. Tuples that
// parseTuple leaves out do not make the call fail, so a record may come back with no tuples at
// all.
zuRichPresenceNotifyIndvResource* IMSPresenceXmlParser::decodePidfXml(const char* text) {
  if (!text) return nullptr;
  TrackedXml xml(15);
  XMLContext* ctx = xml.Context();
  XMLUnMarshaller* parser = ctx ? ctx->GetUnMarshaller() : nullptr;
  if (!parser) return nullptr;
  // A well-formed document with another root element fails the cast and is refused just like one
  // that does not parse.
  auto* root = xml.Document(dynamic_cast<zu_presence*>(parser->UnMarshall(text)));
  if (!root) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> decodePidfXml: refused: %s", parser->GetLastError());
    return nullptr;
  }
  // The entity names the presentity the whole record is about; a document
  // without one cannot be attributed to anybody.
  const char* entity = root->getEntityValue();
  if (!entity || !entity[0]) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> decodePidfXml: presence without entity");
    return nullptr;
  }
  auto* record = IMS_NEW(TYMEMLOG_CAT_XML, zuRichPresenceNotifyIndvResource);
  if (!record) return nullptr;
  // The strings and the vector of the record can throw when memory runs out. Catching it here
  // keeps the exception from the caller and lets the unfinished record be freed.
  try {
    CopyCut(record->entity, entity);
    ZuSingleElementList* tuples = root->getTupleList();
    const unsigned short count = tuples->GetCount();
    record->tuples.reserve(count);
    for (unsigned short i = 0; i < count; ++i) {
      zuRichPresenceInfo slot;
      if (parseTuple(dynamic_cast<zu_tuple*>(tuples->GetKeyAtIndex(i)), &slot) == 1)
        record->tuples.push_back(std::move(slot));
    }
  } catch (const std::bad_alloc&) {
    // A record missing tuples would tell the watcher the contact lacks
    // services; report nothing instead.
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> decodePidfXml: no memory for the tuples");
    IMS_TrackDelete(TYMEMLOG_CAT_XML, record);
    return nullptr;
  }
  return record;
}

// Returns 0 before touching info if the URI is missing or too short. Otherwise it resets the whole
// record and fills it from the resource, its first name and its first instance; further names and
// instances are not read.
int IMSPresenceXmlParser::fillResourceInfo(zu_resource* resource, zuResourceInfo* info) {
  if (!resource || !info) return 0;
  const char* uri = resource->getUriValue();
  if (!uri || __strlen(uri) < kMinUri) return 0;
  *info = zuResourceInfo{};
  CopyCut(info->uri, uri);
  ZuSingleElementList* names = resource->getNameList();
  if (names->GetCount() && names->GetKeyAtIndex(0)) CopyCut(info->name, names->GetKeyAtIndex(0)->GetText());
  ZuSingleElementList* instances = resource->getInstanceList();
  if (auto* inst = instances->GetCount() ? dynamic_cast<zu_instance*>(instances->GetKeyAtIndex(0)) : nullptr) {
    CopyCut(info->instanceId, inst->getIdValue());
    const unsigned state = inst->getStateValue();
    // Only 0, 1 and 2 are accepted as states; with a larger number the default stays, while the
    // rest of the instance is still copied.
    if (state < 3) info->instanceState = state;
    CopyCut(info->reason, inst->getReasonValue());
    CopyCut(info->contentId, inst->getCidValue());
  }
  return 1;
}

// Returns the list with its resources chained in document order, to be released with
// freePresenceNotifyList. Null means refused: no parse, no URI, no resources, an unusable first
// resource or no memory.
zuRichPresenceNotifyList* IMSPresenceXmlParser::decodeRlmiXml(const char* text) {
  if (!text) return nullptr;
  TrackedXml xml(17);
  XMLContext* ctx = xml.Context();
  XMLUnMarshaller* parser = ctx ? ctx->GetUnMarshaller() : nullptr;
  if (!parser) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> decodeRlmiXml: no RLMI context");
    return nullptr;
  }
  auto* root = xml.Document(dynamic_cast<zu_list*>(parser->UnMarshall(text)));
  if (!root) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> decodeRlmiXml: refused: %s", parser->GetLastError());
    return nullptr;
  }
  const char* uri = root->getUriValue();
  // A URI that starts with ';' would be empty once its parameters are cut off, so it is refused
  // like a missing one.
  if (!uri || !uri[0] || uri[0] == ';') {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> decodeRlmiXml: list without uri");
    return nullptr;
  }
  ZuSingleElementList* resources = root->getResourceList();
  if (resources->GetCount() == 0) {
    PRES_XML_LOG(4, "<IMSPresenceXmlParser> decodeRlmiXml: list without resources");
    return nullptr;
  }
  auto* list = IMS_NEW(TYMEMLOG_CAT_XML, zuRichPresenceNotifyList);
  if (!list) return nullptr;
  // The list is known by its URI without the parameters the server added.
  const char* semi = std::strchr(uri, ';');
  list->listUri.assign(uri, semi ? static_cast<size_t>(semi - uri) : __strlen(uri));
  list->version = root->getVersionValue();
  list->fullState = root->getFullStateValue();
  ZuSingleElementList* names = root->getNameList();
  if (names->GetCount() && names->GetKeyAtIndex(0)) CopyCut(list->listName, names->GetKeyAtIndex(0)->GetText());

  // Points to the link that the next record goes into: first the head of the list, then the pNext
  // of the last record. Appending thus keeps the order and needs no special case for an empty
  // list.
  zuResourceInfo** tail = &list->pFirstResource;
  for (unsigned short i = 0; i < resources->GetCount(); ++i) {
    auto* info = IMS_NEW(TYMEMLOG_CAT_XML, zuResourceInfo);
    if (!info) {
      // Part of the list would read as contacts that left it: nothing at all.
      PRES_XML_LOG(4, "<IMSPresenceXmlParser> decodeRlmiXml: no memory for resource %u", i);
      freePresenceNotifyList(list);
      return nullptr;
    }
    // fillResourceInfo resets the record, pNext included, so it has to run before the record is
    // linked. A failed record is not in the chain yet and is freed on its own.
    if (fillResourceInfo(dynamic_cast<zu_resource*>(resources->GetKeyAtIndex(i)), info) != 1) {
      IMS_TrackDelete(TYMEMLOG_CAT_XML, info);
      // An unusable first resource refuses the whole document, whereas a later one is just
      // dropped: of three resources with a bad second one, two are linked and resourceCount is 2.
      if (i == 0) {
        PRES_XML_LOG(4, "<IMSPresenceXmlParser> decodeRlmiXml: first resource unusable");
        freePresenceNotifyList(list);
        return nullptr;
      }
      PRES_XML_LOG(3, "<IMSPresenceXmlParser> decodeRlmiXml: resource %u dropped", i);
      continue;
    }
    *tail = info;
    tail = &info->pNext;
    ++list->resourceCount;
  }
  return list;
}

// Releases with the memory category that decodePidfXml used for the allocation; the two have to
// stay the same for the tracking to balance.
void IMSPresenceXmlParser::freePresenceNotifyIndv(zuRichPresenceNotifyIndvResource* record) {
  IMS_TrackDelete(TYMEMLOG_CAT_XML, record);
}

// Frees the chained resources and then the list itself. It also serves decodeRlmiXml for a list
// that is only partly filled, because records enter the chain only when complete.
void IMSPresenceXmlParser::freePresenceNotifyList(zuRichPresenceNotifyList* list) {
  if (!list) return;
  zuResourceInfo* r = list->pFirstResource;
  while (r) {
    // Read before the delete, as the link is gone together with the record.
    zuResourceInfo* next = r->pNext;
    IMS_TrackDelete(TYMEMLOG_CAT_XML, r);
    r = next;
  }
  IMS_TrackDelete(TYMEMLOG_CAT_XML, list);
}
