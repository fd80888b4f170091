/*
 * Writes the recipient list of an outgoing session as a resource-lists document and reads such
 * documents from a peer. For writing, the entries come from the chat participants when there are
 * any to use, otherwise from the recipient list, and the marshalled text is copied to the caller's
 * buffer. For reading, all lists are first copied into plain structures and only then reported one
 * by one, so the listener sees either the whole document or nothing. Copy control is translated in
 * both directions by a pair of helpers that must stay in step.
 */
#include "RcsImResourceListParser.h"
#include "TrackedXml.h"

#include <new>

#include "ResourceListsDataBinder.h"
#include "SessionInputs.h"
#include "XMLContext.h"
#include "XMLFactory.h"
#include "XMLMarshaller.h"
#include "XMLUnMarshaller.h"
#include "zu_log.h"
#include "zu_mem.h"
#include "zu_memlog.h"
#include "zu_string.h"

namespace {

constexpr int kModule = 6070;


// Null means that the value has no text, and AddEntry then writes no attribute.
const char* CopyControlText(uint32_t value) {
  switch (value) {
    case KRCS_COPY_CONTROL_TO: return "to";
    case KRCS_COPY_CONTROL_CC: return "cc";
    case KRCS_COPY_CONTROL_BCC: return "bcc";
    default: return nullptr;
  }
}

// The counterpart of CopyControlText. The match is exact, so "TO" or a missing attribute gives 0,
// which stands for no known copy control.
uint32_t CopyControlValue(const char* text) {
  if (!text) return 0;
  if (__strcmp(text, "to") == 0) return KRCS_COPY_CONTROL_TO;
  if (__strcmp(text, "cc") == 0) return KRCS_COPY_CONTROL_CC;
  if (__strcmp(text, "bcc") == 0) return KRCS_COPY_CONTROL_BCC;
  return 0;
}

bool Empty(const char* s) { return s == nullptr || s[0] == '\0'; }

// One entry with its copy control; the attribute is left out for a value
// that names none, since an empty copyControl is no value of the attribute.
zu_entryType* AddEntry(ResourceListsDataBinder* binder, zu_listType* list, const char* uri, const char* copyControl,
                       const char* displayName) {
  // The entry joins the list only as the last step, so a failure on the way never leaves a
  // half-filled entry in the list.
  zu_entryType* entry = binder->CreateEntryType();
  if (!entry || !entry->setUriValue(uri)) return nullptr;
  if (copyControl) {
    // The non-throwing form lets a lack of memory show up as null and end in the same refusal as
    // the other failures.
    auto* pair = new (std::nothrow) zu_AttributeValuePair("cp:copyControl", copyControl);
    if (!pair || !entry->AddAttribute(pair)) return nullptr;
  }
  if (!Empty(displayName)) {
    zu_displayNameType* dn = binder->CreateDisplayNameType();
    if (!dn || !dn->SetText(displayName) || !entry->setDisplayName(dn)) return nullptr;
  }
  return list->AddEntry(entry) ? entry : nullptr;
}

// The chat entry URI: the participant, the session it replaces, the REFER
// marker; refused when it would exceed the bound rather than cut.
bool ChatUri(const SessionInputs& in, const char* uri, char (&out)[RcsImResourceListParser::kMaxUri + 1]) {
  // need is the full length the text would have had, so a value of sizeof out or more means it was
  // cut. With "sip:a@b" and only the list flag set, 7 characters plus the 14 of "?method=INVITE"
  // give 21.
  size_t need = __strlcpy(out, uri, sizeof out);
  // Only the participant whose URI equals the previous remote contact exactly gets the reference
  // to the old session; the others are invited as usual.
  if (in.m_bIsPrevSession == 1 && !Empty(in.m_pPrevContributionId) && !Empty(in.m_pPrevRemoteContact) &&
      __strcmp(in.m_pPrevRemoteContact, uri) == 0) {
    // If the first copy was already cut, out is full and this result exceeds the bound as well, so
    // the overflow is not forgotten.
    need = __strlcat(out, ";method=INVITE?Session-Replaces=", sizeof out);
    if (need < sizeof out) need = __strlcat(out, in.m_pPrevContributionId, sizeof out);
  }
  if (need < sizeof out && in.m_bIsListFlag == 1) need = __strlcat(out, "?method=INVITE", sizeof out);
  return need < sizeof out;
}

}  // namespace

