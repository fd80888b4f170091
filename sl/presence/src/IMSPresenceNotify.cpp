/*
 * Turns the body of a presence NOTIFY into a result holding the SIP answer code and either one
 * contact's tuples or a list of resources. imspDecodeNotify checks the content type, unpacks gzip
 * and then decodes a single PIDF document or hands a multipart body on. There the first part is
 * the RLMI list, and its resources are joined with the PIDF parts through their Content-ID.
 * Decoded documents are freed once their values are in the result. The fill functions at the end
 * build host structures that point into that result, so it must outlive them.
 */
#include "IMSPresenceNotify.h"

#include <string.h>

#include "IMSPresenceServiceMgr.h"
#include "IMSPresenceXmlParser.h"
#include "SipCompression.h"
#include "SipMultipart.h"
#include "vanplat.h"

#define PRES_NOTIFY_LOG(level, ...) zuLogModuleEventSimple(level, ZU_MOD_RCS_CORE, __FILE__, __LINE__, __VA_ARGS__)

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Accepts longer text too: a field name needs only to begin with the prefix.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// Strips spaces and tabs at both ends; line breaks stay.
std::string_view Trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

// The media type of a Content-Type value, without its parameters.
std::string_view MediaType(const char* value) { return value ? Trim(std::string_view(value).substr(0, std::string_view(value).find(';'))) : std::string_view(); }

// One ";name=value" parameter of a header value (the value unquoted); false
// when it is missing.
bool Param(std::string_view value, std::string_view name, std::string* out) {
  // The search begins at the first ";", so the leading token is not mistaken for a parameter.
  size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = value.substr(pos + 1);
    size_t next = rest.find(';');
    std::string_view item = Trim(rest.substr(0, next));
    size_t eq = item.find('=');
    // An item without "=" is compared whole, so a bare flag matches its name and yields an empty
    // value.
    if (EqualNoCase(Trim(item.substr(0, eq)), name)) {
      std::string_view v = eq == std::string_view::npos ? std::string_view() : Trim(item.substr(eq + 1));
      // The length check keeps a lone quote character from being taken as both the opening and the
      // closing one.
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      out->assign(v);
      return true;
    }
    // Moves to the next ";" in the full value. For "active;expires=60;reason=x" pos is 6 and next
    // is 10, which gives 17, the index of the second ";".
    pos = next == std::string_view::npos ? next : pos + 1 + next;
  }
  return false;
}

// The Content-ID of a part without one leading "<" and one trailing ">".
std::string StripAngles(std::string_view v) {
  v = Trim(v);
  if (!v.empty() && v.front() == '<') v.remove_prefix(1);
  if (!v.empty() && v.back() == '>') v.remove_suffix(1);
  return std::string(v);
}

// Maps a service id and version from a presence document to a feature tag. With videoFlag set, the
// tag gains ";video" if the tuple reports video.
struct TagRow {
  const char* serviceId;
  const char* version;  // NULL: any
  const char* name;
  const char* value;
  bool videoFlag;
};

// Rows in order; the first match wins.
constexpr TagRow kTags[] = {
    {"org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcse.dp", nullptr, "+g.3gpp.iari-ref",
     "urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.dp", false},
    {"org.3gpp.urn:urn-7:3gpp-service.ims.icsi.mmtel", nullptr, "+g.3gpp.icsi-ref",
     "urn%3Aurn-7%3A3gpp-service.ims.icsi.mmtel", true},
    {"org.openmobilealliance:IM-session", "1.0", "+g.3gpp.iari-ref", "urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im",
     false},
    {"org.openmobilealliance:ChatSession", "2.0", "+g.3gpp.iari-ref",
     "urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.im", false},
    {"org.openmobilealliance:StandaloneMsg", nullptr, "+g.3gpp.icsi-ref",
     "urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.msg,urn%3Aurn-7%3A3gpp-service.ims.icsi.oma.cpm.largemsg", false},
    {"org.openmobilealliance:File-Transfer", "1.0", "+g.3gpp.iari-ref",
     "urn%3Aurn-7%3A3gpp-application.ims.iari.rcse.ft", false},
    {"org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcs.fullsfgroupchat", nullptr, "+g.3gpp.iari-ref",
     "urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.fullsfgroupchat", false},
    {"org.openmobilealliance:File-Transfer-HTTP", "1.0", "+g.3gpp.iari-ref",
     "urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.fthttp", false},
    {"org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcs.geopullft", "1.0", "+g.3gpp.iari-ref",
     "urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.geopullft", false},
    {"org.openmobilealliance:File-Transfer-thumb", "2.0", "+g.3gpp.iari-ref",
     "urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.ftthumb", false},
    {"org.openmobilealliance:File-Transfer", "2.0", "+g.3gpp.iari-ref",
     "urn%3Aurn-7%3A3gpp-application.ims.iari.rcs.ftstandfw", false},
};

