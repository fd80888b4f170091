// Feeds arbitrary provisioning documents to the autoconfiguration store, the
// way the autoconfiguration link hands over what the server sent. Whatever
// arrives, every text stays terminated within its field, the list counts
// stay within their slots, and a refused document changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "IMSConfigMgrApi.h"

namespace {

static_assert(offsetof(IMSAutoConfigData, stVers) == 0);

// The store's whole data block, found through its first group.
const char* Base(IMSConfigMgrApi& store) { return reinterpret_cast<const char*>(store.Config_GetVERSSettings()); }

std::vector<char> Snapshot(IMSConfigMgrApi& store) {
  const char* base = Base(store);
  return std::vector<char>(base, base + sizeof(IMSAutoConfigData));
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckInvariants(IMSConfigMgrApi& store) {
  const char* base = Base(store);
  for (const RCS_XML_DATA_ROW& row : IMSConfigMgrApi::xml_data)
    if (row.eStore == IMSConfigMgrApi::eStoreText) Check(std::memchr(base + row.wOffset, 0, row.wSize) != nullptr);
  RCS_IMS_CONFIG* ims = store.Config_GetIMSSettings();
  for (int32_t count : {ims->ConRefCount, ims->Public_User_IdentityCount, ims->ICSICount,
                        ims->LBO_P_CSCF_AddressCount, ims->PhoneContextCount, store.Config_GetPresence()->OpFavUrlCount})
    Check(count >= 0 && count <= RCS_CONFIG_LIST_MAX);
  for (int i = 0; i < RCS_CONFIG_LIST_MAX; ++i) {
    Check(std::memchr(ims->ConRef[i], 0, RCS_CONFIG_TEXT_SIZE) != nullptr);
    Check(std::memchr(ims->ICSI_List[i].ICSI_Resource_Allocation_Mode, 0, RCS_CONFIG_TEXT_SIZE) != nullptr);
    Check(std::memchr(ims->PhoneContext_List[i].Public_User_Identity, 0, RCS_CONFIG_TEXT_SIZE) != nullptr);
    Check(std::memchr(store.Config_GetPresence()->OpFavUrl[i], 0, RCS_CONFIG_TEXT_SIZE) != nullptr);
  }
  for (const IMSConfigAppInfo* app : {store.Config_GetIMSAppInfo(), store.Config_GetRCSAppInfo()}) {
    Check(std::memchr(app->AppID, 0, sizeof(app->AppID)) != nullptr);
    Check(std::memchr(app->Name, 0, sizeof(app->Name)) != nullptr);
    Check(std::memchr(app->AppRef, 0, sizeof(app->AppRef)) != nullptr);
  }
  // What the link reads after applying a document.
  RCS_MSG_CONFIG* msg = store.Config_GetMSGSettings();
  if (msg->message) Check(std::strlen(msg->message) > 0);
  (void)store.Config_GetVERSSettings()->version;
  (void)store.Config_GetCharListSize();
}

void ApplyOnce(IMSConfigMgrApi& store, std::string& text) {
  std::vector<char> before = Snapshot(store);
  unsigned char sizeBefore = store.Config_GetCharListSize();
  if (!store.CacheWAPProvXMLData(text.data())) {
    Check(Snapshot(store) == before);
    Check(store.Config_GetCharListSize() == sizeBefore);
  }
  CheckInvariants(store);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  IMSConfigMgrApi store;
  // Twice: once over the defaults, once over what the first pass stored.
  ApplyOnce(store, text);
  ApplyOnce(store, text);
  store.SetOperatorModeConfig(size > 0 ? data[0] : 2);
  store.ClearCachedConfigData();
  CheckInvariants(store);
  return 0;
}
