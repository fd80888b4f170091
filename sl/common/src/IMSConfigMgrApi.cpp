/*
 * Turns a WAP provisioning XML document into one in-memory configuration record, which callers
 * then read by group or patch one element at a time. The document is unmarshalled and its tree
 * walked. A parameter's depth, name and parent type select a row of xml_data, and that row says
 * where and how the value is stored. The walk works on a copy of the record, which replaces the
 * live one only on success. The message text is a heap pointer inside the record, so copy and
 * store may share it for a while, and the code that frees it compares pointers first.
 */
#include "IMSConfigMgrApi.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "KRCSRecords.h"
#include "WapProvElements.h"
#include "XMLContext.h"
#include "XMLFactory.h"
#include "XMLUnMarshaller.h"
#include "ZuSingleElementList.h"
#include "vanplat.h"

// Parameter values never reach the log: the token, passwords and secrets
// are among them, and a log line cannot tell which is which.

namespace {

// The index checks on the counted lists and the cap on OpFavUrlCount rest on this limit, so the
// arrays in the record must have at least this many entries.
constexpr int kListMax = RCS_CONFIG_LIST_MAX;
// Characteristics nest at most this deep in a document the XML library
// accepts; the walk keeps its own bound rather than rely on that.
constexpr int kMaxWalkDepth = 32;

// __LINE__ expands here, so messages sent through Log carry this line's number; LogArgs takes the
// caller's line instead. The text sits where LogArgs passes its format, so keep percent signs out
// of it.
void Log(const char* text) { zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_RCS, __FILE__, __LINE__, text); }
template <typename... A>
void LogArgs(int line, const char* format, const A&... args) {
  zuLogModuleEventSimple(ZU_LOG_NORMAL, ZU_MOD_RCS, __FILE__, line, format, args...);
}

// A null on either side compares as unequal, even against another null, so results of the XML
// getters can be passed in without a check.
bool IEquals(const char* a, const char* b) { return a && b && __stricmp(a, b) == 0; }

// A table of these ends with a null pText. StoreEnum has no other length to go by, so a table
// without that row would be read past its end.
struct EnumWord {
  const char* pText;
  int32_t iValue;
};
// Words match without regard to case: "ipv6" stores 3 just as "IPv6" does.
constexpr EnumWord kAddressType[] = {{"FQDN", 1}, {"IPv4", 2}, {"IPv6", 3}, {nullptr, 0}};
constexpr EnumWord kAutMa[] = {{"Auto", 1}, {"Man", 2}, {"Auto+Man", 3}, {nullptr, 0}};
// The stored number is the one written beside the word, not its position: "Digest" comes first
// here but stores 3.
constexpr EnumWord kXcapAuthType[] = {{"Digest", 3}, {"EarlyIMS", 1}, {"AKA", 2}, {nullptr, 0}};
constexpr EnumWord kSignalling[] = {{"SIPoUDP", 1}, {"SIPoTCP", 2}, {"SIPoTLS", 3}, {nullptr, 0}};
constexpr EnumWord kMedia[] = {{"MSRP", 1}, {"MSRPoTLS", 2}, {nullptr, 0}};
constexpr EnumWord kRTMedia[] = {{"RTP", 1}, {"SRTP", 2}, {nullptr, 0}};

// A kind without a table gives null, which StoreEnum treats as an empty table, leaving the field
// unchanged.
const EnumWord* EnumTable(uint8_t kind) {
  switch (kind) {
    case IMSConfigMgrApi::eEnumAddressType: return kAddressType;
    case IMSConfigMgrApi::eEnumAutMa: return kAutMa;
    case IMSConfigMgrApi::eEnumXcapAuthType: return kXcapAuthType;
    case IMSConfigMgrApi::eEnumSignalling: return kSignalling;
    case IMSConfigMgrApi::eEnumMedia: return kMedia;
    case IMSConfigMgrApi::eEnumRTMedia: return kRTMedia;
    default: return nullptr;
  }
}

// Sets *field to the value of word when the table lists it; an unlisted
// word leaves the field as it was.
void StoreEnum(int32_t* field, uint8_t kind, const char* word) {
  for (const EnumWord* e = EnumTable(kind); e && e->pText; ++e) {
    if (IEquals(e->pText, word)) {
      *field = e->iValue;
      return;
    }
  }
}

// This also wipes the stMsg.message pointer without freeing the text. The caller must have freed
// it already or still hold the pointer elsewhere.
void ClearData(IMSAutoConfigData& d) { std::memset(&d, 0, sizeof(d)); }