// Tuples with an unknown service are kept with hasTag false, so the output has the same number and
// order of entries as the document.
std::vector<IMSPresTuple> populatePresTupleInfo(const std::vector<zuRichPresenceInfo>& tuples) {
  std::vector<IMSPresTuple> out;
  out.reserve(tuples.size());
  for (const zuRichPresenceInfo& t : tuples) {
    IMSPresTuple p;
    p.hasTag = imspFeatureTagOf(t, &p.featureTag);
    p.contact = t.contact;
    p.timestamp = t.timestamp;
    out.push_back(std::move(p));
  }
  return out;
}

// One decoded PIDF part with the Content-ID of its part.
struct PidfPart {
  std::string contentId;
  // A plain pointer: imspHandleMultiPartNotify frees it after the resources have been built.
  zuRichPresenceNotifyIndvResource* doc;
};

// Answers 400 for an unreadable multipart, 202 when the list part does not decode, 200 for a
// usable list, and 415 or 480 when none of the PIDF parts could be used. Once the list is decoded
// there must be no early return, because the frees stand at the end.
void imspHandleMultiPartNotify(IMSPresenceXmlParser& codec, const char* contentType, const char* subscriptionState,
                               std::string_view body, IMSPresNotifyResult& r) {
  auto boundary = vanstack::SipMultipartBoundary(contentType ? contentType : "");
  std::vector<vanstack::SipBodyPart> parts;
  // The order of the tests matters: the boundary is checked before it is dereferenced, and parts
  // before its first element is read.
  if (!boundary || !vanstack::SplitSipMultipart(body, *boundary, parts) || parts.empty() || parts[0].body.empty()) {
    PRES_NOTIFY_LOG(ZU_LOG_ALERT, "<PRESENCE STAGES> Enabler, empty or unreadable multi part notify");
    r.answer = 400;
    return;
  }
  // The first part is decoded as the list whatever its own headers say; the parts after it are
  // taken as PIDF.
  zuRichPresenceNotifyList* rlmi = codec.decodeRlmiXml(parts[0].body.c_str());
  if (!rlmi) {
    r.answer = 202;
    return;
  }
  std::vector<PidfPart> pidfs;
  unsigned withBody = 0, withoutId = 0;
  for (size_t i = 1; i < parts.size(); ++i) {
    const vanstack::SipBodyPart& part = parts[i];
    // Empty parts are not counted, so a list whose other parts are all empty is still accepted
    // below.
    if (part.body.empty()) continue;
    ++withBody;
    const std::string* cid = nullptr;
    for (const vanstack::SipHeaderField& f : part.headers.fields()) {
      if (StartsNoCase(f.name, "Content-ID")) {
        cid = &f.value;
        break;
      }
    }
    // A value of "<>" strips to nothing and is treated like a missing header, since no resource
    // could be joined to it.
    if (!cid || StripAngles(*cid).empty()) {
      PRES_NOTIFY_LOG(ZU_LOG_NORMAL, "Content-ID Header Value is not found: part %u skipped",
                      static_cast<unsigned>(i));
      ++withoutId;
      continue;
    }
    zuRichPresenceNotifyIndvResource* doc = codec.decodePidfXml(part.body.c_str());
    if (!doc) {
      PRES_NOTIFY_LOG(ZU_LOG_NORMAL, "decodePidfXml() returned NULL: part %u skipped", static_cast<unsigned>(i));
      continue;
    }
    pidfs.push_back({StripAngles(*cid), doc});
  }
  // One usable PIDF part is enough: with one decoded and one broken part the answer is 200 and the
  // broken one is merely left out. A list with no further content is accepted too.
  if (parts.size() == 1 || !pidfs.empty() || withBody == 0) {
    r.answer = 200;
    r.report = IMSPresNotifyResult::kList;
    r.listUri = rlmi->listUri;
    r.listName = rlmi->listName;
    r.version = rlmi->version;
    r.fullState = rlmi->fullState != 0;
    r.subscription = imspParseSubscibeStatus(subscriptionState);
    r.resources.reserve(rlmi->resourceCount);
    for (const zuResourceInfo* res = rlmi->pFirstResource; res; res = res->pNext) {
      IMSPresResource out;
      out.uri = res->uri;
      out.name = res->name;
      out.instanceId = res->instanceId;
      out.reason = res->reason;
      out.instanceState = res->instanceState;
      // A resource without a content id, or with one that no part carries, is still reported but
      // gets no presence data.
      if (!res->contentId.empty()) {
        for (const PidfPart& p : pidfs) {
          // The first part with the id wins. The document is only read, so two resources may refer
          // to the same part.
          if (!EqualNoCase(p.contentId, res->contentId)) continue;
          out.hasPresence = true;
          out.presentity = p.doc->entity;
          out.tuples = populatePresTupleInfo(p.doc->tuples);
          break;
        }
      }
      r.resources.push_back(std::move(out));
    }
  } else {
    // 415 is given only when every non-empty part lacked an id. With two such parts, both without
    // an id give 415; one without an id and one that did not decode give 480.
    r.answer = withoutId == withBody ? 415 : 480;
  }
  // The frees come after the loop above because it reads entity and tuples from these documents.
  for (PidfPart& p : pidfs) IMSPresenceXmlParser::freePresenceNotifyIndv(p.doc);
  IMSPresenceXmlParser::freePresenceNotifyList(rlmi);
}

}  // namespace