RcsImResourceListParser::RcsImResourceListParser(RcsImXmlParserListener* listener) : m_pListener(listener) {}

RcsImResourceListParser::~RcsImResourceListParser() = default;

// The input must point to a SessionInputs and out must have room for kOutputSize bytes, since
// neither can be checked here. After any failure past the null check out holds an empty string.
int RcsImResourceListParser::GenerateResourceList(void* input, char* out) {
  if (!input || !out) return 1;
  out[0] = '\0';
  const SessionInputs& in = *static_cast<const SessionInputs*>(input);
  TrackedXml xml(1);
  XMLContext* ctx = xml.Context();
  XMLMarshaller* marshaller = ctx ? ctx->GetMarshaller() : nullptr;
  auto* binder = ctx ? dynamic_cast<ResourceListsDataBinder*>(ctx->GetDataBinder()) : nullptr;
  zu_resourceLists* root = binder && marshaller ? xml.Document(binder->CreateRootElement()) : nullptr;
  if (!root) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImResourceListParser> no resource-lists context");
    return 1;
  }
  zu_listType* list = binder->CreateListType();
  if (!list || !root->AddList(list)) return 1;
  if (!Empty(in.m_pListName) && !list->setNameValue(in.m_pListName)) return 1;

  const KRCS_SESSION_CREATION_INFO* chat = in.m_pSessionCreationInfo;
  // A participant list, once present, is used alone, even with a length of 0; the recipient list
  // is then not looked at.
  if (chat && chat->pParticipantList) {
    for (uint32_t i = 0; i < chat->iParticipantListLen; ++i) {
      const KRCS_PARTICIPANT& p = chat->pParticipantList[i];
      // A participant without URI ends the list but not the document: of three participants with
      // the second one empty, only the first is written. An over-long URI below refuses the whole
      // document instead.
      if (Empty(p.pURI)) {
        zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__,
                               "<RcsImResourceListParser> participant %u has no URI: list ends there", i);
        break;
      }
      char uri[kMaxUri + 1];
      if (!ChatUri(in, p.pURI, uri)) {
        zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImResourceListParser> URI %u too long", i);
        return 1;
      }
      if (!AddEntry(binder, list, uri, "to", nullptr)) return 1;
    }
  } else {
    if (!in.m_pRecipientList) return 1;
    for (uint32_t i = 0; i < in.m_iRecipientCount; ++i) {
      const KRCS_RECIPIENT_INFO& r = in.m_pRecipientList[i];
      // Recipients are treated more strictly than participants: a missing URI fails the call, so
      // no one is dropped silently. A URI of exactly kMaxUri characters still passes.
      if (Empty(r.pContactURI) || __strlen(r.pContactURI) > kMaxUri) {
        zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__,
                               "<RcsImResourceListParser> recipient %u has no usable URI", i);
        return 1;
      }
      const char* cc = CopyControlText(r.eCopyControl);
      // An unknown copy control is only logged; the recipient stays in the list without the
      // attribute.
      if (!cc)
        zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__,
                               "<RcsImResourceListParser> recipient %u: copy control %u unknown", i, r.eCopyControl);
      if (!AddEntry(binder, list, r.pContactURI, cc, r.pDisplayName)) return 1;
    }
  }

  const char* text = marshaller->Marshall(root);
  if (!text) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImResourceListParser> marshalling failed: %s",
                           marshaller->GetLastError());
    return 1;
  }
  // A cut document would not parse at the other end: refuse it whole.
  if (marshaller->GetLength() >= kOutputSize) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImResourceListParser> document of %u bytes too long",
                           static_cast<unsigned>(marshaller->GetLength()));
    return 1;
  }
  __strlcpy(out, text, kOutputSize);
  return 0;
}

namespace {

// The lists of one document, read in full before any is reported.
struct ParsedList {
  // Null when the list has no entries; otherwise it may have room for more than count.
  KRCS_RECIPIENT_INFO* entries;
  // The number of entries begun, which is what FreeEntries walks through.
  unsigned short count;
  char* name;  // a copy, NULL when the list has none
};

// Releases the texts of the first count entries and then the array. Slots beyond count were never
// given texts.
void FreeEntries(KRCS_RECIPIENT_INFO* entries, unsigned short count) {
  if (!entries) return;
  for (unsigned short i = 0; i < count; ++i) {
    __free(entries[i].pContactURI);
    __free(entries[i].pDisplayName);
  }
  __free(entries);
}

}  // namespace

