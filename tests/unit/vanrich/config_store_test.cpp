// The autoconfiguration parameter store: provisioning documents give exact
// group contents, refused documents change nothing, the default sets, the
// run-time overrides and the host's group copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "IMSConfigMgrApi.h"
#include "vanplat_testkit.h"
#include "zu_memlog.h"

#ifndef AUTOCONFIG_DATA_DIR
#error "AUTOCONFIG_DATA_DIR must name the folder of the sample documents"
#endif

namespace {

// Binary mode hands the bytes over unchanged, which the invalid UTF-8 sample depends on. The
// checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a function that
// returns a value.
std::string ReadDoc(const std::string& name) {
  std::ifstream in(std::string(AUTOCONFIG_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << "cannot read " << name;
  EXPECT_FALSE(text.str().empty()) << name << " is empty";
  return text.str();
}

// The store takes a writable, zero-terminated buffer and no length. Passing the text by value
// gives each call its own copy, so a parser writing into it cannot alter the caller's document.
int Apply(IMSConfigMgrApi& store, std::string text) { return store.CacheWAPProvXMLData(text.data()); }

// N is deduced from the array, so the limit follows the field. Bytes behind the terminator are not
// touched: writing a short text over a longer one leaves its tail, and the byte comparison in
// ExpectStore would see it.
template <size_t N>
void Set(char (&field)[N], const char* text) {
  // Texts longer than the field are cut, as the store cuts them.
  size_t n = std::min(std::strlen(text), N - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// What the store should hold. The message pointer of the data block is not
// used; the expected message text is kept beside it.
struct Expected {
  // Starts at zero, so fields that no helper names are expected to be 0 and texts to be followed
  // by zeros up to the end of their field.
  IMSAutoConfigData d{};
  bool hasMessage = false;
  std::string message;
  // Number of top-level characteristics in the last accepted document. It is 0 before the first
  // one, and clearing the store does not reset it.
  unsigned charListSize = 0;
};

// Expects a zeroed block and writes the IMS values of the plain set. It is separate from PlainRcs
// because a document can bring back one set without the other, as Minimal shows.
void PlainIms(IMSAutoConfigData& d) {
  d.stIms.PDP_ContextOperPref = 0;
  d.stIms.Timer_T1 = d.stIms.Timer_T2 = d.stIms.Timer_T4 = -1;
  d.stIms.Ext.MaxSizeImageShare = d.stIms.Ext.MaxTimeVideoShare = -1;
  d.stIms.Voice_Domain_Preference_E_UTRAN = d.stIms.Voice_Domain_Preference_UTRAN = -1;
  d.stIms.RegRetryBaseTime = d.stIms.RegRetryMaxTime = -1;
}

// The RCS half of the plain set. A 0 written out here repeats the zeroed block, while the other
// numbers are real defaults that a document has to override.
void PlainRcs(IMSAutoConfigData& d) {
  d.stServices.presencePrfl = 0;
  d.stServices.ChatAuth = d.stServices.ftAuth = d.stServices.standaloneMsgAuth = 1;
  RCS_PRESENCE_CONFIG& p = d.stPresence;
  p.AvailabilityAuth = p.IconMaxSize = p.NoteMaxSize = p.AutMa = -1;
  p.PublishTimer = 1200;
  p.client_obj_datalimit = -1;
  p.source_throttlepublish = 5000;
  p.max_number_ofsubscriptions_inpresence_list = -1;
  d.stXdms.RevokeTimer = d.stXdms.XCAPAuthenticationType = -1;
  RCS_IM_CONFIG& im = d.stIm;
  im.imMsgTech = im.imCapAlwaysON = im.imWarnSF = 1;
  im.SmsFallBackAuth = im.AutAccept = im.imSessionStart = 0;
  im.TimerIdle = 30;
  im.MaxSize1to1 = im.MaxSize1toM = 10240;
  im.ftWarnSize = 5120;
  im.MaxSizeFileTr = 102400;
  im.max_adhoc_group_size = 10;
  d.stCpm.MaxSizeStandalone = 1048576;
  d.stCapDiscovery.pollingPeriod = 0;
  d.stCapDiscovery.capInfoExpiry = 3000;
  RCS_OTHER_CONFIG& o = d.stOther;
  o.psSignalling = o.psMedia = o.psRTMedia = o.wifiSignalling = o.wifiMedia = o.wifiRTMedia = -1;
}

// The IMS defaults of operator mode 9. They go onto a zeroed block and not on top of PlainIms, so
// a field left out here is expected to be 0 and not the plain value.
void ZntIms(IMSAutoConfigData& d) {
  RCS_IMS_CONFIG& i = d.stIms;
  i.PDP_ContextOperPref = 0;
  i.Timer_T1 = 500;
  i.Timer_T2 = 4000;
  i.Timer_T4 = 5000;
  i.Ext.IntUrlFmt = 1;
  i.Ext.MaxSizeImageShare = 5242880;
  i.Ext.MaxTimeVideoShare = 300;
  i.Voice_Domain_Preference_E_UTRAN = i.SMS_Over_IP_Networks_Indication = 1;
  i.Voice_Domain_Preference_UTRAN = i.Mobility_Management_IMS_Voice_Termination = 1;
  i.RegRetryBaseTime = 300;
  i.RegRetryMaxTime = 3600;
}

// The RCS defaults of operator mode 9, also written onto a zeroed block. Some fields keep -1 here
// too, such as AutMa and XCAPAuthenticationType, so -1 does not mark the plain set.
void ZntRcs(IMSAutoConfigData& d) {
  d.stServices.presencePrfl = 0;
  d.stServices.ChatAuth = d.stServices.ftAuth = d.stServices.GroupChatAuth = 1;
  d.stServices.standaloneMsgAuth = 0;
  RCS_PRESENCE_CONFIG& p = d.stPresence;
  p.AvailabilityAuth = 0;
  p.IconMaxSize = p.NoteMaxSize = p.LabelMaxLength = p.NonVipPollPeriodSetting = 200;
  p.AutMa = -1;
  p.NonVipMaxPollPerPeriod = 1;
  p.PublishTimer = 3600;
  p.client_obj_datalimit = 4096;
  Set(p.service_uritemplate, "rcs");
  p.source_throttlepublish = 30;
  p.max_number_ofsubscriptions_inpresence_list = 100;
  d.stXdms.RevokeTimer = 86400;
  d.stXdms.XCAPAuthenticationType = -1;
  d.stSupl.TextMaxLength = 200;
  d.stSupl.LocInfoMaxValidTime = 43200;
  RCS_IM_CONFIG& im = d.stIm;
  im.imMsgTech = im.imWarnSF = im.SmsFallBackAuth = im.AutAccept = im.AutAcceptGroupChat = 1;
  im.imCapAlwaysON = im.imSessionStart = 0;
  im.TimerIdle = 120;
  im.dwMaxConcurrentSession = 10;
  im.MaxSize1to1 = im.MaxSize1toM = 10240;
  im.ftWarnSize = 5120;
  im.MaxSizeFileTr = 102400;
  im.ftThumb = 1;
  Set(im.ftDefaultMech, "MSRP");
  im.max_adhoc_group_size = 21;
  d.stCpm.MaxSizeStandalone = 600;
  RCS_CAPDISCOVERY_CONFIG& c = d.stCapDiscovery;
  c.pollingPeriod = 604800;
  c.pollingRate = 20;
  c.pollingRatePeriod = 1;
  c.capInfoExpiry = 86400;
  c.defaultDisc = 1;
  Set(d.stApn.rcseOnlyAPN, "ims");
  d.stApn.enableRcseSwitch = -1;
  d.stApn.alwaysUseIMSAPN = 1;
  d.stOther.allowVSSave = 1;
  RCS_OTHER_CONFIG& o = d.stOther;
  o.psSignalling = o.psMedia = o.psRTMedia = o.wifiSignalling = o.wifiMedia = o.wifiRTMedia = 1;
}

// A new store: both plain sets, no version, token or message, and no document counted.
Expected Constructed() {
  Expected e;
  PlainIms(e.d);
  PlainRcs(e.d);
  return e;
}

// full.xml, applied to any store.
Expected Full() {
  // The defaults go in first and the document's values over them, so whatever full.xml does not
  // name is still expected at its default.
  Expected e;
  IMSAutoConfigData& d = e.d;
  PlainIms(d);
  PlainRcs(d);
  e.charListSize = 5;
  d.stVers = {7, 86400};
  // The confidential values of full.xml contain the word SECRET, so the log test can look for all
  // of them with one search word. A new confidential value in the sample should carry it too.
  Set(d.arrToken, "tok-SECRET-4711");
  Set(d.stMsg.title, "Welcome");
  e.hasMessage = true;
  e.message = "Chat and file transfer are now available.";
  d.stMsg.Accept_btn = 1;
  d.stMsg.Reject_btn = 0;

  Set(d.stImsApp.AppID, "ap2001");
  Set(d.stImsApp.Name, "IMS Settings");
  Set(d.stImsApp.AppRef, "IMS-Setting");
  RCS_IMS_CONFIG& i = d.stIms;
  i.ConRefCount = 1;
  Set(i.ConRef[0], "internet");
  i.PDP_ContextOperPref = 1;
  i.Timer_T1 = 2000;
  i.Timer_T2 = 16000;
  i.Timer_T4 = 17000;
  Set(i.Private_User_Identity, "214011234567@ims.example.net");
  i.Public_User_IdentityCount = 2;
  Set(i.Public_User_Identity[0], "sip:+34600123456@ims.example.net");
  Set(i.Public_User_Identity[1], "tel:+34600123456");
  Set(i.Home_network_domain_name, "ims.example.net");
  i.Ext.NatUrlFmt = 0;
  i.Ext.IntUrlFmt = 1;
  Set(i.Ext.Q_Value, "0.5");
  i.Ext.MaxSizeImageShare = 2048;
  i.Ext.MaxTimeVideoShare = 600;
  i.Ext.SecondaryDevicePar.VoiceCall = 1;
  i.Ext.SecondaryDevicePar.GeoLocPush = 1;
  i.ICSICount = 1;
  Set(i.ICSI_List[0].ICSI, "urn:urn-7:3gpp-service.ims.icsi.mmtel");
  Set(i.ICSI_List[0].ICSI_Resource_Allocation_Mode, "0");
  i.LBO_P_CSCF_AddressCount = 1;
  Set(i.LBO_P_CSCF_Address[0].Address, "pcscf.ims.example.net");
  i.LBO_P_CSCF_Address[0].AddressType = 1;
  i.Voice_Domain_Preference_E_UTRAN = 3;
  i.SMS_Over_IP_Networks_Indication = 1;
  i.Keep_Alive_Enabled = 1;
  i.Voice_Domain_Preference_UTRAN = 1;
  i.Mobility_Management_IMS_Voice_Termination = 0;
  i.RegRetryBaseTime = 30;
  i.RegRetryMaxTime = 1800;
  i.PhoneContextCount = 1;
  Set(i.PhoneContext_List[0].PhoneContext, "ims.example.net");
  Set(i.PhoneContext_List[0].Public_User_Identity, "sip:+34600123456@ims.example.net");
  Set(i.APPAUTH.AuthType, "Digest");
  Set(i.APPAUTH.Realm, "ims.example.net");
  Set(i.APPAUTH.UserName, "214011234567@ims.example.net");
  Set(i.APPAUTH.UserPwd, "imsPwd-SECRET-1");

  Set(d.stRcsApp.AppID, "ap2002");
  Set(d.stRcsApp.Name, "RCS settings");
  Set(d.stRcsApp.AppRef, "RCSe-Settings");
  Set(d.arrToAppRef, "IMS-Setting");
  // The values follow the member order of the struct. A member inserted in the middle would shift
  // the later ones without an error from the language.
  d.stServices = {1, 1, 1, 1, 0, 0, 1, 1, 1, 0, 0};
  RCS_PRESENCE_CONFIG& p = d.stPresence;
  p.AvailabilityAuth = 1;
  p.AutMa = 3;
  p.OpFavUrlCount = 2;
  Set(p.OpFavUrl[0], "http://fav.example.net/1");
  Set(p.OpFavUrl[1], "http://fav.example.net/2");
  p.LabelMaxLength = 30;
  p.IconMaxSize = 256000;
  p.NoteMaxSize = 200;
  p.NonVipPollPeriodSetting = 30;
  p.NonVipMaxPollPerPeriod = 2;
  p.PublishTimer = 1800;
  p.NickNameLength = 50;
  p.TextMaxLength = 150;
  p.LocInfoMaxValidTime = 7200;
  p.client_obj_datalimit = 8192;
  Set(p.content_serveruri, "https://content.example.net");
  p.source_throttlepublish = 60;
  p.max_number_ofsubscriptions_inpresence_list = 50;
  Set(p.service_uritemplate, "rcs");
  Set(p.RLS_URI, "sip:rls@ims.example.net");
  RCS_XDMS_CONFIG& x = d.stXdms;
  x.RevokeTimer = 3600;
  x.enablePNBManagement = x.enableXDMSubscribe = 1;
  Set(x.XCAPRootURI, "https://xcap.example.net/services");
  Set(x.XCAPAuthenticationUserName, "sip:+34600123456@ims.example.net");
  Set(x.XCAPAuthenticationSecret, "xcap-SECRET-2");
  x.XCAPAuthenticationType = 3;
  d.stSupl.TextMaxLength = 100;
  d.stSupl.LocInfoMaxValidTime = 1800;
  d.stSupl.geolocPullOpen = 1;
  Set(d.stSupl.geolocPullApiGwAddress, "https://geo.example.net");
  d.stSupl.geolocPullBlockTimer = 120;
  RCS_IM_CONFIG& im = d.stIm;
  im.imMsgTech = im.imCapAlwaysON = im.imWarnSF = 0;
  im.GroupChatFullStandFwd = 1;
  im.AutAccept = im.firstMessageInvite = 1;
  im.TimerIdle = 300;
  im.dwMaxConcurrentSession = 20;
  im.bMultiMediaChat = 1;
  im.MaxSize1to1 = 8192;
  im.MaxSize1toM = 4096;
  im.ftWarnSize = 1024;
  im.MaxSizeFileTr = 3072;
  im.ftThumb = 1;
  Set(im.ftHTTPCSURI, "https://ft.example.net");
  Set(im.ftHTTPCSUser, "ftuser");
  Set(im.ftHTTPCSPwd, "ftPwd-SECRET-3");
  Set(im.ftDefaultMech, "HTTP");
  im.pres_srv_cap = 1;
  Set(im.deferred_msg_func_uri, "sip:foo@example.net");
  im.max_adhoc_group_size = 30;
  Set(im.conf_fcty_uri, "sip:conf@example.net");
  Set(im.exploder_uri, "sip:exploder@example.net");
  d.stCpm.MaxSizeStandalone = 2097152;
  Set(d.stCpm.Url, "https://ms.example.net");
  d.stCpm.AuthProt = 1;
  Set(d.stCpm.UserName, "msuser");
  Set(d.stCpm.UserPwd, "msPwd-SECRET-4");
  // Again in member order: six numbers for a group of 24 bytes.
  d.stCapDiscovery = {625000, 10, 2, 7200, 0, 1};
  Set(d.stApn.rcseOnlyAPN, "rcs.example.net");
  d.stApn.enableRcseSwitch = 1;
  d.stApn.alwaysUseIMSAPN = 0;
  RCS_OTHER_CONFIG& o = d.stOther;
  Set(o.endUserConfReqId, "+34600999000");
  o.allowVSSave = 1;
  o.psSignalling = 3;
  o.psMedia = 2;
  o.psRTMedia = 2;
  o.wifiSignalling = o.wifiMedia = o.wifiRTMedia = 1;
  Set(o.uuid_Value, "f81d4fae-7dec-11d0-a765-00a0c91e6bf6");
  o.IPCallBreakOut = 1;
  o.IPCallBreakOutCS = 0;
  o.rcsIPVideoCallUpgradeFromCS = 1;
  o.rcsIPVideoCallUpgradeOnCapError = 0;
  o.rcsIPVideoCallUpgradeAttemptEarly = 1;
  return e;
}

Expected Minimal() {
  // Two top-level characteristics make a full configuration: everything is
  // cleared and only the RCS application's AppID brings its defaults back.
  Expected e;
  // PlainIms is left out on purpose: without an IMS application the IMS group stays all zero, so
  // its timers are 0 here and not -1.
  PlainRcs(e.d);
  e.charListSize = 2;
  e.d.stVers = {1, 3600};
  Set(e.d.stRcsApp.AppID, "ap2002");
  e.d.stServices.ChatAuth = 0;
  return e;
}

// A document with a single top-level characteristic is an update and not a full configuration. It
// replaces the version and the validity, while the token, the message and the groups of the given
// state stay.
Expected VersionOnlyOn(Expected e) {
  e.d.stVers = {8, -1};
  e.charListSize = 1;
  return e;
}

// Some parameter names occur twice in the key table, under different parents. Each pair gets two
// different values, such as TextMaxLength 11 for presence and 21 for SUPL, so a value that lands
// in the wrong group shows up.
Expected ReusedNames() {
  Expected e;
  IMSAutoConfigData& d = e.d;
  PlainIms(d);
  PlainRcs(d);
  e.charListSize = 3;
  d.stVers = {2, 100};
  // The upper-case spelling is stored as it arrived, and the IMS defaults still come with it.
  Set(d.stImsApp.AppID, "AP2001");
  d.stIms.Public_User_IdentityCount = 1;
  Set(d.stIms.Public_User_Identity[0], "sip:list@example.net");
  d.stIms.PhoneContextCount = 1;
  Set(d.stIms.PhoneContext_List[0].PhoneContext, "geo.example.net");
  Set(d.stIms.PhoneContext_List[0].Public_User_Identity, "sip:context@example.net");
  Set(d.stIms.APPAUTH.UserName, "ims-user");
  Set(d.stIms.APPAUTH.UserPwd, "ims-pass");
  Set(d.stRcsApp.AppID, "rcs-app");
  d.stPresence.TextMaxLength = 11;
  d.stPresence.LocInfoMaxValidTime = 12;
  d.stSupl.TextMaxLength = 21;
  d.stSupl.LocInfoMaxValidTime = 22;
  Set(d.stCpm.UserName, "store-user");
  Set(d.stCpm.UserPwd, "store-pass");
  return e;
}

// Expected result of input at the limits: numbers with trailing letters, texts that are too long,
// lists with too many entries and companions without an entry. The document is accepted, and the
// rules apply field by field.
Expected EdgeRules() {
  Expected e;
  IMSAutoConfigData& d = e.d;
  PlainIms(d);
  PlainRcs(d);
  e.charListSize = 4;
  d.stVers = {12, 0};  // "12abc" and "abc"
  Set(d.stMsg.title, "Notice");  // the empty message leaves none
  Set(d.stImsApp.AppID, "ap2001");
  Set(d.stImsApp.Name, "My IMS app");
  Set(d.stRcsApp.AppRef, "rcs-ref");
  RCS_IMS_CONFIG& i = d.stIms;
  std::string pui = "sip:" + std::string(200, 'a') + "@example.net";
  // The text has 4 + 200 + 12 = 216 characters. 127 of them fit before the terminator, so "sip:"
  // and 123 letters remain and the domain is lost.
  Set(i.Private_User_Identity, pui.substr(0, 127).c_str());
  i.ConRefCount = 5;  // the sixth is dropped
  for (int n = 0; n < 5; ++n) Set(i.ConRef[n], ("c" + std::to_string(n + 1)).c_str());
  // A companion before any entry describes nothing; an unknown type word
  // leaves the field alone.
  i.LBO_P_CSCF_AddressCount = 2;
  Set(i.LBO_P_CSCF_Address[0].Address, "2001:db8::1");
  i.LBO_P_CSCF_Address[0].AddressType = 3;
  // Its AddressType is not set and so stays at the 0 of the cleared slot.
  Set(i.LBO_P_CSCF_Address[1].Address, "10.0.0.1");
  Set(i.Ext.Q_Value, "0.7");
  // Bounded to 14 characters; the value-less Realm ends the list.
  Set(i.APPAUTH.AuthType, "EarlyIMSDigest");
  Set(d.stRcsApp.AppID, "ap2002");
  // Seven URLs arrived; the count stops at the five slots.
  d.stPresence.OpFavUrlCount = 5;
  // Slots 1, 3 and 4 are expected to be empty although the count is 5, so code that walks the list
  // has to cope with empty entries.
  Set(d.stPresence.OpFavUrl[0], "u1f");
  Set(d.stPresence.OpFavUrl[2], "u3");
  d.stOther.psSignalling = 2;
  return e;
}

// Stops at the first difference, so one wrong field gives one message and not hundreds. The byte
// offset leads to the member, and the casts print numbers where a stream would print characters.
void ExpectBytes(const char* what, const void* actual, const void* expected, size_t n) {
  const auto* a = static_cast<const unsigned char*>(actual);
  const auto* b = static_cast<const unsigned char*>(expected);
  for (size_t k = 0; k < n; ++k) {
    if (a[k] != b[k]) {
      ADD_FAILURE() << what << " differs first at byte " << k << ": " << int(a[k]) << " instead of " << int(b[k]);
      return;
    }
  }
}

// Compares whole groups and not single fields, so a value written to an unexpected place is found
// too. A new member with a non-zero default must therefore be added to the expected sets above.
void ExpectStore(IMSConfigMgrApi& s, const Expected& e) {
  const IMSAutoConfigData& d = e.d;
  ExpectBytes("VERS", s.Config_GetVERSSettings(), &d.stVers, sizeof(d.stVers));
  ExpectBytes("TOKEN", s.Config_GetToken(), d.arrToken, sizeof(d.arrToken));
  // This group is compared field by field. It holds a pointer to the message text, and two equal
  // messages live at different addresses.
  RCS_MSG_CONFIG* msg = s.Config_GetMSGSettings();
  ExpectBytes("MSG title", msg->title, d.stMsg.title, sizeof(d.stMsg.title));
  EXPECT_EQ(e.hasMessage, msg->message != nullptr);
  if (e.hasMessage && msg->message) {
    EXPECT_STREQ(e.message.c_str(), msg->message);
  }
  EXPECT_EQ(d.stMsg.Accept_btn, msg->Accept_btn);
  EXPECT_EQ(d.stMsg.Reject_btn, msg->Reject_btn);
  ExpectBytes("IMS application", s.Config_GetIMSAppInfo(), &d.stImsApp, sizeof(d.stImsApp));
  ExpectBytes("RCS application", s.Config_GetRCSAppInfo(), &d.stRcsApp, sizeof(d.stRcsApp));
  ExpectBytes("To-AppRef", s.Config_GetRCSESettings(), d.arrToAppRef, sizeof(d.arrToAppRef));
  ExpectBytes("IMS", s.Config_GetIMSSettings(), &d.stIms, sizeof(d.stIms));
  ExpectBytes("SERVICES", s.Config_GetServices(), &d.stServices, sizeof(d.stServices));
  ExpectBytes("PRESENCE", s.Config_GetPresence(), &d.stPresence, sizeof(d.stPresence));
  ExpectBytes("XDMS", s.Config_GetXDMS(), &d.stXdms, sizeof(d.stXdms));
  ExpectBytes("SUPL", s.Config_GetSUPL(), &d.stSupl, sizeof(d.stSupl));
  ExpectBytes("IM", s.Config_GetIM(), &d.stIm, sizeof(d.stIm));
  ExpectBytes("CPM", s.Config_GetCPM(), &d.stCpm, sizeof(d.stCpm));
  ExpectBytes("CAPDISCOVERY", s.Config_GetCapDiscovery(), &d.stCapDiscovery, sizeof(d.stCapDiscovery));
  ExpectBytes("APN", s.Config_GetAPN(), &d.stApn, sizeof(d.stApn));
  ExpectBytes("OTHER", s.Config_GetOther(), &d.stOther, sizeof(d.stOther));
  EXPECT_EQ(e.charListSize, s.Config_GetCharListSize());
}

// Each test is framed by a leak check: the counts taken in SetUp must be the same in TearDown. The
// stores are locals of the test bodies, so they are destroyed before the second count.
class ConfigStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
    // Taken after the reset, as the count would otherwise belong to a state that no longer exists.
    // Comparing with a starting value, and not with 0, leaves out blocks that were held before the
    // test.
    live_ = zuDplTestLiveBlocks();
    xml_ = tymemlog_outstanding(TYMEMLOG_CAT_XML);
    anomalies_ = tymemlog_anomalies();
  }
  void TearDown() override {
    // A fatal assertion can leave a test with the allocation failure or the log capture still
    // switched on. Both are turned off here so that they do not reach the next test.
    zuDplTestFailAllocation(0);
    zuDplTestCaptureLog(0);
    EXPECT_EQ(live_, zuDplTestLiveBlocks()) << "a test leaked platform blocks";
    EXPECT_EQ(xml_, tymemlog_outstanding(TYMEMLOG_CAT_XML)) << "an XML context outlived its parse";
    EXPECT_EQ(anomalies_, tymemlog_anomalies());
  }
  long live_ = 0;
  unsigned xml_ = 0;
  unsigned anomalies_ = 0;
};

// The table and the enumeration are two lists that must stay in step, since the row number is the
// identifier. Checking the count and the name in the last row, 183, reveals a row added to one of
// them alone.
TEST_F(ConfigStoreTest, KeyTableRowsAreConsistent) {
  const auto& t = IMSConfigMgrApi::xml_data;
  ASSERT_EQ(184, eRcsXml_ElementCount);
  EXPECT_STREQ("rcsIPVideoCallUpgradeAttemptEarly", t[eRcsXml_ElementCount - 1].pParmName);
  std::map<std::string, int> uses;
  std::map<std::string, int> keys;
  for (int r = 0; r < eRcsXml_ElementCount; ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    const bool isChar = t[r].pCharacteristicType[0] != '\0';
    // Exactly one of the two name columns is filled: a row describes either a characteristic or a
    // parameter.
    ASSERT_NE(isChar, t[r].pParmName[0] != '\0');
    const std::string name = isChar ? t[r].pCharacteristicType : t[r].pParmName;
    ++uses[name];
    // Level, parent and name together must be unique. A repeated name such as UserName is allowed
    // because its two rows differ in level or parent.
    EXPECT_EQ(1, ++keys[std::to_string(t[r].ucLevel) + "/" + t[r].pParent + "/" + name]);
    // Top-level rows hang below the fixed parent WAP, which has no row of its own, so the search
    // for a parent row is skipped.
    if (t[r].ucLevel == 1) {
      EXPECT_TRUE(isChar);
      EXPECT_STREQ("WAP", t[r].pParent);
      continue;
    }
    // The parent is a characteristic one level up, or the Location
    // parameter row, under which documents nest a characteristic.
    bool found = false;
    for (int q = 0; q < eRcsXml_ElementCount; ++q) {
      const bool parentRow = t[q].ucLevel + 1 == t[r].ucLevel &&
                             (std::strcmp(t[q].pCharacteristicType, t[r].pParent) == 0 ||
                              (q == eRcsXml_PRESENCE_Location && std::strcmp(t[r].pParent, "Location") == 0));
      found = found || parentRow;
    }
    EXPECT_TRUE(found) << name << " under " << t[r].pParent;
  }
  std::vector<std::string> twice;
  // The map hands out its names in sorted order, so the expected list has to be sorted as well.
  // Each entry is the name, an x and the count, as in UserNamex2. A newly reused name has to be
  // added to it.
  for (const auto& [name, count] : uses)
    if (count > 1) twice.push_back(name + "x" + std::to_string(count));
  EXPECT_EQ((std::vector<std::string>{"LocInfoMaxValidTimex2", "Public_User_Identityx2", "TextMaxLengthx2",
                                      "UserNamex2", "UserPwdx2"}),
            twice);
}

TEST_F(ConfigStoreTest, ConstructionGivesThePlainDefaults) {
  IMSConfigMgrApi store;
  ExpectStore(store, Constructed());
  // A new store reports mode 2, and clearing it in that mode gives the same plain sets.
  EXPECT_EQ(2, store.GetOperatorModeConfig());
}

struct DocCase {
  const char* name;
  // Applied in this order to one store, so a case can show what a later document keeps from an
  // earlier one.
  std::vector<const char*> docs;
  // A function and not a finished block, so the expected state is built inside the test that needs
  // it.
  std::function<Expected()> expected;
};
// Googletest finds this overload by the argument type. Without it a failing case would be printed
// as a dump of the struct's bytes.
void PrintTo(const DocCase& c, std::ostream* os) { *os << c.name; }


class ConfigStoreDocTest : public ConfigStoreTest, public ::testing::WithParamInterface<DocCase> {};

TEST_P(ConfigStoreDocTest, DocumentsGiveExactGroups) {
  IMSConfigMgrApi store;
  // A refused document ends the test here, because the comparison below would then only repeat the
  // same failure for many groups.
  for (const char* doc : GetParam().docs) ASSERT_EQ(1, Apply(store, ReadDoc(doc))) << doc;
  ExpectStore(store, GetParam().expected());
}

// The two chained cases show opposite behaviour. After full.xml, minimal.xml must give the same
// state as on a new store, so nothing of the first document survives, while version_only.xml must
// leave everything but the version data as it was.
INSTANTIATE_TEST_SUITE_P(
    Documents, ConfigStoreDocTest,
    ::testing::Values(DocCase{"full", {"full.xml"}, Full},
                      DocCase{"minimal", {"minimal.xml"}, Minimal},
                      DocCase{"full_then_minimal", {"full.xml", "minimal.xml"}, Minimal},
                      DocCase{"version_only", {"version_only.xml"}, [] { return VersionOnlyOn(Constructed()); }},
                      DocCase{"full_then_version_only",
                              {"full.xml", "version_only.xml"},
                              [] { return VersionOnlyOn(Full()); }},
                      DocCase{"reused_names", {"reused_names.xml"}, ReusedNames},
                      DocCase{"edge_rules", {"edge_rules.xml"}, EdgeRules}),
    [](const ::testing::TestParamInfo<DocCase>& p) { return std::string(p.param.name); });

struct HostileCase {
  const char* name;
  std::function<std::string()> text;
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }


class ConfigStoreHostileTest : public ConfigStoreTest, public ::testing::WithParamInterface<HostileCase> {};

// The store is filled first because a new one would hide a fault: if a refused document cleared
// the groups, a store that holds only defaults might look unchanged.
TEST_P(ConfigStoreHostileTest, RefusedDocumentLeavesTheStoreAsItWas) {
  IMSConfigMgrApi store;
  ASSERT_EQ(1, Apply(store, ReadDoc("full.xml")));
  EXPECT_EQ(0, Apply(store, GetParam().text()));
  ExpectStore(store, Full());
}

std::string Oversize() {
  // 1 MiB + 1 byte of an otherwise valid document.
  std::string doc = ReadDoc("version_only.xml");
  const std::string end = "</wap-provisioningdoc>";
  // The sample must contain the closing tag. Otherwise the search gives npos and the second substr
  // throws.
  size_t at = doc.rfind(end);
  std::string head = doc.substr(0, at) + "<!--";
  std::string tail = "-->" + doc.substr(at);
  const size_t target = 1024 * 1024 + 1;
  // The padding is spaces inside an XML comment, which changes nothing in the meaning, so size is
  // the one reason to refuse the document. The opening and closing comment marks are already
  // counted in head and tail, which makes the total exactly 1048577 bytes.
  return head + std::string(target - head.size() - tail.size(), ' ') + tail;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, ConfigStoreHostileTest,
    ::testing::Values(HostileCase{"doctype_internal_subset", [] { return ReadDoc("doctype_subset.xml"); }},
                      HostileCase{"entity_reference", [] { return ReadDoc("entity.xml"); }},
                      HostileCase{"depth_33", [] { return ReadDoc("depth.xml"); }},
                      HostileCase{"invalid_utf8", [] { return ReadDoc("invalid_utf8.xml"); }},
                      HostileCase{"not_well_formed", [] { return ReadDoc("malformed.xml"); }},
                      HostileCase{"other_root", [] { return ReadDoc("wrong_root.xml"); }},
                      HostileCase{"oversize", Oversize}, HostileCase{"empty", [] { return std::string(); }}),
    [](const ::testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

TEST_F(ConfigStoreTest, NullDocumentDoesNothing) {
  IMSConfigMgrApi store;
  EXPECT_EQ(0, store.CacheWAPProvXMLData(nullptr));
  ExpectStore(store, Constructed());
}

// Makes the first allocation fail, then the second and so on, until n is larger than the number of
// allocations and the document goes through. Each failure before that must leave the first
// configuration complete, with no group taken from the second.
TEST_F(ConfigStoreTest, DocumentIsAppliedWholeOrNotAtAll) {
  std::string second = ReadDoc("full.xml");
  second.replace(second.find("Chat and file transfer"), 4, "Talk");
  // Relies on the version being the first value of 7 in the document. Both replacements keep the
  // length, and a pattern that is not found makes replace throw.
  second.replace(second.find("value=\"7\""), 9, "value=\"9\"");
  int failures = 0;
  for (int n = 1;; ++n) {
    // A new store for each round, filled while allocations still work, so that n counts only the
    // allocations of the second document.
    IMSConfigMgrApi store;
    ASSERT_EQ(1, Apply(store, ReadDoc("full.xml")));
    zuDplTestFailAllocation(n);
    int applied = Apply(store, second);
    zuDplTestFailAllocation(0);
    if (applied) {
      EXPECT_EQ(9, store.Config_GetVERSSettings()->version);
      EXPECT_STREQ("Talk and file transfer are now available.", store.Config_GetMSGSettings()->message);
      break;
    }
    ++failures;
    SCOPED_TRACE("allocation " + std::to_string(n) + " failed");
    ExpectStore(store, Full());
    // Ends the loop if the document never gets through. Otherwise the loop is left only by a
    // successful apply.
    ASSERT_LT(n, 50);
  }
  // With exactly two allocations, n = 1 and n = 2 fail and n = 3 succeeds, which gives the
  // smallest count accepted here.
  EXPECT_GE(failures, 2) << "the copy and the message text are both allocations";
}

// Covers accepted documents, a refused one and a run-time override, since each takes its own way
// through the code and may log values there.
TEST_F(ConfigStoreTest, SecretsNeverReachTheLog) {
  ASSERT_EQ(0, zuDplTestCaptureLog(1));
  {
    IMSConfigMgrApi store;
    EXPECT_EQ(1, Apply(store, ReadDoc("full.xml")));
    EXPECT_EQ(1, Apply(store, ReadDoc("edge_rules.xml")));
    EXPECT_EQ(0, Apply(store, ReadDoc("malformed.xml")));
    char apn[] = "apn-SECRET-5";
    store.Config_SetXMLConfigByType(eRcsXml_APN_rcseOnlyAPN, apn, 0);
  }
  // These two searches must find something. With an empty log the loop below would pass without
  // having checked a line.
  ASSERT_GE(zuDplTestLogFind("parm|ParmName|ParmValue is NULL"), 0) << "the log capture saw nothing";
  ASSERT_GE(zuDplTestLogFind("MAX Conf ref"), 0);
  for (int i = 0; i < zuDplTestLogLineCount(); ++i) {
    std::string line = zuDplTestLogLine(i);
    // Besides the secrets, the words cover dropped input: c6 is the sixth ConRef of
    // edge_rules.xml, which has no slot, and its text must not turn up in the message about the
    // limit.
    for (const char* word : {"SECRET", "never-stored", "c6"}) EXPECT_EQ(std::string::npos, line.find(word)) << line;
  }
}

struct ClearCase {
  unsigned char rawMode;
  void (*ims)(IMSAutoConfigData&);
  void (*rcs)(IMSAutoConfigData&);
};

class ConfigStoreClearTest : public ConfigStoreTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ConfigStoreClearTest, ClearGivesTheDefaultsOfTheOperatorMode) {
  IMSConfigMgrApi store;
  ASSERT_EQ(1, Apply(store, ReadDoc("full.xml")));
  // The mode is set before the clear because the clear picks the default set by it.
  store.SetOperatorModeConfig(GetParam().rawMode);
  store.ClearCachedConfigData();
  // Starts from zero and not from Full(), so the version, the token and the message of the
  // document must be gone as well.
  Expected e;
  GetParam().ims(e.d);
  GetParam().rcs(e.d);
  e.charListSize = 5;  // kept from the last document
  ExpectStore(store, e);
  // Clearing resets the configuration but not the operator mode, so a further clear would use the
  // same set.
  EXPECT_EQ(GetParam().rawMode, store.GetOperatorModeConfig());
}

// Mode 9 has a set of its own, while 2 and 4 share the plain one.
INSTANTIATE_TEST_SUITE_P(OperatorModes, ConfigStoreClearTest,
                         ::testing::Values(ClearCase{9, ZntIms, ZntRcs}, ClearCase{2, PlainIms, PlainRcs},
                                           ClearCase{4, PlainIms, PlainRcs}));

// Repeats a few values as literals, apart from the helper tables. Going from mode 9 to 3 also
// shows that the second clear writes the plain values over the special ones, such as 1048576 over
// 600.
TEST_F(ConfigStoreTest, ZntDefaultsHoldTheirKeyValues) {
  IMSConfigMgrApi store;
  store.SetOperatorModeConfig(9);
  store.ClearCachedConfigData();
  EXPECT_EQ(600, store.Config_GetCPM()->MaxSizeStandalone);
  EXPECT_EQ(3600, store.Config_GetPresence()->PublishTimer);
  store.SetOperatorModeConfig(3);
  store.ClearCachedConfigData();
  EXPECT_EQ(1048576, store.Config_GetCPM()->MaxSizeStandalone);
  EXPECT_EQ(1200, store.Config_GetPresence()->PublishTimer);
}

// Overrides of number fields take the four raw bytes of an int32 in the machine's own order, not
// digits. The explicit size matters because most small numbers contain zero bytes, which would
// otherwise end the string.
std::string Word(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), sizeof(v)); }

struct OverrideCase {
  const char* name;
  // Kept as int so that 184, one past the last table row, can be passed.
  int id;
  bool nullValue;
  std::string bytes;
  int length;
  int result;
  // Describes the one field that may differ from a new store. Null means that nothing may change,
  // whatever the result is.
  std::function<void(IMSAutoConfigData&)> change;
};
void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }


class ConfigStoreOverrideTest : public ConfigStoreTest, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(ConfigStoreOverrideTest, OverrideChangesOnlyItsField) {
  const OverrideCase& c = GetParam();
  IMSConfigMgrApi store;
  // Holds exactly the listed bytes in writable memory and adds no terminator, so text cases that
  // need one bring their own: "apn.example" has 11 characters and is given with 12.
  std::vector<char> value(c.bytes.begin(), c.bytes.end());
  EXPECT_EQ(c.result, store.Config_SetXMLConfigByType(static_cast<RCS_XML_ELEMENT_IDENTIFIER>(c.id),
                                                      c.nullValue ? nullptr : value.data(), c.length));
  Expected e = Constructed();
  if (c.change) c.change(e.d);
  ExpectStore(store, e);
}

// Number fields ignore the length, as pollingPeriod with 0 shows. For the APN a length of 0 means
// text up to its terminator, while 32 bounds the read, so the eight X behind the field must not
// appear. 300 characters are cut to 127. Identifiers without a handler return 1 and change
// nothing; of these cases only the null value returns 0.
INSTANTIATE_TEST_SUITE_P(
    Overrides, ConfigStoreOverrideTest,
    ::testing::Values(
        OverrideCase{"PublishTimer", 91, false, Word(4242), 4, 1,
                     [](IMSAutoConfigData& d) { d.stPresence.PublishTimer = 4242; }},
        OverrideCase{"source_throttlepublish", 98, false, Word(-7), 4, 1,
                     [](IMSAutoConfigData& d) { d.stPresence.source_throttlepublish = -7; }},
        OverrideCase{"max_subscriptions", 99, false, Word(77), 4, 1,
                     [](IMSAutoConfigData& d) { d.stPresence.max_number_ofsubscriptions_inpresence_list = 77; }},
        OverrideCase{"pollingPeriod", 158, false, Word(3600), 0, 1,
                     [](IMSAutoConfigData& d) { d.stCapDiscovery.pollingPeriod = 3600; }},
        OverrideCase{"capInfoExpiry", 161, false, Word(60), 4, 1,
                     [](IMSAutoConfigData& d) { d.stCapDiscovery.capInfoExpiry = 60; }},
        OverrideCase{"apn_text", 165, false, std::string("apn.example", 12), 0, 1,
                     [](IMSAutoConfigData& d) { Set(d.stApn.rcseOnlyAPN, "apn.example"); }},
        // A fixed platform field: 32 bytes without a terminator.
        OverrideCase{"apn_unterminated_field", 165, false, std::string(32, 'p') + std::string(8, 'X'), 32, 1,
                     [](IMSAutoConfigData& d) { Set(d.stApn.rcseOnlyAPN, std::string(32, 'p').c_str()); }},
        OverrideCase{"apn_too_long", 165, false, std::string(300, 'q') + '\0', 0, 1,
                     [](IMSAutoConfigData& d) { Set(d.stApn.rcseOnlyAPN, std::string(127, 'q').c_str()); }},
        OverrideCase{"unhandled_id", 5, false, Word(1), 4, 1, nullptr},
        OverrideCase{"id_beyond_table", 184, false, Word(1), 4, 1, nullptr},
        OverrideCase{"null_value", 91, true, "", 4, 0, nullptr}),
    [](const ::testing::TestParamInfo<OverrideCase>& p) { return std::string(p.param.name); });

TEST_F(ConfigStoreTest, GroupCopyHonoursTheHostBuffer) {
  IMSConfigMgrApi store;
  ASSERT_EQ(1, Apply(store, ReadDoc("full.xml")));
  // The sizes are written as numbers because the host copies these groups as raw bytes. A changed
  // struct layout then fails here and does not silently shift the host's fields.
  const std::vector<std::pair<int, int>> groups = {{2, 5276}, {3, 44}, {4, 1084}, {5, 400}, {6, 276},
                                                   {7, 996},  {8, 392}, {9, 24},  {10, 136}, {11, 304}};
  constexpr int kSlack = 16;
  for (auto [type, size] : groups) {
    SCOPED_TRACE("group " + std::to_string(type));
    auto t = static_cast<zuAutoConfigParamTypes>(type);
    EXPECT_EQ(size, IMSConfigMgrApi::Config_GetGroupSize(t));
    const void* group = store.RcsConfig_GetXMLConfigGroup(t);
    ASSERT_NE(nullptr, group);
    // For group 9 with 24 bytes the lengths are 23, 1, 24 and 40. The first two are refused, and
    // the last two copy 24 bytes.
    for (int length : {size - 1, 1, size, size + kSlack}) {
      // The buffer is always 16 bytes larger than the group, even when a shorter length is
      // announced, so a write past that length lands in memory the test can check.
      std::vector<unsigned char> buffer(static_cast<size_t>(size + kSlack), 0xA5);
      const bool fits = length >= size;
      EXPECT_EQ(fits ? 0 : 5, store.RcsConfig_GetXMLConfigGroupValue(t, buffer.data(), length)) << length;
      if (fits) ExpectBytes("copy", buffer.data(), group, static_cast<size_t>(size));
      // After a copy the check starts behind the group, after a refusal at byte 0, because a
      // refused call must not leave part of a group behind.
      for (size_t k = fits ? static_cast<size_t>(size) : 0; k < buffer.size(); ++k)
        ASSERT_EQ(0xA5, buffer[k]) << "byte " << k << " written with length " << length;
    }
  }
}

TEST_F(ConfigStoreTest, GroupCopyRefusesBadArguments) {
  IMSConfigMgrApi store;
  struct Case {
    int type;
    bool nullBuffer;
    int length;
  };
  // One bad argument per case, with the others acceptable where the type has a size. Types 0 and 1
  // are refused despite a large buffer, and 12 and -1 lie outside the groups.
  for (Case c : {Case{9, true, 24}, Case{9, false, 0}, Case{9, false, -1}, Case{0, false, 64}, Case{1, false, 4096},
                 Case{12, false, 8192}, Case{-1, false, 8192}}) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " length " + std::to_string(c.length));
    std::vector<unsigned char> buffer(8192, 0xA5);
    EXPECT_EQ(5, store.RcsConfig_GetXMLConfigGroupValue(static_cast<zuAutoConfigParamTypes>(c.type),
                                                        c.nullBuffer ? nullptr : buffer.data(), c.length));
    EXPECT_EQ(std::vector<unsigned char>(8192, 0xA5), buffer);
  }
  // An unknown type gives a null pointer, so callers have to test the result. The two types that
  // the copy refuses are available here, as pointers to the store's own data and not to a copy.
  EXPECT_EQ(nullptr, store.RcsConfig_GetXMLConfigGroup(static_cast<zuAutoConfigParamTypes>(12)));
  EXPECT_EQ(static_cast<void*>(store.Config_GetVERSSettings()), store.RcsConfig_GetXMLConfigGroup(eAutoConfigVERS));
  EXPECT_EQ(static_cast<void*>(store.Config_GetMSGSettings()), store.RcsConfig_GetXMLConfigGroup(eAutoConfigMSG));
}

}  // namespace
