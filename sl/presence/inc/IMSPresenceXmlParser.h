#pragma once

// The document codec of the presence enabler: writes the rich PIDF document
// of the own capabilities and the resource-lists document of a list
// subscription, checks a resource-lists document, and reads received PIDF and
// RLMI documents into plain records. Task-only; no locks.

#include <cstdint>
#include <string>
#include <vector>

#include "KPresService.h"

class TrackedXml;
class zu_tuple;
class zu_resource;

// The service description of one written tuple.
struct zuServiceDescription {
  char description[64];
  char version[8];
  char serviceId[128];
};

// One received tuple. Received texts are held whole.
struct zuRichPresenceInfo {
  std::string timestamp;
  std::string contact;
  uint32_t status = 1;  // 0 open; 1 closed or no basic status
  std::string description;
  std::string version;
  std::string serviceId;
  uint32_t audio = 0;   // 1 when the service capabilities say audio
  uint32_t video = 0;   // 1 when they say video
  std::string duplex;   // "full" when a supported duplex mode is listed, else ""
};

// One received PIDF document. The Content-ID and the next link are the
// enabler's; the reader leaves them empty.
struct zuRichPresenceNotifyIndvResource {
  std::vector<zuRichPresenceInfo> tuples;
  std::string entity;
  std::string contentId;
  zuRichPresenceNotifyIndvResource* pNext = nullptr;
  uint32_t tupleCount() const { return static_cast<uint32_t>(tuples.size()); }
};

// One resource of a received RLMI list.
struct zuResourceInfo {
  std::string uri;
  std::string name;
  std::string instanceId;
  uint32_t instanceState = 0;  // 0 active, 1 pending, 2 terminated
  std::string reason;
  std::string contentId;
  zuResourceInfo* pNext = nullptr;
};

// One received RLMI document.
struct zuRichPresenceNotifyList {
  std::string listUri;
  uint32_t version = 0;
  uint32_t fullState = 0;
  std::string listName;
  uint32_t resourceCount = 0;
  zuResourceInfo* pFirstResource = nullptr;
};

// The contacts of a list subscription.
struct zuRichPresenceSubscribeList {
  enum { kMaxEntries = 500, kEntrySize = 100 };
  uint32_t entryCount;  // at most kMaxEntries
  char listName[32];
  char contacts[kMaxEntries][kEntrySize];  // at most 99 characters each
};

class IMSPresenceXmlParser {
 public:
  IMSPresenceXmlParser();
  virtual ~IMSPresenceXmlParser();
  IMSPresenceXmlParser(const IMSPresenceXmlParser&) = delete;
  IMSPresenceXmlParser& operator=(const IMSPresenceXmlParser&) = delete;

  // The rich PIDF document of the own capabilities; chatSession 1 announces
  // the chat service as ChatSession 2.0 instead of IM-session 1.0. The text
  // stays valid until the next encodePidfXml call or the codec's deletion.
  // NULL on any failure.
  const char* encodePidfXml(const KRCS_PRES_CAP_INFO* info, int chatSession);
  // The resource-lists document of a list subscription; the text stays valid
  // until the next encodeResListsXml call or the codec's deletion. NULL on
  // any failure.
  const char* encodeResListsXml(const zuRichPresenceSubscribeList* list);
  // 1 when the text is a resource-lists document whose first list holds at
  // least one entry and every entry of it has a usable uri; else 0.
  int validateResListsXml(const char* text);
  // A new record of the document's tuples (freed with freePresenceNotifyIndv),
  // or NULL; a refused document leaves nothing allocated.
  zuRichPresenceNotifyIndvResource* decodePidfXml(const char* text);
  // A new list record with its resources (freed with freePresenceNotifyList),
  // or NULL; a refused document leaves nothing allocated.
  zuRichPresenceNotifyList* decodeRlmiXml(const char* text);

  // NULL is ignored.
  static void freePresenceNotifyIndv(zuRichPresenceNotifyIndvResource* record);
  static void freePresenceNotifyList(zuRichPresenceNotifyList* list);

  static bool serviceIdSupported(const char* serviceId);

 private:
  static int parseTuple(zu_tuple* tuple, zuRichPresenceInfo* slot);
  static int fillResourceInfo(zu_resource* resource, zuResourceInfo* info);

  // The contexts owning the last texts handed out by the writers.
  TrackedXml* m_pPidfXml = nullptr;
  TrackedXml* m_pResListsXml = nullptr;
};