// Parses a value such as "active;expires=3600". Null returns the default state. An unknown token
// is logged, but its expires and reason are still read.
IMSPresSubscriptionState imspParseSubscibeStatus(const char* value) {
  IMSPresSubscriptionState s;
  if (!value) return s;
  std::string_view v(value);
  std::string_view token = Trim(v.substr(0, v.find(';')));
  if (EqualNoCase(token, "active"))
    s.state = KRCS_PRES_SUBSCRIPTION_ACTIVE;
  else if (EqualNoCase(token, "pending"))
    s.state = KRCS_PRES_SUBSCRIPTION_PENDING;
  else if (EqualNoCase(token, "terminated"))
    s.state = KRCS_PRES_SUBSCRIPTION_TERMINATED;
  else {
    s.state = KRCS_PRES_SUBSCRIPTION_UNKNOWN;
    PRES_NOTIFY_LOG(ZU_LOG_NORMAL, "Subscription-State could not be parsed");
  }
  std::string text;
  if (Param(v, "expires", &text)) {
    long long seconds = IMSPresenceServiceMgr::ParseSeconds(text.c_str());
    // A negative result from ParseSeconds marks unusable text and is stored as 0, since the field
    // is unsigned.
    s.expires = seconds < 0 ? 0u : static_cast<uint32_t>(seconds);
  }
  if (Param(v, "reason", &text)) s.reason = text;
  return s;
}

// Writes the tag only when it returns true. File-Transfer with version "2.0" passes over the "1.0"
// row and reaches the later "2.0" row; with a version in neither row there is no tag.
bool imspFeatureTagOf(const zuRichPresenceInfo& t, std::string* tag) {
  for (const TagRow& row : kTags) {
    if (!EqualNoCase(t.serviceId, row.serviceId)) continue;
    if (row.version && !EqualNoCase(t.version, row.version)) continue;
    *tag = std::string(row.name) + "=\"" + row.value + "\"";
    if (row.videoFlag && t.video) *tag += ";video";
    return true;
  }
  return false;
}