// Returns 0 when all lists were read and 1 for a refused document, one without lists, or lack of
// memory. In the last case no list is reported, not even those already complete.
int RcsImResourceListParser::ProcessResourceList(char* text) {
  if (!text) return 1;
  TrackedXml xml(1);
  XMLContext* ctx = xml.Context();
  XMLUnMarshaller* unmarshaller = ctx ? ctx->GetUnMarshaller() : nullptr;
  if (!unmarshaller || !ctx->GetDataBinder()) return 1;
  auto* root = xml.Document(dynamic_cast<zu_resourceLists*>(unmarshaller->UnMarshall(text)));
  if (!root) {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImResourceListParser> document refused: %s",
                           unmarshaller->GetLastError());
    return 1;
  }
  ZuSingleElementList* lists = root->getListList();
  const unsigned short listCount = lists ? lists->GetCount() : 0;
  if (listCount == 0) return 1;

  auto* parsed = static_cast<ParsedList*>(__malloc(sizeof(ParsedList) * listCount));
  if (!parsed) return 1;
  // The clean-up below visits all listCount slots, even when reading stopped at an early one, so
  // untouched slots must hold null pointers and zero counts.
  __memset(parsed, 0, sizeof(ParsedList) * listCount);
  bool ok = true;
  for (unsigned short l = 0; ok && l < listCount; ++l) {
    auto* list = dynamic_cast<zu_listType*>(lists->GetKeyAtIndex(l));
    // The slot stays zeroed but is still reported, as a list without entries and name. The
    // listener therefore gets one call for each list element.
    if (!list) continue;
    if (list->getNameValue()) {
      parsed[l].name = __strdup(list->getNameValue());
      if (!parsed[l].name) {
        ok = false;
        break;
      }
    }
    ZuSingleElementList* entries = list->getEntryList();
    const unsigned short n = entries ? entries->GetCount() : 0;
    if (n == 0) continue;
    parsed[l].entries = static_cast<KRCS_RECIPIENT_INFO*>(__malloc(sizeof(KRCS_RECIPIENT_INFO) * n));
    if (!parsed[l].entries) {
      ok = false;
      break;
    }
    // Clearing gives an entry without display name a null pDisplayName, for the listener as well
    // as for FreeEntries.
    __memset(parsed[l].entries, 0, sizeof(KRCS_RECIPIENT_INFO) * n);
    for (unsigned short e = 0; e < n; ++e) {
      auto* entry = dynamic_cast<zu_entryType*>(entries->GetKeyAtIndex(e));
      const char* uri = entry ? entry->getUriValue() : nullptr;
      // A peer's entry without URI, or with one longer than any URI of
      // ours, ends the list's entries.
      if (Empty(uri) || __strlen(uri) > kMaxUri) break;
      KRCS_RECIPIENT_INFO& r = parsed[l].entries[e];
      r.pContactURI = __strdup(uri);
      zu_displayNameType* dn = entry->getDisplayName();
      const char* dnText = dn ? dn->GetText() : nullptr;
      if (!Empty(dnText)) r.pDisplayName = __strdup(dnText);
      // Counted before the copies are checked: if only one of the two succeeded, FreeEntries must
      // still reach this entry to release it.
      ++parsed[l].count;
      if (!r.pContactURI || (!Empty(dnText) && !r.pDisplayName)) {
        // The break leaves only the entry loop; the cleared flag stops the loop over the lists.
        ok = false;
        break;
      }
      r.eCopyControl = CopyControlValue(entry->getCopyControlValue());
    }
  }
  if (ok) {
    // Lists are reported in document order. Entries and names are freed right after this loop, so
    // the listener must copy what it keeps.
    for (unsigned short l = 0; l < listCount; ++l)
      if (m_pListener) m_pListener->OnResourceListParsed(parsed[l].entries, parsed[l].count, parsed[l].name);
  } else {
    zuLogModuleEventSimple(4, kModule, __FILE__, __LINE__, "<RcsImResourceListParser> no memory for the entries");
  }
  for (unsigned short l = 0; l < listCount; ++l) {
    FreeEntries(parsed[l].entries, parsed[l].count);
    __free(parsed[l].name);
  }
  __free(parsed);
  return ok ? 0 : 1;
}
