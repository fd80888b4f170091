// NOTIFY bodies for the presence tests and benchmark: PIDF documents with
// chosen services, RLMI lists and multipart/related bodies.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace presnotify {

inline constexpr const char* kBoundary = "b0undary-x";
inline constexpr const char* kDpId = "org.3gpp.urn:urn-7:3gpp-application.ims.iari.rcse.dp";
inline constexpr const char* kMmtelId = "org.3gpp.urn:urn-7:3gpp-service.ims.icsi.mmtel";
inline constexpr const char* kFtId = "org.openmobilealliance:File-Transfer";

struct Service {
  const char* id;
  const char* version;
  bool video;
};

inline std::string MultipartType() {
  return std::string("multipart/related;type=\"application/rlmi+xml\";boundary=") + kBoundary;
}

inline std::string Pidf(const std::string& entity, const std::vector<Service>& services = {}) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
      "xmlns:op=\"urn:oma:xml:prs:pidf:oma-pres\" xmlns:caps=\"urn:ietf:params:xml:ns:pidf:caps\" entity=\"" +
      entity + "\">";
  int n = 0;
  for (const Service& sv : services) {
    s += "<tuple id=\"t" + std::to_string(n++) + "\"><status><basic>open</basic></status>"
         "<op:service-description><op:service-id>" + std::string(sv.id) + "</op:service-id><op:version>" +
         sv.version + "</op:version><op:description>d</op:description></op:service-description>";
    if (sv.video) s += "<caps:servcaps><caps:audio>true</caps:audio><caps:video>true</caps:video></caps:servcaps>";
    s += "<contact>" + entity + "</contact><timestamp>2026-01-01T00:00:00Z</timestamp></tuple>";
  }
  return s + "</presence>";
}

// resources: {uri, cid}; an empty cid gives an instance without one.
inline std::string Rlmi(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& resources) {
  std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"" +
                  uri + "\" version=\"1\" fullState=\"true\">";
  int n = 0;
  for (const auto& [u, cid] : resources) {
    s += "<resource uri=\"" + u + "\"><instance id=\"i" + std::to_string(n++) + "\" state=\"active\"";
    if (!cid.empty()) s += " cid=\"" + cid + "\"";
    s += "/></resource>";
  }
  return s + "</list>";
}

// parts: {extra part headers (each ending CRLF), body}.
inline std::string Multipart(const std::vector<std::pair<std::string, std::string>>& parts) {
  std::string s;
  for (const auto& [headers, body] : parts) s += "--" + std::string(kBoundary) + "\r\n" + headers + "\r\n" + body + "\r\n";
  return s + "--" + kBoundary + "--\r\n";
}

}  // namespace presnotify