// Writes only the fields named here. List counts, texts and other members of stIms keep what they
// held, so a caller that wants a clean record must run ClearData first.
void PlainImsDefaults(IMSAutoConfigData& d) {
  RCS_IMS_CONFIG& ims = d.stIms;
  ims.PDP_ContextOperPref = 0;
  ims.Timer_T1 = ims.Timer_T2 = ims.Timer_T4 = -1;
  ims.Ext.MaxSizeImageShare = ims.Ext.MaxTimeVideoShare = -1;
  ims.Voice_Domain_Preference_E_UTRAN = ims.Voice_Domain_Preference_UTRAN = -1;
  ims.RegRetryBaseTime = ims.RegRetryMaxTime = -1;
}

// The counterpart of PlainImsDefaults that ClearCachedConfigData picks for operator mode 9. It too
// writes only the fields it names.
void ZntImsDefaults(IMSAutoConfigData& d) {
  RCS_IMS_CONFIG& ims = d.stIms;
  ims.PDP_ContextOperPref = 0;
  ims.Timer_T1 = 500;
  ims.Timer_T2 = 4000;
  ims.Timer_T4 = 5000;
  ims.Ext.IntUrlFmt = 1;
  ims.Ext.MaxSizeImageShare = 5242880;
  ims.Ext.MaxTimeVideoShare = 300;
  ims.Voice_Domain_Preference_E_UTRAN = 1;
  ims.SMS_Over_IP_Networks_Indication = 1;
  ims.Voice_Domain_Preference_UTRAN = 1;
  ims.Mobility_Management_IMS_Voice_Termination = 1;
  ims.RegRetryBaseTime = 300;
  ims.RegRetryMaxTime = 3600;
}

void SetTransport(RCS_OTHER_CONFIG& o, int32_t v) {
  o.psSignalling = o.psMedia = o.psRTMedia = v;
  o.wifiSignalling = o.wifiMedia = o.wifiRTMedia = v;
}

// Leaves stSupl and stApn alone, whereas ZntRcsDefaults sets fields in both. Switching from that
// set to this one therefore needs a ClearData in between, or values such as enableRcseSwitch = -1
// would survive.
void PlainRcsDefaults(IMSAutoConfigData& d) {
  d.stServices.presencePrfl = 0;
  d.stServices.ChatAuth = d.stServices.ftAuth = 1;
  d.stServices.standaloneMsgAuth = 1;

  RCS_PRESENCE_CONFIG& p = d.stPresence;
  p.AvailabilityAuth = -1;
  p.IconMaxSize = p.NoteMaxSize = -1;
  p.AutMa = -1;
  p.PublishTimer = 1200;
  p.client_obj_datalimit = -1;
  p.source_throttlepublish = 5000;
  p.max_number_ofsubscriptions_inpresence_list = -1;

  d.stXdms.RevokeTimer = -1;
  d.stXdms.XCAPAuthenticationType = -1;

  RCS_IM_CONFIG& im = d.stIm;
  im.imMsgTech = 1;
  im.imCapAlwaysON = 1;
  im.imWarnSF = 1;
  im.SmsFallBackAuth = 0;
  im.AutAccept = 0;
  im.imSessionStart = 0;
  im.TimerIdle = 30;
  im.MaxSize1to1 = im.MaxSize1toM = 10240;
  im.ftWarnSize = 5120;
  im.MaxSizeFileTr = 102400;
  im.max_adhoc_group_size = 10;
  // The two URIs are emptied explicitly because this also runs in the middle of a document, when
  // an AppID arrives and the record may already hold text from before.
  im.conf_fcty_uri[0] = '\0';
  im.exploder_uri[0] = '\0';

  d.stCpm.MaxSizeStandalone = 1048576;
  d.stCapDiscovery.pollingPeriod = 0;
  d.stCapDiscovery.capInfoExpiry = 3000;
  SetTransport(d.stOther, -1);
}