IMSPresNotifyResult imspDecodeNotify(IMSPresenceXmlParser& codec, const char* contentType, const char* contentEncoding,
                                     const char* subscriptionState, std::string_view body) {
  IMSPresNotifyResult r;
  // Tested before the content type, so an empty NOTIFY is answered with 200 whatever type it
  // names.
  if (body.empty()) {
    PRES_NOTIFY_LOG(ZU_LOG_NORMAL, "<PRESENCE STAGES> Enabler, EmptyBody - Thus Empty Notify");
    r.answer = 200;
    return r;
  }
  const std::string_view type = MediaType(contentType);
  // A body labelled application/rlmi+xml takes the multipart route as well, so it also needs a
  // boundary that can be read from the Content-Type.
  const bool multipart = EqualNoCase(type, "multipart/related") || EqualNoCase(type, "application/rlmi+xml");
  const bool pidf = EqualNoCase(type, "application/pidf+xml");
  if (!multipart && !pidf) {
    PRES_NOTIFY_LOG(ZU_LOG_NORMAL, "<PRESENCE STAGES> Enabler, Content Type = %s is not as expected",
                    contentType ? contentType : "(none)");
    r.answer = 415;
    return r;
  }
  // Declared at this level because body becomes a view of it below; in a narrower scope the view
  // would dangle during decoding.
  std::string inflated;
  // Any encoding other than gzip leaves the body as it arrived.
  if (contentEncoding && EqualNoCase(Trim(contentEncoding), "gzip")) {
    // The whole body, whatever its length; the decoder bounds the output.
    if (!vanstack::SipGzipDecode(body, inflated) || inflated.empty()) {
      PRES_NOTIFY_LOG(ZU_LOG_ALERT, "imspExtractGzipContent() failed");
      r.answer = 480;
      return r;
    }
    body = inflated;
  }
  if (pidf) {
    // A view need not end in a null character, but the decoder takes a C string, hence the
    // temporary copy.
    zuRichPresenceNotifyIndvResource* doc = codec.decodePidfXml(std::string(body).c_str());
    if (!doc) {
      PRES_NOTIFY_LOG(ZU_LOG_ALERT, "decodePidfXml() returned NULL!");
      r.answer = 480;
      return r;
    }
    r.answer = 200;
    r.report = IMSPresNotifyResult::kContact;
    r.presentity = doc->entity;
    r.tuples = populatePresTupleInfo(doc->tuples);
    IMSPresenceXmlParser::freePresenceNotifyIndv(doc);
    return r;
  }
  imspHandleMultiPartNotify(codec, contentType, subscriptionState, body, r);
  return r;
}

namespace imsp_detail {

// The host structures borrow the strings of the input, so it must stay alive and unchanged while
// they are used. The casts only fit the char* fields; nobody may write through them.
void FillTuples(const std::vector<IMSPresTuple>& in, std::vector<KRCS_PRES_TUPLE_INFO>& out) {
  out.clear();
  out.reserve(in.size());
  for (const IMSPresTuple& t : in) {
    KRCS_PRES_TUPLE_INFO info{};
    // A null tag tells the host that the service is unknown.
    info.pFeatureTag = t.hasTag ? const_cast<char*>(t.featureTag.c_str()) : nullptr;
    info.pContact = const_cast<char*>(t.contact.c_str());
    info.pTimestamp = const_cast<char*>(t.timestamp.c_str());
    out.push_back(info);
  }
}

// Builds one slice of the resources: first 10 and n 5 cover entries 10 to 14. The caller must keep
// first + n within the list, as there is no check here. Both the result and the tuples vector must
// outlive the filled structures.
void FillResources(const IMSPresNotifyResult& r, size_t first, size_t n, std::vector<KRCS_PRES_RES_INFO>& out,
                   std::vector<std::vector<KRCS_PRES_TUPLE_INFO>>& tuples) {
  out.clear();
  tuples.clear();
  // Sized once before the loop, so the inner vectors do not move while pointers to their data are
  // stored.
  tuples.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const IMSPresResource& res = r.resources[first + i];
    KRCS_PRES_RES_INFO info{};
    info.pResourceUri = const_cast<char*>(res.uri.c_str());
    info.pName = const_cast<char*>(res.name.c_str());
    info.pInstanceId = const_cast<char*>(res.instanceId.c_str());
    info.uInstanceState = res.instanceState;
    info.pReason = const_cast<char*>(res.reason.c_str());
    // Without presence data the zeroed structure stands: null presentity, null tuples and a count
    // of 0.
    if (res.hasPresence) {
      info.pPresentity = const_cast<char*>(res.presentity.c_str());
      FillTuples(res.tuples, tuples[i]);
      info.uTupleCount = static_cast<uint32_t>(tuples[i].size());
      info.pTuples = tuples[i].empty() ? nullptr : tuples[i].data();
    }
    out.push_back(info);
  }
}

}  // namespace imsp_detail
