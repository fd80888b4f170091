// The image-share family: creates the image-share service when `is` is
// among the capabilities (it registers the image-share tag and tells
// capability discovery the image media it takes during calls). The library
// starts no share of its own and takes none up, so a share request answers
// at once and no session is ever listed.
#include <string>

#include "HostFrame.h"
#include "KISService.h"
#include "KRCSServices.h"

namespace vanrich_cli {
namespace {

using nlohmann::json;
constexpr const char* kFamily = "is";
// The image-share IARI, given bare: the library wraps it as its tag.
char kIsIari[] = "urn:urn-7:3gpp-application.ims.iari.rcse.is";

void* g_handle = nullptr;

void OnAvailable(void*, KRCS_STATUSCODE s) {
  Frame::Get().Emit({{"event", "is_available"}, {"status", s}}, "image share available, status " + std::to_string(s));
}
void OnUnavailable(void*, KRCS_STATUSCODE s) {
  Frame::Get().Emit({{"event", "is_unavailable"}, {"status", s}},
                    "image share unavailable, status " + std::to_string(s));
}

KRCS_IS_LISTENER MakeListener() {
  KRCS_IS_LISTENER l{};
  l.pServiceAvailableFn = &OnAvailable;
  l.pServiceUnavailableFn = &OnUnavailable;
  return l;
}
KRCS_IS_LISTENER g_listener = MakeListener();

int Start(Frame& frame) {
  bool wanted = false;
  for (const std::string& c : frame.Settings().capabilities) wanted |= c == "is";
  if (!wanted) return 0;
  g_handle = KRCSCreateISService(kIsIari, &g_listener, nullptr);
  if (!g_handle) {
    frame.Error("image share could not be created", kFamily);
    return 4;
  }
  return 0;
}

bool Ready(Frame& frame) {
  if (g_handle) return true;
  frame.Error("image share is not among the capabilities", kFamily);
  return false;
}

void Share(Frame& frame, const HostArgs& args) {
  if (!Ready(frame)) return;
  std::string uri = args.at(0), file = args.at(1);
  int status = KISService_TransferFile(g_handle, file.c_str(), nullptr, uri.c_str());
  frame.Emit({{"event", "is_share"}, {"uri", uri}, {"status", status}},
             "is_share " + uri + " status " + std::to_string(status));
}

void Sessions(Frame& frame, const HostArgs& args) {
  if (!Ready(frame)) return;
  std::string uri = args.at(0);
  void** list = nullptr;
  unsigned count = 0;
  int status = KISService_GetImageShareSessionWithContact(g_handle, uri.c_str(), &list, &count);
  if (list) KISService_FreeSessionList(g_handle, reinterpret_cast<void**>(&list), count);
  frame.Emit({{"event", "is_sessions"}, {"uri", uri}, {"status", status}, {"count", count}},
             "is_sessions " + uri + " status " + std::to_string(status) + " count " + std::to_string(count));
}

constexpr const char* kNeverRaised = "never raised: the library makes no image-share session";

HostFamilyRegistrar g_registrar(HostFamily{
    kFamily,
    {{kFamily, "share", "<uri> <file>", "asks for an image share with the party (the library starts none: 0)", &Share},
     {kFamily, "sessions", "<uri>", "lists the image-share sessions with the party", &Sessions}},
    {{"is_available", "`status`", ""},
     {"is_unavailable", "`status`", ""},
     {"is_share", "`uri`, `status` of the share request", ""},
     {"is_sessions", "`uri`, `status`, `count` of the sessions with the party", ""},
     {"is_started", "`id`", kNeverRaised},
     {"is_aborted", "`id`", kNeverRaised},
     {"is_terminated", "`id`", kNeverRaised},
     {"is_progress", "`id`, `done`, `length`", kNeverRaised},
     {"is_error", "`id`, `error`", kNeverRaised},
     {"is_shared", "`id`, `file`", kNeverRaised}},
    &Start,
    nullptr,
    70});

}  // namespace
}  // namespace vanrich_cli