void ZntRcsDefaults(IMSAutoConfigData& d) {
  d.stServices.presencePrfl = 0;
  d.stServices.ChatAuth = d.stServices.ftAuth = 1;
  d.stServices.GroupChatAuth = 1;
  d.stServices.standaloneMsgAuth = 0;

  RCS_PRESENCE_CONFIG& p = d.stPresence;
  p.AvailabilityAuth = 0;
  p.IconMaxSize = p.NoteMaxSize = 200;
  p.AutMa = -1;
  p.LabelMaxLength = p.NonVipPollPeriodSetting = 200;
  p.NonVipMaxPollPerPeriod = 1;
  p.PublishTimer = 3600;
  p.client_obj_datalimit = 4096;
  __strlcpy(p.service_uritemplate, "rcs", sizeof(p.service_uritemplate));
  p.source_throttlepublish = 30;
  p.max_number_ofsubscriptions_inpresence_list = 100;

  d.stXdms.RevokeTimer = 86400;
  d.stXdms.XCAPAuthenticationType = -1;
  d.stSupl.TextMaxLength = 200;
  d.stSupl.LocInfoMaxValidTime = 43200;

  RCS_IM_CONFIG& im = d.stIm;
  im.imMsgTech = 1;
  im.imCapAlwaysON = 0;
  im.imWarnSF = 1;
  im.SmsFallBackAuth = 1;
  im.AutAccept = 1;
  im.AutAcceptGroupChat = 1;
  im.imSessionStart = 0;
  im.TimerIdle = 120;
  im.dwMaxConcurrentSession = 10;
  im.MaxSize1to1 = im.MaxSize1toM = 10240;
  im.ftWarnSize = 5120;
  im.MaxSizeFileTr = 102400;
  im.ftThumb = 1;
  __strlcpy(im.ftDefaultMech, "MSRP", sizeof(im.ftDefaultMech));
  im.max_adhoc_group_size = 21;
  im.conf_fcty_uri[0] = '\0';
  im.exploder_uri[0] = '\0';

  d.stCpm.MaxSizeStandalone = 600;
  RCS_CAPDISCOVERY_CONFIG& c = d.stCapDiscovery;
  c.pollingPeriod = 604800;
  c.pollingRate = 20;
  c.pollingRatePeriod = 1;
  c.capInfoExpiry = 86400;
  c.defaultDisc = 1;

  __strlcpy(d.stApn.rcseOnlyAPN, "ims", sizeof(d.stApn.rcseOnlyAPN));
  d.stApn.enableRcseSwitch = -1;
  d.stApn.alwaysUseIMSAPN = 1;
  d.stOther.allowVSSave = 1;
  SetTransport(d.stOther, 1);
}

// One document being applied. It works on a copy of the store's data; the
// copy shares the store's message text until the document replaces it, and
// owns any text it made itself.
class WapProvWalk {
 public:
  // Keeps a reference to work, so the record must outlive the walk. The caller keeps ownership of
  // both the record and the committed text.
  WapProvWalk(IMSAutoConfigData& work, const char* committedMessage)
      : m_work(work), m_pCommittedMessage(committedMessage) {}

  // false when the document could not be applied whole (no memory).
  bool WalkCharacteristics(ZuSingleElementList* list, int depth);

 private:
  bool WalkParams(ZuSingleElementList* list, int depth, const char* parentType);
  bool Store(int row, const char* value);
  bool StoreMessage(const char* value);
  void FreeOwnMessage();

  IMSAutoConfigData& m_work;
  // Used only for its address, to tell text shared with the store from text this walk allocated.
  // It is never read or freed through this member.
  const char* m_pCommittedMessage;
};

// Characteristic rows are those with an empty pParmName. The level must match as well as the type,
// so a known type at another depth is not found and gives -1. The first matching row wins.
int FindCharacteristicRow(int depth, const char* type) {
  if (!type) return -1;
  for (int r = 0; r < eRcsXml_ElementCount; ++r) {
    const RCS_XML_DATA_ROW& row = IMSConfigMgrApi::xml_data[r];
    if (row.ucLevel == depth && row.pParmName[0] == '\0' && IEquals(row.pCharacteristicType, type)) return r;
  }
  return -1;
}

// Parameter rows are those with an empty pCharacteristicType. The type of the enclosing
// characteristic is part of the key, which is how parameters of the same name under different
// parents reach different rows. Only the immediate parent is compared.
int FindParamRow(int depth, const char* name, const char* parentType) {
  if (!parentType) return -1;
  for (int r = 0; r < eRcsXml_ElementCount; ++r) {
    const RCS_XML_DATA_ROW& row = IMSConfigMgrApi::xml_data[r];
    if (row.ucLevel == depth && row.pCharacteristicType[0] == '\0' && IEquals(row.pParmName, name) &&
        IEquals(row.pParent, parentType))
      return r;
  }
  return -1;
}

// Depth follows the ucLevel numbering of xml_data. A top-level characteristic is at 1, its
// parameters and nested characteristics are both at 2, and the parameters of those nested ones are
// at 3.
bool WapProvWalk::WalkCharacteristics(ZuSingleElementList* list, int depth) {
  // A subtree below the bound is skipped and still counts as success, so the rest of the document
  // is applied.
  if (depth > kMaxWalkDepth) return true;
  const unsigned short count = list->GetCount();
  for (unsigned short i = 0; i < count; ++i) {
    auto* ch = dynamic_cast<zu_characteristic*>(list->GetKeyAtIndex(i));
    if (!ch) continue;
    const char* type = ch->getType();
    // The copy may carry a count from the store. Without this reset a LINKS with two URLs on top
    // of a stored count of 3 would end at 5 or the cap, not at 2.
    if (FindCharacteristicRow(depth, type) == eRcsXml_LINKS) m_work.stPresence.OpFavUrlCount = 0;
    ZuSingleElementList* params = ch->getParamList();
    // Parameters go in before nested characteristics. An AppID puts defaults back over many
    // fields, and values from nested characteristics would be overwritten if they had been stored
    // first.
    if (params && params->GetCount() > 0 && !WalkParams(params, depth + 1, type)) return false;
    ZuSingleElementList* nested = ch->getCharacteristicList();
    if (nested && nested->GetCount() > 0 && !WalkCharacteristics(nested, depth + 1)) return false;
  }
  return true;
}

// Parameters are stored in document order, and Store depends on it: companion values attach to the
// entry added last, and an AppID resets fields that later parameters then fill.
bool WapProvWalk::WalkParams(ZuSingleElementList* list, int depth, const char* parentType) {
  const unsigned short count = list->GetCount();
  for (unsigned short i = 0; i < count; ++i) {
    auto* parm = dynamic_cast<zu_parm*>(list->GetKeyAtIndex(i));
    const char* name = parm ? parm->getParmName() : nullptr;
    const char* value = parm ? parm->getParmValue() : nullptr;
    if (!name || !value) {
      // A broken parameter ends its characteristic's list: what follows it
      // cannot be trusted to belong where it appears.
      Log("WAP Provision Config::parseParmList, parm|ParmName|ParmValue is NULL ");
      return true;
    }
    int row = FindParamRow(depth, name, parentType);
    // A name with no row is ignored. Store reports failure only when the message text cannot be
    // allocated, and that failure stops the whole walk.
    if (row >= 0 && !Store(row, value)) return false;
  }
  return true;
}

// Text shared with the store is only let go of, not freed. The store still points to it and must
// keep it if the document fails later on.
void WapProvWalk::FreeOwnMessage() {
  if (m_work.stMsg.message && m_work.stMsg.message != m_pCommittedMessage) __free(m_work.stMsg.message);
  m_work.stMsg.message = nullptr;
}

// A repeated message replaces the earlier one, whose text is freed first if this walk made it. An
// empty value leaves the pointer null. When allocation fails the pointer is null too, but the
// caller then discards the copy and the store keeps its old text.
bool WapProvWalk::StoreMessage(const char* value) {
  FreeOwnMessage();
  if (value[0] == '\0') return true;
  size_t len = __strlen(value);
  // The extra byte is for the terminator, which the copy below takes along: a text of 5 characters
  // needs 6 bytes.
  char* text = static_cast<char*>(__malloc(len + 1));
  if (!text) return false;
  __memcpy(text, value, len + 1);
  m_work.stMsg.message = text;
  return true;
}

// Plain integers, texts and enum words are written straight to the row's offset; rows marked
// eStoreSpecial go on to the second switch, which picks the target by row number. Row 0 and rows
// out of range are ignored and reported as success.
bool WapProvWalk::Store(int row, const char* value) {
  if (row < 1 || row >= eRcsXml_ElementCount) return true;
  const RCS_XML_DATA_ROW& r = IMSConfigMgrApi::xml_data[row];
  // Offsets in xml_data count from the start of IMSAutoConfigData, so the table and the layout of
  // that structure must change together.
  char* base = reinterpret_cast<char*>(&m_work);
  switch (r.eStore) {
    case IMSConfigMgrApi::eStoreInt: {
      int32_t v = __atoi(value);
      // Copying bytes avoids treating an arbitrary offset in the record as an int32_t object.
      __memcpy(base + r.wOffset, &v, sizeof(v));
      return true;
    }
    case IMSConfigMgrApi::eStoreText:
      // wSize is the full size of the destination, terminator included; longer text is cut to fit.
      __strlcpy(base + r.wOffset, value, r.wSize);
      return true;
    case IMSConfigMgrApi::eStoreEnum: {
      int32_t v = 0;
      // The present value is loaded first because StoreEnum leaves v alone for an unlisted word.
      // The write below then puts the same value back instead of 0.
      __memcpy(&v, base + r.wOffset, sizeof(v));
      StoreEnum(&v, r.eEnum, value);
      __memcpy(base + r.wOffset, &v, sizeof(v));
      return true;
    }
    case IMSConfigMgrApi::eStoreSpecial: break;
    default: return true;
  }

  RCS_IMS_CONFIG& ims = m_work.stIms;
  switch (row) {
    case eRcsXml_MSG_message:
      return StoreMessage(value);
    case eRcsXml_APPLICATION_AppID:
      // Each application's AppID starts it afresh: its defaults are put
      // back before the parameters that follow are stored.
      if (IEquals(value, "ap2001")) {
        __strlcpy(m_work.stImsApp.AppID, value, sizeof(m_work.stImsApp.AppID));
        PlainImsDefaults(m_work);
      } else {
        // Anything other than "ap2001" lands here, so an unfamiliar AppID also puts the RCS
        // defaults back.
        __strlcpy(m_work.stRcsApp.AppID, value, sizeof(m_work.stRcsApp.AppID));
        PlainRcsDefaults(m_work);
      }
      return true;
    // The text itself decides which application it belongs to, not the AppID seen before. The
    // search is case-sensitive: a name containing "IMS" goes to stImsApp, one containing only
    // "ims" goes to stRcsApp. AppRef below is sorted the same way by its own text.
    case eRcsXml_APPLICATION_Name: {
      IMSConfigAppInfo& app = __strstr(value, "IMS") ? m_work.stImsApp : m_work.stRcsApp;
      __strlcpy(app.Name, value, sizeof(app.Name));
      return true;
    }
    case eRcsXml_APPLICATION_AppRef: {
      IMSConfigAppInfo& app = __strstr(value, "IMS") ? m_work.stImsApp : m_work.stRcsApp;
      __strlcpy(app.AppRef, value, sizeof(app.AppRef));
      return true;
    }
    // This and the four lists below work alike. The count is both the number of entries and the
    // next free index, so the first entry goes to index 0 and leaves the count at 1. Entries
    // beyond the limit are logged and dropped without failing the document. A negative count is
    // refused too, since it would index in front of the array.
    case eRcsXml_ConRefs_ConRef:
      if (ims.ConRefCount < 0 || ims.ConRefCount >= kListMax) {
        LogArgs(__LINE__, "WAP Provision Config::MAX Conf ref is %d", ims.ConRefCount);
        return true;
      }
      __strlcpy(ims.ConRef[ims.ConRefCount++], value, RCS_CONFIG_TEXT_SIZE);
      return true;
    case eRcsXml_Public_User_Identity_List_Public_User_Identity:
      if (ims.Public_User_IdentityCount < 0 || ims.Public_User_IdentityCount >= kListMax) {
        LogArgs(__LINE__, "WAP Provision Config::MAX Public User Identity is %d", ims.Public_User_IdentityCount);
        return true;
      }
      __strlcpy(ims.Public_User_Identity[ims.Public_User_IdentityCount++], value, RCS_CONFIG_TEXT_SIZE);
      return true;
    case eRcsXml_ICSI_List_ICSI:
      if (ims.ICSICount < 0 || ims.ICSICount >= kListMax) {
        LogArgs(__LINE__, "WAP Provision Config::MAX ICSI is %d", ims.ICSICount);
        return true;
      }
      __strlcpy(ims.ICSI_List[ims.ICSICount++].ICSI, value, RCS_CONFIG_TEXT_SIZE);
      return true;
    case eRcsXml_LBO_P_CSCF_Address_Address:
      if (ims.LBO_P_CSCF_AddressCount < 0 || ims.LBO_P_CSCF_AddressCount >= kListMax) {
        LogArgs(__LINE__, "WAP Provision Config::MAX LBO P-CSCF Address is %d", ims.LBO_P_CSCF_AddressCount);
        return true;
      }
      __strlcpy(ims.LBO_P_CSCF_Address[ims.LBO_P_CSCF_AddressCount++].Address, value, RCS_CONFIG_TEXT_SIZE);
      return true;
    case eRcsXml_PhoneContext_List_PhoneContext:
      if (ims.PhoneContextCount < 0 || ims.PhoneContextCount >= kListMax) {
        LogArgs(__LINE__, "WAP Provision Config::MAX PhoneContext is %d", ims.PhoneContextCount);
        return true;
      }
      __strlcpy(ims.PhoneContext_List[ims.PhoneContextCount++].PhoneContext, value, RCS_CONFIG_TEXT_SIZE);
      return true;
    // The companions describe the entry added last; before any entry there
    // is nothing to describe.
    case eRcsXml_ICSI_List_ICSI_Resource_Allocation_Mode:
      // After two ICSI entries the count is 2, so the mode goes to index 1.
      if (ims.ICSICount > 0 && ims.ICSICount <= kListMax)
        __strlcpy(ims.ICSI_List[ims.ICSICount - 1].ICSI_Resource_Allocation_Mode, value, RCS_CONFIG_TEXT_SIZE);
      return true;
    case eRcsXml_LBO_P_CSCF_Address_AddressType:
      if (ims.LBO_P_CSCF_AddressCount > 0 && ims.LBO_P_CSCF_AddressCount <= kListMax)
        StoreEnum(&ims.LBO_P_CSCF_Address[ims.LBO_P_CSCF_AddressCount - 1].AddressType,
                  IMSConfigMgrApi::eEnumAddressType, value);
      return true;
    case eRcsXml_PhoneContext_List_Public_User_Identity:
      if (ims.PhoneContextCount > 0 && ims.PhoneContextCount <= kListMax)
        __strlcpy(ims.PhoneContext_List[ims.PhoneContextCount - 1].Public_User_Identity, value,
                  RCS_CONFIG_TEXT_SIZE);
      return true;
    // The slot is the row's distance from OpFavUrl1, so OpFavUrl3 goes to index 2. The five
    // identifiers must stay consecutive and in this order.
    case eRcsXml_LINKS_OpFavUrl1:
    case eRcsXml_LINKS_OpFavUrl2:
    case eRcsXml_LINKS_OpFavUrl3:
    case eRcsXml_LINKS_OpFavUrl4:
    case eRcsXml_LINKS_OpFavUrl5: {
      RCS_PRESENCE_CONFIG& p = m_work.stPresence;
      // Each URL has its own slot; the count says how many arrived and is
      // held to the number of slots, since readers index by it.
      p.OpFavUrlCount = std::clamp(p.OpFavUrlCount + 1, 0, kListMax);
      __strlcpy(p.OpFavUrl[row - eRcsXml_LINKS_OpFavUrl1], value, RCS_CONFIG_TEXT_SIZE);
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

// Zeroing comes first because the defaults fill only some of the fields, and because the message
// pointer must be null before anything tries to free it. Construction uses the plain defaults; the
// operator mode is not consulted here.
IMSConfigMgrApi::IMSConfigMgrApi() {
  ClearData(m_stData);
  InitialiseAPPIMS(0);
  InitialiseAPPRCSE(1);
}

IMSConfigMgrApi::~IMSConfigMgrApi() { __free(m_stData.stMsg.message); }

// The app argument is ignored by these four methods. They overwrite the default fields in the live
// record and do not clear the others.
void IMSConfigMgrApi::InitialiseAPPIMS(int /*app*/) { PlainImsDefaults(m_stData); }
void IMSConfigMgrApi::InitialiseAPPRCSE(int /*app*/) { PlainRcsDefaults(m_stData); }
void IMSConfigMgrApi::InitialiseZNTDefaultConfigIMS(int /*app*/) { ZntImsDefaults(m_stData); }
void IMSConfigMgrApi::InitialiseZNTDefaultConfigRCS(int /*app*/) { ZntRcsDefaults(m_stData); }

void IMSConfigMgrApi::ClearCachedConfigData() {
  // The text has to be freed before ClearData wipes the only pointer the store has to it.
  __free(m_stData.stMsg.message);
  ClearData(m_stData);
  // The record is all zero at this point, so a field that the chosen set of defaults does not name
  // ends up 0.
  if (m_ucRawOperatorMode == 9) {
    InitialiseZNTDefaultConfigIMS(0);
    InitialiseZNTDefaultConfigRCS(1);
  } else {
    InitialiseAPPIMS(0);
    InitialiseAPPRCSE(1);
  }
}

// Returns 1 when the document was applied. It returns 0 for null input, a failed parse, a missing
// characteristic list or lack of memory, and the store and m_ucCharListSize then stay as they
// were. With one top-level characteristic the document is laid over the present values; with more
// it starts from a zeroed record.
int IMSConfigMgrApi::CacheWAPProvXMLData(char* xml) {
  if (!xml) return 0;
  XMLContext* ctx = XMLFactory::newInstance(ZU_XML_SCHEMA_WAP_PROVISIONING);
  if (!ctx) {
    Log("ParseWAPProv, no XML context");
    return 0;
  }
  tymemlog_add(TYMEMLOG_CAT_XML, __FILE__, __LINE__, ctx, sizeof(XMLContext));
  // The context owns every element and text of the parsed document.
  struct ContextGuard {
    XMLContext* ctx;
    // Runs on every return below, after the walk has finished with the elements. Nothing may point
    // into the document after that, which is why the walk copies texts instead of keeping their
    // pointers.
    ~ContextGuard() {
      tymemlog_remove(TYMEMLOG_CAT_XML, ctx);
      XMLFactory::deleteContext(ctx);
    }
  } guard{ctx};

  XMLUnMarshaller* unmarshaller = ctx->GetUnMarshaller();
  // A missing unmarshaller, a failed parse and a root element of another type all come out as null
  // here, so one check covers them.
  auto* doc = dynamic_cast<zu_wap_provisioningdoc*>(unmarshaller ? unmarshaller->UnMarshall(xml) : nullptr);
  if (!doc) {
    Log("ParseWAPProv, UnMarshall returned NULL object");
    return 0;
  }
  ZuSingleElementList* list = doc->getCharacteristicList();
  if (!list) return 0;
  // An empty list is not an error: the copy goes back unchanged, m_ucCharListSize becomes 0 and
  // the result is 1.
  const unsigned short count = list->GetCount();

  // The document is applied to a copy which replaces the store only once
  // the whole document went in, so a failure part-way leaves nothing
  // half-applied.
  auto* work = static_cast<IMSAutoConfigData*>(__malloc(sizeof(IMSAutoConfigData)));
  if (!work) {
    Log("ParseWAPProv, no memory for the document; configuration kept");
    return 0;
  }
  // This copies the message pointer, not its text, so both records now point to the same block.
  // The later comparisons of the two pointers depend on that.
  __memcpy(work, &m_stData, sizeof(IMSAutoConfigData));
  // A full configuration replaces everything; the defaults come back only
  // through each application's AppID.
  if (count > 1) ClearData(*work);

  // The store's own pointer is passed, not the copy's, because ClearData may just have set the
  // copy's to null.
  WapProvWalk walk(*work, m_stData.stMsg.message);
  if (!walk.WalkCharacteristics(list, 1)) {
    // Only text the walk allocated is freed. If the pointers are equal the text still belongs to
    // the store.
    if (work->stMsg.message != m_stData.stMsg.message) __free(work->stMsg.message);
    __free(work);
    Log("ParseWAPProv, no memory while applying the document; configuration kept");
    return 0;
  }

  // Equal pointers mean the document brought no new message and the text is kept. They differ when
  // a new text was stored, or when a full configuration or an empty message left the copy's
  // pointer null; the old text is then no longer needed. This must come before the copy below,
  // which overwrites the old pointer.
  if (m_stData.stMsg.message != work->stMsg.message) __free(m_stData.stMsg.message);
  __memcpy(&m_stData, work, sizeof(IMSAutoConfigData));
  // Frees the record alone; any text it pointed to now belongs to m_stData.
  __free(work);
  // A byte holds the count; saturating keeps a large document from passing
  // for a version-only one (count 1).
  m_ucCharListSize = static_cast<unsigned char>(std::min<unsigned>(count, 255));
  return 1;
}

// Changes the live record directly. For the integer elements length is ignored and four bytes are
// read, so value must point to at least that many. The result is 0 only for a null value: an
// identifier not handled here is logged and still returns 1, so a 1 does not prove that something
// was stored.
int IMSConfigMgrApi::Config_SetXMLConfigByType(RCS_XML_ELEMENT_IDENTIFIER id, void* value, int length) {
  if (!value) {
    Log("IMSConfigMgrApi::Config_SetXMLConfigByType | n_pParamIn is NULL");
    return 0;
  }
  int32_t v = 0;
  switch (id) {
    case eRcsXml_PRESENCE_PublishTimer:
      // Copying the bytes means the caller's pointer need not be aligned for an int32_t.
      __memcpy(&v, value, sizeof(v));
      m_stData.stPresence.PublishTimer = v;
      break;
    case eRcsXml_PRESENCE_source_throttlepublish:
      __memcpy(&v, value, sizeof(v));
      m_stData.stPresence.source_throttlepublish = v;
      break;
    case eRcsXml_PRESENCE_max_number_ofsubscriptions_inpresence_list:
      __memcpy(&v, value, sizeof(v));
      m_stData.stPresence.max_number_ofsubscriptions_inpresence_list = v;
      break;
    case eRcsXml_CAPDISCOVERY_pollingPeriod:
      __memcpy(&v, value, sizeof(v));
      m_stData.stCapDiscovery.pollingPeriod = v;
      break;
    case eRcsXml_CAPDISCOVERY_capInfoExpiry:
      __memcpy(&v, value, sizeof(v));
      m_stData.stCapDiscovery.capInfoExpiry = v;
      break;
    case eRcsXml_APN_rcseOnlyAPN: {
      // The APN comes from a fixed platform field that need not be
      // terminated; a given length bounds the read as well as the write.
      const char* text = static_cast<const char*>(value);
      // With a length of zero or less the text is read up to its terminator, so it must have one.
      if (length > 0)
        __strlncpy(m_stData.stApn.rcseOnlyAPN, text, sizeof(m_stData.stApn.rcseOnlyAPN), static_cast<size_t>(length));
      else
        __strlcpy(m_stData.stApn.rcseOnlyAPN, text, sizeof(m_stData.stApn.rcseOnlyAPN));
      break;
    }
    default:
      LogArgs(__LINE__, "IMSConfigMgrApi::Config_SetXMLConfigByType | Unhandled eXMLConfigType Type  %d",
              static_cast<int>(id));
      break;
  }
  return 1;
}

// Hands out a pointer into the live record, not a copy. The caller must not free it, writes
// through it change the store, and a later document or clear changes the contents in place.
void* IMSConfigMgrApi::RcsConfig_GetXMLConfigGroup(zuAutoConfigParamTypes type) {
  switch (type) {
    case eAutoConfigVERS: return &m_stData.stVers;
    case eAutoConfigMSG: return &m_stData.stMsg;
    case eAutoConfigIMS: return &m_stData.stIms;
    case eAutoConfigSERVICES: return &m_stData.stServices;
    case eAutoConfigPRESENCE: return &m_stData.stPresence;
    case eAutoConfigXDMS: return &m_stData.stXdms;
    case eAutoConfigSUPL: return &m_stData.stSupl;
    case eAutoConfigIM: return &m_stData.stIm;
    case eAutoConfigCPM: return &m_stData.stCpm;
    case eAutoConfigCAPDISCOVERY: return &m_stData.stCapDiscovery;
    case eAutoConfigAPN: return &m_stData.stApn;
    case eAutoConfigOTHER: return &m_stData.stOther;
    default:
      LogArgs(__LINE__, "IMSConfigMgrApi::RcsConfig_GetXMLConfigGroup | Unsuppored Type  %d", static_cast<int>(type));
      return nullptr;
  }
}

// A size of 0 marks a group that cannot be copied out. eAutoConfigVERS and eAutoConfigMSG are
// among them, though the pointer getter serves both; a byte copy of stMsg would carry a text
// pointer that the store may free later. A size must not exceed its group's structure, or the copy
// would read beyond it.
int IMSConfigMgrApi::Config_GetGroupSize(zuAutoConfigParamTypes type) {
  switch (type) {
    case eAutoConfigIMS: return RCS_IMS_CONFIG_SIZE;
    case eAutoConfigSERVICES: return RCS_SERVICES_CONFIG_SIZE;
    case eAutoConfigPRESENCE: return RCS_PRESENCE_CONFIG_SIZE;
    case eAutoConfigXDMS: return RCS_XDMS_CONFIG_SIZE;
    case eAutoConfigSUPL: return RCS_SUPL_CONFIG_SIZE;
    case eAutoConfigIM: return RCS_IM_CONFIG_SIZE;
    case eAutoConfigCPM: return RCS_CPM_CONFIG_SIZE;
    case eAutoConfigCAPDISCOVERY: return RCS_CAPDISCOVERY_CONFIG_SIZE;
    case eAutoConfigAPN: return RCS_APN_CONFIG_SIZE;
    case eAutoConfigOTHER: return RCS_OTHER_CONFIG_SIZE;
    default: return 0;
  }
}

// Reports with KRCS codes, not the 1 and 0 used by the setters above. A buffer longer than the
// group is accepted, and the bytes past the group's size are left untouched.
int IMSConfigMgrApi::RcsConfig_GetXMLConfigGroupValue(zuAutoConfigParamTypes type, void* buffer, int length) {
  if (!buffer || length <= 0) {
    Log("IMSConfigMgr::RcsConfig_GetXMLConfigGroupValue | pStructIn,m_pAutoConfigStruct is NULL");
    return KRCS_INVALID_ARGUMENT;
  }
  const int size = Config_GetGroupSize(type);
  if (size == 0) {
    LogArgs(__LINE__, "IMSConfigMgrApi::RcsConfig_GetXMLConfigGroupValue | Unsuppored Type  %d",
            static_cast<int>(type));
    return KRCS_INVALID_ARGUMENT;
  }
  // The host's buffer is only as long as it says: a short one is refused
  // whole rather than filled with part of a record.
  if (length < size) {
    LogArgs(__LINE__, "IMSConfigMgrApi::RcsConfig_GetXMLConfigGroupValue | buffer of %d bytes, group %d needs %d",
            length, static_cast<int>(type), size);
    return KRCS_INVALID_ARGUMENT;
  }
  // The pointer cannot be null here, because each type with a non-zero size also has a case in
  // RcsConfig_GetXMLConfigGroup. A type added to one switch must be added to the other.
  __memcpy(buffer, RcsConfig_GetXMLConfigGroup(type), static_cast<size_t>(size));
  return KRCS_SUCCESS;
}
